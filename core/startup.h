// Start-up, the one shut-down sequence and the relaunch around jw_cad.
//
// Operations: zep_main, acquire_resources, release_resources, relaunch,
// locate_named_file. State: dot_map.
#pragma once
#include <cstdint>

constexpr int DOT_MAP_SIZE = 25976;   // 382 rows of 68 bytes

extern uint8_t* dot_map;

int zep_main(int argc, char** argv);   // never returns
void acquire_resources();
void release_resources();
void relaunch();
void locate_named_file();
