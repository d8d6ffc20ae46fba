// The PC-98 graphics library over the in-memory planes: write modes, line
// style, clipping of far-away lines, viewport, rectangles, fill mask,
// ellipses, arcs, clear and pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "display/gfx.h"
#include "platform/pc98/pc98.h"

namespace {

using i64 = long long;
using Dot = std::pair<i64, i64>;   // (x, y)
using DotSet = std::set<Dot>;

int pixel(int page, int x, int y) {
    int off = y * GFX_ROW_BYTES + x / 8;
    uint8_t m = uint8_t(0x80 >> (x & 7));
    int c = 0;
    for (int k = 0; k < 4; ++k)
        if (g_pc98.gvram[page][k][off] & m) c |= 1 << k;
    return c;
}

// The non-zero dots of a page inside a screen rectangle, in coordinates
// relative to (ox, oy).
DotSet page_dots(int page, int x1 = 0, int y1 = 0, int x2 = GFX_WIDTH - 1, int y2 = GFX_HEIGHT - 1,
                 int ox = 0, int oy = 0) {
    DotSet s;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (pixel(page, x, y)) s.insert({x - ox, y - oy});
    return s;
}

void reset_graphics() {
    pc98_reset();
    gfx_set_viewport(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_color(15);
    gfx_set_line_style(0xFFFF);
    gfx_set_fill_mask(nullptr);
    gfx_set_active_page(1);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_active_page(0);
    gfx_clear_screen(GFX_CLEAR_ALL);
}

class Gfx : public ::testing::Test {
protected:
    void SetUp() override { reset_graphics(); }
};

// ---------------------------------------------------------------- write modes

struct ModeCase {
    int old_colour, colour, mode, expected;
};

constexpr ModeCase MODE_CASES[] = {
    {0x0, 0x5, GFX_WM_PSET, 0x5},   {0xA, 0x5, GFX_WM_PSET, 0x5},   {0xF, 0x0, GFX_WM_PSET, 0x0},
    {0xA, 0x6, GFX_WM_OR, 0xE},     {0x0, 0x9, GFX_WM_OR, 0x9},     {0x7, 0x8, GFX_WM_OR, 0xF},
    {0xA, 0x6, GFX_WM_AND, 0x2},    {0xF, 0x7, GFX_WM_AND, 0x7},    {0x9, 0x0, GFX_WM_AND, 0x0},
    {0xA, 0x6, GFX_WM_XOR, 0xC},    {0xF, 0xF, GFX_WM_XOR, 0x0},    {0x3, 0x0, GFX_WM_XOR, 0x3},
    {0x0, 0x6, GFX_WM_PRESET, 0x9}, {0xF, 0x0, GFX_WM_PRESET, 0xF}, {0x5, 0xF, GFX_WM_PRESET, 0x0},
    {0x0, 20, GFX_WM_PSET, 0xF},    {0x5, 99, GFX_WM_AND, 0x5},     {0x3, 16, GFX_WM_PRESET, 0x0},
};

// The primitives that must all combine their dots the same way: a dot, a
// long horizontal span (whole bytes and edges), a vertical line, a diagonal
// line and a filled box.
enum Primitive { PRIM_PIXEL, PRIM_HSPAN, PRIM_VLINE, PRIM_DIAGONAL, PRIM_FILL };
constexpr Primitive PRIMITIVES[] = {PRIM_PIXEL, PRIM_HSPAN, PRIM_VLINE, PRIM_DIAGONAL, PRIM_FILL};

void draw_primitive(Primitive p) {
    switch (p) {
    case PRIM_PIXEL: gfx_set_pixel(13, 7); break;
    case PRIM_HSPAN: gfx_move_to(3, 7); gfx_line_to(70, 7); break;
    case PRIM_VLINE: gfx_move_to(13, 2); gfx_line_to(13, 30); break;
    case PRIM_DIAGONAL: gfx_move_to(6, 0); gfx_line_to(20, 14); break;
    case PRIM_FILL: gfx_rectangle(GFX_FILL, 5, 4, 40, 9); break;
    }
}

TEST_F(Gfx, WriteModesCombineEveryPlane) {
    for (Primitive prim : PRIMITIVES) {
        for (const ModeCase& c : MODE_CASES) {
            reset_graphics();
            gfx_set_color(c.old_colour);
            gfx_rectangle(GFX_FILL, 0, 0, 100, 40);
            gfx_set_write_mode(c.mode);
            gfx_set_color(c.colour);
            draw_primitive(prim);
            SCOPED_TRACE(testing::Message() << "primitive " << prim << " old " << c.old_colour
                                            << " colour " << c.colour << " mode " << c.mode);
            EXPECT_EQ(pixel(0, 13, 7), c.expected);
            // Dots outside the primitive keep the old colour.
            EXPECT_EQ(pixel(0, 90, 35), c.old_colour);
        }
    }
}

TEST_F(Gfx, SpanEdgesTouchOnlyTheirDots) {
    // Spans that start and end inside bytes, in every alignment.
    for (int x1 = 0; x1 < 9; ++x1) {
        for (int len = 0; len < 20; ++len) {
            reset_graphics();
            gfx_set_write_mode(GFX_WM_XOR);
            gfx_set_color(5);
            gfx_move_to(x1 + 8, 3);
            gfx_line_to(x1 + 8 + len, 3);
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(pixel(0, x, 3), (x >= x1 + 8 && x <= x1 + 8 + len) ? 5 : 0)
                    << "x1 " << x1 << " len " << len << " x " << x;
        }
    }
}

// ---------------------------------------------------------------- line style

struct StyleCase {
    uint16_t style;
    int x0, y0, x1, y1;
};

constexpr StyleCase STYLE_CASES[] = {
    {0xF0F0, 10, 10, 60, 10},  {0xF24F, 60, 12, 10, 12},  {0x9999, 20, 5, 20, 70},
    {0xD5D5, 22, 70, 22, 5},   {0xC3C3, 30, 30, 90, 60},  {0xF52B, 90, 90, 40, 20},
    {0x0000, 5, 5, 80, 80},    {0x8000, 100, 100, 140, 103},
};

// The dots of a line in drawing order, by the error-term loop.
std::vector<Dot> bresenham(i64 x0, i64 y0, i64 x1, i64 y1) {
    std::vector<Dot> out;
    i64 dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    i64 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    i64 x = x0, y = y0;
    if (dx >= dy) {
        i64 d = 2 * dy - dx;
        for (i64 i = 0; i <= dx; ++i) {
            out.push_back({x, y});
            if (d > 0) { y += sy; d -= 2 * dx; }
            d += 2 * dy;
            x += sx;
        }
    } else {
        i64 d = 2 * dx - dy;
        for (i64 i = 0; i <= dy; ++i) {
            out.push_back({x, y});
            if (d > 0) { x += sx; d -= 2 * dy; }
            d += 2 * dx;
            y += sy;
        }
    }
    return out;
}

bool style_bit(uint16_t style, i64 i) { return (style >> (15 - (i & 15))) & 1; }

TEST_F(Gfx, LineStyleStartsAtBit15AndIncludesBothEnds) {
    for (const StyleCase& c : STYLE_CASES) {
        reset_graphics();
        gfx_set_line_style(c.style);
        gfx_move_to(c.x0, c.y0);
        gfx_line_to(c.x1, c.y1);
        DotSet expected;
        std::vector<Dot> dots = bresenham(c.x0, c.y0, c.x1, c.y1);
        for (size_t i = 0; i < dots.size(); ++i)
            if (style_bit(c.style, i64(i))) expected.insert(dots[i]);
        EXPECT_EQ(page_dots(0), expected) << "style " << std::hex << c.style;
    }
    // Solid: both end points are drawn.
    reset_graphics();
    gfx_move_to(3, 4);
    gfx_line_to(9, 17);
    EXPECT_EQ(pixel(0, 3, 4), 15);
    EXPECT_EQ(pixel(0, 9, 17), 15);
}

TEST_F(Gfx, LineStyleRestartsAtEveryLine) {
    // 0xC000: dots 0, 1, 16, 17 of every line. A polyline of three 20-dot
    // lines shows them counted from the start of each line.
    gfx_set_line_style(0xC000);
    gfx_move_to(10, 10);
    gfx_line_to(29, 10);
    gfx_line_to(29, 29);
    gfx_line_to(10, 29);
    DotSet expected = {{10, 10}, {11, 10}, {26, 10}, {27, 10}, {29, 10}, {29, 11},
                       {29, 26}, {29, 27}, {29, 29}, {28, 29}, {13, 29}, {12, 29}};
    EXPECT_EQ(page_dots(0), expected);
}

TEST_F(Gfx, LineToMovesTheCurrentPosition) {
    gfx_move_to(5, 5);
    gfx_line_to(5, 5);   // one dot
    gfx_line_to(8, 5);
    DotSet expected = {{5, 5}, {6, 5}, {7, 5}, {8, 5}};
    EXPECT_EQ(page_dots(0), expected);
}

// ---------------------------------------------------------------- clipping

// The dots the error-term loop puts inside [0, w) x [0, h), with their
// pattern positions. The loop runs over the whole line (a huge virtual canvas).
std::map<Dot, i64> reference_inside(i64 x0, i64 y0, i64 x1, i64 y1, i64 w, i64 h) {
    std::map<Dot, i64> out;
    i64 dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    i64 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    i64 x = x0, y = y0;
    bool xmaj = dx >= dy;
    i64 dmaj = xmaj ? dx : dy, dmin = xmaj ? dy : dx;
    i64 d = 2 * dmin - dmaj;
    for (i64 i = 0; i <= dmaj; ++i) {
        if (x >= 0 && x < w && y >= 0 && y < h) out[{x, y}] = i;
        if (d > 0) {
            if (xmaj) y += sy; else x += sx;
            d -= 2 * dmaj;
        }
        d += 2 * dmin;
        if (xmaj) x += sx; else y += sy;
    }
    return out;
}

// The same dots by the nearest-dot rule: step i of the major axis has the
// minor offset nearest to i * dmin / dmaj, exact halves staying toward the
// start. Exact in 128 bits for any int end points; it stands in for the loop
// where the loop would take billions of steps, and the test below shows the
// two agree.
std::map<Dot, i64> nearest_inside(i64 x0, i64 y0, i64 x1, i64 y1, i64 w, i64 h) {
    std::map<Dot, i64> out;
    i64 dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    i64 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    bool xmaj = dx >= dy;
    i64 dmaj = xmaj ? dx : dy, dmin = xmaj ? dy : dx;
    // Only the steps whose major coordinate is inside the canvas.
    i64 maj0 = xmaj ? x0 : y0, smaj = xmaj ? sx : sy, extent = xmaj ? w : h;
    for (i64 c = 0; c < extent; ++c) {
        i64 i = (c - maj0) * smaj;
        if (i < 0 || i > dmaj) continue;
        __int128 num = __int128(2) * i * dmin - dmaj, den = __int128(2) * dmaj;
        __int128 m = num / den;
        if (num % den != 0 && num > 0) m += 1;   // ceiling
        i64 mm = i64(m);
        i64 x = xmaj ? x0 + sx * i : x0 + sx * mm;
        i64 y = xmaj ? y0 + sy * mm : y0 + sy * i;
        if (x >= 0 && x < w && y >= 0 && y < h) out[{x, y}] = i;
    }
    return out;
}

TEST(GfxReference, NearestDotRuleMatchesTheErrorTermLoop) {
    uint32_t seed = 12345;
    auto rnd = [&]() {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % 4001) - 2000;
    };
    for (int n = 0; n < 400; ++n) {
        i64 x0 = rnd(), y0 = rnd(), x1 = rnd(), y1 = rnd();
        if (n % 3 == 0) y1 = y0 + (x1 - x0) / 2;   // exact halves
        ASSERT_EQ(reference_inside(x0, y0, x1, y1, 640, 400), nearest_inside(x0, y0, x1, y1, 640, 400))
            << x0 << "," << y0 << " - " << x1 << "," << y1;
    }
}

struct ClipCase {
    i64 x0, y0, x1, y1;
    bool huge;   // use the nearest-dot rule as the reference
};

constexpr int VP_X1 = 121, VP_Y1 = 17, VP_X2 = 638, VP_Y2 = 382;
constexpr int VP_W = VP_X2 - VP_X1 + 1, VP_H = VP_Y2 - VP_Y1 + 1;

const ClipCase CLIP_CASES[] = {
    {-30000, 5, 30000, 5, false},          {30000, 7, -30000, 7, false},
    {-30000, 5, 30000, 6, false},          {-30000, -2000, 30000, 2100, false},
    {100, -50000, 300, 50000, false},      {400, 60000, 10, -70000, false},
    {-4000, -3000, 9000, 7000, false},     {7000, 300, -5000, 10, false},
    {-1000, 200, 600, 200, false},         {250, -1000, 250, 1000, false},
    {-333, -777, 5555, 1111, false},       {-800, 900, 900, -800, false},
    {10, 10, 500, 360, false},             {-100, -100, -1, 300, false},
    {INT_MIN, 5, INT_MAX, 5, true},        {INT_MAX, 100, INT_MIN, 200, true},
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX, true},
    {INT_MIN, 300, 400, 10, true},         {200, INT_MIN, 260, INT_MAX, true},
    {INT_MAX, INT_MIN, 300, 100, true},    {INT_MIN, INT_MAX, INT_MAX, INT_MIN, true},
    {-2000000000, -1500000000, 2000000000, 1500000000, true},
};

