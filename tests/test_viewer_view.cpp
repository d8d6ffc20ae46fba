// The view: fit, aspect correction, clamp, cull window, previous window and
// pages, the mappings, checked truncation and clipping of far segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/drawing_format.h"
#include "viewer/view_state.h"

namespace {

// Puts the global view into the state of a freshly opened drawing on a 518 x 366 area. Setting the
// same window twice leaves the fit in the current and the previous window, and brings the page
// numbers back to 0, which the fit test below checks.
void start_up() {
    view = ViewState{};
    view.area_width = 518;
    view.area_height = 366;
    view.aspect = 518.0f / 366.0f;
    view.view_scale = 1.0f;
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);
}

TEST(SetView, FitOfADrawingGrowsTheHeight) {
    start_up();
    EXPECT_FLOAT_EQ(view.view_scale, 518.0f / 517.0f);
    EXPECT_TRUE(view.view_scale > 0.998f && view.view_scale < 1.002f);   // unit_scale applies
    // The window is 517 x 365, flatter than it should be for an aspect of 518/366. Keeping the
    // width needs a height of 517 / 1.4153 = 365.293, so half of the extra 0.293 goes below and
    // half above: y runs from 0.853 to 366.147.
    float dy = (517.0f / view.aspect - 365.0f) * 0.5f;
    EXPECT_FLOAT_EQ(view.view_x_min, 1.0f);
    EXPECT_FLOAT_EQ(view.view_x_max, 518.0f);
    EXPECT_FLOAT_EQ(view.view_y_min, 1.0f - dy);
    EXPECT_FLOAT_EQ(view.view_y_max, 366.0f + dy);
    // The origins are truncated products: -1 * 1.0019 gives -1, and 0.853 * 1.0019 = 0.855
    // truncates to 0, which leaves the area height of 366.
    EXPECT_EQ(view.origin_x, -1);
    EXPECT_EQ(view.origin_y, 366);
    EXPECT_EQ(view.show_page, 0);
    EXPECT_EQ(view.draw_page, 0);
    EXPECT_FLOAT_EQ(view.previous_view[0], view.view_x_min);
    EXPECT_FLOAT_EQ(view.previous_view[3], view.view_y_max);
}

