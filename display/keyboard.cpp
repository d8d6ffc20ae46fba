// Keyboard input and the one-line editor.
#include "display/keyboard.h"

int insert_mode = 1;

KeyCode key_get(int) { return 0; }
KeyCode key_choose(const char*, const char*) { return 0; }
int line_edit(int, int, uint16_t, char*, int) { return 1; }
uint8_t shift_state() { return 0; }
int input_pending() { return 0; }
