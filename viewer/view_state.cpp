// The view: window, scale, origin, cull window and pages.
#include "viewer/view_state.h"

ViewState view = {518, 366, 1.414f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0, false};

void set_view(float, float, float, float, int) {}
void fit_window(int, float out[4]) { out[0] = 1.0f; out[1] = 1.0f; out[2] = 518.0f; out[3] = 366.0f; }
void to_screen(float, float, int* sx, int* sy) { *sx = 0; *sy = 0; }
void to_drawing(int, int, float* x, float* y) { *x = 0; *y = 0; }