TEST(SetView, PreviousTwiceReturnsAndPanKeepsPages) {
    start_up();
    set_view(100.0f, 100.0f, 200.0f, 150.0f, 0);
    ViewState zoomed = view;
    // With mode 1 the four coordinates are ignored and the current and previous windows change
    // places, so zeros serve as arguments and a second call undoes the first.
    set_view(0, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(view.view_x_min, 1.0f);
    EXPECT_NE(view.show_page, zoomed.show_page);
    set_view(0, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(view.view_x_min, zoomed.view_x_min);
    EXPECT_FLOAT_EQ(view.view_y_max, zoomed.view_y_max);
    EXPECT_EQ(view.show_page, zoomed.show_page);
    EXPECT_EQ(view.draw_page, view.show_page);

    ViewState before = view;
    // Mode 2 shows the new window but must leave the previous one alone, so that a run of pans
    // does not overwrite the window the user would go back to.
    set_view(300.0f, 100.0f, 400.0f, 150.0f, 2);
    EXPECT_FLOAT_EQ(view.view_x_min, 300.0f);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(view.previous_view[i], before.previous_view[i]);
    EXPECT_EQ(view.show_page, before.show_page);
    EXPECT_EQ(view.draw_page, before.draw_page);
}

TEST(SetView, ScaleIsClampedAndCullIs32Pixels) {
    // 100000 x 200000 units would need S = 0.00183; 1 x 0.5 would need 518.
    struct Case { float width, height; float scale; } cases[] = {
        {100000.0f, 200000.0f, 0.002f}, {1.0f, 0.5f, 160.0f}, {517.0f, 200.0f, 518.0f / 517.0f},
        {10.0f, 5.0f, 51.8f}, {100000.0f, 50000.0f, 0.00518f}};
    // In the first case the height governs: 366 / 200000 = 0.00183 is raised to 0.002. In the
    // second the width governs: 518 / 1 is lowered to 160. The other three lie between the limits
    // and must come out unclamped.
    for (const Case& c : cases) {
        start_up();
        set_view(0.0f, 0.0f, c.width, c.height, 0);
        EXPECT_FLOAT_EQ(view.view_scale, c.scale) << c.width;
        // The window of the aspect correction is kept after a clamp.
        float shown = c.width / c.height > view.aspect ? c.width : c.height * view.aspect;
        EXPECT_FLOAT_EQ(view.view_x_max - view.view_x_min, shown);
        // The margin is fixed in pixels, so in drawing units it varies with the scale: 0.2 units
        // at 160, but 16000 at 0.002.
        float m = 32.0f / view.view_scale;
        EXPECT_FLOAT_EQ(view.cull_x_min, view.view_x_min - m);
        EXPECT_FLOAT_EQ(view.cull_y_min, view.view_y_min - m);
        EXPECT_FLOAT_EQ(view.cull_x_max, view.view_x_max + m);
        EXPECT_FLOAT_EQ(view.cull_y_max, view.view_y_max + m);
    }
}

TEST(SetView, UnusableWindowsFallBackToTheFit) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In order: no extent, a NaN corner, an infinite corner, finite corners whose difference of
    // 6e38 overflows a float, and a window with x reversed.
    float windows[][4] = {{5, 5, 5, 5}, {nan, 0, 10, 10}, {0, 0, inf, 10}, {-3e38f, 0, 3e38f, 1}, {10, 0, 0, 10}};
    for (auto& w : windows) {
        start_up();
        set_view(w[0], w[1], w[2], w[3], 0);
        EXPECT_TRUE(std::isfinite(view.view_scale));
        EXPECT_FLOAT_EQ(view.view_scale, 518.0f / 517.0f);
        EXPECT_TRUE(std::isfinite(view.cull_x_min) && std::isfinite(view.cull_y_max));
    }
}

TEST(FitWindow, FigureWindowAndItsFallback) {
    drawing_header = DrawingHeader{};
    drawing_header.kind = 2;
    drawing_header.window_x = 10.0f;
    drawing_header.window_y = 20.0f;
    drawing_header.window_factor = 2.0f;
    float w[4];
    // The expected numbers follow (-19 - 10) / 2, (0 - 20) / 2, (115 - 10) / 2 and (96 - 20) / 2,
    // that is, the base window less the figure's offset, divided by its factor.
    fit_window(2, w);
    EXPECT_FLOAT_EQ(w[0], -14.5f);
    EXPECT_FLOAT_EQ(w[1], -10.0f);
    EXPECT_FLOAT_EQ(w[2], 52.5f);
    EXPECT_FLOAT_EQ(w[3], 38.0f);
    // The last value is a denormal: it is positive and finite, yet dividing by it overflows to
    // infinity, so a plain test for greater than zero would let it through.
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e-45f};
    for (float f : bad) {
        drawing_header.window_factor = f;
        fit_window(2, w);
        for (float v : w) EXPECT_TRUE(std::isfinite(v)) << f;
        EXPECT_LT(w[0], w[2]);
        EXPECT_LT(w[1], w[3]);
    }
    // A drawing's fit must not depend on the window factor, which still holds the last bad value
    // from the loop.
    fit_window(1, w);
    EXPECT_FLOAT_EQ(w[2], 518.0f);
    EXPECT_FLOAT_EQ(w[3], 366.0f);
}

TEST(Mapping, ToScreenFollowsUnitScaleAndToDrawingInverts) {
    start_up();
    int sx, sy;
    view.unit_scale = true;
    to_screen(517.9f, 100.5f, &sx, &sy);
    EXPECT_EQ(sx, 517 - 1);
    EXPECT_EQ(sy, 366 - 100);
    view.unit_scale = false;
    to_screen(517.9f, 100.5f, &sx, &sy);
    // The real scale makes a difference of one pixel here: 517.9 * 1.0019 = 518.9 truncates to
    // 518, where the unit scale gave 517.
    EXPECT_EQ(sx, int(517.9f * view.view_scale) - 1);
    set_view(10.0f, 10.0f, 20.0f, 15.0f, 0);
    to_screen(15.0f, 12.0f, &sx, &sy);
    float x, y;
    to_drawing(sx, sy, &x, &y);
    // Truncation to whole pixels loses up to one pixel, so the way back is exact only to 1 / 51.8
    // = 0.019 units.
    EXPECT_NEAR(x, 15.0f, 1.0f / view.view_scale);
    EXPECT_NEAR(y, 12.0f, 1.0f / view.view_scale);
    to_screen(1e30f, -1e30f, &sx, &sy);   // held to 16 bits, never wrapped into view
    EXPECT_EQ(sx, 32767);
    EXPECT_EQ(sy, 32767);
}

