// The environment of the calling command interpreter, where the hand-off
// variable is left for the script that started the program.
//
// On the host the block is the file named by ZEP_PARENT_ENV: NUL-terminated
// NAME=value strings ended by an empty string, as DOS keeps an environment;
// the file's size is the block's capacity. Every edit stays inside that
// capacity and is written back in one step.
//
// Operations: env_locate, env_block_valid, env_set, env_delete.
#pragma once
#include <cstdint>

int env_locate();                                        // 0 found, -1 not found
int env_block_valid(const uint8_t* block, int capacity); // 1 valid, 0 not
int env_set(const char* name, const char* value);        // 0, -1 no room, -2 not found
int env_delete(const char* name);                        // 0 (also when absent), -2 not found
