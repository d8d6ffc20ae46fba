// The host front end: which one runs (ZEP_VIDEO), the operations both share
// (snaps, the program folder, the end of the process) and the dispatch to the
// window or the headless script.
#include "platform/host/host.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_front.h"
#include "platform/host/out_file.h"
#include "platform/pc98/pc98.h"
#include "platform/host/png_write.h"
#include "platform/dos/sjis.h"

namespace {

// Until host_init runs, the process behaves as headless without a script read:
// tools that never wait (the renderer) need no front end at all.
HostVideo g_video = HOST_VIDEO_HEADLESS;
bool g_sdl_started = false;   // the window front end was chosen and may hold SDL
bool g_host_chosen = false;   // host_init has run
void (*g_quit_handler)() = nullptr;
bool g_quitting = false;
bool g_failed = false;        // a script or snap failure was reported
char g_program_dir[PATH_MAX];

constexpr const char* UTF8_GETA = "\xE3\x80\x93";   // shown for a character without a code point

void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool host_child_running = false;
bool host_quit_after_child = false;

void host_init() {
    g_host_chosen = true;
    const char* v = getenv("ZEP_VIDEO");
    if (v && strcmp(v, "headless") == 0) {
        g_video = HOST_VIDEO_HEADLESS;
    } else {
        if (v && *v && strcmp(v, "sdl") != 0)
            fprintf(stderr, "zep: unknown ZEP_VIDEO=%s, using the window (sdl or headless)\n", v);
        g_video = HOST_VIDEO_SDL;
        g_sdl_started = true;
    }
}

HostVideo host_video() { return g_video; }

void host_wait_input() {
    if (g_video == HOST_VIDEO_SDL) sdl_wait_input();
    else headless_wait_input();
}

void host_poll() {
    if (g_video == HOST_VIDEO_SDL) sdl_poll();
}

// A headless script's mouse lines are read with its keys, at the waits.
void host_take_motion() {
    if (g_video == HOST_VIDEO_SDL) sdl_take_motion();
}

void host_set_quit_handler(void (*handler)()) { g_quit_handler = handler; }

int host_set_text_input(int on) {
    if (g_video == HOST_VIDEO_SDL) return sdl_set_text_input(on);
    return 1;
}

void host_buttons_query() {
    if (g_video == HOST_VIDEO_HEADLESS) headless_mouse_query();
    else sdl_mouse_query();
}

void host_close_window() {
    if (g_sdl_started) sdl_shutdown();
}

// The window always has a pointing device; a script has one when it moves the
// mouse somewhere. Without a front end (tools, tests) the machine keeps what
// it was given.
void host_mouse_detect() {
    if (!g_host_chosen) return;
    if (g_video == HOST_VIDEO_SDL) {
        g_pc98.mouse_present = true;
        sdl_mouse_sync();
    } else {
        g_pc98.mouse_present = headless_mouse_detect();
    }
}

void host_mouse_warp() {
    if (g_video == HOST_VIDEO_SDL) sdl_mouse_warp();
}

void host_mouse_range() {
    if (g_video == HOST_VIDEO_SDL) sdl_mouse_range();
}

void host_beep() {
    if (g_video == HOST_VIDEO_SDL) sdl_beep();
}

void host_quit() {
    // A quit handler that itself waits for input at the end of the script must
    // not come back here a second time.
    if (!g_quitting && g_quit_handler) {
        g_quitting = true;
        g_quit_handler();
    }
    host_exit(0);
}

std::string host_text_line_utf8(int row) {
    std::string line;
    for (int col = 0; col < TEXT_COLS; col++) {
        int cell = row * TEXT_COLS + col;
        uint16_t code = pc98_text_code(cell);
        bool wide, right;
        uint32_t cp = host_cell_codepoint(code, &wide, &right);
        if (!wide) {
            if (cp == 0) line.push_back(' ');
            else append_utf8(&line, cp);
            continue;
        }
        // A full-width character is written once, at its left half, when its right
        // half follows; a half without its partner stays a blank so that every
        // line keeps 80 columns.
        if (!right && col + 1 < TEXT_COLS && pc98_text_code(cell + 1) == (code | 0x0080)) {
            if (cp == 0) line += UTF8_GETA;
            else append_utf8(&line, cp);
            col++;
        } else {
            line.push_back(' ');
        }
    }
    return line;
}

namespace {

// A snap name is a plain file name: not empty, no '/', no "..", no control
// characters, so a script cannot write anywhere but the screen folder.
bool plain_snap_name(const char* name) {
    if (!name || !*name || std::strstr(name, "..")) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p == '/' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

// Each file of a snap goes to a new temporary file and is renamed into place:
// a full disk keeps the snap that was there, and a link at the name is
// replaced, never written through.
bool write_snap_png(const std::string& path, const uint32_t* pixels) {
    OutFile f;
    if (!out_file_open(&f, path.c_str())) return false;
    if (!png_write_rgb(f.temp.c_str(), pixels, GFX_WIDTH, GFX_HEIGHT)) {
        out_file_discard(&f);
        return false;
    }
    return out_file_commit(&f);
}

bool write_snap_text(const std::string& path) {
    OutFile f;
    if (!out_file_open(&f, path.c_str())) return false;
    for (int row = 0; row < TEXT_ROWS; row++) {
        std::string line = host_text_line_utf8(row) + "\n";
        out_file_write(&f, line.data(), line.size());
    }
    return out_file_commit(&f);
}

}  // namespace

bool host_snap(const char* name) {
    if (!plain_snap_name(name)) {
        fprintf(stderr, "zep: a snap name is a plain file name (no '/' or '..'): %s\n", name ? name : "");
        host_note_failure();
        return false;
    }
    const char* dir = getenv("ZEP_SCREEN_DIR");
    std::string base = (dir && *dir) ? std::string(dir) + "/" + name : std::string(name);
    std::vector<uint32_t> pixels(size_t(GFX_WIDTH) * GFX_HEIGHT);
    host_compose(pixels.data());
    bool ok = write_snap_png(base + ".png", pixels.data());
    ok = write_snap_text(base + ".txt") && ok;
    if (!ok) {
        fprintf(stderr, "zep: cannot write the snap %s\n", base.c_str());
        host_note_failure();
    }
    return ok;
}

const char* host_program_dir() {
    if (!g_program_dir[0]) {
        char path[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) {
            strcpy(g_program_dir, ".");
        } else {
            path[n] = 0;
            char* slash = strrchr(path, '/');
            if (slash == path) slash[1] = 0;
            else if (slash) *slash = 0;
            snprintf(g_program_dir, sizeof g_program_dir, "%s", path);
        }
    }
    return g_program_dir;
}

void host_note_failure() { g_failed = true; }

void host_exit(int code) {
    if (code == 0 && g_failed) code = HOST_EXIT_SCRIPT_FAILED;
    fflush(stdout);
    fflush(stderr);
    if (g_sdl_started) sdl_shutdown();
    exit(code);
}

bool host_file_mtime(const char* path, int64_t* seconds) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *seconds = int64_t(st.st_mtime);
    return true;
}

namespace {
long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
long long ceil_div(long long a, long long b) { return -floor_div(-a, b); }
}  // namespace

// Pointer units to output pixels, then to the PC-98 pixel whose scale x scale
// block holds that output pixel: the first output pixel of a PC-98 pixel is in it.
int window_to_pc98(const WindowAxis& a, int w) {
    if (a.window_size <= 0 || a.scale <= 0) return w;
    long long px = floor_div((long long)w * a.output_size, a.window_size);
    return int(floor_div(px - a.offset, a.scale));
}

int window_from_pc98(const WindowAxis& a, int x) {
    if (a.output_size <= 0 || a.scale <= 0) return x;
    long long px = (long long)a.offset + (long long)x * a.scale;
    return int(ceil_div(px * a.window_size, a.output_size));
}
