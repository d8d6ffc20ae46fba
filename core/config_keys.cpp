// ZEP.CFG and the key bindings.
#include "core/config_keys.h"

KeyName key_names[34];
CommandBinding command_bindings[CMD_COUNT + 1];

void load_config(const char* program_path) {}
char* next_word(const char* text, char* out) { out[0] = 0; return out; }
