// Temporary folders of a test process that go when the process ends.
//
// Operations: temp_dir_removed_at_exit.
#pragma once
#include <string>

// A fresh folder /tmp/<prefix>XXXXXX, removed with its contents when the process
// that made it exits (a forked child leaves it alone); "" when none can be made.
std::string temp_dir_removed_at_exit(const char* prefix);
