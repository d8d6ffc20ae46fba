// The file list screen.
#include "browser/file_list.h"

int16_t list_top;
int16_t list_cursor;
uint16_t current_is_dir;

void list_screen(int16_t delta, uint16_t flags) {}
void draw_list(int top, int cursor) {}
