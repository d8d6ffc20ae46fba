// The window front end left out, for a program that only ever runs headless
// (zep-render): it links neither SDL nor the libraries SDL brings, which makes
// up most of a thumbnail's start-up time. host_init chooses the headless front
// end there, so none of these is reached; each does nothing.
// Every operation that host_sdl.cpp gives the common host code (host_front.h)
// needs its empty form here, or zep-render does not link.
#include "platform/host/host_front.h"

void sdl_wait_input() {}
void sdl_poll() {}
void sdl_take_motion() {}
int sdl_set_text_input(int) { return 0; }
void sdl_beep() {}
void sdl_shutdown() {}
void sdl_wake() {}
void sdl_mouse_query() {}
void sdl_mouse_warp() {}
void sdl_mouse_range() {}
void sdl_mouse_sync() {}
