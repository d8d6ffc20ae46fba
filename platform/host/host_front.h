// What the two front ends and the common host code give each other (platform
// internal; nothing above platform/ includes this).
//
// Operations:
//   headless_wait_input / headless_mouse_query / headless_mouse_detect   the input script
//   headless_child_key    the script's next line, when it is a given key, taken while a child runs
//   sdl_wait_input / sdl_poll / sdl_set_text_input / sdl_beep / sdl_shutdown   the window
//   sdl_take_motion       the mouse's events at the head of the queue, nothing else
//   sdl_wake              from any thread: end the window's current event wait
//   sdl_mouse_query       the buttons held at start, before the window opens
//   host_close_window     close the window, if one is open (before an overlay)
//   host_child_running    set while a child runs: the window refuses to close
//   host_quit_after_child a quit (a signal) came while the child ran: run it after
//   host_buttons_query    before a read of the button port: the same, or in the
//                         window the desktop pointer's buttons at start
//   sdl_mouse_warp / sdl_mouse_range   the window's pointer follows the driver
//   sdl_mouse_sync        at the driver's reset: the driver's position from the window's pointer
//   host_mouse_detect     at the driver's reset: is there a pointing device
//   host_mouse_warp       after the driver moved the pointer: the host's pointer too
//   host_mouse_range      after the driver's range changed: hold the host's pointer to it
//   host_beep             sound the buzzer on the front end that has one
//   host_quit             what the end of input runs: the quit handler, else exit 0
//   host_note_failure     a script or snap failure: the process ends with HOST_EXIT_SCRIPT_FAILED
//   host_text_line_utf8   one row of the text layer as 80 columns of UTF-8
//   host_cell_codepoint   the code point a text cell shows (0 = blank)
//   host_compose_rows     the composed screen's pixels under some text rows only
//   compose_blink_hidden  set while blinking cells are in their dark phase
#pragma once
#include <cstdint>
#include <string>

void headless_wait_input();
// While a child runs: true when the script's next event line is the key `word`
// (then taken); *wait_fd: a live script's descriptor to wait on when no line
// has come yet, else -1.
bool headless_child_key(uint16_t word, int* wait_fd);
void headless_mouse_query();
bool headless_mouse_detect();

void sdl_wait_input();
void sdl_poll();
void sdl_take_motion();
int sdl_set_text_input(int on);
void sdl_beep();
void sdl_shutdown();
void sdl_wake();
void sdl_mouse_query();

void host_close_window();
extern bool host_child_running;
extern bool host_quit_after_child;

void sdl_mouse_warp();
void sdl_mouse_range();
void sdl_mouse_sync();

void host_buttons_query();
void host_mouse_detect();
void host_mouse_warp();
void host_mouse_range();
void host_beep();
[[noreturn]] void host_quit();
// After this, an end that would give exit code 0 gives this code instead, so a
// script run by CI fails on an unreadable script or an unwritten snap.
constexpr int HOST_EXIT_SCRIPT_FAILED = 3;
void host_note_failure();
std::string host_text_line_utf8(int row);

// For a single cell: the code point, and through *wide whether the glyph spans two
// cells (full-width left or right half, told apart by *right_half).
uint32_t host_cell_codepoint(uint16_t code_word, bool* wide, bool* right_half);

extern bool compose_blink_hidden;
// Text rows first_row .. first_row + rows - 1 of host_compose's picture (16 pixel
// rows each), the rest of out left as it is.
void host_compose_rows(uint32_t* rgb640x400, int first_row, int rows);

// One axis of the window: its size in the host's pointer units and in output
// pixels, and where the screen lies in output pixels (offset, integer scale).
struct WindowAxis {
    int window_size, output_size, offset, scale;
};
// A host pointer position to a PC-98 pixel (outside the screen it lies beyond
// 0 or the last pixel; the driver holds it to its range), and the host pointer
// position of a PC-98 pixel's first output pixel.
int window_to_pc98(const WindowAxis& a, int w);
int window_from_pc98(const WindowAxis& a, int x);
