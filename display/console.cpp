// Console take-over and the hardware text cursor.
#include "display/console.h"

CursorForm cursor_form = {0, 11, 0, 15};

void text_init(uint16_t) {}
void text_restore() {}
void text_set_cursor_form(uint16_t, uint16_t, uint16_t, uint16_t) {}
int text_set_cursor(int, int) { return 0; }
