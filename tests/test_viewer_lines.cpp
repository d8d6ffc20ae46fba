// Line and point rendering: input tests, the dot rule, line types, culling,
// OR mode, clipping at high zoom, damaged sections and hostile records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/startup.h"
#include "display/gfx.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/render_harness.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

namespace {

// Draws small fixture drawings and reads the pixels back to check which line and point records
// show, and where. A test fills a FixtureDrawing, opens it through open_drawing or the harness,
// adjusts shared state such as the view or layer_visible, then calls draw_lines or draw_points.
// Both read from drawing_header.data_offset, and draw_lines moves it on, so tests set the offset
// or reopen the drawing where that matters. A line record with equal ends is a dot and goes
// through dot_map. Overlapping colours mix, because drawing is in OR mode.
FixLine dot_line(float x, float y, uint8_t colour = 1, uint8_t type = 1) {
    FixLine l;
    l.x1 = l.x2 = x;
    l.y1 = l.y2 = y;
    l.colour = colour;
    l.line_type = type;
    return l;
}

FixLine line(float x1, float y1, float x2, float y2, uint8_t colour = 1, uint8_t type = 1) {
    FixLine l;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    l.colour = colour;
    l.line_type = type;
    return l;
}

void open_drawing(const FixtureDrawing& d, bool wide = false) {
    harness_begin(wide);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(harness_open(fixture_drawing_bytes(d)));
    harness_fit();
}

// In the fit view a drawing point (x + 0.5, y + 0.5) lands on pixel (x - 1, 366 - y).
int px(int x) { return x - 1; }
// Drawing y grows upwards and pixel rows downwards: the point (50.5, 50.5) lands on pixel (49,
// 316).
int py(int y) { return 366 - y; }

TEST(DrawLines, InputIsTestedBeforeEvery256thRecordOfAChunk) {
    FixtureDrawing d;
    // Each record gets its own pixel: 500 to a row, rows 2 apart, so record 500 is at (2.5, 12.5).
    // The dot map would drop dots that shared a pixel, and lit could not tell the records apart.
    for (int i = 0; i < 2000; i++) d.lines.push_back(dot_line(2.5f + i % 500, 10.5f + 2 * (i / 500)));
    open_drawing(d);
    EXPECT_EQ(draw_lines(), 0);
    EXPECT_EQ(harness_input_calls, 8);   // before 0, 256, ..., 1792
    for (int k = 1; k <= 8; k++) {
        open_drawing(d);
        harness_interrupt_at = k;
        EXPECT_EQ(draw_lines(), 1);
        int drawn = 256 * (k - 1);   // records before the interrupting test
        auto lit = [&](int i) { return harness_pixel(px(2 + i % 500), py(10 + 2 * (i / 500))) != 0; };
        if (drawn > 0) {
            EXPECT_TRUE(lit(drawn - 1)) << k;
        }
        EXPECT_FALSE(lit(drawn)) << k;
        // The offset is at the end of the section, 46421, even when k is 1 and no record was
        // drawn, so the next section can be found after an interruption.
        EXPECT_EQ(drawing_header.data_offset, 2421u + 2000u * 22u);   // advanced first
    }
}

TEST(DrawPointsAndArcs, InputTestIntervals) {
    FixtureDrawing d;
    for (int i = 0; i < 2500; i++) {
        FixPoint p;
        p.x = 10.5f + i % 400;
        p.y = 20.5f + i / 400;
        d.points.push_back(p);
    }
    open_drawing(d);
    drawing_header.data_offset = section_offset(drawing_header, SECTION_POINTS);
    EXPECT_EQ(draw_points(), 0);
    EXPECT_EQ(harness_input_calls, 3);   // before each of the three chunks
    // The last point, 2499, is at (109.5, 26.5): 99 along in row 6.
    EXPECT_NE(harness_pixel(px(10 + 2499 % 400), py(20 + 2499 / 400)), 0);
}

TEST(DotRule, SamePixelIsDrawnOnceUntilTheMapIsCleared) {
    FixtureDrawing d;
    // Both dots truncate to pixel (49, 316). If both were drawn, OR mode would give 1 | 2 = 3.
    d.lines = {dot_line(50.5f, 50.5f, 1), dot_line(50.7f, 50.2f, 2)};
    open_drawing(d);
    draw_lines();
    EXPECT_EQ(harness_pixel(px(50), py(50)), 1);   // the second dot (colour 2) was not drawn
    harness_close();
    ASSERT_TRUE(harness_open(fixture_drawing_bytes(d)));
    // Colour 0 erases nothing in OR mode, so the screen is blanked in PSET mode and OR is put back
    // for the renderer.
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_color(0);
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    gfx_set_write_mode(GFX_WM_OR);
    draw_lines();
    EXPECT_EQ(harness_pixel(px(50), py(50)), 0);   // the map still holds the pixel
    std::memset(dot_map, 0, DOT_MAP_SIZE);
    harness_close();
    ASSERT_TRUE(harness_open(fixture_drawing_bytes(d)));
    draw_lines();
    EXPECT_EQ(harness_pixel(px(50), py(50)), 1);
}

TEST(DotRule, WithoutADotMapDotsAreStillDrawn) {
    FixtureDrawing d;
    d.lines = {dot_line(50.5f, 50.5f, 1)};
    open_drawing(d);
    // A null map turns off the once-per-pixel rule, not the dots, so the pointer has to be tested
    // before use.
    dot_map = nullptr;
    draw_lines();
    EXPECT_EQ(harness_pixel(px(50), py(50)), 1);
}

TEST(DrawLines, TypeTenDrawsNothingButItsDot) {
    FixtureDrawing d;
    // Equal ends light one pixel even with type 10, while the long line of the same type leaves
    // nothing, so the dot must not depend on the line pattern.
    d.lines = {line(10.5f, 100.5f, 300.5f, 100.5f, 1, 10), dot_line(20.5f, 200.5f, 2, 10)};
    open_drawing(d);
    draw_lines();
    auto lit = harness_lit();
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0], std::make_pair(px(20), py(200)));
}

