// Arc and ellipse rendering: angle reduction, the graphics-library path,
// shape and angle normalisation, the segment rule, small shapes, high zoom
// and hostile records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "display/gfx.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/render_harness.h"
#include "viewer/drawing_format.h"
#include "viewer/render_arcs.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

namespace {

FixArc arc(float cx, float cy, float r, double start, double end, uint8_t type = 1,
           uint16_t flatness = 10000, double tilt = 0.0) {
    FixArc a;
    a.cx = cx;
    a.cy = cy;
    a.radius = r;
    a.start_angle = fix_degrees(start);
    a.end_angle = fix_degrees(end);
    a.tilt = fix_degrees(tilt);
    a.line_type = type;
    a.flatness = flatness;
    return a;
}

// Draws the arcs in the fit view on page 0 and returns the lit pixels.
std::vector<std::pair<int, int>> render(const std::vector<FixArc>& arcs, int page = 0) {
    FixtureDrawing d;
    d.arcs = arcs;
    harness_begin();
    EXPECT_TRUE(harness_open(fixture_drawing_bytes(d)));
    harness_fit();
    gfx_set_active_page(page);
    drawing_header.data_offset = section_offset(drawing_header, SECTION_ARCS);
    EXPECT_EQ(draw_arcs(), 0);
    gfx_set_active_page(0);
    return harness_lit(page);
}

TEST(AngleCosSin, ReducesIntoOneTurnAndUsesTheQuadrants) {
    struct Case { int32_t a; float c, s; } cases[] = {
        {0, 1, 0}, {360, 0, 1}, {720, -1, 0}, {1080, 0, -1}, {1440, 1, 0}, {-1, 1, -0.004363f},
        {1441, 1, 0.004363f}, {2880, 1, 0}, {-1440, 1, 0}, {180, 0.7071068f, 0.7071068f},
        {-540, -0.7071068f, -0.7071068f}, {INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}};
    for (const Case& k : cases) {
        float c = 9, s = 9;
        angle_cos_sin(k.a, &c, &s);
        if (k.a == INT32_MIN || k.a == INT32_MAX) {
            EXPECT_NEAR(c * c + s * s, 1.0f, 1e-5f);
            continue;
        }
        EXPECT_NEAR(c, k.c, 1e-5f) << k.a;
        EXPECT_NEAR(s, k.s, 1e-5f) << k.a;
    }
    EXPECT_FLOAT_EQ(COS_TABLE[0], 1.0f);
    EXPECT_FLOAT_EQ(COS_TABLE[360], 0.0f);
    EXPECT_FLOAT_EQ(HYPOT_TABLE[0], 1.0f);
    EXPECT_FLOAT_EQ(HYPOT_TABLE[512], std::sqrt(2.0f));
}

// The vertex angle without the library's arc tangent against the one with
// it: random points of every size and direction, points along the ellipses
// a polyline visits, points a hair's breadth either side of the directions
// where the quarter degrees change, the axes, signed zeros, the smallest
// and largest floats and infinities.
TEST(ArcVertexQuarters, GivesTheQuartersOfTheLibrarysArcTangent) {
    auto library = [](float px, float py) {
        return int32_t(std::atan2(double(py), double(px)) * 229.1831);
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-140, 120);
    long checked = 0, wrong = 0;
    // Each point also goes through the four-at-once form, in the lane after
    // that of the point before.
    float four_x[4], four_y[4];
    int lanes = 0;
    auto check = [&](float px, float py) {
        ++checked;
        if (arc_vertex_quarters(px, py) != library(px, py) && ++wrong <= 5)
            ADD_FAILURE() << "px " << px << " py " << py << ": " << arc_vertex_quarters(px, py) << " against "
                          << library(px, py);
        four_x[lanes] = px, four_y[lanes] = py;
        if (++lanes < 4) return;
        lanes = 0;
        int32_t q[4];
        arc_vertex_quarters4(four_x, four_y, q);
        for (int i = 0; i < 4; ++i)
            if (q[i] != library(four_x[i], four_y[i]) && ++wrong <= 5)
                ADD_FAILURE() << "four at once, px " << four_x[i] << " py " << four_y[i] << ": " << q[i]
                              << " against " << library(four_x[i], four_y[i]);
    };
    for (int i = 0; i < 2000000; ++i) check(unit(rng) * 300.0f, unit(rng) * 300.0f);
    for (int i = 0; i < 200000; ++i)
        check(std::ldexp(unit(rng), exponent(rng)), std::ldexp(unit(rng), exponent(rng)));
    for (int q = -1440; q <= 1440; ++q) {
        // The direction where trunc changes: q / 229.1831 radians, and the
        // floats around the point on it at several distances.
        double t = q / 229.1831;
        for (double r : {0.75, 3.0, 17.5, 45.0, 400.0, 1e6}) {
            float x = float(r * std::cos(t)), y = float(r * std::sin(t));
            for (int dx = -3; dx <= 3; ++dx) {
                float xs = x;
                for (int k = 0; k < std::abs(dx); ++k) xs = std::nextafter(xs, dx < 0 ? -INFINITY : INFINITY);
                for (int dy = -3; dy <= 3; ++dy) {
                    float ys = y;
                    for (int k = 0; k < std::abs(dy); ++k) ys = std::nextafter(ys, dy < 0 ? -INFINITY : INFINITY);
                    check(xs, ys);
                }
            }
        }
    }
    for (int a = 0; a < 1440; ++a) {
        float c, s;
        angle_cos_sin(a, &c, &s);
        for (float rx : {1.5f, 2.7f, 33.3f, 250.0f})
            for (float ratio : {1.0f, 0.5f, 0.2f, 2.0f}) check(rx * c, rx * ratio * s);
    }
    const float edge_values[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-45f, -1e-45f, 3e38f, -3e38f, INFINITY, -INFINITY};
    for (float x : edge_values)
        for (float y : edge_values) check(x, y);
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

TEST(DrawArcs, SolidFullCircleIsOneEllipse) {
    auto lit = render({arc(200.5f, 150.5f, 50.0f, 0, 0)});
    harness_begin();
    harness_fit();
    int ox = view.origin_x, oy = view.origin_y;
    float r = 50.0f;
    gfx_set_color(1);
    gfx_ellipse(GFX_BORDER, ox + int(200.5f - r), oy - int(150.5f - r), ox + int(200.5f + r), oy - int(150.5f + r));
    EXPECT_EQ(lit, harness_lit());
}

TEST(DrawArcs, DashedFullCircleIsAClosedPolygon) {
    auto lit = render({arc(200.5f, 150.5f, 50.0f, 0, 0, 2)});
    ASSERT_FALSE(lit.empty());
    int quadrants = 0;
    int cx = 199, cy = 366 - 150;
    for (auto [x, y] : lit) {
        double d = std::hypot(x - cx, y - cy);
        EXPECT_NEAR(d, 50.0, 2.5);
        quadrants |= 1 << ((x >= cx) + 2 * (y >= cy));
    }
    EXPECT_EQ(quadrants, 15);
}

// Records that the normalisation turns into the same shape draw the same pixels.
TEST(DrawArcs, NormalisedRecordsMatchTheirPlainForm) {
    struct Case { const char* what; FixArc given, plain; } cases[] = {
        {"near circle folds its tilt", arc(250, 180, 80, 0, 90, 1, 9950, 30), arc(250, 180, 80, 30, 120)},
        {"near-circle dashed", arc(250, 180, 80, 0, 90, 2, 10049, 30), arc(250, 180, 80, 30, 120, 2)},
        {"tilt 90.5 swaps the axes", arc(250, 180, 80, 0, 90, 1, 5000, 90.5),
         arc(250, 180, 80, 90.5, 180.5, 1, 20000)},
        {"tilt 0.5 folds", arc(250, 180, 80, 10, 100, 2, 5000, 0.5), arc(250, 180, 80, 10.5, 100.5, 2, 5000)},
        {"start 400 is 40", arc(250, 180, 80, 400, 10, 2), arc(250, 180, 80, 40, 10, 2)},
        {"start 360 stays", arc(250, 180, 80, 360, 10, 1), arc(250, 180, 80, 0, 10, 1)},
    };
    for (const Case& c : cases) {
        auto a = render({c.given});
        auto b = render({c.plain});
        EXPECT_FALSE(a.empty()) << c.what;
        EXPECT_EQ(a, b) << c.what;
    }
}

// The farthest lit pixel from the centre shows which way the ellipse is turned.
double major_axis_degrees(const std::vector<std::pair<int, int>>& lit, int cx, int cy) {
    double best = -1, angle = 0;
    for (auto [x, y] : lit) {
        double d = std::hypot(x - cx, y - cy);
        if (d > best) {
            best = d;
            angle = std::atan2(double(cy - y), double(x - cx)) * 180.0 / M_PI;
        }
    }
    return std::fmod(angle + 360.0, 180.0);
}

// An arc drawn straight from the rules in the view on show, with the exact
// origin: the graphics library's ellipse or arc for a solid untilted shape,
// otherwise the polyline with its table look-ups and one arc tangent (taken
// in double, as the C library's atan2 is) per vertex. rx and ry are the
// semi-axes in drawing units and tilt the tilt that stays after the shape
// normalisation; angles a whole number of turns apart make a full turn. The
// library's wide operations stand for its int ones (the graphics tests show
// they draw the same), so ends and boxes may lie beyond int.
void reference_arc(float cx, float cy, float rx_units, float ry_units, double start, double end, uint8_t type,
                   double tilt = 0.0) {
    int32_t s16 = fix_degrees(start), e16 = fix_degrees(end);
    if (s16 > 360 * 65536) s16 -= 360 * 65536;
    if (e16 > 360 * 65536) e16 -= 360 * 65536;
    int32_t a0 = s16 >> 14, a1 = (s16 < e16 ? e16 : e16 + 360 * 65536) >> 14;
    if (s16 > e16 && (int64_t(s16) - e16) % (360 * 65536) == 0) a1 = a0 + 1440;
    float s_scale = view.view_scale, k = view.unit_scale ? 1.0f : s_scale;
    int64_t ox = int64_t(std::trunc(double(-view.view_x_min * s_scale)));
    int64_t oy = int64_t(std::trunc(double(view.view_y_min * s_scale))) + 366;
    float cxs = cx * k, cys = cy * k, rx = rx_units * k, ry = ry_units * k;
    int64_t sx = ox + int64_t(cxs), sy = oy - int64_t(cys);
    gfx_set_color(1);
    int32_t span = a1 - a0;
    if (type == 1 && tilt == 0.0) {
        if (s16 == e16) {
            gfx_ellipse_wide(ox + int64_t(cxs - rx), oy - int64_t(cys - ry), ox + int64_t(cxs + rx),
                             oy - int64_t(cys + ry));
            return;
        }
        int64_t rxi = int64_t(rx), ryi = int64_t(ry);
        int64_t x1 = sx - rxi, y1 = sy - ryi, x2 = sx + rxi, y2 = sy + ryi;
        if (span > 0 && span % 1440 == 0) {
            gfx_ellipse_wide(x1, y1, x2, y2);
            return;
        }
        float c0, s0, c1, s1;
        angle_cos_sin(a0, &c0, &s0);
        angle_cos_sin(a1, &c1, &s1);
        gfx_arc_wide(x1, y1, x2, y2, sx + int64_t(rx * c0), sy - int64_t(ry * s0), sx + int64_t(rx * c1),
                     sy - int64_t(ry * s1));
        return;
    }
    int32_t n = int32_t(float(span) * std::max(rx_units, ry_units) / (1833.4649448f / s_scale));
    int32_t step = n < 6 ? span / 6 : n > 48 ? span / 48 : span / n;
    if (step <= 0) step = 1;
    int32_t tq = fix_degrees(tilt) >> 14;
    bool first = true;
    int64_t last_x = 0, last_y = 0;
    for (int32_t a = a0; a < a1 + (step >> 1); a += step) {
        float c, s;
        angle_cos_sin(a, &c, &s);
        float px = rx * c, py = ry * s;
        int32_t theta = int32_t(std::atan2(double(py), double(px)) * 229.1831) + tq + (py < 0 ? 1440 : 0);
        float c2, s2;
        angle_cos_sin(theta, &c2, &s2);
        float u = std::fabs(px), v = std::fabs(py), d = 0;
        if (v < u) d = u * HYPOT_TABLE[int(512 * v / u)];
        else if (v > 0) d = v * HYPOT_TABLE[int(512 * u / v)];
        int64_t x = sx + int64_t(d * c2), y = sy - int64_t(d * s2);
        if (first) gfx_set_line_style(line_patterns[type]);
        else gfx_line_wide(last_x, last_y, x, y);
        first = false;
        last_x = x;
        last_y = y;
    }
}

TEST(DrawArcs, CirclesAndArcsLandWhereTheRulesPutThem) {
    struct Case { const char* what; float r; double start, end; uint8_t type; } cases[] = {
        {"dashed circle with vertices at 45 degrees", 150.0f, 0, 0, 2},
        {"dashed arc", 120.0f, 30, 300, 3},
        {"solid arc over more than a turn", 100.0f, -400, 10, 1},
        {"dashed arc over more than a turn", 100.0f, -400, 10, 2},
    };
    for (const Case& c : cases) {
        auto lit = render({arc(250.5f, 180.5f, c.r, c.start, c.end, c.type)});
        harness_begin();
        harness_fit();
        reference_arc(250.5f, 180.5f, c.r, c.r, c.start, c.end, c.type);
        EXPECT_EQ(lit, harness_lit()) << c.what;
    }
}

// ratio = flatness x 0.0001 is 0.2, 0.4 or 0.8 exactly enough that a radius
// of 100 gives the y semi-axis 20, 40 or 80 pixels, not one less.
TEST(DrawArcs, EllipseRatioGivesWholeSemiAxes) {
    struct Case { uint16_t flatness; double tilt; int rx, ry; } cases[] = {
        {2000, 0, 100, 20}, {4000, 0, 100, 40}, {8000, 0.5, 100, 80}, {6000, 180, 100, 60}};
    for (const Case& c : cases) {
        auto lit = render({arc(250.5f, 180.5f, 100.0f, -c.tilt, 90 - c.tilt, 1, c.flatness, c.tilt)});
        harness_begin();
        harness_fit();
        int sx = view.origin_x + 250, sy = view.origin_y - 180;
        gfx_set_color(1);
        gfx_arc(sx - c.rx, sy - c.ry, sx + c.rx, sy + c.ry, sx + c.rx, sy, sx, sy - c.ry);
        EXPECT_EQ(lit, harness_lit()) << c.flatness;
    }
}

TEST(DrawArcs, TiltsTurnTheEllipse) {
    struct Case { double tilt, major; } cases[] = {{45, 45}, {-45, 135}, {30, 30}};
    for (const Case& c : cases) {
        auto lit = render({arc(250.5f, 180.5f, 100.0f, 0, 0, 1, 5000, c.tilt)});
        EXPECT_NEAR(major_axis_degrees(lit, 249, 366 - 180), c.major, 2.0) << c.tilt;
    }
}

TEST(DrawArcs, SegmentRuleStopsShortOfTheEnd) {
    // radius 115 at the fit scale: n = trunc(100 * 115 / (1833.46 / S)) = 6,
    // step 100 / 6 = 16, the last vertex at 96 quarter degrees (24 degrees).
    auto lit = render({arc(200.5f, 150.5f, 115.0f, 0, 25, 18)});
    ASSERT_FALSE(lit.empty());
    double most = -1;
    for (auto [x, y] : lit) most = std::max(most, std::atan2(double(366 - 150 - y), double(x - 199)) * 180 / M_PI);
    EXPECT_NEAR(most, 24.0, 0.5);
}

TEST(DrawArcs, SmallShapesBecomeOneDot) {
    float s = 518.0f / 517.0f;
    auto dot = render({arc(100.5f, 100.5f, 1.4f / s, 0, 0)});
    ASSERT_EQ(dot.size(), 1u);
    EXPECT_EQ(dot[0], std::make_pair(99, 266));
    auto shape = render({arc(100.5f, 100.5f, 1.5f / s + 1e-4f, 0, 0)});
    EXPECT_NE(shape, dot);
    EXPECT_FALSE(shape.empty());
}

TEST(DrawArcs, FlatShapeTurnedUprightIsAVerticalStroke) {
    auto lit = render({arc(200.5f, 150.5f, 60.0f, 0, 0, 2, 0, 90)});
    ASSERT_FALSE(lit.empty());
    for (auto [x, y] : lit) EXPECT_NEAR(x, 199, 1) << y;
}

// A full turn between rays that coincide is the whole ellipse, solid or
// dashed; an arc too short for its rays to part stays short.
TEST(DrawArcs, FullTurnsDrawTheWholeEllipse) {
    struct Case { double start, end; } cases[] = {{0, 360}, {360, 0}, {-360, 0}, {0, 0}, {90, 450}, {-360, 360},
                                                  {45, 405}};
    for (const Case& c : cases) {
        for (uint8_t type : {1, 2}) {
            auto lit = render({arc(200, 150, 40, c.start, c.end, type)});
            harness_begin();
            harness_fit();
            reference_arc(200, 150, 40, 40, c.start, c.end, type);
            EXPECT_EQ(lit, harness_lit()) << c.start << " " << c.end << " type " << int(type);
            int octants = 0;
            for (auto [x, y] : lit) {
                EXPECT_NEAR(std::hypot(x - 199, y - 216), 40.0, 2.0);
                octants |= 1 << int(std::floor((std::atan2(double(216 - y), double(x - 199)) + M_PI) / (M_PI / 4)));
            }
            EXPECT_EQ(octants & 0xFF, 0xFF) << c.start << " " << c.end << " type " << int(type);
        }
    }
    auto tiny = render({arc(200, 150, 40, 45, 45.1)});
    EXPECT_LE(tiny.size(), 2u);
}

// Shapes far larger than the screen, at the fit view and at the highest zoom:
// the polyline of their vertices (chords reaching far off the area) and the
// graphics library's shapes (boxes far off the area) land where the rules put
// them.
TEST(DrawArcs, HugeShapesLandWhereTheRulesPutThem) {
    struct Case {
        const char* what;
        FixArc a;
        float rx, ry;    // semi-axes after the normalisation
        double tilt;     // the tilt that stays
        bool zoom;
    } cases[] = {
        {"dashed circle below the area", arc(259, -8800, 9000, 0, 0, 2), 9000, 9000, 0, false},
        {"solid circle below the area", arc(259, -8800, 9000, 0, 0, 1), 9000, 9000, 0, false},
        {"solid arc below the area", arc(259, -8800, 9000, 0, 180, 1), 9000, 9000, 0, false},
        {"solid full turn below the area", arc(259, -8800, 9000, 0, 360, 1), 9000, 9000, 0, false},
        {"tilted ellipse", arc(-6500, 180, 9000, 0, 0, 1, 5000, 30), 9000, 4500, 30, false},
        {"dashed arc right of the area", arc(9300, 180, 9000, 150, 210, 3), 9000, 9000, 0, false},
        {"dashed circle at the highest zoom", arc(100, 100, 100, 0, 0, 2), 100, 100, 0, true},
        {"solid circle at the highest zoom", arc(100, 100, 100, 0, 0, 1), 100, 100, 0, true},
        // A radius of 1.6e9 pixels: box and vertices far beyond int.
        {"solid circle beyond int", arc(-9999800, 100, 1e7f, 0, 0, 1), 1e7f, 1e7f, 0, true},
        {"solid arc beyond int", arc(-9999800, 100, 1e7f, -10, 10, 1), 1e7f, 1e7f, 0, true},
        {"dashed circle beyond int", arc(-9999800, 100, 1e7f, 0, 0, 2), 1e7f, 1e7f, 0, true},
    };
    for (const Case& c : cases) {
        FixtureDrawing d;
        d.arcs = {c.a};
        harness_begin();
        ASSERT_TRUE(harness_open(fixture_drawing_bytes(d)));
        harness_fit();
        if (c.zoom) {
            set_view(198.9f, 99.0f, 200.5f, 101.0f, 2);   // S clamps at 160
            view.unit_scale = false;
        }
        drawing_header.data_offset = section_offset(drawing_header, SECTION_ARCS);
        EXPECT_EQ(draw_arcs(), 0);
        auto lit = harness_lit();
        EXPECT_GT(lit.size(), 100u) << c.what;
        gfx_clear_screen(GFX_CLEAR_ALL);
        reference_arc(c.a.cx, c.a.cy, c.rx, c.ry, c.a.start_angle / 65536.0, c.a.end_angle / 65536.0,
                      c.a.line_type, c.tilt);
        EXPECT_EQ(lit, harness_lit()) << c.what;
    }
    // The dashed circle's vertices near the area are about (-877, 239),
    // (297, 167) and (1471, 250): a roof whose peak is the highest dot (every
    // chord starts with a lit dot).
    auto lit = render({arc(259, -8800, 9000, 0, 0, 2)});
    auto top = *std::min_element(lit.begin(), lit.end(), [](auto p, auto q) { return p.second < q.second; });
    EXPECT_EQ(top.second, 167);
    EXPECT_TRUE(std::count(lit.begin(), lit.end(), std::make_pair(297, 167)));
    for (auto [x, y] : lit) {
        if (x == 0) {
            EXPECT_NEAR(y, 185, 1);
        }
    }
}

TEST(DrawArcs, HostileRecordsDoNotCrash) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<FixArc> arcs = {arc(nan, 100, 10, 0, 0), arc(100, inf, 10, 0, 0), arc(100, 100, nan, 0, 0),
                                arc(100, 100, inf, 0, 0), arc(100, 100, 3e38f, 0, 0, 2), arc(3e38f, 100, 3e38f, 0, 0),
                                arc(100, 100, -50, 0, 0), arc(100, 100, 1e30f, 10, 20, 1, 0, 90),
                                arc(200, 150, 50, 0, 0, 0xFF, 0, 270)};
    FixArc extreme = arc(200, 150, 50, 0, 0, 2, 123, 0);
    extreme.start_angle = INT32_MIN;
    extreme.end_angle = INT32_MAX;
    extreme.tilt = INT32_MAX;
    arcs.push_back(extreme);
    extreme.start_angle = INT32_MAX;
    extreme.end_angle = INT32_MIN;
    extreme.tilt = 45 * 65536;
    arcs.push_back(extreme);
    extreme.tilt = INT32_MIN;
    arcs.push_back(extreme);
    render(arcs);
    auto lit = render({arc(nan, 100, 10, 0, 0), arc(100, 100, nan, 0, 0), arc(100, inf, 10, 0, 0)});
    EXPECT_TRUE(lit.empty());
}

TEST(DrawArcs, InputIsTestedBeforeEvery16thRecord) {
    std::vector<FixArc> arcs(40, arc(100, 100, 5, 0, 0));
    render(arcs);
    EXPECT_EQ(harness_input_calls, 3);
}

}  // namespace
