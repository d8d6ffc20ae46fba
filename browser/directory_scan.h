// Which directory is listed, and reading it into the entry table.
//
// Operations: scan_directory, read_entries, enter_directory.
// State: scan_note (what the message row says about the last scan, "" nothing).
#pragma once
#include <cstdint>

constexpr int SCAN_NOTE_SIZE = 96;
extern char scan_note[SCAN_NOTE_SIZE];   // Shift-JIS

void scan_directory(uint16_t mode);
int read_entries(const char* pattern, int first_index, unsigned attributes);
void enter_directory(char* path);
