// The window front end (SDL2): the composed screen at an integer scale, PC keys
// turned into PC-98 keyboard BIOS words, the mouse as a two-button pointing
// device (the host's own pointer hidden over the window), the input method and
// the beep.
// The window opens at the first wait for input, so a run that only prints (or
// only renders) never opens one.
#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

namespace {

constexpr int DEFAULT_SCALE = 2;
constexpr int BLINK_HALF_MS = 300;        // blinking cells: on and off about twice a second
// host_poll pumps events at most this often: the pointer follows the mouse
// within a fraction of a millisecond also while a drawing is being drawn.
constexpr auto POLL_INTERVAL = std::chrono::microseconds(250);
// While a drawing runs: at least 30 frames a second, a frame due a millisecond
// before 1/30 s is over.
constexpr int DRAWING_PRESENT_MS = 1000 / 30 - 1;
constexpr int IDLE_WAIT_MS = 500;
// A frame's steps, between which the mouse's events are taken: text rows
// composed, and screen lines copied to the window, at a time.
constexpr int COMPOSE_STEP_ROWS = 5;
constexpr int COPY_STEP_LINES = 100;

constexpr int BEEP_RATE = 22050, BEEP_HZ = 2000, BEEP_MS = 80;
constexpr int16_t BEEP_AMPLITUDE = 3000;

// Keys without a character: SDL key -> PC-98 key code.
struct KeyMap {
    SDL_Keycode sym;
    uint8_t code;
};
constexpr KeyMap SPECIAL_KEYS[] = {
    {SDLK_UP, 0x3A},       {SDLK_LEFT, 0x3B},     {SDLK_RIGHT, 0x3C},  {SDLK_DOWN, 0x3D},
    {SDLK_PAGEDOWN, 0x36}, {SDLK_PAGEUP, 0x37},   {SDLK_INSERT, 0x38}, {SDLK_DELETE, 0x39},
    {SDLK_HOME, 0x3E},     {SDLK_END, 0x3F},      {SDLK_F1, 0x62},     {SDLK_F2, 0x63},
    {SDLK_F3, 0x64},       {SDLK_F4, 0x65},       {SDLK_F5, 0x66},     {SDLK_F6, 0x67},
    {SDLK_F7, 0x68},       {SDLK_F8, 0x69},       {SDLK_F9, 0x6A},     {SDLK_F10, 0x6B},
    {SDLK_F11, 0x52},      {SDLK_F12, 0x53},      {SDLK_F13, 0x54},    {SDLK_F14, 0x55},
    {SDLK_F15, 0x56},
};
constexpr uint8_t SHIFT_HOMECLR_CODE = 0xAE;
constexpr uint8_t XFER_CODE = 0x35, NFER_CODE = 0x51;

// Keys with a character that SDL names by a key of its own.
constexpr KeyMap CHAR_KEYS[] = {
    {SDLK_ESCAPE, 0x1B},   {SDLK_RETURN, 0x0D},   {SDLK_KP_ENTER, 0x0D}, {SDLK_TAB, 0x09},
    {SDLK_BACKSPACE, 0x08}, {SDLK_KP_0, '0'},     {SDLK_KP_1, '1'},      {SDLK_KP_2, '2'},
    {SDLK_KP_3, '3'},      {SDLK_KP_4, '4'},      {SDLK_KP_5, '5'},      {SDLK_KP_6, '6'},
    {SDLK_KP_7, '7'},      {SDLK_KP_8, '8'},      {SDLK_KP_9, '9'},      {SDLK_KP_PERIOD, '.'},
    {SDLK_KP_DIVIDE, '/'}, {SDLK_KP_MULTIPLY, '*'}, {SDLK_KP_MINUS, '-'}, {SDLK_KP_PLUS, '+'},
    {SDLK_KP_EQUALS, '='}, {SDLK_KP_COMMA, ','},
};

// The US layout with SHIFT held.
constexpr char US_PLAIN[] = "1234567890-=[]\\;',./`";
constexpr char US_SHIFTED[] = "!@#$%^&*()_+{}|:\"<>?~";

SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
std::vector<uint32_t> g_pixels;
bool g_text_input = false;
bool g_kana_lock = false;
bool g_need_present = true;      // exposed, resized or never presented
uint32_t g_presented_dirty = 0;
int g_presented_blink = -1;
int g_min_present_ms = 16;       // the display's refresh interval
SDL_AudioDeviceID g_audio = 0;
bool g_audio_failed = false;
bool g_start_buttons_read = false;
SDL_Rect g_held_rect{0, 0, 0, 0};   // where the host's pointer is held (w 0: free)
bool g_window_closing = false;   // the quit that follows comes from the window's close

using Clock = std::chrono::steady_clock;
Clock::time_point g_last_pump, g_last_present;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// SDL falls back to drivers that show nothing when there is no display; they
// count as a display only when asked for by name (SDL_VIDEODRIVER).
bool real_display() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return true;
    const char* wanted = getenv("SDL_VIDEODRIVER");
    return wanted && strcmp(wanted, driver) == 0;
}