// Zoomed in far from the drawing origin the products pass 2^24, where float
// keeps whole numbers only: the screen position is the float product
// truncated plus the origin, as the mapping takes it, even there.
TEST(Mapping, FarFromTheOriginTheProductIsTakenInFloat) {
    start_up();
    view.unit_scale = false;
    struct Case { float x_min, y_min; } cases[] = {{100000.0f, 100000.0f}, {-200000.0f, 150000.0f}};
    for (const Case& c : cases) {
        // A 1 x 1 window would need a scale of 366, so the clamp holds it at 160 and the products
        // reach 3.2e7, where neighbouring floats are 2 apart.
        set_view(c.x_min, c.y_min, c.x_min + 1.0f, c.y_min + 1.0f, 2);
        ASSERT_FLOAT_EQ(view.view_scale, 160.0f);
        float s = view.view_scale;
        double ox = std::trunc(double(-view.view_x_min * s)), oy = std::trunc(double(view.view_y_min * s)) + 366;
        // Steps of 1/128 are the spacing of floats near 100000, so in the first case the loop
        // visits adjacent values of x and y.
        for (int k = 0; k < 128; k++) {
            float x = c.x_min + float(k) / 128.0f, y = c.y_min + float(k) / 128.0f;
            int sx, sy;
            to_screen(x, y, &sx, &sy);
            EXPECT_EQ(sx, int(std::trunc(double(x * s)) + ox)) << x;
            EXPECT_EQ(sy, int(oy - std::trunc(double(y * s)))) << y;
        }
    }
}

// A plain cast of NaN or of an out-of-range double to int is undefined in C++, so the conversion
// must give 0 for NaN and the nearest limit for the rest.
TEST(TruncI32, DefinedForEveryValue) {
    struct Case { double v; int32_t r; } cases[] = {
        {1.9, 1}, {-1.9, -1}, {std::nan(""), 0}, {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN},
        {3e9, INT32_MAX}, {-3e9, INT32_MIN}, {2147483647.5, INT32_MAX}, {-2147483648.0, INT32_MIN}};
    for (const Case& c : cases) EXPECT_EQ(trunc_i32(c.v), c.r) << c.v;
}

TEST(ClipSegment, KeepsThePartOverTheAreaOnTheSameLine) {
    start_up();
    ScreenMap m = screen_map();
    double x1 = -1e6, y1 = -1e6, x2 = 1e6, y2 = 1e6;   // the diagonal y = x
    ASSERT_TRUE(clip_segment(m, &x1, &y1, &x2, &y2));
    EXPECT_NEAR(x1, -32.0, 1e-6);
    EXPECT_NEAR(y1, -32.0, 1e-6);
    EXPECT_NEAR(x2, 366.0 + 32.0, 1e-6);
    EXPECT_NEAR(y2, 366.0 + 32.0, 1e-6);
    // The margin ends at 518 + 32 = 550, so a line at x = 600 has no part to keep, however long it
    // is.
    double a = 600, b = -1e7, c = 600, d = 1e7;   // vertical line right of the margin
    EXPECT_FALSE(clip_segment(m, &a, &b, &c, &d));
}

// Chords of shapes with radii near the float limit span 1e26 pixels and more;
// the clipped ends lose every digit to rounding there and must still come back
// inside the margin, where the callers convert them to int.
TEST(ClipSegment, ClippedEndsStayInsideTheMarginForHugeSegments) {
    start_up();
    ScreenMap m = screen_map();
    struct Case { double x1, y1, x2, y2; } cases[] = {
        {258.0, -4.772384492283797e26, 258.0, 1.0567421238645029e27},
        {-4.772384492283797e26, 100.0, 1.0567421238645029e27, 100.0},
        {-4.772384492283797e26, -4.772384492283797e26, 1.0567421238645029e27, 1.0567421238645029e27},
    };
    for (const Case& c : cases) {
        double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        // Rejecting such a segment is accepted too; the test binds just the ends that are handed
        // back as visible.
        if (!clip_segment(m, &x1, &y1, &x2, &y2)) continue;
        for (double x : {x1, x2}) {
            EXPECT_GE(x, -32.0) << c.x1;
            EXPECT_LE(x, 518.0 + 32.0) << c.x1;
        }
        for (double y : {y1, y2}) {
            EXPECT_GE(y, -32.0) << c.y1;
            EXPECT_LE(y, 366.0 + 32.0) << c.y1;
        }
    }
}

}  // namespace
