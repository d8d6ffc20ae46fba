// The command loop: keys to commands.
//
// Operations: command_loop, change_drive, toggle_trash_view, all_file_select,
// exit_command. State: drive_input.
#pragma once
#include <cstdint>

extern char drive_input[260];

[[noreturn]] void command_loop(int argc, char** argv, int16_t delta, uint16_t flags);
int change_drive();        // 1 when a drive was chosen
int toggle_trash_view();   // 1 when the view changed
void all_file_select();
[[noreturn]] void exit_command();