bool init_video() {
    // Only the driver the environment names can work: the console's own without a
    // display server, X11 when only DISPLAY is set. Trying the others would only
    // add their complaints to ours when that one fails (a stale DISPLAY).
    if (!getenv("WAYLAND_DISPLAY") && !getenv("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, getenv("DISPLAY") ? "x11" : "kmsdrm");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0 && real_display();
}

void open_window() {
    if (g_window) return;
    bool ok = init_video();
    if (ok) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        g_window = SDL_CreateWindow("ZEP", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    GFX_WIDTH * DEFAULT_SCALE, GFX_HEIGHT * DEFAULT_SCALE,
                                    SDL_WINDOW_RESIZABLE);
        ok = g_window != nullptr;
    }
    if (ok) {
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
        if (!g_renderer) g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
        ok = g_renderer != nullptr;
    }
    if (ok) {
        g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, GFX_WIDTH, GFX_HEIGHT);
        ok = g_texture != nullptr;
    }
    if (!ok) {
        fprintf(stderr,
                "zep: cannot open a window (no display); run headless with "
                "ZEP_VIDEO=headless ZEP_KEYS=script\n");
        host_exit(1);
    }
    // The screen keeps its shape: integer scale, centred (screen_place); the
    // pointer is ZEP's own, drawn into the picture.
    SDL_SetWindowMinimumSize(g_window, GFX_WIDTH, GFX_HEIGHT);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(g_window), &mode) == 0 &&
        mode.refresh_rate > 0)
        g_min_present_ms = 1000 / mode.refresh_rate;
    if (g_text_input) SDL_StartTextInput();
    else SDL_StopTextInput();
    g_pixels.assign(size_t(GFX_WIDTH) * GFX_HEIGHT, 0);
    g_held_rect = SDL_Rect{0, 0, 0, 0};
    // Buttons held at start were for the start; the window reports its own.
    g_pc98.mouse_left = g_pc98.mouse_right = false;
    g_need_present = true;
    g_last_present = Clock::now() - std::chrono::seconds(1);
}

// Where the 640 x 400 screen lies in the window, per axis: the largest integer
// scale that fits the renderer's output, centred.
struct WindowPlace {
    WindowAxis x, y;
};

WindowPlace screen_place() {
    int win_w = GFX_WIDTH, win_h = GFX_HEIGHT, out_w = GFX_WIDTH, out_h = GFX_HEIGHT;
    SDL_GetWindowSize(g_window, &win_w, &win_h);
    if (SDL_GetRendererOutputSize(g_renderer, &out_w, &out_h) != 0) {
        out_w = win_w;
        out_h = win_h;
    }
    int scale = std::min(out_w / GFX_WIDTH, out_h / GFX_HEIGHT);
    if (scale < 1) scale = 1;
    WindowPlace p;
    p.x = WindowAxis{win_w, out_w, (out_w - GFX_WIDTH * scale) / 2, scale};
    p.y = WindowAxis{win_h, out_h, (out_h - GFX_HEIGHT * scale) / 2, scale};
    return p;
}

