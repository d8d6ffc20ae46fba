// The host front end: an SDL2 window for people or the headless mode for tests
// and scripts (ZEP_VIDEO = sdl | headless).
//
// Operations:
//   host_init              choose the front end from the environment (once, at start)
//   host_wait_input        block on the host's event wait until input may be there
//   host_poll              non-blocking: take pending host events, present when due
//   host_take_motion       non-blocking: only the pointing device's queued events
//   host_set_quit_handler  what closing the window or the end of the script runs
//   host_snap              write NAME.png and NAME.txt of the composed screen
//   host_compose           the composed 640 x 400 screen as 0xRRGGBB pixels
//   host_program_dir       folder of the running executable
//   host_file_mtime        a host file's modification time (seconds since 1970, UTC)
//   host_exit              end the process with an exit code
//   host_set_text_input    switch the host's input method on or off (window only)
#pragma once
#include <cstdint>

enum HostVideo { HOST_VIDEO_SDL = 0, HOST_VIDEO_HEADLESS = 1 };

void host_init();
HostVideo host_video();
void host_wait_input();
void host_poll();
void host_take_motion();
void host_set_quit_handler(void (*handler)());
bool host_snap(const char* name);
void host_compose(uint32_t* rgb640x400);
const char* host_program_dir();
bool host_file_mtime(const char* path, int64_t* seconds);
[[noreturn]] void host_exit(int code);
int host_set_text_input(int on);
