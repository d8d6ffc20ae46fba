// The view: the visible window, scale, origin, cull window, the remembered
// window for going back, and which graphics page is drawn and shown.
#include "viewer/view_state.h"

#include <algorithm>
#include <cmath>

#include "viewer/drawing_format.h"

constexpr float SCALE_MAX = 160.0f;
constexpr float SCALE_MIN = 0.002f;
constexpr float CULL_PIXELS = 32.0f;
constexpr float DRAWING_FIT[4] = {1.0f, 1.0f, 518.0f, 366.0f};
constexpr float FIGURE_FIT_X_LEFT = -19.0f, FIGURE_FIT_X_RIGHT = 115.0f, FIGURE_FIT_Y_TOP = 96.0f;

thread_local ViewState view = {518, 366, 1.414f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0, false};

int32_t trunc_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// Screen positions are 16-bit. A value beyond that range lies far off the
// area; it is held at the nearest limit rather than wrapped, so it can never
// come back into view at a wrong place. Values inside the range, and so every
// visible position, are unchanged. The renderers themselves draw through
// screen_map, whose origin is not held.
static int16_t hold_16(double v) {
    if (!(v == v)) return 0;
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return int16_t(v);
}

static bool window_usable(float x_min, float y_min, float x_max, float y_max) {
    float w = x_max - x_min, h = y_max - y_min;
    return std::isfinite(w) && std::isfinite(h) && w >= 0.0f && h >= 0.0f && (w > 0.0f || h > 0.0f);
}

void set_view(float x_min, float y_min, float x_max, float y_max, int mode) {
    if (mode == 1) {
        x_min = view.previous_view[0];
        y_min = view.previous_view[1];
        x_max = view.previous_view[2];
        y_max = view.previous_view[3];
    }
    if (mode != 2) {
        view.previous_view[0] = view.view_x_min;
        view.previous_view[1] = view.view_y_min;
        view.previous_view[2] = view.view_x_max;
        view.previous_view[3] = view.view_y_max;
    }
    // A window that cannot be fitted (empty, reversed, infinite, NaN) shows
    // the paper instead.
    if (!window_usable(x_min, y_min, x_max, y_max)) {
        x_min = DRAWING_FIT[0];
        y_min = DRAWING_FIT[1];
        x_max = DRAWING_FIT[2];
        y_max = DRAWING_FIT[3];
    }
    float w = x_max - x_min, h = y_max - y_min;
    float s;
    if (w / h > view.aspect) {
        float dy = (w / view.aspect - h) * 0.5f;
        y_min -= dy;
        y_max += dy;
        s = float(view.area_width) / w;
    } else {
        float dx = (h * view.aspect - w) * 0.5f;
        x_min -= dx;
        x_max += dx;
        s = float(view.area_height) / h;
    }
    if (!(s <= SCALE_MAX)) s = SCALE_MAX;   // also catches NaN
    if (s < SCALE_MIN) s = SCALE_MIN;

    view.view_x_min = x_min;
    view.view_y_min = y_min;
    view.view_x_max = x_max;
    view.view_y_max = y_max;
    float margin = CULL_PIXELS / s;
    view.cull_x_min = x_min - margin;
    view.cull_y_min = y_min - margin;
    view.cull_x_max = x_max + margin;
    view.cull_y_max = y_max + margin;
    view.origin_x = hold_16(std::trunc(double(-x_min * s)));
    view.origin_y = hold_16(std::trunc(double(y_min * s)) + view.area_height);
    view.view_scale = s;
    if (mode != 2) {
        view.show_page = int16_t(1 - view.show_page);
        view.draw_page = view.show_page;
    }
}

void fit_window(int kind, float out[4]) {
    for (int i = 0; i < 4; i++) out[i] = DRAWING_FIT[i];
    if (kind != 2) return;
    const DrawingHeader& h = drawing_header;
    float f = h.window_factor;
    float w[4] = {(FIGURE_FIT_X_LEFT - h.window_x) / f, -h.window_y / f,
                  (FIGURE_FIT_X_RIGHT - h.window_x) / f, (FIGURE_FIT_Y_TOP - h.window_y) / f};
    // A zero, negative or unusable factor keeps the paper's window.
    if (f > 0.0f && window_usable(w[0], w[1], w[2], w[3]))
        for (int i = 0; i < 4; i++) out[i] = w[i];
}