int blink_phase() { return int((SDL_GetTicks64() / BLINK_HALF_MS) & 1); }

bool screen_blinks() {
    if (g_pc98.cursor_visible && g_pc98.cursor_blink) return true;
    for (int cell = 0; cell < TEXT_COLS * TEXT_ROWS; cell++)
        if ((pc98_text_attr(cell) & 0x03) == 0x03) return true;   // visible and blinking
    return false;
}

bool present_due() {
    if (g_need_present || g_pc98.dirty != g_presented_dirty) return true;
    return blink_phase() != g_presented_blink && screen_blinks();
}

// A frame is made in steps, with the mouse's events taken between them: the
// pointer follows motion also while a frame is composed and copied out.
void take_mouse_events();

void present() {
    uint32_t dirty = g_pc98.dirty;   // a change from here on asks for another frame
    int phase = blink_phase();
    for (int row = 0; row < TEXT_ROWS; row += COMPOSE_STEP_ROWS) {
        compose_blink_hidden = phase == 1;
        host_compose_rows(g_pixels.data(), row, COMPOSE_STEP_ROWS);
        compose_blink_hidden = false;
        take_mouse_events();
    }
    SDL_UpdateTexture(g_texture, nullptr, g_pixels.data(), GFX_WIDTH * 4);
    take_mouse_events();
    // Black around the screen, then the screen a band at a time; each band is
    // drawn out at once, not kept for the present.
    WindowPlace place = screen_place();
    int x0 = place.x.offset, y0 = place.y.offset;
    int w = GFX_WIDTH * place.x.scale, h = GFX_HEIGHT * place.y.scale;
    int out_w = place.x.output_size, out_h = place.y.output_size;
    const SDL_Rect border[4] = {{0, 0, out_w, y0},
                                {0, y0 + h, out_w, out_h - y0 - h},
                                {0, y0, x0, h},
                                {x0 + w, y0, out_w - x0 - w, h}};
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    for (const SDL_Rect& r : border)
        if (r.w > 0 && r.h > 0) SDL_RenderFillRect(g_renderer, &r);
    for (int y = 0; y < GFX_HEIGHT; y += COPY_STEP_LINES) {
        int lines = std::min(COPY_STEP_LINES, GFX_HEIGHT - y);
        SDL_Rect src{0, y, GFX_WIDTH, lines};
        SDL_Rect dst{x0, y0 + y * place.y.scale, w, lines * place.y.scale};
        SDL_RenderCopy(g_renderer, g_texture, &src, &dst);
        SDL_RenderFlush(g_renderer);
        take_mouse_events();
    }
    SDL_RenderPresent(g_renderer);
    g_presented_dirty = dirty;
    g_presented_blink = phase;
    g_need_present = false;
    g_last_present = Clock::now();
}

void update_shift_status() {
    SDL_Keymod mod = SDL_GetModState();
    uint8_t s = 0;
    if (mod & KMOD_SHIFT) s |= SHIFT_SHIFT;
    if (mod & KMOD_CAPS) s |= SHIFT_CAPS;
    if ((mod & KMOD_SCROLL) || g_kana_lock) s |= SHIFT_KANA;
    if (mod & KMOD_ALT) s |= SHIFT_GRPH;
    if (mod & KMOD_CTRL) s |= SHIFT_CTRL;
    g_pc98.shift = s;
}

// The character of a printable key on the US layout, 0 when none.
int printable_char(SDL_Keycode sym, SDL_Keymod mod) {
    if (sym < 0x20 || sym > 0x7E) return 0;
    bool shift = (mod & KMOD_SHIFT) != 0;
    if (sym >= 'a' && sym <= 'z') {
        bool upper = shift != ((mod & KMOD_CAPS) != 0);
        return upper ? int(sym - 'a' + 'A') : int(sym);
    }
    if (shift)
        for (int i = 0; US_PLAIN[i]; i++)
            if (US_PLAIN[i] == char(sym)) return US_SHIFTED[i];
    return int(sym);
}

// The host key of the last key event and whether it was the key's own repeat:
// the words it gives (also as typed text) carry them, so the repeats of a key
// that answered a question can be dropped until it goes up.
uint16_t g_key_source = 0;
bool g_key_repeat = false;

