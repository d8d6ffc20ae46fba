// Front-end selection and the operations common to both front ends.
#include "platform/host.h"
#include <cstdlib>

void host_init() {}
HostVideo host_video() { return HOST_VIDEO_HEADLESS; }
void host_wait_input() {}
void host_poll() {}
void host_set_quit_handler(void (*)()) {}
bool host_snap(const char*) { return false; }
void host_compose(uint32_t*) {}
const char* host_program_dir() { return "."; }
void host_exit(int code) { std::exit(code); }
int host_set_text_input(int) { return 1; }