TEST(DrawLines, OrModeCrossingAndOppositeSides) {
    FixtureDrawing d;
    // The first line has both ends outside the view, so rejecting lines with neither end visible
    // would lose it.
    d.lines = {line(-5000.5f, 100.5f, 9000.5f, 100.5f, 1), line(200.5f, 10.5f, 200.5f, 300.5f, 2)};
    open_drawing(d);
    draw_lines();
    EXPECT_EQ(harness_pixel(px(200), py(100)), 3);
    EXPECT_EQ(harness_pixel(px(10), py(100)), 1);    // ends on both sides: still drawn
    EXPECT_EQ(harness_pixel(px(200), py(200)), 2);
}

TEST(DrawLines, ColoursAndTypesOutsideTheTables) {
    // Colours 9 and 255 draw alike, and the type is taken from its low nibble: 0x21 is 1 and 0xFA
    // is 10.
    struct Case { uint8_t colour, type; int pixel; bool solid; } cases[] = {
        {7, 1, 1, true}, {8, 1, 2, true}, {9, 1, 3, true}, {255, 1, 3, true},
        {1, 0x21, 1, true},     // high-nibble bits over type 1: solid
        {1, 0xFA, 1, false},    // low nibble 10: draws nothing
    };
    for (const Case& c : cases) {
        FixtureDrawing d;
        d.lines = {line(10.5f, 100.5f, 300.5f, 100.5f, c.colour, c.type)};
        open_drawing(d);
        draw_lines();
        size_t n = harness_lit().size();
        if (c.solid) {
            // Columns 10 to 300 inclusive, without gaps.
            EXPECT_EQ(n, 291u) << int(c.type);
            EXPECT_EQ(harness_pixel(px(100), py(100)), c.pixel) << int(c.colour);
        } else {
            EXPECT_EQ(n, 0u) << int(c.type);
        }
    }
}

