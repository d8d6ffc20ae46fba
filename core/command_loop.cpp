// The command loop.
#include "core/command_loop.h"
#include <cstdlib>

char drive_input[260] = "H:";

void command_loop(int argc, char** argv, int16_t delta, uint16_t flags) { std::exit(0); }
int change_drive() { return 0; }
int toggle_trash_view() { return 0; }
void all_file_select() {}
void exit_command() { std::exit(0); }
