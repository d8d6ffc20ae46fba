// The window front end of zep, loaded when the window is first used.
//
// The front end (host_sdl.cpp) is built as the module zep-sdl.so, which alone
// links SDL and the thirty libraries SDL brings: a run without the window
// (headless, a script, --help) starts without loading and relocating them,
// which took longer than the rest of the start. The module is looked for
// beside the program (the build folder), in ../lib/zep/ from it (installed),
// then, for a program copied elsewhere (beside a user's ZEP.CFG), in the
// folder it was built in and the usual installed places.
// Each sdl_* call of the common host code goes to the module's function of
// that name; the first one loads the module, and a module that cannot be
// loaded ends the program as a window that cannot be opened does.
//
// Operations: the sdl_* functions of host_front.h.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/host_front.h"

namespace {

constexpr const char* MODULE_NAME = "zep-sdl.so";
constexpr const char* MODULE_PLACES[] = {"", "../lib/zep/"};   // from the program's folder
#ifndef ZEP_BUILD_DIR
#define ZEP_BUILD_DIR "/nonexistent"
#endif
constexpr const char* MODULE_FOLDERS[] = {ZEP_BUILD_DIR "/", "/usr/local/lib/zep/", "/usr/lib/zep/"};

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

std::string program_folder() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string path(self, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

template <class F>
bool take(void* module, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(module, name));
    return *out != nullptr;
}

// The module's functions; the program ends when it cannot be loaded.
const Front& front() {
    if (g_loaded) return g_front;
    const std::string folder = program_folder();
    std::vector<std::string> paths;
    for (const char* place : MODULE_PLACES) paths.push_back(folder + place + MODULE_NAME);
    for (const char* place : MODULE_FOLDERS) paths.push_back(std::string(place) + MODULE_NAME);
    std::string reason;
    for (const std::string& path : paths) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* e = dlerror();
            if (reason.empty() || access(path.c_str(), F_OK) == 0) reason = e ? e : path;
            continue;
        }
        Front f;
        if (take(module, "zep_sdl_wait_input", &f.wait_input) && take(module, "zep_sdl_poll", &f.poll) &&
            take(module, "zep_sdl_take_motion", &f.take_motion) && take(module, "zep_sdl_set_text_input", &f.set_text_input) &&
            take(module, "zep_sdl_beep", &f.beep) && take(module, "zep_sdl_shutdown", &f.shutdown) &&
            take(module, "zep_sdl_wake", &f.wake) && take(module, "zep_sdl_mouse_query", &f.mouse_query) &&
            take(module, "zep_sdl_mouse_warp", &f.mouse_warp) && take(module, "zep_sdl_mouse_range", &f.mouse_range) &&
            take(module, "zep_sdl_mouse_sync", &f.mouse_sync)) {
            g_front = f;
            g_loaded.store(true);
            return g_front;
        }
        reason = path + ": not the window front end of this program";
        dlclose(module);
    }
    std::fprintf(stderr,
                 "zep: cannot open a window (%s); run headless with ZEP_VIDEO=headless ZEP_KEYS=script\n",
                 reason.c_str());
    std::exit(1);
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