uint16_t key_source_of(SDL_Scancode sc) { return uint16_t(sc + 1); }

void push_key(uint16_t word) { pc98_key_push_held(word, g_key_source, g_key_repeat); }

void key_down(const SDL_KeyboardEvent& k) {
    SDL_Keycode sym = k.keysym.sym;
    SDL_Scancode sc = k.keysym.scancode;
    SDL_Keymod mod = SDL_Keymod(k.keysym.mod);
    g_key_source = key_source_of(sc);
    g_key_repeat = k.repeat != 0;
    if (sc == SDL_SCANCODE_INTERNATIONAL2 || sc == SDL_SCANCODE_LANG3 || sc == SDL_SCANCODE_LANG4) {
        if (!k.repeat) g_kana_lock = !g_kana_lock;
        update_shift_status();
        return;
    }
    update_shift_status();
    if (sc == SDL_SCANCODE_INTERNATIONAL4) { push_key(uint16_t(XFER_CODE << 8)); return; }
    if (sc == SDL_SCANCODE_INTERNATIONAL5) { push_key(uint16_t(NFER_CODE << 8)); return; }
    for (const auto& m : SPECIAL_KEYS)
        if (m.sym == sym) {
            uint8_t code = m.code;
            if (sym == SDLK_HOME && (mod & KMOD_SHIFT)) code = SHIFT_HOMECLR_CODE;
            push_key(uint16_t(code << 8));
            return;
        }
    for (const auto& m : CHAR_KEYS)
        if (m.sym == sym) {
            bool typed_text = g_text_input && m.code >= 0x20;   // the input method sends it
            if (!typed_text) push_key(m.code);
            return;
        }
    if ((mod & KMOD_CTRL) && sym >= 'a' && sym <= 'z') {
        push_key(uint16_t(sym - 'a' + 1));
        return;
    }
    if (g_text_input) return;   // printable keys arrive as text
    int c = printable_char(sym, mod);
    if (c) push_key(uint16_t(c));
}

void text_typed(const char* utf8) {
    std::string sjis;
    utf8_to_sjis(utf8, &sjis);
    for (char c : sjis) push_key(uint16_t(uint8_t(c)));
}

// The driver's range holds the host's pointer only while a button is held (a
// drag in the list): a pointer left free between drags can always leave the window.
void hold_host_pointer() {
    // The handler sets the range on every event: the host is asked only when
    // what it holds changes.
    SDL_Rect r{0, 0, 0, 0};
    bool full = g_pc98.mouse_x_min == 0 && g_pc98.mouse_y_min == 0 &&
                g_pc98.mouse_x_max == GFX_WIDTH - 1 && g_pc98.mouse_y_max == GFX_HEIGHT - 1;
    if (!full && (g_pc98.mouse_left || g_pc98.mouse_right)) {
        WindowPlace p = screen_place();
        int x1 = window_from_pc98(p.x, g_pc98.mouse_x_min), y1 = window_from_pc98(p.y, g_pc98.mouse_y_min);
        int x2 = window_from_pc98(p.x, g_pc98.mouse_x_max + 1), y2 = window_from_pc98(p.y, g_pc98.mouse_y_max + 1);
        r = SDL_Rect{x1, y1, std::max(1, x2 - x1), std::max(1, y2 - y1)};
    }
    if (std::memcmp(&r, &g_held_rect, sizeof r) == 0) return;
    g_held_rect = r;
    SDL_SetWindowMouseRect(g_window, r.w ? &r : nullptr);
}

void mouse_input(int wx, int wy, bool left, bool right) {
    WindowPlace p = screen_place();
    bool held = g_pc98.mouse_left || g_pc98.mouse_right;
    pc98_mouse_input(window_to_pc98(p.x, wx), window_to_pc98(p.y, wy), left, right);
    if (held != (left || right)) hold_host_pointer();
}

