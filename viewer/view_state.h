// The one view of the system: window, scale, origin, cull window, the
// remembered previous window and the two graphics pages.
//
// Operations: set_view, fit_window, to_screen, to_drawing, map_x, map_y,
// trunc_i32, screen_map, clip_segment.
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

// One per thread: the renderers' band threads each draw from a copy of the
// view taken when their section started, so a gesture handled by an input
// test on the main thread changes only the main thread's view.
extern thread_local ViewState view;

void set_view(float x_min, float y_min, float x_max, float y_max, int mode);
// The fit window of the file kind (1 drawing, 2 figure) from the header on show.
void fit_window(int kind, float out[4]);
void to_screen(float x, float y, int* sx, int* sy);
void to_drawing(int sx, int sy, float* x, float* y);

// Truncation toward zero to 32 bits that is defined for every value: NaN gives
// 0, values beyond the range give INT32_MIN or INT32_MAX.
int32_t trunc_i32(double v);

// Screen x or y of one drawing coordinate (unit_scale rule), held to 16 bits.
int map_x(float x);
int map_y(float y);

// The mapping taken once per drawing pass: the scale factor (1 when unit_scale
// is set) and the origin before it is held to 16 bits. screen_xd/screen_yd give
// the exact screen position of a coordinate as a double; it is far from the
// 16-bit limits whenever it lies inside the safe band.
struct ScreenMap {
    float k;              // factor applied to coordinates (view_scale, or 1)
    double ox, oy;        // screen position of drawing point (0, 0)
    int width, height;    // the drawing area
};
constexpr double SCREEN_SAFE_BAND = 8000.0;   // pixels beyond the area still mapped as they are
constexpr double SCREEN_CLIP_MARGIN = 32.0;    // pixels around the area kept by clipping

ScreenMap screen_map();
double screen_xd(const ScreenMap& m, float x);
double screen_yd(const ScreenMap& m, float y);
inline bool in_safe_band(const ScreenMap& m, double sx, double sy) {
    return sx >= -SCREEN_SAFE_BAND && sx <= m.width + SCREEN_SAFE_BAND &&
           sy >= -SCREEN_SAFE_BAND && sy <= m.height + SCREEN_SAFE_BAND;
}
// Clips a segment given in screen positions (doubles) to the area grown by
// SCREEN_CLIP_MARGIN; false when nothing of it is left.
bool clip_segment(const ScreenMap& m, double* x1, double* y1, double* x2, double* y2);
