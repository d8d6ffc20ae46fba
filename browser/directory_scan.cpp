// Directory scan.
#include "browser/directory_scan.h"

void scan_directory(uint16_t mode) {}
int read_entries(const char* pattern, int first_index, unsigned attributes) { return 0; }
void enter_directory(char* path) {}
