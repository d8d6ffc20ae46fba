// Batch operations on marked files. The trash, backup, delete, rename, comment
// and pack operations are bound to their keys and arrive here; until they are
// built they leave the list as it is.
#include "fileops/file_operations.h"

void run_file_operation(uint16_t code) { (void)code; }
