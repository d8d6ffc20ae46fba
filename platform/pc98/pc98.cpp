// The PC-98 in memory: power-on state, the keyboard BIOS buffer, the analog
// palette ports, the buzzer and the bus mouse.
#include "platform/pc98/pc98.h"

#include <cstring>
#include <utility>

#include "platform/host/host.h"
#include "platform/host/host_front.h"

namespace {

constexpr uint8_t FULL_LEVEL = 15;
constexpr uint8_t DIM_LEVEL = 10;   // entries 8-15: the colours of 0-7, darker

// Key-string table for key number 0: F1-F10, SHIFT+F1-F10 (16 bytes each), then
// the eleven editing keys (6 bytes each).
constexpr int FKEY_ENTRY = 16, EDIT_ENTRY = 6, EDIT_KEYS = 11;
constexpr int EDIT_TABLE_OFFSET = 2 * 10 * FKEY_ENTRY;
static_assert(EDIT_TABLE_OFFSET + EDIT_KEYS * EDIT_ENTRY == KEY_STRING_TABLE_SIZE,
              "key-string table layout");
// ROLL UP, ROLL DOWN, INS, DEL, UP, LEFT, RIGHT, DOWN, HOME/CLR, HELP, SHIFT+HOME/CLR
constexpr const char* EDIT_KEY_DEFAULTS[EDIT_KEYS] = {
    "", "", "\x1b" "P", "\x1b" "D", "\x0b", "\x08", "\x0c", "\x0a", "\x1a", "", "\x1e"};

void default_key_strings() {
    memset(g_pc98.key_strings, 0, sizeof g_pc98.key_strings);
    for (int shifted = 0; shifted < 2; shifted++) {
        for (int k = 0; k < 10; k++) {
            uint8_t* e = g_pc98.key_strings + (shifted * 10 + k) * FKEY_ENTRY;
            // A label of up to 6 characters shown on the function-key row, then the string.
            char label[8];
            int n = 0;
            if (shifted) label[n++] = 'S';
            label[n++] = 'F';
            if (k == 9) { label[n++] = '1'; label[n++] = '0'; }
            else label[n++] = char('1' + k);
            memcpy(e, label, size_t(n));
        }
    }
    for (int k = 0; k < EDIT_KEYS; k++)
        memcpy(g_pc98.key_strings + EDIT_TABLE_OFFSET + k * EDIT_ENTRY, EDIT_KEY_DEFAULTS[k],
               strlen(EDIT_KEY_DEFAULTS[k]));
}

void full_mouse_range() {
    g_pc98.mouse_x_min = 0;
    g_pc98.mouse_y_min = 0;
    g_pc98.mouse_x_max = GFX_WIDTH - 1;
    g_pc98.mouse_y_max = GFX_HEIGHT - 1;
}

int hold(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
int hold_to_screen(int v, int size) { return hold(v, 0, size - 1); }

// Stores a position held to the range; the event bit of the move or 0.
uint16_t move_to(int x, int y) {
    x = hold(x, g_pc98.mouse_x_min, g_pc98.mouse_x_max);
    y = hold(y, g_pc98.mouse_y_min, g_pc98.mouse_y_max);
    if (x == g_pc98.mouse_x && y == g_pc98.mouse_y) return 0;
    g_pc98.mouse_x = x;
    g_pc98.mouse_y = y;
    return PC98_MOUSE_MOVED;
}

void run_handler(uint16_t changes) {
    if (g_pc98.mouse_handler && (changes & g_pc98.mouse_handler_mask))
        g_pc98.mouse_handler(g_pc98.mouse_x, g_pc98.mouse_y);
}

}  // namespace

Pc98 g_pc98;

namespace {
// The machine is in its power-on state before anything runs.
struct PowerOn {
    PowerOn() { pc98_reset(); }
} g_power_on;
}  // namespace

void pc98_reset() {
    uint32_t dirty = g_pc98.dirty;
    memset(&g_pc98, 0, sizeof g_pc98);
    for (int i = 0; i < 16; i++) {
        uint8_t level = i < 8 ? FULL_LEVEL : DIM_LEVEL;
        g_pc98.palette[i].blue = (i & 1) ? level : 0;
        g_pc98.palette[i].green = (i & 2) ? level : 0;
        g_pc98.palette[i].red = (i & 4) ? level : 0;
    }
    g_pc98.graphics_on = false;
    g_pc98.con_line_mode = 1;
    g_pc98.con_fkey_shown = 1;
    g_pc98.con_cursor_shown = true;
    default_key_strings();
    g_pc98.cursor_blink = 11;
    g_pc98.cursor_top = 0;
    g_pc98.cursor_bottom = 15;
    // No pointing device until a front end reports one (the window always has
    // one; a headless script has one when it moves the mouse).
    g_pc98.mouse_present = false;
    g_pc98.mouse_x = GFX_WIDTH / 2;
    g_pc98.mouse_y = GFX_HEIGHT / 2;
    full_mouse_range();
    g_pc98.dirty = dirty + 1;
}

bool pc98_key_push(uint16_t word) { return pc98_key_push_held(word, 0, false); }

bool pc98_key_push_held(uint16_t word, uint16_t source, bool repeat) {
    if (source && source == g_pc98.key_repeats_dropped) {
        if (repeat) return true;          // the held key that answered: not typed again
        g_pc98.key_repeats_dropped = 0;   // pressed anew: its keys count again
    }
    if (g_pc98.key_count >= KEY_BUFFER_SIZE) return false;   // full: the key is lost, as on the BIOS
    int tail = (g_pc98.key_head + g_pc98.key_count) % KEY_BUFFER_SIZE;
    g_pc98.key_buffer[tail] = word;
    g_pc98.key_source[tail] = source;
    g_pc98.key_repeat[tail] = repeat;
    g_pc98.key_count++;
    return true;
}

void pc98_key_released(uint16_t source) {
    if (source && source == g_pc98.key_repeats_dropped) g_pc98.key_repeats_dropped = 0;
}

// The repeats of the key just read that already wait in the buffer go, the
// others keep their order; later repeats are refused at the push.
void pc98_key_drop_repeats() {
    uint16_t source = g_pc98.key_read_source;
    if (!source) return;
    g_pc98.key_repeats_dropped = source;
    int kept = 0;
    for (int i = 0; i < g_pc98.key_count; i++) {
        int from = (g_pc98.key_head + i) % KEY_BUFFER_SIZE;
        if (g_pc98.key_repeat[from] && g_pc98.key_source[from] == source) continue;
        int to = (g_pc98.key_head + kept) % KEY_BUFFER_SIZE;
        g_pc98.key_buffer[to] = g_pc98.key_buffer[from];
        g_pc98.key_source[to] = g_pc98.key_source[from];
        g_pc98.key_repeat[to] = g_pc98.key_repeat[from];
        kept++;
    }
    g_pc98.key_count = kept;
}

bool pc98_key_sense(uint16_t* word) {
    host_poll();
    if (g_pc98.key_count == 0) return false;
    if (word) *word = g_pc98.key_buffer[g_pc98.key_head];
    return true;
}

uint16_t pc98_key_read() {
    while (!pc98_key_sense(nullptr)) host_wait_input();
    uint16_t word = g_pc98.key_buffer[g_pc98.key_head];
    g_pc98.key_read_source = g_pc98.key_source[g_pc98.key_head];
    g_pc98.key_head = (g_pc98.key_head + 1) % KEY_BUFFER_SIZE;
    g_pc98.key_count--;
    return word;
}

uint8_t pc98_shift_status() { return g_pc98.shift; }

void pc98_palette_select(uint8_t index) { g_pc98.palette_index = index; }

void pc98_palette_green(uint8_t level) {
    g_pc98.palette[g_pc98.palette_index & 15].green = level & 15;
    g_pc98.dirty++;
}

void pc98_palette_red(uint8_t level) {
    g_pc98.palette[g_pc98.palette_index & 15].red = level & 15;
    g_pc98.dirty++;
}

void pc98_palette_blue(uint8_t level) {
    g_pc98.palette[g_pc98.palette_index & 15].blue = level & 15;
    g_pc98.dirty++;
}

void pc98_beep() {
    g_pc98.beep_count++;
    host_beep();
}

uint8_t pc98_mouse_port() {
    host_buttons_query();
    uint8_t v = 0xFF;
    if (g_pc98.mouse_left) v &= uint8_t(~0x80);
    if (g_pc98.mouse_right) v &= uint8_t(~0x20);
    return v;
}

// The driver reports the device as it is now; only the raw port at start looks
// ahead in a script (the buttons held while the program starts).
// The host queues the device's reports; taking them runs the handler for each,
// as the interrupts would have while the program was busy.
void pc98_mouse_interrupts() { host_take_motion(); }

void pc98_mouse_read(int* x, int* y, int* left, int* right) {
    if (x) *x = g_pc98.mouse_x;
    if (y) *y = g_pc98.mouse_y;
    if (left) *left = g_pc98.mouse_left ? 1 : 0;
    if (right) *right = g_pc98.mouse_right ? 1 : 0;
}

int pc98_mouse_reset() {
    host_mouse_detect();
    g_pc98.mouse_handler = nullptr;
    g_pc98.mouse_handler_mask = 0;
    g_pc98.mouse_queue_head = g_pc98.mouse_queue_count = 0;
    full_mouse_range();
    host_mouse_range();
    return g_pc98.mouse_present ? PC98_MOUSE_BUTTONS : 0;
}

// The pointer jumps there: the handler sees it as a move, so a pointer drawn by
// the handler follows, and the front end moves its own pointer along.
void pc98_mouse_set_pos(int x, int y) {
    uint16_t moved = move_to(x, y);
    host_mouse_warp();
    run_handler(moved);
}

void pc98_mouse_set_range(int x_min, int y_min, int x_max, int y_max) {
    if (x_min > x_max) std::swap(x_min, x_max);
    if (y_min > y_max) std::swap(y_min, y_max);
    g_pc98.mouse_x_min = hold_to_screen(x_min, GFX_WIDTH);
    g_pc98.mouse_x_max = hold_to_screen(x_max, GFX_WIDTH);
    g_pc98.mouse_y_min = hold_to_screen(y_min, GFX_HEIGHT);
    g_pc98.mouse_y_max = hold_to_screen(y_max, GFX_HEIGHT);
    host_mouse_range();
    run_handler(move_to(g_pc98.mouse_x, g_pc98.mouse_y));
}

void pc98_mouse_set_handler(uint16_t mask, void (*handler)(int x, int y)) {
    g_pc98.mouse_handler_mask = handler ? mask : 0;
    g_pc98.mouse_handler = handler;
}

namespace {

Pc98MouseReport& queued_report(int i) {
    return g_pc98.mouse_queue[(g_pc98.mouse_queue_head + i) % MOUSE_QUEUE_SIZE];
}

// Keeps a report for the reader. A move replaces a move kept just before it,
// so a burst keeps each press and release with the last place between them
// (a drag's end before its release); a full queue gives up its oldest report
// (each report holds the whole state, so the reader never sees a button held
// that is up).
void keep_report(int16_t wheel, bool move_only) {
    Pc98MouseReport r{int16_t(g_pc98.mouse_x), int16_t(g_pc98.mouse_y), g_pc98.mouse_left,
                      g_pc98.mouse_right, wheel, move_only};
    if (g_pc98.mouse_queue_count > 0) {
        Pc98MouseReport& last = queued_report(g_pc98.mouse_queue_count - 1);
        if (move_only && last.move_only) {
            last = r;
            return;
        }
        if (wheel && last.wheel && last.x == r.x && last.y == r.y && last.left == r.left &&
            last.right == r.right) {
            last.wheel = int16_t(last.wheel + wheel);
            return;
        }
    }
    if (g_pc98.mouse_queue_count == MOUSE_QUEUE_SIZE) {
        g_pc98.mouse_queue_head = (g_pc98.mouse_queue_head + 1) % MOUSE_QUEUE_SIZE;
        g_pc98.mouse_queue_count--;
    }
    queued_report(g_pc98.mouse_queue_count) = r;
    g_pc98.mouse_queue_count++;
}

}  // namespace

// A range holds the pointer for the drag it was set in, up to and including
// the release of the last button; then the whole screen is the range again at
// once, before the program has seen the release (the bottom row is reachable
// straight after a drag in the list, however quickly the pointer goes there).
void pc98_mouse_input(int x, int y, bool left, bool right) {
    uint16_t changes = move_to(x, y);
    if (left != g_pc98.mouse_left) changes |= left ? PC98_MOUSE_LEFT_DOWN : PC98_MOUSE_LEFT_UP;
    if (right != g_pc98.mouse_right) changes |= right ? PC98_MOUSE_RIGHT_DOWN : PC98_MOUSE_RIGHT_UP;
    g_pc98.mouse_left = left;
    g_pc98.mouse_right = right;
    if (!left && !right && (changes & (PC98_MOUSE_LEFT_UP | PC98_MOUSE_RIGHT_UP))) {
        full_mouse_range();
        host_mouse_range();
    }
    if (changes) keep_report(0, changes == PC98_MOUSE_MOVED);
    run_handler(changes);
}

void pc98_mouse_wheel(int notches) {
    if (notches == 0) return;
    if (notches > 100) notches = 100;
    if (notches < -100) notches = -100;
    keep_report(int16_t(notches), false);
}

void pc98_mouse_next(int* x, int* y, int* left, int* right, int* wheel) {
    if (g_pc98.mouse_queue_count == 0) {
        pc98_mouse_read(x, y, left, right);
        if (wheel) *wheel = 0;
        return;
    }
    Pc98MouseReport r = queued_report(0);
    g_pc98.mouse_queue_head = (g_pc98.mouse_queue_head + 1) % MOUSE_QUEUE_SIZE;
    g_pc98.mouse_queue_count--;
    // A range set since the report was kept holds it too, as it holds the pointer.
    r.x = int16_t(hold(r.x, g_pc98.mouse_x_min, g_pc98.mouse_x_max));
    r.y = int16_t(hold(r.y, g_pc98.mouse_y_min, g_pc98.mouse_y_max));
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (left) *left = r.left ? 1 : 0;
    if (right) *right = r.right ? 1 : 0;
    if (wheel) *wheel = r.wheel;
}

bool pc98_mouse_queued() { return g_pc98.mouse_queue_count > 0; }
