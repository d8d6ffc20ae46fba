// The window front end of zep, loaded when the window is first used.
//
// The front end (host_sdl.cpp) is built as the module zep-sdl.so, which alone
// links SDL and the thirty libraries SDL brings: a run without the window
// (headless, a script, --help) starts without loading and relocating them,
// which took longer than the rest of the start. host_module_open finds it
// (beside the program, in ../lib/zep/ from it, ...).
// Each sdl_* call of the common host code goes to the module's function of
// that name; the first one loads the module, and a module that cannot be
// loaded ends the program as a window that cannot be opened does.
//
// Operations: the sdl_* functions of host_front.h.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/host_front.h"
#include "platform/host/host_module.h"

namespace {

constexpr const char* MODULE_NAME = "zep-sdl.so";
// The module's names, in the order of the members of Front.
constexpr const char* FRONT_NAMES[] = {
    "zep_sdl_wait_input", "zep_sdl_poll",        "zep_sdl_take_motion", "zep_sdl_set_text_input",
    "zep_sdl_beep",       "zep_sdl_shutdown",    "zep_sdl_wake",        "zep_sdl_mouse_query",
    "zep_sdl_mouse_warp", "zep_sdl_mouse_range", "zep_sdl_mouse_sync"};
constexpr int FRONT_COUNT = int(sizeof FRONT_NAMES / sizeof FRONT_NAMES[0]);

struct Front {
    void (*wait_input)();
    void (*poll)();
    void (*take_motion)();
    int (*set_text_input)(int);
    void (*beep)();
    void (*shutdown)();
    void (*wake)();
    void (*mouse_query)();
    void (*mouse_warp)();
    void (*mouse_range)();
    void (*mouse_sync)();
};

Front g_front;
std::atomic<bool> g_loaded{false};   // read by sdl_wake from any thread

// The module's functions; the program ends when it cannot be loaded.
const Front& front() {
    if (g_loaded) return g_front;
    void* f[FRONT_COUNT];
    std::string reason;
    if (!host_module_open(MODULE_NAME, FRONT_NAMES, FRONT_COUNT, f, &reason)) {
        std::fprintf(stderr,
                     "zep: cannot open a window (%s); run headless with ZEP_VIDEO=headless ZEP_KEYS=script\n",
                     reason.c_str());
        std::exit(1);
    }
    g_front.wait_input = reinterpret_cast<void (*)()>(f[0]);
    g_front.poll = reinterpret_cast<void (*)()>(f[1]);
    g_front.take_motion = reinterpret_cast<void (*)()>(f[2]);
    g_front.set_text_input = reinterpret_cast<int (*)(int)>(f[3]);
    g_front.beep = reinterpret_cast<void (*)()>(f[4]);
    g_front.shutdown = reinterpret_cast<void (*)()>(f[5]);
    g_front.wake = reinterpret_cast<void (*)()>(f[6]);
    g_front.mouse_query = reinterpret_cast<void (*)()>(f[7]);
    g_front.mouse_warp = reinterpret_cast<void (*)()>(f[8]);
    g_front.mouse_range = reinterpret_cast<void (*)()>(f[9]);
    g_front.mouse_sync = reinterpret_cast<void (*)()>(f[10]);
    g_loaded.store(true);
    return g_front;
}

}  // namespace

void sdl_wait_input() { front().wait_input(); }
void sdl_poll() { front().poll(); }
void sdl_take_motion() { front().take_motion(); }
int sdl_set_text_input(int on) { return front().set_text_input(on); }
void sdl_beep() { front().beep(); }
void sdl_mouse_query() { front().mouse_query(); }
void sdl_mouse_warp() { front().mouse_warp(); }
void sdl_mouse_range() { front().mouse_range(); }
void sdl_mouse_sync() { front().mouse_sync(); }

// Nothing to end or to wake before the window was ever used.
void sdl_shutdown() {
    if (g_loaded) g_front.shutdown();
}
void sdl_wake() {
    if (g_loaded) g_front.wake();
}
