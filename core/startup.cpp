// Start-up, shut-down and the relaunch around jw_cad.
#include "core/startup.h"

uint8_t* dot_map = nullptr;

int zep_main(int argc, char** argv) { return 0; }
void acquire_resources() {}
void release_resources() {}
void relaunch() {}
void locate_named_file() {}
