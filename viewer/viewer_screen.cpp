// The viewer screen (being built).
#include "viewer/viewer_screen.h"

void viewer_setup() {}
uint16_t viewer_mouse_handler() { return 0; }