constexpr uint16_t CLIP_STYLES[] = {0xFFFF, 0xF24F, 0xC3C3, 0x8000, 0xF52B};

// Every line through gfx_line_to, and again through the wide line, which
// also takes ends beyond int and keeps the current position.
TEST_F(Gfx, ClippedLinesPutTheDotsOfTheWholeLine) {
    constexpr i64 T40 = i64(1) << 40, T52 = i64(1) << 52;
    std::vector<ClipCase> cases(std::begin(CLIP_CASES), std::end(CLIP_CASES));
    const std::vector<ClipCase> beyond_int = {{-T40, 5, T40, 9, true}, {T40, -T40 + 3, -T40, T40, true},
                                              {300, 200, T52, T52 / 3, true}, {-T52, T52, T52, -T52 + 77, true},
                                              {-T40, 100, T40 - 1, 101, true}};
    cases.insert(cases.end(), beyond_int.begin(), beyond_int.end());
    for (const ClipCase& c : cases) {
        std::map<Dot, i64> ref = c.huge ? nearest_inside(c.x0, c.y0, c.x1, c.y1, VP_W, VP_H)
                                        : reference_inside(c.x0, c.y0, c.x1, c.y1, VP_W, VP_H);
        bool fits_int = c.x0 == int(c.x0) && c.y0 == int(c.y0) && c.x1 == int(c.x1) && c.y1 == int(c.y1);
        for (bool wide : {false, true}) {
            if (!wide && !fits_int) continue;
            for (uint16_t style : CLIP_STYLES) {
                reset_graphics();
                gfx_set_viewport(VP_X1, VP_Y1, VP_X2, VP_Y2);
                gfx_set_line_style(style);
                DotSet expected;
                if (wide) {
                    gfx_move_to(7, 9);
                    gfx_line_wide(c.x0, c.y0, c.x1, c.y1);
                    gfx_set_line_style(0xFFFF);
                    gfx_line_to(7, 9);   // from the kept position: the one dot there
                    expected.insert({7, 9});
                } else {
                    gfx_move_to(int(c.x0), int(c.y0));
                    gfx_line_to(int(c.x1), int(c.y1));
                }
                for (const auto& [dot, i] : ref)
                    if (style_bit(style, i)) expected.insert(dot);
                SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1
                                                << " style " << std::hex << style << (wide ? " wide" : ""));
                EXPECT_EQ(page_dots(0, VP_X1, VP_Y1, VP_X2, VP_Y2, VP_X1, VP_Y1), expected);
                // Nothing outside the viewport.
                EXPECT_EQ(page_dots(0).size(), expected.size());
            }
        }
    }
}

TEST_F(Gfx, DashedLineKeepsItsPhaseAcrossTheViewportEdge) {
    // 0xF000 lights dots 0-3 of every 16. The line starts 37 dots left of the
    // viewport, so the first visible dot (step 37, position 5) is dark and
    // the first lit one is step 48 = viewport x 11.
    gfx_set_viewport(100, 50, 199, 149);
    gfx_set_line_style(0xF000);
    gfx_move_to(-37, 20);
    gfx_line_to(120, 20);
    DotSet got = page_dots(0, 100, 50, 199, 149, 100, 50);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.begin()->first, 11);
    DotSet expected;
    for (int x = 0; x < 100; ++x)
        if (((x + 37) & 15) < 4) expected.insert({x, 20});
    EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------- viewport

TEST_F(Gfx, ViewportMovesTheOriginAndClips) {
    gfx_set_viewport(100, 50, 199, 149);
    gfx_set_pixel(0, 0);
    gfx_set_pixel(99, 99);
    gfx_set_pixel(-1, 0);
    gfx_set_pixel(0, -1);
    gfx_set_pixel(100, 5);
    gfx_set_pixel(5, 100);
    gfx_set_pixel(INT_MIN, INT_MAX);
    DotSet expected = {{100, 50}, {199, 149}};
    EXPECT_EQ(page_dots(0), expected);

    reset_graphics();
    gfx_set_viewport(100, 50, 199, 149);
    gfx_rectangle(GFX_FILL, -1000, -1000, 1000, 1000);
    DotSet all = page_dots(0);
    EXPECT_EQ(all.size(), 100u * 100u);
    EXPECT_EQ(*all.begin(), Dot(100, 50));
    EXPECT_EQ(*all.rbegin(), Dot(199, 149));
}

TEST_F(Gfx, ViewportPartlyOffTheScreenKeepsItsOrigin) {
    gfx_set_viewport(-10, -20, 700, 500);
    gfx_set_pixel(10, 20);
    gfx_set_pixel(5, 5);   // screen (-5, -15): outside
    gfx_move_to(0, 25);
    gfx_line_to(2000, 25);
    EXPECT_EQ(pixel(0, 0, 0), 15);
    EXPECT_EQ(page_dots(0).size(), 1u + GFX_WIDTH);
    EXPECT_EQ(pixel(0, 639, 5), 15);
}

