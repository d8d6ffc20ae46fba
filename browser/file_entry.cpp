// The file-entry table.
#include "browser/file_entry.h"

FileEntry file_entries[MAX_ENTRIES + 1];
uint16_t entry_count;
uint16_t marked_count;
uint16_t trash_view;
char dir_path[260];

char* pad_name(char* out, const char* name) { out[0] = 0; return out; }
void sort_entries(int count) {}
