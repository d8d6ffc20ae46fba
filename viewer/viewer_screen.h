// The viewer screen: console take-over, graphics, palette, panel, fixed texts,
// mouse regions, viewport and the first fit; and the viewer's mouse handler.
//
// Operations: viewer_setup, viewer_mouse_handler.
#pragma once
#include <cstdint>

void viewer_setup();
uint16_t viewer_mouse_handler();