ScreenMap screen_map() {
    ScreenMap m;
    m.k = view.unit_scale ? 1.0f : view.view_scale;
    m.ox = std::trunc(double(-view.view_x_min * view.view_scale));
    m.oy = std::trunc(double(view.view_y_min * view.view_scale)) + view.area_height;
    m.width = view.area_width;
    m.height = view.area_height;
    return m;
}

// The product is taken in float as the format's arithmetic is, wherever the
// point lands near the area (also when zoomed in far from the origin, where
// the float product keeps whole numbers only); far outside the area, where
// float would misplace a line's direction, in double.
constexpr double FLOAT_PRODUCT_LIMIT = 1.0e7;
static double scaled_trunc(float v, float k, double origin, double sign, int extent) {
    double f = std::trunc(double(v * k));
    double at = origin + sign * f;
    if (at >= -SCREEN_SAFE_BAND && at <= extent + SCREEN_SAFE_BAND) return f;
    double d = double(v) * double(k);
    if (std::fabs(d) < FLOAT_PRODUCT_LIMIT) return f;
    return std::trunc(d);
}

double screen_xd(const ScreenMap& m, float x) { return scaled_trunc(x, m.k, m.ox, 1.0, m.width) + m.ox; }
double screen_yd(const ScreenMap& m, float y) { return m.oy - scaled_trunc(y, m.k, m.oy, -1.0, m.height); }

// Liang-Barsky against the area grown by the clip margin.
bool clip_segment(const ScreenMap& m, double* x1, double* y1, double* x2, double* y2) {
    if (!std::isfinite(*x1) || !std::isfinite(*y1) || !std::isfinite(*x2) || !std::isfinite(*y2))
        return false;
    double dx = *x2 - *x1, dy = *y2 - *y1;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
    double lo = 0.0, hi = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {*x1 + SCREEN_CLIP_MARGIN, m.width + SCREEN_CLIP_MARGIN - *x1,
                         *y1 + SCREEN_CLIP_MARGIN, m.height + SCREEN_CLIP_MARGIN - *y1};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0.0) {
            if (r > hi) return false;
            if (r > lo) lo = r;
        } else {
            if (r < lo) return false;
            if (r < hi) hi = r;
        }
    }
    // The clipped ends lie inside the grown area; for segments many orders of
    // magnitude longer than it, rounding can throw them far outside, so they
    // are held to it (callers convert them to int).
    const double x_lo = -SCREEN_CLIP_MARGIN, x_hi = m.width + SCREEN_CLIP_MARGIN;
    const double y_lo = -SCREEN_CLIP_MARGIN, y_hi = m.height + SCREEN_CLIP_MARGIN;
    double ox1 = *x1, oy1 = *y1;
    *x1 = std::clamp(ox1 + lo * dx, x_lo, x_hi);
    *y1 = std::clamp(oy1 + lo * dy, y_lo, y_hi);
    *x2 = std::clamp(ox1 + hi * dx, x_lo, x_hi);
    *y2 = std::clamp(oy1 + hi * dy, y_lo, y_hi);
    return true;
}

int map_x(float x) { return hold_16(screen_xd(screen_map(), x)); }
int map_y(float y) { return hold_16(screen_yd(screen_map(), y)); }

void to_screen(float x, float y, int* sx, int* sy) {
    ScreenMap m = screen_map();
    *sx = hold_16(screen_xd(m, x));
    *sy = hold_16(screen_yd(m, y));
}

void to_drawing(int sx, int sy, float* x, float* y) {
    *x = view.view_x_min + float(sx) / view.view_scale;
    *y = view.view_y_max - float(sy) / view.view_scale;
}
