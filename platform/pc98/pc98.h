// The PC-98 in memory: text VRAM, graphics planes and pages, analog palette,
// console work area, keyboard buffer, bus mouse and beeper.
//
// Operations:
//   pc98_reset            power-on state (default palette, empty screens)
//   pc98_key_read         BIOS keyboard read (waits on the host's event wait)
//   pc98_key_sense        BIOS keyboard sense (does not remove the key)
//   pc98_shift_status     BIOS shift-status byte
//   pc98_key_push         the front end puts a BIOS word into the buffer
//   pc98_key_push_held    the same for a key of the host's keyboard, with its
//                         identity and whether it is the key's own repeat
//   pc98_key_released     the front end: that host key went up
//   pc98_key_drop_repeats the key last read answered a question: its repeats,
//                         queued and still to come, are dropped until it goes up
//   pc98_palette_*        the analog palette ports A8h, AAh, ACh, AEh
//   pc98_beep             the buzzer (port 37h)
//   pc98_mouse_port       bus mouse port 7FD9h (buttons, 0 = held)
//   pc98_mouse_reset      the mouse driver's reset (int 33h fn 0): buttons, 0 = none
//   pc98_mouse_read       the mouse driver's position and buttons (int 33h fn 3)
//   pc98_mouse_set_pos    the mouse driver's set-position (int 33h fn 4)
//   pc98_mouse_set_range  the mouse driver's ranges (int 33h fns 7 and 8)
//   pc98_mouse_set_handler  the mouse driver's event handler (int 33h fn 0Ch)
//   pc98_mouse_input      the front end: the pointing device's position and buttons
//   pc98_mouse_wheel      the front end: the wheel turned by some notches
//   pc98_mouse_next       the driver's next report, in the order they happened
//                         (a press, a release, a wheel turn), else the state now
//   pc98_mouse_queued     whether reports wait for pc98_mouse_next
//   pc98_mouse_interrupts the driver's interrupts for what the device has sent meanwhile
//   pc98_text_code / pc98_text_attr / pc98_text_set   cell access
#pragma once
#include <cstdint>

constexpr int TEXT_COLS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int TEXT_ATTR_PLANE = 0x2000;   // attribute plane offset from A000h
constexpr int GFX_WIDTH = 640;
constexpr int GFX_HEIGHT = 400;
constexpr int GFX_ROW_BYTES = 80;
constexpr int GFX_PLANE_BYTES = GFX_ROW_BYTES * GFX_HEIGHT;
constexpr int KEY_BUFFER_SIZE = 256;      // BIOS buffer stand-in (roomy for key bursts)
constexpr int KEY_STRING_TABLE_SIZE = 386;
constexpr int MOUSE_QUEUE_SIZE = 64;      // reports of the pointing device not yet read

// One report of the pointing device as the driver keeps it for its reader: a
// button change or a wheel turn with the position and the buttons at that
// moment, or the moves made after one while reports wait (move_only).
struct Pc98MouseReport {
    int16_t x, y;
    bool left, right;
    int16_t wheel;     // notches, positive away from the user
    bool move_only;
};

// Shift-status bits as the keyboard BIOS reports them.
constexpr uint8_t SHIFT_SHIFT = 1, SHIFT_CAPS = 2, SHIFT_KANA = 4, SHIFT_GRPH = 8, SHIFT_CTRL = 16;

struct Pc98Palette {
    uint8_t green, red, blue;   // 4-bit levels 0..15
};

struct Pc98 {
    // Text VRAM at segment A000h: code words at row*160 + col*2 (low byte first),
    // attribute bytes at the same offset + 2000h.
    uint8_t text_vram[0x4000];

    // Graphics: two pages of four bit planes, 80 bytes a row, bit 7 = leftmost dot.
    // Plane k holds bit k of the colour number: 0 blue, 1 green, 2 red, 3 fourth (E000h).
    uint8_t gvram[2][4][GFX_PLANE_BYTES];
    int visual_page;          // page on display
    bool graphics_on;         // graphics display enabled (mode 55h) or off (text only)

    Pc98Palette palette[16];
    uint8_t palette_index;    // last value written to port A8h

    // DOS work area (segment 0060h) and console state.
    uint8_t con_cursor_row;   // 0110h
    uint8_t con_fkey_shown;   // 0111h, non-zero = function-key row shown
    uint8_t con_line_mode;    // 0113h, 0 = 20 lines, non-zero = 25 lines
    uint8_t con_cursor_col;   // 011Ch
    bool con_cursor_shown;    // console cursor (ESC[>5l / ESC[>5h)
    uint8_t key_strings[KEY_STRING_TABLE_SIZE];   // key-string table (int DCh, key 0)

