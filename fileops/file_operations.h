// Batch operations on marked files (trash, backup, delete, rename, comment, pack).
//
// Operations: run_file_operation.
#pragma once
#include <cstdint>

void run_file_operation(uint16_t code);