// ---------------------------------------------------------------- rectangles

struct BoxCase {
    int x1, y1, x2, y2;
};
constexpr BoxCase BOX_CASES[] = {
    {10, 20, 50, 40}, {50, 40, 10, 20}, {10, 40, 50, 20}, {50, 20, 10, 40},
};

TEST_F(Gfx, RectangleCornersInAnyOrder) {
    for (int control : {GFX_BORDER, GFX_FILL}) {
        std::vector<DotSet> results;
        for (const BoxCase& b : BOX_CASES) {
            reset_graphics();
            gfx_rectangle(control, b.x1, b.y1, b.x2, b.y2);
            results.push_back(page_dots(0));
        }
        DotSet expected;
        for (int y = 20; y <= 40; ++y)
            for (int x = 10; x <= 50; ++x)
                if (control == GFX_FILL || x == 10 || x == 50 || y == 20 || y == 40) expected.insert({x, y});
        for (const DotSet& r : results) EXPECT_EQ(r, expected) << "control " << control;
    }
}

TEST_F(Gfx, RectangleOutlinePutsEachDotOnce) {
    // In XOR mode a dot drawn twice would vanish: corners must survive.
    const BoxCase boxes[] = {{10, 20, 50, 40}, {5, 5, 5, 30}, {5, 9, 30, 9}, {7, 7, 7, 7}, {3, 3, 4, 4}};
    for (const BoxCase& b : boxes) {
        reset_graphics();
        gfx_set_write_mode(GFX_WM_XOR);
        gfx_set_color(3);
        gfx_rectangle(GFX_BORDER, b.x1, b.y1, b.x2, b.y2);
        DotSet expected;
        for (int y = b.y1; y <= b.y2; ++y)
            for (int x = b.x1; x <= b.x2; ++x)
                if (x == b.x1 || x == b.x2 || y == b.y1 || y == b.y2) expected.insert({x, y});
        EXPECT_EQ(page_dots(0), expected) << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2;
    }
}

TEST_F(Gfx, RectangleOutlineUsesTheLineStyle) {
    gfx_set_line_style(0x0000);
    gfx_rectangle(GFX_BORDER, 10, 10, 40, 30);
    EXPECT_TRUE(page_dots(0).empty());
    gfx_set_line_style(0xAAAA);
    gfx_rectangle(GFX_BORDER, 10, 10, 40, 30);
    size_t n = page_dots(0).size();
    EXPECT_GT(n, 40u);
    EXPECT_LT(n, 60u);   // half of the 100 outline dots
    EXPECT_EQ(pixel(0, 10, 10), 15);   // the path starts lit at the top-left corner
}

TEST_F(Gfx, FarAwayRectanglesCostOnlyTheirVisiblePart) {
    gfx_set_viewport(121, 17, 638, 382);
    gfx_rectangle(GFX_BORDER, INT_MIN, INT_MIN, INT_MAX, 100);
    gfx_rectangle(GFX_FILL, INT_MIN, 200, 5, INT_MAX);
    DotSet got = page_dots(0, 121, 17, 638, 382, 121, 17);
    for (int x = 0; x <= 517; ++x) EXPECT_TRUE(got.count({x, 100})) << x;
    for (int y = 200; y <= 365; ++y)
        for (int x = 0; x <= 5; ++x) EXPECT_TRUE(got.count({x, y}));
    EXPECT_EQ(got.size(), 518u + 166u * 6u);
}

// ---------------------------------------------------------------- fill mask

TEST_F(Gfx, FillMaskIsAlignedToTheScreen) {
    const uint8_t mask[8] = {0x80, 0x41, 0xFF, 0x00, 0x0F, 0xAA, 0x55, 0x18};
    gfx_set_viewport(3, 5, 639, 399);
    gfx_set_fill_mask(mask);
    gfx_rectangle(GFX_FILL, 0, 0, 44, 20);
    for (int y = 5; y <= 25; ++y)
        for (int x = 3; x <= 47; ++x)
            ASSERT_EQ(pixel(0, x, y) != 0, bool((mask[y & 7] >> (7 - (x & 7))) & 1)) << x << "," << y;
    EXPECT_EQ(page_dots(0, 0, 0, 639, 399).size(), page_dots(0, 3, 5, 47, 25).size());

    gfx_set_fill_mask(nullptr);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_rectangle(GFX_FILL, 0, 0, 44, 20);
    EXPECT_EQ(page_dots(0).size(), 45u * 21u);
}

TEST_F(Gfx, FillMaskLeavesItsZeroDotsUntouched) {
    const uint8_t mask[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
    gfx_set_color(2);
    gfx_rectangle(GFX_FILL, 0, 0, 31, 7);
    gfx_set_fill_mask(mask);
    gfx_set_color(4);
    gfx_rectangle(GFX_FILL, 0, 0, 31, 7);
    EXPECT_EQ(pixel(0, 0, 0), 4);
    EXPECT_EQ(pixel(0, 4, 0), 2);
    EXPECT_EQ(pixel(0, 28, 7), 2);
    EXPECT_EQ(pixel(0, 24, 7), 4);
}

// ---------------------------------------------------------------- ellipses

struct EllipseBox {
    int x1, y1, x2, y2;
};
constexpr EllipseBox ELLIPSE_BOXES[] = {
    {100, 100, 200, 200}, {100, 100, 201, 200}, {100, 100, 200, 201}, {100, 100, 201, 201},
    {10, 50, 630, 90},    {300, 5, 320, 395},   {50, 50, 51, 90},     {50, 50, 90, 51},
    {70, 70, 70, 120},    {70, 70, 120, 70},    {80, 80, 80, 80},     {80, 80, 81, 81},
    {200, 200, 203, 206}, {0, 0, 639, 399},     {300, 300, 100, 100}, {500, 20, 400, 380},
};

bool eight_connected(const DotSet& s) {
    if (s.empty()) return true;
    DotSet seen = {*s.begin()};
    std::vector<Dot> todo = {*s.begin()};
    while (!todo.empty()) {
        Dot d = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                Dot n = {d.first + dx, d.second + dy};
                if (s.count(n) && seen.insert(n).second) todo.push_back(n);
            }
    }
    return seen.size() == s.size();
}

// Distance in dots from (x, y) to the ellipse inscribed in the box, to first order.
// In long double, exact enough for boxes far beyond int.
double curve_distance(long double x, long double y, long double x1, long double y1, long double x2,
                      long double y2) {
    long double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, a = (x2 - x1) / 2, b = (y2 - y1) / 2;
    if (a == 0 || b == 0) return 0;
    long double u = (x - cx) / a, v = (y - cy) / b;
    long double f = u * u + v * v - 1;
    long double gx = 2 * u / a, gy = 2 * v / b;
    long double g = std::sqrt(gx * gx + gy * gy);
    return g > 0 ? double(std::fabs(f) / g) : 0;
}

TEST_F(Gfx, EllipseIsSymmetricTouchesItsBoxAndIsClosed) {
    for (const EllipseBox& b : ELLIPSE_BOXES) {
        reset_graphics();
        gfx_set_write_mode(GFX_WM_XOR);   // a dot drawn twice would vanish
        gfx_ellipse(GFX_BORDER, b.x1, b.y1, b.x2, b.y2);
        DotSet s = page_dots(0);
        int x1 = std::min(b.x1, b.x2), x2 = std::max(b.x1, b.x2);
        int y1 = std::min(b.y1, b.y2), y2 = std::max(b.y1, b.y2);
        SCOPED_TRACE(testing::Message() << "box " << x1 << "," << y1 << " " << x2 << "," << y2);
        ASSERT_FALSE(s.empty());
        i64 minx = INT_MAX, maxx = INT_MIN, miny = INT_MAX, maxy = INT_MIN;
        for (const Dot& d : s) {
            minx = std::min(minx, d.first);
            maxx = std::max(maxx, d.first);
            miny = std::min(miny, d.second);
            maxy = std::max(maxy, d.second);
            EXPECT_TRUE(s.count({x1 + x2 - d.first, d.second})) << d.first << "," << d.second;
            EXPECT_TRUE(s.count({d.first, y1 + y2 - d.second})) << d.first << "," << d.second;
            EXPECT_LE(curve_distance(d.first, d.second, x1, y1, x2, y2), 1.0) << d.first << "," << d.second;
        }
        EXPECT_EQ(minx, x1);
        EXPECT_EQ(maxx, x2);
        EXPECT_EQ(miny, y1);
        EXPECT_EQ(maxy, y2);
        EXPECT_TRUE(eight_connected(s));
    }
}

TEST_F(Gfx, EverySmallEllipseIsClosedAndTouchesItsBox) {
    for (int w = 0; w <= 40; ++w) {
        for (int h = 0; h <= 40; ++h) {
            reset_graphics();
            gfx_set_write_mode(GFX_WM_XOR);
            int x1 = 100 + (w & 1), y1 = 50 + (h & 3);
            gfx_ellipse(GFX_BORDER, x1, y1, x1 + w, y1 + h);
            DotSet s = page_dots(0, 90, 40, 160, 110);
            i64 minx = INT_MAX, maxx = INT_MIN, miny = INT_MAX, maxy = INT_MIN;
            for (const Dot& d : s) {
                minx = std::min(minx, d.first);
                maxx = std::max(maxx, d.first);
                miny = std::min(miny, d.second);
                maxy = std::max(maxy, d.second);
            }
            ASSERT_TRUE(minx == x1 && maxx == x1 + w && miny == y1 && maxy == y1 + h && eight_connected(s))
                << "w " << w << " h " << h;
        }
    }
}

