// The names the window module zep-sdl.so gives its front end by, for the
// loader of zep (host_sdl_load.cpp): each the sdl_* function of host_sdl.cpp
// under a C name, so that dlsym finds it whatever the compiler makes of C++
// names. Built into the module only.
//
// Operations: zep_sdl_* for each sdl_* of host_front.h.
#include "platform/host/host_front.h"

extern "C" {
void zep_sdl_wait_input() { sdl_wait_input(); }
void zep_sdl_poll() { sdl_poll(); }
void zep_sdl_take_motion() { sdl_take_motion(); }
int zep_sdl_set_text_input(int on) { return sdl_set_text_input(on); }
void zep_sdl_beep() { sdl_beep(); }
void zep_sdl_shutdown() { sdl_shutdown(); }
void zep_sdl_wake() { sdl_wake(); }
void zep_sdl_mouse_query() { sdl_mouse_query(); }
void zep_sdl_mouse_warp() { sdl_mouse_warp(); }
void zep_sdl_mouse_range() { sdl_mouse_range(); }
void zep_sdl_mouse_sync() { sdl_mouse_sync(); }
}