void handle_event(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_QUIT:
        // While a child runs the program cannot end: it has to take the screen
        // back. Closing the window is refused; a quit asked for otherwise (a
        // signal) ends the program once the child has ended.
        if (host_child_running) {
            if (g_window_closing) sdl_beep();
            else host_quit_after_child = true;
            g_window_closing = false;
            break;
        }
        host_quit();
    case SDL_KEYDOWN:
        key_down(ev.key);
        break;
    case SDL_KEYUP:
        update_shift_status();
        pc98_key_released(key_source_of(ev.key.keysym.scancode));
        break;
    case SDL_TEXTINPUT:
        if (g_text_input) text_typed(ev.text.text);
        break;
    case SDL_MOUSEMOTION:
        mouse_input(ev.motion.x, ev.motion.y, g_pc98.mouse_left, g_pc98.mouse_right);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        bool left = g_pc98.mouse_left, right = g_pc98.mouse_right;
        if (ev.button.button == SDL_BUTTON_LEFT) left = down;
        if (ev.button.button == SDL_BUTTON_RIGHT) right = down;
        mouse_input(ev.button.x, ev.button.y, left, right);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // Notches away from the user count positive, whatever way the desktop
        // turns the wheel's direction.
        int notches = ev.wheel.y;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        pc98_mouse_wheel(notches);
        break;
    }
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            g_need_present = true;
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) update_shift_status();
        // Buttons released while another window had the pointer send no event.
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST && (g_pc98.mouse_left || g_pc98.mouse_right) &&
            !(SDL_GetGlobalMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK))) {
            pc98_mouse_input(g_pc98.mouse_x, g_pc98.mouse_y, false, false);
            hold_host_pointer();
        }
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) g_window_closing = true;   // a quit follows
        break;
    default:
        break;
    }
}

void drain_events() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle_event(ev);
}

// Events a pump in the middle of a frame or of a wait leaves queued: keys,
// typed text and a quit are acted on at the next full pump, where that is safe.
bool waits_for_full_pump(uint32_t type) {
    return type == SDL_QUIT || type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT ||
           type == SDL_TEXTEDITING;
}

// The events at the head of the queue up to the first that waits for a full
// pump, in their order: the mouse's, and window events between them.
void take_mouse_events() {
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
           !waits_for_full_pump(ev.type) && SDL_PeepEvents(&ev, 1, SDL_GETEVENT, ev.type, ev.type) == 1)
        handle_event(ev);
}

}  // namespace

void sdl_wait_input() {
    open_window();
    drain_events();
    int timeout = IDLE_WAIT_MS;
    if (present_due()) {
        long since = ms_since(g_last_present);
        if (since >= g_min_present_ms) present();
        else timeout = int(g_min_present_ms - since);
    }
    if (screen_blinks()) {
        int to_toggle = BLINK_HALF_MS - int(SDL_GetTicks64() % BLINK_HALF_MS);
        if (to_toggle < timeout) timeout = to_toggle;
    }
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, timeout)) {
        handle_event(ev);
        drain_events();
    }
    g_last_pump = Clock::now();
}

// While the program waits on its own threads: the pointer follows the mouse as
// the driver's interrupt would move it; keys and the rest wait for the next poll.
void sdl_take_motion() {
    if (g_window) take_mouse_events();
}

void sdl_poll() {
    // The window opens with the full screen (graphics on) or at the first wait
    // for input: a run that only prints (a usage text) never opens one, and the
    // first drawing at start-up already appears as it is drawn.
    if (!g_window) {
        if (!g_pc98.graphics_on) return;
        open_window();
    }
    Clock::time_point now = Clock::now();
    if (now - g_last_pump < POLL_INTERVAL) return;
    g_last_pump = now;
    drain_events();
    // Never faster than the display shows frames.
    int interval = g_min_present_ms > DRAWING_PRESENT_MS ? g_min_present_ms : DRAWING_PRESENT_MS;
    if (present_due() && ms_since(g_last_present) >= interval) {
        present();
        drain_events();   // what came during the frame: the pointer follows at once
    }
}

int sdl_set_text_input(int on) {
    g_text_input = on != 0;
    if (g_window) {
        if (g_text_input) SDL_StartTextInput();
        else SDL_StopTextInput();
    }
    return 0;
}

