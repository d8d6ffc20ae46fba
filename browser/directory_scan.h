// Which directory is listed, and reading it into the entry table.
//
// Operations: scan_directory, read_entries, enter_directory.
#pragma once
#include <cstdint>

void scan_directory(uint16_t mode);
int read_entries(const char* pattern, int first_index, unsigned attributes);
void enter_directory(char* path);