TEST(DrawPoints, PointOnTheCullEdgeIsDrawnAndJustBeyondIsNot) {
    FixtureDrawing d;
    // This first opening only serves to learn the cull edge; the second has to give the same view
    // for the test to hold.
    open_drawing(d, true);
    float edge = view.cull_x_max;
    FixPoint on, off;
    on.x = edge;
    on.y = 100.5f;
    // The next float above the edge, so the limit is inclusive and exact. The two y values tell
    // which point was drawn.
    off.x = std::nextafter(edge, 1e9f);
    off.y = 200.5f;
    d.points = {on, off};
    open_drawing(d, true);
    drawing_header.data_offset = section_offset(drawing_header, SECTION_POINTS);
    draw_points();
    auto lit = harness_lit();
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].second, py(100));
    EXPECT_EQ(lit[0].first, int(edge) - 1);
}

// At the highest zoom a long line's ends map far beyond 16 bits; what shows
// must be where the exact mapping puts the line.
TEST(DrawLines, ClippedAtHighZoomWhereTheMappingPutsIt) {
    FixtureDrawing d;
    d.lines = {line(0.0f, 100.0f, 518.0f, 300.0f, 1)};
    open_drawing(d);
    set_view(259.0f, 199.0f, 259.5f, 199.5f, 2);   // S clamps at 160
    // With unit_scale set, the mapping leaves out the product with the scale. Without it the far
    // end is at 518 * 160 = 82880, past 16 bits.
    view.unit_scale = false;
    ASSERT_FLOAT_EQ(view.view_scale, 160.0f);
    draw_lines();
    auto lit = harness_lit();
    ASSERT_GT(lit.size(), 400u);
    ScreenMap m = screen_map();
    double ax = screen_xd(m, 0.0f), ay = screen_yd(m, 100.0f);
    double bx = screen_xd(m, 518.0f), by = screen_yd(m, 300.0f);
    for (auto [x, y] : lit) {
        // t is the fraction of the line reached at this column and ey the exact row there; the 1.5
        // pixels leave room for truncated ends and rounding.
        double t = (x - ax) / (bx - ax);
        double ey = ay + t * (by - ay);
        EXPECT_LE(std::fabs(y - ey), 1.5) << x << "," << y;
    }
}

// Long lines whose ends map far beyond 16 bits show exactly the dots and
// dashes of the whole line between the mapped ends: sx = trunc(x S) + origin_x,
// sy = origin_y - trunc(y S), the product left out at the fit scale.
TEST(DrawLines, LongLinesLandWhereTheMappingPutsThem) {
    struct Case { const char* what; FixLine l; bool zoom; } cases[] = {
        {"almost level across the area", line(-4e8f, 100.0f, 4e8f, 200.0f), false},
        {"almost upright", line(100.5f, -4e8f, 300.5f, 4e8f), false},
        {"shallow slope", line(-3e8f, -2e8f, 3e8f, 2e8f + 7.0f), false},
        {"near 45 degrees", line(-4e8f, -4e8f + 3.0f, 4e8f, 4e8f), false},
        {"one end inside", line(200.5f, 150.5f, 5e8f, 1e8f + 3.0f), false},
        {"dashed", line(-4e8f, 50.5f, 4e8f, 320.5f, 1, 3), false},
        {"dashed upright", line(50.5f, -4.5e8f, 420.5f, 3.7e8f, 2, 6), false},
        {"at the highest zoom", line(0.0f, 100.0f, 518.0f, 300.0f, 1, 2), true},
    };
    for (const Case& c : cases) {
        FixtureDrawing d;
        d.lines = {c.l};
        open_drawing(d);
        if (c.zoom) {
            set_view(259.0f, 199.0f, 259.5f, 199.5f, 2);   // S clamps at 160
            view.unit_scale = false;
        }
        draw_lines();
        auto lit = harness_lit();
        // Guards the comparison below, which two empty screens would pass.
        EXPECT_GT(lit.size(), 200u) << c.what;
        float s = view.view_scale, k = view.unit_scale ? 1.0f : s;
        double ox = std::trunc(double(-view.view_x_min * s)), oy = std::trunc(double(view.view_y_min * s)) + 366;
        auto sx = [&](float x) { return int(ox + std::trunc(double(x * k))); };
        auto sy = [&](float y) { return int(oy - std::trunc(double(y * k))); };
        // lit already holds the renderer's pixels. The same line is now drawn whole, so a clipped
        // dashed line matches only if its pattern enters the visible part in the right phase.
        gfx_clear_screen(GFX_CLEAR_ALL);
        gfx_set_color(1);
        gfx_set_line_style(line_patterns[c.l.line_type]);
        gfx_move_to(sx(c.l.x1), sy(c.l.y1));
        gfx_line_to(sx(c.l.x2), sy(c.l.y2));
        EXPECT_EQ(lit, harness_lit()) << c.what;
    }
    // The first one maps to y 215.9999999 at x 0 and 215.99993 at x 517.
    FixtureDrawing d;
    d.lines = {line(-4e8f, 100.0f, 4e8f, 200.0f)};
    open_drawing(d);
    draw_lines();
    auto lit = harness_lit();
    // One pixel in each of the 518 columns. The row changes by only 100 over 8e8 columns, so
    // truncating instead of rounding would give 215 right across.
    ASSERT_EQ(lit.size(), 518u);
    for (auto [x, y] : lit) EXPECT_EQ(y, 216) << x;
}

