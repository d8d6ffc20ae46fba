// The viewer screen: console take-over, graphics, palette, panel, fixed texts,
// mouse regions, viewport and the first fit; and the viewer's mouse handler.
//
// Operations: viewer_setup, viewer_mouse_handler.
#pragma once
#include <cstdint>

// The handler's state: the gesture in progress (0 none, 1 zoom in, 2 whole
// paper, 3 previous zoom, 4 zoom out, 5 pan), the far corner of its rubber
// band, the list row last reported and whether a held button reached the rows
// of the list; the rows of the list that hold an entry (the list screen keeps
// it) and the cursor move a turn of the wheel over the list asks for
// (MOUSE_LIST_WHEEL).
struct GestureState {
    int16_t gesture;
    int16_t corner_x, corner_y;
    int16_t list_row, list_drag;
    int16_t list_rows;
    int16_t wheel_list_delta;
};
extern GestureState gesture_state;

void viewer_setup();
uint16_t viewer_mouse_handler();
