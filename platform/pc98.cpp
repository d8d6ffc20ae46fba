// The PC-98 in memory: power-on state, keyboard buffer, palette ports, mouse.
#include "platform/pc98.h"
#include "platform/host.h"

// Answers every call at once and changes no machine state: no key ever arrives, and palette, beep
// and pointer calls do nothing.
Pc98 g_pc98;

void pc98_reset() {}
uint16_t pc98_key_read() { return 0; }
bool pc98_key_sense(uint16_t*) { return false; }
uint8_t pc98_shift_status() { return g_pc98.shift; }
bool pc98_key_push(uint16_t) { return false; }
void pc98_palette_select(uint8_t) {}
void pc98_palette_green(uint8_t) {}
void pc98_palette_red(uint8_t) {}
void pc98_palette_blue(uint8_t) {}
void pc98_beep() {}
// A held button reads as 0, so 0xFF reports none held.
uint8_t pc98_mouse_port() { return 0xFF; }
// Writes through all four pointers, so none may be null.
void pc98_mouse_read(int* x, int* y, int* l, int* r) { *x = *y = *l = *r = 0; }
void pc98_mouse_set_pos(int, int) {}