TEST_F(Gfx, ClippedEllipseKeepsTheDotsOfTheWholeOne) {
    const EllipseBox boxes[] = {{-150, -80, 250, 300}, {20, 30, 400, 390}, {-600, 10, 300, 350}};
    for (const EllipseBox& b : boxes) {
        reset_graphics();
        gfx_set_viewport(0, 0, 639, 399);
        gfx_ellipse(GFX_BORDER, b.x1 + 200, b.y1, b.x2 + 200, b.y2);
        DotSet whole = page_dots(0, 200, 0, 299, 99, 200, 0);
        reset_graphics();
        gfx_set_viewport(200, 0, 299, 99);
        gfx_ellipse(GFX_BORDER, b.x1, b.y1, b.x2, b.y2);
        EXPECT_EQ(page_dots(0), [&] {
            DotSet shifted;
            for (const Dot& d : whole) shifted.insert({d.first + 200, d.second});
            return shifted;
        }());
    }
}

// Small viewports cut ellipses and arcs whose boxes reach past them on any
// side (through the centre row or column, beside it, across a corner): each
// keeps exactly the dots of the whole shape drawn on the open screen.
TEST_F(Gfx, EllipseAndArcInSmallViewportsKeepTheirDotsExactly) {
    const EllipseBox boxes[] = {{40, 30, 600, 370},  {100, 10, 540, 390}, {0, 150, 639, 250},
                                {300, 0, 340, 399},  {5, 5, 634, 394},    {201, 120, 460, 341},
                                {250, 180, 251, 399}, {20, 199, 620, 200}};
    const EllipseBox views[] = {{0, 0, 99, 59},     {280, 0, 359, 39},   {600, 180, 639, 219},
                                {250, 150, 390, 250}, {0, 300, 639, 399}, {100, 60, 140, 120},
                                {500, 330, 630, 399}, {319, 0, 321, 399}, {0, 199, 639, 201}};
    for (const EllipseBox& b : boxes) {
        for (int arc = 0; arc < 2; ++arc) {
            auto draw = [&](int ox, int oy) {
                if (arc) gfx_arc(b.x1 - ox, b.y1 - oy, b.x2 - ox, b.y2 - oy, 639 - ox, 0 - oy, 0 - ox, 399 - oy);
                else gfx_ellipse(GFX_BORDER, b.x1 - ox, b.y1 - oy, b.x2 - ox, b.y2 - oy);
            };
            reset_graphics();
            draw(0, 0);
            DotSet whole = page_dots(0);
            for (const EllipseBox& v : views) {
                reset_graphics();
                gfx_set_viewport(v.x1, v.y1, v.x2, v.y2);
                draw(v.x1, v.y1);
                DotSet expected;
                for (const Dot& d : whole)
                    if (d.first >= v.x1 && d.first <= v.x2 && d.second >= v.y1 && d.second <= v.y2)
                        expected.insert(d);
                EXPECT_EQ(page_dots(0), expected) << "box " << b.x1 << "," << b.y1 << " " << b.x2 << ","
                                                  << b.y2 << " view " << v.x1 << "," << v.y1 << " arc " << arc;
            }
        }
    }
}