TEST(DrawLines, ShortSectionStopsAndHugeCountsAdvanceSafely) {
    FixtureDrawing d;
    d.lines = {line(10.5f, 10.5f, 100.5f, 10.5f), line(10.5f, 20.5f, 100.5f, 20.5f)};
    std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    bytes.resize(bytes.size() - 10);   // the second record is cut
    harness_begin();
    ASSERT_TRUE(harness_open(bytes));
    harness_fit();
    // The loop has to end with the file, not the count. The offset is held at 0xFFFFFFFF because
    // 22 bytes times this count does not fit in 32 bits.
    drawing_header.line_count = 0xFFFFFFF0u;
    EXPECT_EQ(draw_lines(), 0);
    EXPECT_NE(harness_pixel(px(50), py(10)), 0);
    EXPECT_EQ(harness_pixel(px(50), py(20)), 0);
    EXPECT_EQ(drawing_header.data_offset, 0xFFFFFFFFu);
    drawing_header.point_count = 5;
    EXPECT_EQ(draw_points(), 0);   // a section past the file draws nothing
}

TEST(DrawLines, HostileCoordinatesDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Comparisons with NaN are false, so a test that only rejects values outside the limits would
    // let it through. 5.3e8 is finite and still refused, while a long-line case above draws with
    // 5e8, so the largest accepted coordinate lies between them.
    const float values[] = {nan, inf, -inf, 3e38f, -3e38f, 5.3e8f, -5.3e8f};
    FixtureDrawing d;
    for (float v : values) {
        d.lines.push_back(line(v, 100.5f, 200.5f, 100.5f));
        d.lines.push_back(line(100.5f, v, 100.5f, 200.5f));
        d.lines.push_back(line(v, v, v, v));
        FixPoint p;
        p.x = v;
        p.y = 100.5f;
        d.points.push_back(p);
    }
    open_drawing(d);
    EXPECT_EQ(draw_lines(), 0);
    EXPECT_EQ(draw_points(), 0);
    EXPECT_TRUE(harness_lit().empty());
}

TEST(DrawLines, HiddenLayersAreSkipped) {
    FixtureDrawing d;
    d.lines = {line(10.5f, 10.5f, 100.5f, 10.5f)};
    d.lines[0].layer = 0x37;
    open_drawing(d);
    layer_visible[0x37] = 0;
    draw_lines();
    EXPECT_TRUE(harness_lit().empty());
}

TEST(DrawPoints, HiddenLayersAreSkipped) {
    FixtureDrawing d;
    FixPoint hidden, shown;
    hidden.x = 10.5f, hidden.y = 10.5f, hidden.layer = 0x37;
    // The neighbouring layer 0x36 must still show, so hiding a layer costs only its own records.
    shown.x = 20.5f, shown.y = 10.5f, shown.layer = 0x36;
    d.points = {hidden, shown};
    open_drawing(d);
    layer_visible[0x37] = 0;
    drawing_header.data_offset = section_offset(drawing_header, SECTION_POINTS);
    draw_points();
    auto lit = harness_lit();
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].first, px(20));
    EXPECT_EQ(lit[0].second, py(10));
}

}  // namespace
