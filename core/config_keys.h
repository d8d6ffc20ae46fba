// ZEP.CFG and the key bindings.
//
// Operations: load_config, config_read, config_apply_line, next_word, binding_key.
// Tables: key_names (33 rows + end), command_bindings (20 rows + end).
#pragma once
#include <cstdint>

struct KeyName {
    char name[10];
    uint16_t code;
};

struct CommandBinding {
    char command[24];
    char key_name[10];
    uint16_t code;
};

// Row indexes of command_bindings, in table order.
enum CommandIndex {
    CMD_FILESELECT, CMD_ALLFILESELECT, CMD_FILESELECT_UP, CMD_FILESELECT_DOWN,
    CMD_FILESELECT_LEFT, CMD_FILESELECT_RIGHT, CMD_FILESELECT_PAGEUP, CMD_FILESELECT_PAGEDOWN,
    CMD_FILE_BACKUP, CMD_FILE_DUSTMOVE, CMD_FILE_RENAME, CMD_FILE_COMMENT, CMD_FILE_LHA_A,
    CMD_FILE_DELETE, CMD_DRIVECHANGE, CMD_FILEEDIT, CMD_JW_CAD, CMD_DUST_SWAP, CMD_EXIT,
    CMD_HELP, CMD_COUNT
};

extern KeyName key_names[34];
extern CommandBinding command_bindings[CMD_COUNT + 1];

void load_config(const char* program_path);
// The lines of an open configuration file, and one line of it.
void config_read(int handle);
void config_apply_line(const char* line);
// text: the line for the first call, nullptr to continue. Returns out.
char* next_word(const char* text, char* out);
inline uint16_t binding_key(CommandIndex c) { return command_bindings[c].code; }
