// The mouse layer.
#include "display/mouse.h"

MouseState mouse_state;
uint16_t hit_map[2000];
uint16_t (*mouse_handler)() = nullptr;

void mouse_init() {}
void mouse_set_pos(int, int) {}
void mouse_set_range(int, int, int, int) {}
void mouse_set_shape(const PointerShape*) {}
void mouse_region(int, int, int, int, uint16_t) {}
void mouse_cursor_on() {}
void mouse_cursor_off() {}
uint16_t mouse_poll(int) { return 0; }
uint8_t mouse_buttons_raw() { return 0; }