// Through gfx_ellipse, and again through the wide ellipse, which also takes
// boxes far beyond int.
TEST_F(Gfx, HugeEllipseDrawsItsVisiblePartNearTheCurve) {
    // The right end of an ellipse whose box spans most of the int range; its
    // centre row is 0 and its right side runs down through column 300.
    // Or the top of one whose box starts at row 100 and reaches INT_MAX.
    struct Huge {
        i64 x1, y1, x2, y2;
        bool steep;   // the visible part runs down the screen (else across it)
        int touch_x, touch_y;
    };
    constexpr i64 T44 = i64(1) << 44, T49 = i64(1) << 49;
    const Huge cases[] = {
        {INT_MIN, -1000000000, 300, 1000000000, true, 300, 0},
        {INT_MIN, INT_MIN, 300, INT_MAX, true, 300, 0},
        {-2000000000, 100, 2000000640, INT_MAX, false, 320, 100},
        {INT_MIN + 1, 100, INT_MAX, INT_MAX, false, 0, 100},
        {-T44, -T44 / 3, 300, T44 / 3, true, 300, 0},
        {-T49, -T49, 300, T49, true, 300, 0},
        {-T44, 100, T44 + 640, T44 / 5 * 2 + 100, false, 320, 100},
        {-T49, 100, T49, T49, false, 0, 100},
    };
    for (const Huge& h : cases) {
        bool fits_int = h.x1 == int(h.x1) && h.y1 == int(h.y1) && h.x2 == int(h.x2) && h.y2 == int(h.y2);
        for (bool wide : {false, true}) {
            if (!wide && !fits_int) continue;
            reset_graphics();
            if (wide) gfx_ellipse_wide(h.x1, h.y1, h.x2, h.y2);
            else gfx_ellipse(GFX_BORDER, int(h.x1), int(h.y1), int(h.x2), int(h.y2));
            DotSet s = page_dots(0);
            SCOPED_TRACE(testing::Message() << h.x1 << "," << h.y1 << " " << h.x2 << "," << h.y2 << (wide ? " wide" : ""));
            ASSERT_FALSE(s.empty());
            std::set<i64> lines;
            for (const Dot& d : s) {
                lines.insert(h.steep ? d.second : d.first);
                EXPECT_LE(curve_distance(d.first, d.second, h.x1, h.y1, h.x2, h.y2), 1.0)
                    << d.first << "," << d.second;
            }
            // One dot on every row (column) of the screen, and the box is touched.
            EXPECT_EQ(lines.size(), size_t(h.steep ? GFX_HEIGHT : GFX_WIDTH));
            EXPECT_TRUE(s.count({h.touch_x, h.touch_y}));
            if (!wide) continue;
            // The wide arc over the right half of the box keeps the dots right of its centre.
            DotSet whole = s;
            reset_graphics();
            i64 cx = (h.x1 + h.x2) / 2, cy = (h.y1 + h.y2) / 2;
            gfx_arc_wide(h.x1, h.y1, h.x2, h.y2, cx, cy + 1, cx, cy - 1);
            DotSet right;
            for (const Dot& d : whole)
                if (2 * d.first >= h.x1 + h.x2) right.insert(d);
            EXPECT_EQ(page_dots(0), right);
        }
    }
    // A box around the whole screen whose curve lies far outside it.
    reset_graphics();
    gfx_ellipse(GFX_BORDER, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    gfx_arc(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1, 0, 0, -1);
    EXPECT_TRUE(page_dots(0).empty());
}

// ---------------------------------------------------------------- arcs

struct ArcCase {
    double start_deg, end_deg;   // counter-clockwise as seen, 0 = right
};
constexpr ArcCase ARC_CASES[] = {
    {0, 90}, {90, 0}, {30, 200}, {200, 30}, {-45, 45}, {135, 136}, {270, 269}, {10, 350},
};

TEST_F(Gfx, ArcRunsCounterClockwiseBetweenTheRays) {
    const EllipseBox boxes[] = {{100, 100, 300, 300}, {150, 50, 450, 250}, {201, 120, 260, 341}};
    constexpr double PI = 3.14159265358979323846;
    for (const EllipseBox& b : boxes) {
        reset_graphics();
        gfx_ellipse(GFX_BORDER, b.x1, b.y1, b.x2, b.y2);
        DotSet whole = page_dots(0);
        double cx = (b.x1 + b.x2) / 2.0, cy = (b.y1 + b.y2) / 2.0;
        double a = (b.x2 - b.x1) / 2.0, bb = (b.y2 - b.y1) / 2.0;
        for (const ArcCase& c : ARC_CASES) {
            reset_graphics();
            double t0 = c.start_deg * PI / 180, t1 = c.end_deg * PI / 180;
            // Rays to points well outside the curve, y upwards as seen.
            int x3 = int(std::lround(cx + 3 * a * std::cos(t0))), y3 = int(std::lround(cy - 3 * bb * std::sin(t0)));
            int x4 = int(std::lround(cx + 3 * a * std::cos(t1))), y4 = int(std::lround(cy - 3 * bb * std::sin(t1)));
            gfx_arc(b.x1, b.y1, b.x2, b.y2, x3, y3, x4, y4);
            DotSet arc = page_dots(0);
            SCOPED_TRACE(testing::Message() << "box " << b.x1 << "," << b.y1 << " arc " << c.start_deg
                                            << " to " << c.end_deg);
            // Every arc of these spans more than a dot, except the one-degree one.
            if (c.end_deg - c.start_deg != 1) {
                ASSERT_FALSE(arc.empty());
            }
            double ray0 = std::atan2(-(y3 - cy), x3 - cx), ray1 = std::atan2(-(y4 - cy), x4 - cx);
            double span = std::fmod(ray1 - ray0 + 4 * PI, 2 * PI);
            double best0 = 1e9, best1 = 1e9;
            for (const Dot& d : arc) {
                EXPECT_TRUE(whole.count(d)) << d.first << "," << d.second;
                double ang = std::atan2(-(d.second - cy), d.first - cx);
                double rel = std::fmod(ang - ray0 + 4 * PI, 2 * PI);
                EXPECT_LE(rel, span + 1e-9) << d.first << "," << d.second;
                // Where the rays cross the curve.
                double ex0 = cx + a * std::cos(t0), ey0 = cy - bb * std::sin(t0);
                double ex1 = cx + a * std::cos(t1), ey1 = cy - bb * std::sin(t1);
                best0 = std::min(best0, std::hypot(d.first - ex0, d.second - ey0));
                best1 = std::min(best1, std::hypot(d.first - ex1, d.second - ey1));
            }
            if (!arc.empty()) {
                EXPECT_LE(best0, 1.5);
                EXPECT_LE(best1, 1.5);
            }
            // The arc holds every dot of the ellipse strictly inside its span.
            for (const Dot& d : whole) {
                double ang = std::atan2(-(d.second - cy), d.first - cx);
                double rel = std::fmod(ang - ray0 + 4 * PI, 2 * PI);
                if (rel > 0.02 && rel < span - 0.02) {
                    EXPECT_TRUE(arc.count(d)) << d.first << "," << d.second;
                }
            }
        }
    }
}

TEST_F(Gfx, QuarterArcLiesInItsQuadrant) {
    // From the ray to the right to the ray upwards: the upper right quarter.
    gfx_arc(100, 100, 200, 200, 300, 150, 150, 0);
    for (const Dot& d : page_dots(0)) {
        EXPECT_GE(d.first, 150);
        EXPECT_LE(d.second, 150);
    }
    EXPECT_EQ(pixel(0, 200, 150), 15);
    EXPECT_EQ(pixel(0, 150, 100), 15);
    // The other way round: three quarters, the upper right one left out.
    reset_graphics();
    gfx_arc(100, 100, 200, 200, 150, 0, 300, 150);
    EXPECT_EQ(pixel(0, 150, 200), 15);
    EXPECT_EQ(pixel(0, 100, 150), 15);
    for (const Dot& d : page_dots(0)) EXPECT_FALSE(d.first > 152 && d.second < 148) << d.first << "," << d.second;
}

// ---------------------------------------------------------------- pages, clear, mode

TEST_F(Gfx, ClearIgnoresTheViewportAndTheOtherPage) {
    gfx_set_active_page(1);
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    gfx_set_active_page(0);
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    gfx_set_viewport(100, 100, 120, 120);
    gfx_clear_screen(GFX_CLEAR_ALL);
    EXPECT_TRUE(page_dots(0).empty());
    EXPECT_EQ(page_dots(1).size(), size_t(GFX_WIDTH) * GFX_HEIGHT);
}

TEST_F(Gfx, PagesAreIndependent) {
    gfx_set_active_page(1);
    EXPECT_EQ(gfx_active_page(), 1);
    gfx_set_color(6);
    gfx_move_to(0, 0);
    gfx_line_to(100, 50);
    gfx_set_visual_page(1);
    EXPECT_EQ(g_pc98.visual_page, 1);
    EXPECT_TRUE(page_dots(0).empty());
    EXPECT_EQ(pixel(1, 0, 0), 6);
    gfx_set_active_page(0);
    EXPECT_EQ(gfx_active_page(), 0);
    gfx_set_pixel(5, 5);
    EXPECT_EQ(g_pc98.visual_page, 1);   // drawing page and shown page are separate
    EXPECT_EQ(pixel(0, 5, 5), 6);
    EXPECT_EQ(pixel(1, 5, 5), 0);
    gfx_set_visual_page(0);
    EXPECT_EQ(g_pc98.visual_page, 0);
}

// The active page after strokes drawn in OR mode in the viewport x1, y1 -
// x2, y2 from a clear page: way 0 by the general walks, 1 by gfx_strokes, 2
// held (by rows), 3 held after a hold's first strokes (of colour 0, drawing
// nothing), so that the steep ones are held by columns.
std::vector<uint8_t> or_strokes_page(int x1, int y1, int x2, int y2, int way, const GfxStroke* strokes, int n) {
    static const std::vector<GfxStroke> nothing(GFX_HELD_COLUMNS_AFTER, GfxStroke{0, 0, 5, 9, 0xFFFF, 0});
    gfx_set_viewport(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_viewport(x1, y1, x2, y2);
    gfx_set_write_mode(GFX_WM_OR);
    gfx_use_general_walks(way == 0);
    if (way == 3) gfx_strokes_held(nothing.data(), int(nothing.size()));
    if (way >= 2) {
        gfx_strokes_held(strokes, n);
        gfx_put_held();
    } else {
        gfx_strokes(strokes, n);
    }
    gfx_use_general_walks(false);
    const uint8_t* page = &g_pc98.gvram[0][0][0];
    return std::vector<uint8_t>(page, page + sizeof g_pc98.gvram[0]);
}

// The batches of strokes in OR mode against the general walk: every short
// direction and length up to past the short walk's limit, every dot phase
// in the byte, dashed styles, lines reaching the end of the screen's rows
// and lines cut by a viewport. Each stroke has its own cell, so a dot lost
// or added shows as a difference of the pages.
TEST_F(Gfx, OrStrokesMatchTheGeneralWalks) {
    constexpr int CELL = 44, SPAN = 18;
    constexpr int GRID_X = GFX_WIDTH - 14 * CELL;   // the last column of cells reaches the row's end
    constexpr uint16_t STYLES[] = {0xFFFF, 0x9999, 0x2222, 0xF24F};
    struct View { int x1, y1, x2, y2; };
    constexpr View VIEWS[] = {{0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1}, {121, 17, 638, 382}};
    std::vector<GfxStroke> strokes;
    for (const View& v : VIEWS)
        for (uint16_t style : STYLES)
            for (int phase = 0; phase < 8; ++phase) {
                strokes.clear();
                int cell = 0;
                for (int dy = -SPAN; dy <= SPAN; ++dy)
                    for (int dx = -SPAN; dx <= SPAN; ++dx, ++cell) {
                        int c = cell % 140;   // 14 x 10 cells a page
                        int x = GRID_X + (c % 14) * CELL + CELL / 2 - 4 + phase - v.x1;
                        int y = (c / 14) * (CELL - 4) + CELL / 2 - 2 - v.y1;
                        strokes.push_back(GfxStroke{int16_t(x), int16_t(y), int16_t(x + dx), int16_t(y + dy), style,
                                                    uint8_t(1 + cell % 15)});
                        if (c != 139 && !(dy == SPAN && dx == SPAN)) continue;
                        std::vector<uint8_t> pages[4];
                        for (int way = 0; way < 4; ++way)
                            pages[way] = or_strokes_page(v.x1, v.y1, v.x2, v.y2, way, strokes.data(),
                                                         int(strokes.size()));
                        for (int way = 1; way < 4; ++way)
                            ASSERT_TRUE(pages[0] == pages[way])
                                << (way == 1 ? "strokes" : way == 2 ? "held strokes" : "strokes held by columns")
                                << ", view " << v.x1 << ", style "
                                << std::hex << style << std::dec << ", phase " << phase << ", strokes up to dx " << dx
                                << " dy " << dy;
                        strokes.clear();
                    }
            }
}

// The active page after the outlines drawn in mode in the viewport x1, y1 -
// x2, y2 from a clear page: way 0 one at a time by colour and gfx_ellipse,
// 1 the same by the general walks, 2 as one batch.
std::vector<uint8_t> shapes_page(int x1, int y1, int x2, int y2, int mode, int way, const std::vector<GfxShape>& s) {
    gfx_set_viewport(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_viewport(x1, y1, x2, y2);
    gfx_set_write_mode(mode);
    gfx_set_color(9);
    gfx_use_general_walks(way == 1);
    if (way == 2) {
        gfx_ellipses(s.data(), int(s.size()));
        EXPECT_EQ(gfx_pen().colour, 9);
    } else {
        for (const GfxShape& g : s) {
            gfx_set_color(g.colour);
            gfx_ellipse(GFX_BORDER, g.x1, g.y1, g.x2, g.y2);
        }
    }
    gfx_use_general_walks(false);
    const uint8_t* page = &g_pc98.gvram[0][0][0];
    return std::vector<uint8_t>(page, page + sizeof g_pc98.gvram[0]);
}

// Batches of outlines against one at a time and the general walks: sizes
// from a dot to past the tables' largest, every dot phase in the byte, boxes
// reaching the end of the screen's rows, cut by the viewport or far off it,
// corners in either order, colours out of range; in XOR mode (where the
// order shows) one at a time only. Shapes overlap, so a dot lost or added
// shows as a difference of the pages.
TEST_F(Gfx, EllipseBatchesMatchOneAtATime) {
    struct View { int x1, y1, x2, y2; };
    constexpr View VIEWS[] = {{0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1}, {121, 17, 638, 382}, {-50, -30, 300, 200}};
    constexpr int SIZES[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 100, 126, 127, 128, 140, 300};
    constexpr int COLOURS[] = {1, 2, 3, 4, 5, 6, 7, 15, 0, -1, 16, 99};
    for (const View& v : VIEWS)
        for (int mode : {GFX_WM_OR, GFX_WM_XOR}) {
            std::vector<GfxShape> shapes;
            int k = 0;
            for (int w : SIZES)
                for (int dh = -2; dh <= 2; ++dh)
                    for (int phase = 0; phase < 8; phase += 3, ++k) {
                        const int h = w + dh < 0 ? 0 : w + dh;
                        // Along the rows from the left edge past the right, the rows from above the top.
                        int x = (k * 37) % (GFX_WIDTH + 60) - 30 + phase - v.x1, y = (k * 23) % 460 - 30 - v.y1;
                        if (k % 11 == 0) x = GFX_WIDTH - 1 - w - phase - v.x1;   // the rows' end
                        const GfxShape g{int16_t(x), int16_t(y), int16_t(x + w), int16_t(y + h),
                                         COLOURS[k % 12]};
                        shapes.push_back(k % 2 ? g : GfxShape{g.x2, g.y2, g.x1, g.y1, g.colour});
                    }
            // Boxes that end on the clip's edges, a dot inside and a dot beyond.
            const int cx1 = std::max(v.x1, 0) - v.x1, cx2 = std::min(v.x2, GFX_WIDTH - 1) - v.x1;
            const int cy1 = std::max(v.y1, 0) - v.y1, cy2 = std::min(v.y2, GFX_HEIGHT - 1) - v.y1;
            for (int w : {2, 9, 40})
                for (int o = -1; o <= 1; ++o, ++k) {
                    const int mx = (cx1 + cx2) / 2 + o * 3, my = (cy1 + cy2) / 2 + o * 5, c = COLOURS[k % 8];
                    shapes.push_back(GfxShape{int16_t(cx1 + o), int16_t(my), int16_t(cx1 + o + w), int16_t(my + w), c});
                    shapes.push_back(GfxShape{int16_t(cx2 + o - w), int16_t(my), int16_t(cx2 + o), int16_t(my + w), c});
                    shapes.push_back(GfxShape{int16_t(mx), int16_t(cy1 + o), int16_t(mx + w), int16_t(cy1 + o + w), c});
                    shapes.push_back(GfxShape{int16_t(mx), int16_t(cy2 + o - w), int16_t(mx + w), int16_t(cy2 + o), c});
                }
            const std::vector<uint8_t> one = shapes_page(v.x1, v.y1, v.x2, v.y2, mode, 0, shapes);
            EXPECT_TRUE(one == shapes_page(v.x1, v.y1, v.x2, v.y2, mode, 2, shapes))
                << "batch, view " << v.x1 << ", mode " << mode;
            if (mode == GFX_WM_OR) {
                EXPECT_TRUE(one == shapes_page(v.x1, v.y1, v.x2, v.y2, mode, 1, shapes)) << "general, view " << v.x1;
            }
        }
}

// Long strokes held, by rows and by columns, against the general walk: every
// direction, solid and dashed (the dash phase running on from the first dot
// however the clip cuts the stroke), inside the clip and cut by it (also far
// off), and strokes near the axes whose runs are longer than a word.
// One stroke at a time, so that no other stroke's dots hide a difference.
TEST_F(Gfx, LongHeldStrokesMatchTheGeneralWalks) {
    struct View { int x1, y1, x2, y2; };
    constexpr View VIEWS[] = {{0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1}, {121, 17, 638, 382}, {-50, -30, 300, 200}};
    constexpr uint16_t STYLES[] = {0xFFFF, 0xFFFF, 0xFFFF, 0x9999, 0xF24F, 0xF52B, 0x2222, 0x8000};
    constexpr int NUM_STYLES = int(sizeof STYLES / sizeof STYLES[0]);
    uint32_t seed = 12345u;
    auto next = [&](int n) { return int(((seed = seed * 1103515245u + 12345u) >> 8) % uint32_t(n)); };
    for (const View& v : VIEWS)
        for (int i = 0; i < 600; ++i) {
            const bool far = i % 4 == 3;
            const int x1 = next(far ? 2400 : 700) - (far ? 900 : 30), y1 = next(far ? 1600 : 460) - (far ? 600 : 30);
            int x2 = i % 9 == 0 ? x1 : next(far ? 2400 : 700) - (far ? 900 : 30);
            int y2 = i % 7 == 0 ? y1 : next(far ? 1600 : 460) - (far ? 600 : 30);
            if (i % 10 == 5 || i % 10 == 6) {
                // Within a sixteenth of an axis: runs of 16 dots and more.
                const int along = next(900) - 450, aside = next(std::abs(along) / 8 + 1) - std::abs(along) / 16;
                x2 = x1 + (i % 10 == 5 ? along : aside), y2 = y1 + (i % 10 == 5 ? aside : along);
            }
            const GfxStroke k{int16_t(x1 - v.x1), int16_t(y1 - v.y1), int16_t(x2 - v.x1), int16_t(y2 - v.y1),
                              STYLES[next(NUM_STYLES)], uint8_t(1 + i % 7)};
            std::vector<uint8_t> pages[4];
            for (int way : {0, 2, 3}) pages[way] = or_strokes_page(v.x1, v.y1, v.x2, v.y2, way, &k, 1);
            for (int way : {2, 3})
                ASSERT_TRUE(pages[0] == pages[way]) << (way == 2 ? "by rows" : "by columns") << ", view " << v.x1
                                                    << ": " << k.x1 << "," << k.y1 << " to " << k.x2 << "," << k.y2
                                                    << " style " << std::hex << k.style;
        }
}

// Large batches of mixed strokes in one call against the general walk: the
// held walk sorts a batch by the walk each stroke takes, a part at a time,
// so every kind (flat and steep, solid and dashed, few and many minor
// steps, long, cut by the clip, colours not held) meets the others within a
// part and across the parts' ends. Strokes overlap: OR gives the same page
// in any order.
TEST_F(Gfx, HeldStrokesInLargeMixedBatchesMatchTheGeneralWalks) {
    struct View { int x1, y1, x2, y2; };
    constexpr View VIEWS[] = {{0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1}, {121, 17, 538, 282}};
    constexpr uint16_t STYLES[] = {0xFFFF, 0xFFFF, 0x9999, 0xF24F};
    constexpr int COUNTS[] = {255, 256, 257, 1500};
    uint32_t seed = 777u;
    auto next = [&](int n) { return int(((seed = seed * 1103515245u + 12345u) >> 8) % uint32_t(n)); };
    std::vector<GfxStroke> strokes;
    for (const View& v : VIEWS)
        for (int count : COUNTS) {
            strokes.clear();
            for (int i = 0; i < count; ++i) {
                const int reach = i % 13 == 0 ? 120 : 18;   // a few long ones among the short
                const int x = next(GFX_WIDTH + 40) - 20, y = next(GFX_HEIGHT + 40) - 20;
                const int dx = i % 5 == 0 ? 0 : next(2 * reach + 1) - reach;
                const int dy = i % 7 == 0 ? 0 : next(2 * reach + 1) - reach;
                strokes.push_back(GfxStroke{int16_t(x - v.x1), int16_t(y - v.y1), int16_t(x + dx - v.x1),
                                            int16_t(y + dy - v.y1), STYLES[next(4)], uint8_t(next(16))});
            }
            std::vector<uint8_t> pages[4];
            for (int way : {0, 2, 3})
                pages[way] = or_strokes_page(v.x1, v.y1, v.x2, v.y2, way, strokes.data(), int(strokes.size()));
            for (int way : {2, 3})
                ASSERT_TRUE(pages[0] == pages[way])
                    << (way == 2 ? "by rows" : "by columns") << ", view " << v.x1 << ", " << count << " strokes";
        }
}

// Many long steep strokes in a hold of few strokes: a colour's go by rows
// until it has put many of their dots, then by columns, against the general
// walk (solid and dashed, columns and sloped, some cut by the clip).
TEST_F(Gfx, ManyLongSteepHeldStrokesMatchTheGeneralWalks) {
    constexpr uint16_t STYLES[] = {0xFFFF, 0xF52B, 0x9999};
    uint32_t seed = 4242u;
    auto next = [&](int n) { return int(((seed = seed * 1103515245u + 12345u) >> 8) % uint32_t(n)); };
    std::vector<GfxStroke> strokes;
    for (int i = 0; i < 300; ++i) {
        const int x = next(GFX_WIDTH), y = next(60) - 20, dy = 200 + next(220);
        const int dx = i % 3 == 0 ? 0 : next(2 * dy / 3) - dy / 3;
        strokes.push_back(GfxStroke{int16_t(x), int16_t(i % 2 ? y : y + dy), int16_t(x + dx),
                                    int16_t(i % 2 ? y + dy : y), STYLES[next(3)], uint8_t(1 + i % 2 * 4)});
    }
    const std::vector<uint8_t> general =
        or_strokes_page(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1, 0, strokes.data(), int(strokes.size()));
    EXPECT_TRUE(general == or_strokes_page(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1, 2, strokes.data(), int(strokes.size())));
}

// Long sloped strokes held, cut by the clip after every number of dots up to
// 40, from either end and in every direction, against the general walk:
// the count of a walk's minor steps and its last run at every error term,
// with exact slopes, whose error term meets the ends of its range, and
// slopes on either side of runs longer than a word.
TEST_F(Gfx, LongHeldStrokesCutAfterEveryDot) {
    struct Slope { int major, minor; };
    constexpr Slope SLOPES[] = {{200, 100}, {200, 50}, {150, 50}, {96, 64}, {120, 120}, {62, 2}, {64, 2}, {93, 3}, {31, 2}};
    constexpr uint16_t STYLES[] = {0xFFFF, 0xF52B};
    constexpr int X1 = 100, Y1 = 50, X2 = 500, Y2 = 350;   // the viewport
    for (const Slope& sl : SLOPES)
        for (int cut = 0; cut <= 40; ++cut)
            for (int way = 0; way < 8; ++way) {
                const bool steep = way & 1, back = way & 2;
                const int minor = way & 4 ? -sl.minor : sl.minor;
                // From inside to past the right (bottom) edge, cut + 1 dots inside.
                const int u0 = (steep ? Y2 : X2) - cut, v0 = steep ? 200 : 160;
                int x1 = steep ? v0 : u0, y1 = steep ? u0 : v0;
                int x2 = steep ? v0 + minor : u0 + sl.major, y2 = steep ? u0 + sl.major : v0 + minor;
                if (back) std::swap(x1, x2), std::swap(y1, y2);
                const GfxStroke k{int16_t(x1 - X1), int16_t(y1 - Y1), int16_t(x2 - X1), int16_t(y2 - Y1),
                                  STYLES[(cut + way) % 2], uint8_t(1 + cut % 7)};
                const std::vector<uint8_t> general = or_strokes_page(X1, Y1, X2, Y2, 0, &k, 1);
                for (int held : {2, 3})
                    ASSERT_TRUE(general == or_strokes_page(X1, Y1, X2, Y2, held, &k, 1))
                        << (held == 2 ? "by rows" : "by columns") << ": " << x1 << "," << y1 << " to " << x2 << ","
                        << y2 << " style " << std::hex << k.style;
            }
}

// A viewport whose origin lies so far off that no 16-bit stroke value can
// reach the clip: strokes at the ends of the 16-bit range draw nothing, held
// or not.
TEST_F(Gfx, HeldStrokesDrawNothingWhenTheClipIsOutOfTheirReach) {
    struct View { int x1, y1, x2, y2; };
    constexpr View VIEWS[] = {{-40000, -40000, 639, 399}, {-40000, 0, 639, 399}, {0, -40000, 639, 399}};
    constexpr int16_t ENDS[] = {INT16_MIN, INT16_MIN + 3, 0, INT16_MAX - 3, INT16_MAX};
    std::vector<GfxStroke> strokes;
    for (int16_t a : ENDS)
        for (int16_t b : ENDS) strokes.push_back(GfxStroke{a, b, a, b, 0xFFFF, 3});
    strokes.push_back(GfxStroke{INT16_MAX - 3, INT16_MAX, INT16_MAX, INT16_MAX - 2, 0xFFFF, 5});
    const std::vector<uint8_t> blank(sizeof g_pc98.gvram[0], 0);
    for (const View& v : VIEWS)
        for (int way : {0, 2, 3})
            EXPECT_TRUE(or_strokes_page(v.x1, v.y1, v.x2, v.y2, way, strokes.data(), int(strokes.size())) == blank)
                << "view " << v.x1 << "," << v.y1 << ", way " << way;
}

// Short held strokes that end on the screen's edges and corners, in both
// directions, against the general walk: the walks of a few minor steps put
// whole runs past a stroke's last row (column), and a row's words reach past
// its last byte. One stroke at a time, so that no other stroke's dots hide a
// difference.
TEST_F(Gfx, ShortHeldStrokesAtTheScreenEdgesMatchTheGeneralWalks) {
    constexpr int LAST_X = GFX_WIDTH - 1, LAST_Y = GFX_HEIGHT - 1;
    struct Corner { int x, y, in_x, in_y; };
    constexpr Corner CORNERS[] = {{0, 0, 1, 1}, {LAST_X, 0, -1, 1}, {0, LAST_Y, 1, -1}, {LAST_X, LAST_Y, -1, -1}};
    constexpr uint16_t STYLES[] = {0xFFFF, 0xF24F};
    for (const Corner& c : CORNERS)
        for (int dx = 0; dx < 16; ++dx)
            for (int dy = 0; dy < 16; ++dy)
                for (int reversed = 0; reversed < 2; ++reversed) {
                    const int ax = c.x + c.in_x * dx, ay = c.y + c.in_y * dy;
                    const GfxStroke k = reversed ? GfxStroke{int16_t(ax), int16_t(ay), int16_t(c.x), int16_t(c.y),
                                                             STYLES[(dx + dy) % 2], uint8_t(1 + (dx + dy) % 7)}
                                                 : GfxStroke{int16_t(c.x), int16_t(c.y), int16_t(ax), int16_t(ay),
                                                             STYLES[(dx + dy) % 2], uint8_t(1 + (dx + dy) % 7)};
                    std::vector<uint8_t> pages[4];
                    for (int way : {0, 2, 3})
                        pages[way] = or_strokes_page(0, 0, LAST_X, LAST_Y, way, &k, 1);
                    for (int way : {2, 3})
                        ASSERT_TRUE(pages[0] == pages[way]) << (way == 2 ? "by rows" : "by columns") << ": " << k.x1
                                                            << "," << k.y1 << " to " << k.x2 << "," << k.y2;
                }
}

// Held strokes reach the page they were drawn for, also when the active
// page changes before they are put, and nothing else: not the pointer's plane.
TEST_F(Gfx, HeldStrokesGoToTheirOwnPage) {
    gfx_set_write_mode(GFX_WM_OR);
    const GfxStroke first[] = {{10, 10, 30, 14, 0xFFFF, 7}, {5, 50, 5, 60, 0xFFFF, 3}};
    const GfxStroke second[] = {{100, 100, 90, 120, 0x9999, 5}};
    gfx_strokes_held(first, 2);
    gfx_set_active_page(1);
    gfx_strokes_held(second, 1);
    gfx_put_held();
    gfx_set_active_page(0);
    auto page_bytes = [](int page) {
        const uint8_t* p = &g_pc98.gvram[page][0][0];
        return std::vector<uint8_t>(p, p + sizeof g_pc98.gvram[0]);
    };
    const std::vector<uint8_t> held[2] = {page_bytes(0), page_bytes(1)};
    std::memset(g_pc98.gvram, 0, sizeof g_pc98.gvram);
    gfx_strokes(first, 2);
    gfx_set_active_page(1);
    gfx_strokes(second, 1);
    gfx_set_active_page(0);
    for (int page = 0; page < 2; ++page) {
        EXPECT_TRUE(held[page] == page_bytes(page)) << "page " << page;
        EXPECT_LT(std::count(held[page].begin(), held[page].end(), 0), long(held[page].size())) << "page " << page;
        EXPECT_EQ(std::count(g_pc98.gvram[page][3], g_pc98.gvram[page][3] + GFX_PLANE_BYTES, 0), GFX_PLANE_BYTES);
    }
}

TEST_F(Gfx, VideoModeSwitchesTheGraphicsAndDrawingMarksTheScreenChanged) {
    gfx_set_video_mode(GFX_MODE_640X400, GFX_KEEP_ROWS);
    EXPECT_TRUE(g_pc98.graphics_on);
    gfx_set_video_mode(GFX_MODE_TEXT, GFX_KEEP_ROWS);
    EXPECT_FALSE(g_pc98.graphics_on);
    gfx_set_bk_color(0);

    uint32_t before = g_pc98.dirty;
    gfx_move_to(0, 0);
    gfx_line_to(639, 399);
    EXPECT_EQ(g_pc98.dirty, before + 1);
    gfx_rectangle(GFX_FILL, 0, 0, 10, 10);
    gfx_ellipse(GFX_BORDER, 0, 0, 10, 10);
    gfx_set_pixel(3, 3);
    EXPECT_EQ(g_pc98.dirty, before + 4);
}

// The quick walks (lines and polylines in OR mode with both ends inside the
// clip, shapes whose box lies inside it) against the general clipped walks
// and gfx_polyline against its lines: the same planes after the same calls
// in every write mode, colours 0-15 and beyond,
// dashed and solid, ends on the clip's edges, just past them and far off,
// shapes of every size inside, touching and crossing the edges, arcs with
// rays through the centre and far away.
TEST(GfxQuickWalks, DrawTheDotsOfTheGeneralWalks) {
    struct View { int x1, y1, x2, y2; };
    const View views[] = {{0, 0, 639, 399}, {121, 17, 638, 382}, {-50, -30, 300, 200}, {400, 300, 700, 450}};
    const int modes[] = {GFX_WM_OR, GFX_WM_PSET, GFX_WM_XOR, GFX_WM_AND, GFX_WM_PRESET};
    const uint16_t styles[] = {0xFFFF, 0x9999, 0x5555, 0xF24F, 0x2222, 0x0000, 0xC3C3};
    for (const View& v : views) {
        for (int mode : modes) {
            std::vector<uint8_t> backdrop;
            auto draw = [&](bool general) {
                reset_graphics();
                // A page with dots of every colour, so that AND and XOR show.
                uint32_t fill = 99u;
                for (auto& plane : g_pc98.gvram[0])
                    for (uint8_t& b : plane) b = uint8_t((fill = fill * 69069u + 1u) >> 24);
                backdrop.assign(&g_pc98.gvram[0][0][0], &g_pc98.gvram[0][0][0] + sizeof g_pc98.gvram[0]);
                gfx_use_general_walks(general);
                gfx_set_viewport(v.x1, v.y1, v.x2, v.y2);
                gfx_set_write_mode(mode);
                const int w = v.x2 - v.x1, h = v.y2 - v.y1;
                uint32_t seed = 12345u + uint32_t(mode) * 77u + uint32_t(v.x1 + 1000);
                auto next = [&](int n) {
                    seed = seed * 1103515245u + 12345u;
                    return int((seed >> 8) % uint32_t(n));
                };
                // A coordinate inside, on an edge, just past one or far off.
                auto coord = [&](int extent) {
                    switch (next(8)) {
                    case 0: return 0;
                    case 1: return extent;
                    case 2: return -1 - next(3);
                    case 3: return extent + 1 + next(3);
                    case 4: return next(2) ? -100000 : 100000;
                    default: return next(extent + 1);
                    }
                };
                for (int i = 0; i < 1500; ++i) {
                    gfx_set_color(next(18));
                    gfx_set_line_style(styles[next(7)]);
                    int kind = next(10);
                    if (kind < 5) {
                        // Short chords like a polyline's, now and then a long
                        // one; as lines, or (kind < 2) as one gfx_polyline in
                        // the quick pass, its points held to 16 bits. A line
                        // from where it ends shows the current position.
                        const bool as_polyline = kind < 2;
                        auto held = [&](int v) { return as_polyline ? std::max(-32768, std::min(32767, v)) : v; };
                        int x = held(coord(w)), y = held(coord(h));
                        std::vector<int16_t> xy = {int16_t(x), int16_t(y)};
                        gfx_move_to(x, y);
                        // kind 0: long runs of short chords (more points than one batch).
                        for (int k = kind == 0 ? 150 + next(100) : next(70); k >= 0; --k) {
                            if (kind == 0 || next(4)) x = held(x + next(7) - 3), y = held(y + next(7) - 3);
                            else x = held(coord(w)), y = held(coord(h));
                            xy.push_back(int16_t(x));
                            xy.push_back(int16_t(y));
                            if (general || !as_polyline) gfx_line_to(x, y);
                        }
                        if (!general && as_polyline) {
                            gfx_move_to(-7, -7);
                            gfx_polyline(xy.data(), int(xy.size() / 2));
                        }
                        if (as_polyline) gfx_line_to(w / 2, h / 2);
                    } else {
                        int size = next(3) == 0 ? next(400) : next(40);
                        int x1 = coord(w) - size / 2, y1 = coord(h) - size / 2;
                        int x2 = x1 + size + next(5) - 2, y2 = y1 + size * next(3) / 2 + next(3);
                        if (kind < 7) {
                            gfx_ellipse(GFX_BORDER, x1, y1, x2, y2);
                        } else {
                            int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
                            int far = next(5) == 0 ? 1000000 : 1;
                            int x3 = next(3) == 0 ? cx : cx + (next(41) - 20) * far;
                            int y3 = next(3) == 0 ? cy : cy + (next(41) - 20) * far;
                            gfx_arc(x1, y1, x2, y2, x3, y3, cx + next(41) - 20, cy + next(41) - 20);
                        }
                    }
                }
                gfx_use_general_walks(false);
                const uint8_t* page = &g_pc98.gvram[0][0][0];
                return std::vector<uint8_t>(page, page + sizeof g_pc98.gvram[0]);
            };
            std::vector<uint8_t> general = draw(true), quick = draw(false);
            size_t changed = 0;
            for (size_t i = 0; i < general.size(); ++i) changed += general[i] != backdrop[i];
            EXPECT_GT(changed, 1000u) << "view " << v.x1 << "," << v.y1 << " mode " << mode;
            EXPECT_TRUE(quick == general) << "view " << v.x1 << "," << v.y1 << " mode " << mode;
        }
    }
}

// Polyline chords of every slope and direction up to 16 dots each way (the
// short walks' limit and one past it), from every column of a byte, from
// columns where a word of the row would leave it and from the last column,
// solid and dashed: each chord there and back in OR mode against the general
// walk, on a band of rows cleared after each; by both of the chords' walks.
TEST(GfxQuickWalks, PolylineChordsOfEverySlopeKeepTheirDots) {
    const int starts[] = {0, 1, 2, 3, 4, 5, 6, 7, 333, 606, 607, 608, 611, 615, 616, 624, 631, 639};
    const uint16_t styles[] = {0xFFFF, 0xF24F, 0x5555};
    constexpr int Y = 200, REACH = 16;
    constexpr size_t BAND = size_t(2 * REACH + 1) * GFX_ROW_BYTES;
    auto take = [](std::vector<uint8_t>& out) {
        out.clear();
        for (auto& plane : g_pc98.gvram[0]) {
            uint8_t* band = plane + (Y - REACH) * GFX_ROW_BYTES;
            out.insert(out.end(), band, band + BAND);
            std::memset(band, 0, BAND);
        }
    };
    reset_graphics();
    gfx_set_write_mode(GFX_WM_OR);
    gfx_set_color(13);
    std::vector<uint8_t> quick, general;
    int failures = 0;
    // The chords' walk in 256-bit lanes where the host has them, and the other.
    const bool host_wide = gfx_use_wide_chords(true);
    for (bool wide : {true, false})
        for (uint16_t style : styles)
            for (int x0 : starts)
                for (int dx = -REACH; dx <= REACH && failures < 5; ++dx)
                    for (int dy = -REACH; dy <= REACH && failures < 5; ++dy) {
                        gfx_use_wide_chords(wide);
                        gfx_set_line_style(style);
                        const int16_t xy[] = {int16_t(x0), Y, int16_t(x0 + dx), int16_t(Y + dy), int16_t(x0), Y};
                        gfx_use_general_walks(false);
                        gfx_polyline(xy, 3);
                        take(quick);
                        gfx_use_general_walks(true);
                        gfx_polyline(xy, 3);
                        take(general);
                        if (quick != general) {
                            ++failures;
                            ADD_FAILURE() << (wide ? "wide, " : "") << "style " << style << " from " << x0 << " by "
                                          << dx << "," << dy;
                        }
                    }
    gfx_use_wide_chords(host_wide);
    gfx_use_general_walks(false);
    for (auto& plane : g_pc98.gvram[0])
        EXPECT_TRUE(std::all_of(plane, plane + GFX_PLANE_BYTES, [](uint8_t b) { return b == 0; }));
}

}  // namespace

namespace {

// Arcs of the table-sized shapes with rays aimed exactly at their own dots,
// at the box's corners and axis ends, along the axes and the diagonals, and
// opposite to each other (the cases where the arc test's products are 0):
// the quick walks against the general one, in XOR (every dot counts) and OR,
// boxes inside the clip and cut by it.
TEST(GfxQuickWalks, ArcsKeepTheDotsOfTheGeneralWalkOnTheirRays) {
    struct Box { int w, h; };
    const Box boxes[] = {{0, 0}, {1, 0}, {0, 3}, {2, 2}, {3, 2}, {4, 4}, {5, 6}, {7, 7}, {8, 3},
                         {12, 12}, {20, 9}, {33, 34}, {64, 64}, {100, 127}, {127, 127}};
    const int modes[] = {GFX_WM_XOR, GFX_WM_OR};
    for (int mode : modes) {
        for (bool cut : {false, true}) {
            auto draw = [&](bool general) {
                reset_graphics();
                gfx_use_general_walks(general);
                gfx_set_viewport(100, 50, 539, 349);
                gfx_set_write_mode(mode);
                int colour = 1;
                for (const Box& b : boxes) {
                    // Inside: the clip's middle; cut: across its left edge and its bottom.
                    const int x1 = cut ? -b.w / 2 : 200 - b.w / 2, y1 = cut ? 299 - b.h / 2 : 150 - b.h / 2;
                    const int x2 = x1 + b.w, y2 = y1 + b.h, cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
                    std::vector<std::pair<int, int>> rays = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}, {x1, cy},
                                                              {x2, cy}, {cx, y1}, {cx, y2}, {cx, cy}};
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx) rays.push_back({cx + dx, cy + dy});
                    for (size_t s = 0; s < rays.size(); ++s)
                        for (size_t e = 0; e < rays.size(); e += 2) {
                            gfx_set_color(colour = colour % 15 + 1);
                            gfx_arc(x1, y1, x2, y2, rays[s].first, rays[s].second, rays[e].first, rays[e].second);
                        }
                }
                gfx_use_general_walks(false);
                const uint8_t* page = &g_pc98.gvram[0][0][0];
                return std::vector<uint8_t>(page, page + sizeof g_pc98.gvram[0]);
            };
            std::vector<uint8_t> general = draw(true), quick = draw(false);
            EXPECT_GT(std::count_if(general.begin(), general.end(), [](uint8_t v) { return v != 0; }), 100);
            EXPECT_TRUE(quick == general) << "mode " << mode << (cut ? " cut by the clip" : " inside the clip");
        }
    }
}

}  // namespace
