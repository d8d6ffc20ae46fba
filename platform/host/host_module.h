// Opening one of the program's modules (the shared objects that alone link a
// large library, loaded on first use so that a run which does not need that
// library starts without loading and relocating it). Platform internal.
//
// Operations: host_module_open.
#pragma once
#include <string>

// Opens the module `name` (zep-sdl.so, zep-vector.so) and takes the functions
// `symbols[0..count)` into `out`. The module is looked for beside the program
// (the build folder), in ../lib/zep/ from it (installed), then, for a program
// copied elsewhere, in the folder it was built in and the usual installed
// places. False, with the reason, when no module with all the names opens.
bool host_module_open(const char* name, const char* const* symbols, int count, void** out, std::string* reason);
