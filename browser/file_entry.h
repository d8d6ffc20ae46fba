// The file-entry table, its display order and the list-form names.
//
// Operations: pad_name, sort_entries.
// State: file_entries, entry_count, marked_count, trash_view, dir_path.
#pragma once
#include <cstdint>

// Entries a folder may list (the table is one fixed array); a folder with more
// lists the first ones. Kept below 32768: list positions are 16-bit signed.
constexpr int MAX_ENTRIES = 30000;

struct FileEntry {
    uint16_t flags;    // bit 0 marked
    uint16_t order;    // display permutation
    uint16_t attr;     // 0x10 directory, 0 file
    uint16_t date;
    uint16_t time;
    uint32_t size;
    char name[14];     // list form, NUL at byte 12 (13 after a double-byte char in column 11)
    uint64_t dev, ino; // host identity the scan saw (DosFind), for the file operations' check
};

extern FileEntry file_entries[MAX_ENTRIES + 1];
extern uint16_t entry_count;
extern uint16_t marked_count;
extern uint16_t trash_view;
extern char dir_path[260];

char* pad_name(char* out, const char* name);
void sort_entries(int count);
// The record shown at display position pos.
inline FileEntry& entry_at(int pos) { return file_entries[file_entries[pos].order]; }
