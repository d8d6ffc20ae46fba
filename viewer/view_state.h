// The one view of the system: window, scale, origin, cull window, the
// remembered previous window and the two graphics pages.
//
// Operations: set_view, fit_window, to_screen, to_drawing, map_x, map_y.
#pragma once
#include <cstdint>

struct ViewState {
    int16_t area_width, area_height;
    float aspect;
    float view_scale;
    float view_x_min, view_y_min, view_x_max, view_y_max;
    float cull_x_min, cull_y_min, cull_x_max, cull_y_max;
    int16_t origin_x, origin_y;
    float previous_view[4];
    int16_t show_page, draw_page;
    bool unit_scale;
};

extern ViewState view;

void set_view(float x_min, float y_min, float x_max, float y_max, int mode);
// The fit window of the file kind (1 drawing, 2 figure) from the header on show.
void fit_window(int kind, float out[4]);
void to_screen(float x, float y, int* sx, int* sy);
void to_drawing(int sx, int sy, float* x, float* y);