// Whether the host may have somewhere to play a sound: an audio driver named
// for SDL, a sound server's socket, or a sound card's playback device. Without
// any, the audio libraries would only complain on standard error.
bool sound_may_play() {
    if (getenv("SDL_AUDIODRIVER")) return true;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (getenv("PULSE_SERVER")) return true;
    if (runtime) {
        struct stat st;
        for (const char* sock : {"/pulse/native", "/pipewire-0"})
            if (stat((std::string(runtime) + sock).c_str(), &st) == 0) return true;
    }
    DIR* d = opendir("/dev/snd");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "pcm", 3) == 0 && e->d_name[std::strlen(e->d_name) - 1] == 'p') found = true;
    closedir(d);
    return found;
}

// Opens the beep's audio device with standard error held off, so that what the
// audio libraries say while they look for a device does not reach the terminal.
SDL_AudioDeviceID open_audio_quietly(const SDL_AudioSpec& want, SDL_AudioSpec* have) {
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    SDL_AudioDeviceID dev = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) dev = SDL_OpenAudioDevice(nullptr, 0, &want, have, 0);
    fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    return dev;
}

void sdl_beep() {
    if (g_audio_failed) return;
    if (!g_audio) {
        SDL_AudioSpec want{}, have{};
        want.freq = BEEP_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        if (!sound_may_play() || (g_audio = open_audio_quietly(want, &have)) == 0) {
            g_audio_failed = true;
            return;
        }
        SDL_PauseAudioDevice(g_audio, 0);
    }
    if (SDL_GetQueuedAudioSize(g_audio) > BEEP_RATE * 2 / 4) return;   // a quarter second queued
    constexpr int samples = BEEP_RATE * BEEP_MS / 1000;
    static int16_t tone[samples];
    int period = BEEP_RATE / BEEP_HZ;
    for (int i = 0; i < samples; i++)
        tone[i] = (i % period) < period / 2 ? BEEP_AMPLITUDE : int16_t(-BEEP_AMPLITUDE);
    SDL_QueueAudio(g_audio, tone, sizeof tone);
}

void sdl_wake() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event ev{};
    ev.type = SDL_USEREVENT;
    SDL_PushEvent(&ev);
}

void sdl_mouse_query() {
    // Before the window opens the buttons come from the desktop's pointer (a
    // start with both buttons held); afterwards from the window's events.
    if (g_start_buttons_read || g_window) return;
    g_start_buttons_read = true;
    if (!init_video()) return;
    uint32_t buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
    g_pc98.mouse_left = (buttons & SDL_BUTTON_LMASK) != 0;
    g_pc98.mouse_right = (buttons & SDL_BUTTON_RMASK) != 0;
}

// The host's pointer goes where the driver put ZEP's, when it is over the window.
void sdl_mouse_warp() {
    if (!g_window || SDL_GetMouseFocus() != g_window) return;
    WindowPlace p = screen_place();
    SDL_WarpMouseInWindow(g_window, window_from_pc98(p.x, g_pc98.mouse_x),
                          window_from_pc98(p.y, g_pc98.mouse_y));
}

// At the driver's reset (the screen taken back after packing or a child) ZEP's
// pointer starts where the host's pointer is over the window, so it does not
// jump away from where the user left it.
void sdl_mouse_sync() {
    if (!g_window || SDL_GetMouseFocus() != g_window) return;
    int wx = 0, wy = 0;
    SDL_GetMouseState(&wx, &wy);
    WindowPlace p = screen_place();
    int x = std::clamp(window_to_pc98(p.x, wx), 0, GFX_WIDTH - 1);
    int y = std::clamp(window_to_pc98(p.y, wy), 0, GFX_HEIGHT - 1);
    g_pc98.mouse_x = x;
    g_pc98.mouse_y = y;
}

void sdl_mouse_range() {
    if (g_window) hold_host_pointer();
}

void sdl_shutdown() {
    if (g_audio) SDL_CloseAudioDevice(g_audio);
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_audio = 0;
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
    SDL_Quit();
}
