// Text-screen output into the PC-98 text VRAM.
#include "display/text_screen.h"

uint16_t last_row = 24;
OutputPos screen_output_pos;

int text_put_char(int, int, uint16_t, uint16_t) { return 0; }
int text_fill(int, int, uint16_t, uint16_t, int) { return 0; }
int text_put(int, int, uint16_t, const char*) { return 0; }
int text_put_field(int, int, uint16_t, const char*, int) { return 0; }
int text_format(int, int, uint16_t, const char*, ...) { return 0; }
int text_printf(int, int, uint16_t, const char*, ...) { return 0; }
void text_save_rect(int, int, int, int, int, uint8_t*) {}
void text_restore_rect(const uint8_t*) {}