    // Hardware text cursor (GDC cursor form and display BIOS).
    bool cursor_visible;
    uint8_t cursor_blink, cursor_top, cursor_bottom;
    uint16_t cursor_offset;   // cell offset row*160 + col*2

    // Keyboard BIOS buffer: words (key code << 8) | character code.
    uint16_t key_buffer[KEY_BUFFER_SIZE];
    uint16_t key_source[KEY_BUFFER_SIZE];   // host key that sent the word (0: none known)
    bool key_repeat[KEY_BUFFER_SIZE];       // the word is that key's own repeat
    int key_head, key_count;
    uint16_t key_read_source;               // host key of the word read last
    uint16_t key_repeats_dropped;           // host key whose repeats are dropped until it goes up
    uint8_t shift;

    // Mouse (bus mouse and its driver).
    bool mouse_present;       // what the driver's reset finds (the front end decides)
    int mouse_x, mouse_y;     // 0..639, 0..399, inside the range
    bool mouse_left, mouse_right;
    int mouse_x_min, mouse_y_min, mouse_x_max, mouse_y_max;   // the driver's range
    uint16_t mouse_handler_mask;                             // event bits that call the handler
    Pc98MouseReport mouse_queue[MOUSE_QUEUE_SIZE];           // reports not yet read, oldest first
    int mouse_queue_head, mouse_queue_count;
    void (*mouse_handler)(int x, int y);                     // called at "interrupt time"

    unsigned beep_count;      // number of beeps sounded
    uint32_t dirty;           // bumped by every change of what the screen shows
};

extern Pc98 g_pc98;

void pc98_reset();

uint16_t pc98_key_read();
bool pc98_key_sense(uint16_t* word);
uint8_t pc98_shift_status();
bool pc98_key_push(uint16_t word);
bool pc98_key_push_held(uint16_t word, uint16_t source, bool repeat);
void pc98_key_released(uint16_t source);
void pc98_key_drop_repeats();

void pc98_palette_select(uint8_t index);   // port A8h
void pc98_palette_green(uint8_t level);    // port AAh
void pc98_palette_red(uint8_t level);      // port ACh
void pc98_palette_blue(uint8_t level);     // port AEh

void pc98_beep();

// Event bits of the driver's handler mask: moved, left down, left up, right
// down, right up.
constexpr uint16_t PC98_MOUSE_MOVED = 1, PC98_MOUSE_LEFT_DOWN = 2, PC98_MOUSE_LEFT_UP = 4,
                   PC98_MOUSE_RIGHT_DOWN = 8, PC98_MOUSE_RIGHT_UP = 16;
constexpr int PC98_MOUSE_BUTTONS = 2;

uint8_t pc98_mouse_port();
int pc98_mouse_reset();
void pc98_mouse_read(int* x, int* y, int* left, int* right);
void pc98_mouse_set_pos(int x, int y);
void pc98_mouse_set_range(int x_min, int y_min, int x_max, int y_max);
void pc98_mouse_set_handler(uint16_t mask, void (*handler)(int x, int y));
// A change of the pointing device as the front end sees it: the position is held
// to the range, and the handler runs when a change is in its mask (the front
// end's event pump stands in for the driver's interrupt).
// Every button change is kept as a report of its own, so a press and its
// release that come together (a quick click, a tap) are both read.
void pc98_mouse_input(int x, int y, bool left, bool right);
void pc98_mouse_wheel(int notches);
// The driver's read of its next report: position, buttons and wheel notches at
// the time of the oldest report not yet read, else the state now (wheel 0).
void pc98_mouse_next(int* x, int* y, int* left, int* right, int* wheel);
bool pc98_mouse_queued();
void pc98_mouse_interrupts();

inline uint16_t pc98_text_code(int cell) {
    return uint16_t(g_pc98.text_vram[cell * 2] | (g_pc98.text_vram[cell * 2 + 1] << 8));
}
inline uint8_t pc98_text_attr(int cell) { return g_pc98.text_vram[TEXT_ATTR_PLANE + cell * 2]; }
inline void pc98_text_set(int cell, uint16_t code, uint8_t attr) {
    g_pc98.text_vram[cell * 2] = uint8_t(code);
    g_pc98.text_vram[cell * 2 + 1] = uint8_t(code >> 8);
    g_pc98.text_vram[TEXT_ATTR_PLANE + cell * 2] = attr;
    g_pc98.dirty++;
}
