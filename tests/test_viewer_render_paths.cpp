// The renderers' fast paths and drawing bands against the general path on
// one thread: the same planes, dot map, input tests and result for every
// sample drawing, the fuzzer's corpus when there is one, and generated
// drawings of 10 000 to 1 000 000 lines in several views, also when the
// drawing is interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "platform/dos/dos_write.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/render_harness.h"
#include "viewer/drawing_format.h"
#include "viewer/render_arcs.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int LARGEST = 150000;   // the sanitizers make the full million too slow
#else
constexpr int LARGEST = 1000000;
#endif

// Bands: threads that split the records; rows: threads that split the rows.
// Trials: one walk over the first chunk, the threads over the next, and the
// rest on the threads (they paid), on one walk (they did not), or on the
// threads given up part way for one walk.
enum Path { REFERENCE, FAST, TWO_BANDS, SEVEN_BANDS, HOST_BANDS, SEVEN_ROWS, TRIAL_PAID, TRIAL_DID_NOT_PAY, GIVEN_UP };
constexpr Path COMPARED[] = {FAST,       TWO_BANDS,  SEVEN_BANDS,       HOST_BANDS,
                             SEVEN_ROWS, TRIAL_PAID, TRIAL_DID_NOT_PAY, GIVEN_UP};
const char* path_name(Path p) {
    static const char* names[] = {"reference",
                                  "fast",
                                  "2 bands",
                                  "7 bands",
                                  "host's bands",
                                  "7 bands of rows",
                                  "trial, then the threads",
                                  "trial, then one walk",
                                  "trial, the threads, given up for one walk"};
    return names[p];
}

// Windows as fractions of the fit window: x0, y0, x1, y1.
struct Window {
    const char* name;
    float f[4];
};
constexpr Window WINDOWS[] = {
    {"fit", {0, 0, 1, 1}},
    {"zoom 10 middle", {0.45f, 0.45f, 0.55f, 0.55f}},
    {"zoom to the largest scale at a corner", {0.02f, 0.9f, 0.0201f, 0.9001f}},
    {"wide around the drawing", {-20, -20, 21, 21}},
};

struct Picture {
    std::vector<uint8_t> planes, dots;
    int result = 0, inputs = 0;
};

void set_path(Path p) {
    render_reference = p == REFERENCE;
    gfx_use_general_walks(p == REFERENCE);
    const bool trial = p == TRIAL_PAID || p == TRIAL_DID_NOT_PAY || p == GIVEN_UP;
    render_threads = p == TWO_BANDS ? 2 : p == SEVEN_BANDS || p == SEVEN_ROWS || trial ? 7 : p == HOST_BANDS ? 0 : 1;
    render_by_rows = p == SEVEN_ROWS;
    band_trials = trial;
    band_verdict = p == TRIAL_PAID ? 1 : p == TRIAL_DID_NOT_PAY ? -1 : p == GIVEN_UP ? 2 : 0;
    band_trial_chunks[0] = band_trial_chunks[1] = 1;
    band_trial_chunks[2] = 3;
    for (uint32_t& m : band_min_records) m = 0;
}

void reset_path() {
    render_reference = false;
    gfx_use_general_walks(false);
    render_threads = 0;
    render_by_rows = false;
    band_trials = true;
    band_verdict = 0;
    band_trial_chunks[0] = 16;
    band_trial_chunks[1] = 32;
    band_trial_chunks[2] = 32;
    band_min_records[BAND_LINES] = LINE_BAND_MIN;
    band_min_records[BAND_ARCS] = ARC_BAND_MIN;
    band_min_records[BAND_POINTS] = POINT_BAND_MIN;
}

// Pens for records' colours 0-6 in place of the harness's (which are the
// colours themselves), when set.
const uint16_t* g_pens = nullptr;
// A layer hidden in the render, when >= 0.
int g_hidden_layer = -1;

// A drive that fails from the input test numbered g_fail_at on (0: never):
// the reads after it meet an error, the drive-error handler is asked, and
// g_drive_answer is its answer (0: the read fails, and every later one; 1:
// Retry, and the read after that passes).
int g_fail_at = 0;
int g_drive_answer = 0;
int g_drive_asked = 0;
int (*g_counted_test)() = nullptr;

int failing_drive_test() {
    int waiting = g_counted_test();
    if (harness_input_calls == g_fail_at) dos_fault_inject(DOS_FAULT_READ, EIO, g_drive_answer ? 1 : -1);
    return waiting;
}

int drive_answer(uint8_t, uint8_t, uint16_t) {
    ++g_drive_asked;
    return g_drive_answer;
}

Picture render(const std::vector<uint8_t>& bytes, const Window& w, Path p, int interrupt_at = 0) {
    Picture out;
    harness_begin();
    g_drive_asked = 0;
    if (g_fail_at > 0) {
        g_counted_test = renderer_input_test;
        renderer_input_test = failing_drive_test;
        dos_set_critical_vector(drive_answer);
    }
    if (g_pens) std::memcpy(pen_colour, g_pens, 7 * sizeof pen_colour[0]);
    if (!harness_open(bytes)) {
        ADD_FAILURE() << "cannot open the drawing";
        return out;
    }
    if (g_hidden_layer >= 0) layer_visible[g_hidden_layer] = 0;
    std::vector<uint8_t> header(HEADER_SIZE, 0);
    std::memcpy(header.data(), bytes.data(), std::min(bytes.size(), header.size()));
    int kind = drawing_kind(header.data()) == 2 ? 2 : 1;
    float fit[4];
    fit_window(kind, fit);
    float fw = fit[2] - fit[0], fh = fit[3] - fit[1];
    set_view(fit[0] + w.f[0] * fw, fit[1] + w.f[1] * fh, fit[0] + w.f[2] * fw, fit[1] + w.f[3] * fh, 0);
    view.unit_scale = view.view_scale > 0.998f && view.view_scale < 1.002f;
    harness_interrupt_at = interrupt_at;
    set_path(p);
    out.result = draw_lines();
    if (out.result == 0) out.result = draw_arcs();
    if (out.result == 0) out.result = draw_points();
    reset_path();
    if (g_fail_at > 0) {
        dos_fault_inject(0, 0, 0);
        dos_set_critical_vector(nullptr);
    }
    harness_close();
    out.inputs = harness_input_calls;
    const uint8_t* page = &g_pc98.gvram[0][0][0];
    out.planes.assign(page, page + sizeof g_pc98.gvram[0]);
    out.dots.assign(dot_map, dot_map + DOT_MAP_SIZE);
    return out;
}

// Every path against the reference; the count of lit pixels shows the
// comparison is not between two empty screens.
void expect_same(const std::vector<uint8_t>& bytes, const std::string& what, const Window& w,
                 int interrupt_at = 0, bool want_dots = true) {
    Picture ref = render(bytes, w, REFERENCE, interrupt_at);
    size_t lit = 0;
    for (uint8_t b : ref.planes) lit += b != 0;
    if (want_dots) {
        EXPECT_GT(lit, 0u) << what << ", " << w.name;
    }
    for (Path p : COMPARED) {
        Picture got = render(bytes, w, p, interrupt_at);
        EXPECT_EQ(got.result, ref.result) << what << ", " << w.name << ", " << path_name(p);
        EXPECT_EQ(got.inputs, ref.inputs) << what << ", " << w.name << ", " << path_name(p);
        EXPECT_TRUE(got.planes == ref.planes) << what << ", " << w.name << ", " << path_name(p) << ": planes differ";
        EXPECT_TRUE(got.dots == ref.dots) << what << ", " << w.name << ", " << path_name(p) << ": dot maps differ";
    }
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Work-like drawings: short segments in every direction and style, dots,
// long lines across the area and beyond it, pen numbers above 6, circles,
// arcs, ellipses and dots of arcs, points.
std::vector<uint8_t> generated(int lines) {
    std::mt19937 rng{uint32_t(lines) * 7u + 1u};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    d.lines.reserve(size_t(lines));
    for (int i = 0; i < lines; ++i) {
        FixLine l;
        float x = -20 + u(rng) * 560, y = -20 + u(rng) * 410;
        float len = i % 97 == 0 ? 2000 * u(rng) : i % 13 == 0 ? 0.0f : i % 29 == 0 ? 40 + 300 * u(rng) : 12 * u(rng);
        float a = i % 4 == 0 ? 0.0f : i % 4 == 1 ? 1.5707963f : u(rng) * 6.2831853f;
        l.x1 = x, l.y1 = y, l.x2 = x + len * std::cos(a), l.y2 = y + len * std::sin(a);
        l.colour = uint8_t(i % 10);
        l.line_type = uint8_t(i % 5 == 0 ? i % 23 : i % 37 == 0 ? 0x35 : 1);
        l.layer = uint8_t(i % 7);
        d.lines.push_back(l);
    }
    for (int i = 0; i < lines / 10; ++i) {
        FixArc a;
        a.cx = u(rng) * 518, a.cy = u(rng) * 366;
        a.radius = i % 4 == 0 ? 3 + u(rng) * 60 : i % 4 == 1 ? 400 * u(rng) : 0.2f + u(rng) * 3;
        if (i % 3 == 0) a.start_angle = fix_degrees(u(rng) * 360), a.end_angle = fix_degrees(u(rng) * 360);
        if (i % 5 == 0) a.flatness = uint16_t(2000 + i % 9000), a.tilt = fix_degrees(i % 2 ? 30 : 90);
        a.line_type = uint8_t(i % 6 == 0 ? 2 : 1);
        a.colour = uint8_t(1 + i % 8);
        d.arcs.push_back(a);
    }
    for (int i = 0; i < lines / 20; ++i) {
        FixPoint p;
        // Also beyond the area's edges, in every pen (0 and those above 6 too)
        // and on several layers.
        p.x = -20 + u(rng) * 560, p.y = -20 + u(rng) * 410, p.colour = uint8_t(i % 10);
        p.layer = uint8_t(i % 7);
        d.points.push_back(p);
    }
    return fixture_drawing_bytes(d);
}

TEST(RenderPaths, SampleDrawingsInEveryView) {
    int seen = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(ZEP_SOURCE_DIR) + "/samples")) {
        std::string ext = e.path().extension().string();
        if (ext != ".JWC" && ext != ".JWK" && ext != ".BAK") continue;
        std::vector<uint8_t> bytes = file_bytes(e.path());
        for (const Window& w : WINDOWS) expect_same(bytes, e.path().filename().string(), w, 0, false);
        ++seen;
    }
    EXPECT_GE(seen, 5);
}

TEST(RenderPaths, GeneratedDrawings) {
    struct Case { int lines; bool all_views; };
    const Case cases[] = {{10000, true}, {100000, true}, {LARGEST, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = generated(c.lines);
        for (const Window& w : WINDOWS) {
            expect_same(bytes, std::to_string(c.lines) + " lines", w);
            if (!c.all_views) break;
        }
    }
}

// Arcs whose polylines and shapes meet the area's edges and corners: tilted
// and dashed ellipses and arcs of every line type, tiny to far larger than
// the area, the pens including colours above 7 and colour 0.
TEST(RenderPaths, ArcsAtTheAreaEdgesInEveryStyleAndPen) {
    std::mt19937 rng{4242u};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    const float edges_x[] = {0.0f, 518.0f, 259.0f}, edges_y[] = {0.0f, 366.0f, 183.0f};
    for (int i = 0; i < 6000; ++i) {
        FixArc a;
        a.cx = edges_x[i % 3] + (u(rng) - 0.5f) * 40.0f;
        a.cy = edges_y[(i / 3) % 3] + (u(rng) - 0.5f) * 40.0f;
        a.radius = i % 3 == 0 ? 0.5f + 3.0f * u(rng) : i % 3 == 1 ? 3.0f + 60.0f * u(rng) : 60.0f + 600.0f * u(rng);
        if (i % 4) a.flatness = uint16_t(1500 + (i * 37) % 9000);
        const float tilts[] = {0.0f, 30.0f, -45.0f, 90.5f, 200.0f, 359.5f};
        a.tilt = fix_degrees(tilts[i % 6]);
        if (i % 2) a.start_angle = fix_degrees(u(rng) * 360), a.end_angle = fix_degrees(u(rng) * 360);
        a.line_type = uint8_t(i % 19);
        a.colour = uint8_t(i % 10);
        d.arcs.push_back(a);
    }
    // Arcs of a large radius through the area over 16-24 degrees: up to 95
    // vertices a polyline (step 1), more than one batch of points.
    for (int i = 0; i < 400; ++i) {
        FixArc a;
        const float r = 800.0f + 700.0f * u(rng), mid = 360.0f * u(rng), span = 16.0f + 8.0f * u(rng);
        a.cx = 259.0f + 200.0f * (u(rng) - 0.5f) - r * std::cos(mid * 0.017453293f);
        a.cy = 183.0f + 150.0f * (u(rng) - 0.5f) - r * std::sin(mid * 0.017453293f);
        a.radius = r;
        a.start_angle = fix_degrees(mid - span / 2), a.end_angle = fix_degrees(mid + span / 2);
        a.line_type = uint8_t(i % 19);
        a.colour = uint8_t(1 + i % 6);
        d.arcs.push_back(a);
    }
    const std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    const uint16_t pens[7] = {0, 9, 15, 8, 0, 12, 3};
    g_pens = pens;
    for (const Window& w : WINDOWS) expect_same(bytes, "arcs at the edges", w);
    g_pens = nullptr;
}

// Dashed and tilted polylines well inside the area, whose vertices are taken
// in blocks of lanes: circles and arcs from and to the axes (where the
// library's arc tangent decides), every tilt and flatness, spans of a few
// quarter degrees to more than a turn, radii from 2 to 150 (one vertex
// past a block to several blocks, and step-1 arcs of more than one run of
// points). Both lane widths the host has against the reference.
TEST(RenderPaths, PolylineVerticesInBlocksOfLanes) {
    std::mt19937 rng{9090u};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    const float axes[] = {0.0f, 90.0f, 180.0f, 270.0f, 360.0f};
    for (int i = 0; i < 5000; ++i) {
        FixArc a;
        a.cx = 150.0f + 220.0f * u(rng), a.cy = 120.0f + 130.0f * u(rng);
        a.radius = i % 7 == 0 ? 2.0f + 3.0f * u(rng) : i % 7 == 1 ? 60.0f + 90.0f * u(rng) : 5.0f + 40.0f * u(rng);
        const float start = i % 3 == 0 ? axes[i % 5] : 360.0f * u(rng);
        const float span = i % 4 == 0 ? 360.0f : i % 4 == 1 ? 0.5f + 3.0f * u(rng) : 360.0f * u(rng);
        if (i % 4) a.start_angle = fix_degrees(start), a.end_angle = fix_degrees(start + span);
        if (i % 5 == 1) a.start_angle = fix_degrees(axes[i % 4]), a.end_angle = fix_degrees(axes[(i + 1) % 4]);
        if (i % 2) a.flatness = uint16_t(i % 9 == 0 ? 0 : 300 + (i * 53) % 9400);
        const float tilts[] = {0.0f, 15.5f, -80.0f, 90.0f, 135.25f, 269.0f, 181.0f};
        a.tilt = fix_degrees(tilts[i % 7]);
        a.line_type = uint8_t(2 + i % 17);
        a.colour = uint8_t(1 + i % 7);
        d.arcs.push_back(a);
    }
    // Long shallow arcs of step 1 through the middle.
    for (int i = 0; i < 200; ++i) {
        FixArc a;
        const float r = 900.0f + 100.0f * u(rng), mid = 360.0f * u(rng), span = 12.0f + 10.0f * u(rng);
        a.cx = 259.0f - r * std::cos(mid * 0.017453293f), a.cy = 183.0f - r * std::sin(mid * 0.017453293f);
        a.radius = r;
        a.start_angle = fix_degrees(mid - span / 2), a.end_angle = fix_degrees(mid + span / 2);
        a.line_type = uint8_t(2 + i % 5);
        d.arcs.push_back(a);
    }
    const std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    const Picture ref = render(bytes, WINDOWS[0], REFERENCE);
    size_t lit = 0;
    for (uint8_t b : ref.planes) lit += b != 0;
    EXPECT_GT(lit, 10000u);
    const bool host_wide = arc_wide_vectors;
    for (bool wide : {host_wide, false}) {
        arc_wide_vectors = wide;
        const Picture got = render(bytes, WINDOWS[0], FAST);
        EXPECT_TRUE(got.planes == ref.planes) << (wide ? "eight lanes" : "four lanes") << ": planes differ";
    }
    arc_wide_vectors = host_wide;
}

// Circles drawn whole, one over another: equal angles, full turns written
// either way round and over more than a turn, turned by a tilt that folds
// into the angles, near-circle flatness; from the dot rule's size to past the
// shape tables' largest, over the area and its edges, solid and dashed.
TEST(RenderPaths, WholeCirclesOfEverySizeAndTurn) {
    struct Turn { double start, end, tilt; };
    const Turn turns[] = {{0, 0, 0},      {0, 360, 0},    {360, 0, 0},     {90, 450, 0},   {350, -10, 0},
                          {30, 30, 45},   {10, 370, 200}, {0, 720, 0},     {-90, 270, 30}, {45, 45, -135},
                          {0, 359.99, 0}, {0, 180, 0},    {120, 120, 359.5}, {0, 360, 30}, {0, 360, -30}};
    const uint16_t flatness[] = {10000, 9901, 10099, 9950};
    std::mt19937 rng{5151u};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    for (int i = 0; i < 5000; ++i) {
        FixArc a;
        const Turn& t = turns[i % 15];
        a.cx = i % 5 == 0 ? 518.0f * float(i % 2) + (u(rng) - 0.5f) * 60.0f : u(rng) * 518.0f;
        a.cy = i % 7 == 0 ? 366.0f * float(i % 3 == 0) + (u(rng) - 0.5f) * 60.0f : u(rng) * 366.0f;
        a.radius = i % 3 == 0 ? 0.2f + 4.0f * u(rng) : i % 3 == 1 ? 4.0f + 60.0f * u(rng) : 60.0f + 200.0f * u(rng);
        a.flatness = flatness[(i / 15) % 4];
        a.start_angle = fix_degrees(t.start), a.end_angle = fix_degrees(t.end), a.tilt = fix_degrees(t.tilt);
        a.line_type = uint8_t(i % 23 == 0 ? 2 : 1);
        a.colour = uint8_t(i % 10);
        d.arcs.push_back(a);
    }
    const std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    for (const Window& w : WINDOWS) expect_same(bytes, "whole circles", w);
}

// Elements that gather in a few rows (a strip of short lines and small arcs,
// one row of dots and level lines, a crowd in a corner) with a few long
// lines and large circles across the area: the bands' rows follow the work,
// so some bands get a row or two and the others the rest.
TEST(RenderPaths, ElementsGatheredInAFewRows) {
    std::mt19937 rng{777u};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    for (int i = 0; i < 30000; ++i) {
        FixLine l;
        float x = u(rng) * 518, y = i % 3 == 0 ? 100.0f : i % 3 == 1 ? 200 + u(rng) * 6 : 340 + u(rng) * 20;
        if (i % 3 == 2) x = 480 + u(rng) * 40;
        float len = i % 211 == 0 ? 900 * u(rng) : i % 7 == 0 ? 0.0f : 10 * u(rng), a = u(rng) * 6.2831853f;
        if (i % 3 == 0 && i % 211) a = 0;
        l.x1 = x, l.y1 = y, l.x2 = x + len * std::cos(a), l.y2 = y + len * std::sin(a);
        l.line_type = uint8_t(i % 5 == 0 ? 2 : 1);
        l.colour = uint8_t(1 + i % 6);
        d.lines.push_back(l);
    }
    for (int i = 0; i < 6000; ++i) {
        FixArc a;
        a.cx = u(rng) * 518, a.cy = i % 2 ? 203 + u(rng) * 4 : 100.0f;
        a.radius = i % 97 == 0 ? 150 + 300 * u(rng) : 0.3f + 4 * u(rng);
        if (i % 3 == 0) a.start_angle = fix_degrees(u(rng) * 360), a.end_angle = fix_degrees(u(rng) * 360);
        a.line_type = uint8_t(i % 4 == 0 ? 2 : 1);
        a.colour = uint8_t(1 + i % 6);
        d.arcs.push_back(a);
    }
    const std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    for (const Window& w : WINDOWS) expect_same(bytes, "gathered in a few rows", w, 0, &w == &WINDOWS[0]);
}

// Short lines inside the window, taken four at a time where every value of
// the window maps quickly, with one record of another kind at each place of
// a group (and two in some groups): a dot, the same dot again (the dot rule
// keeps the first), a hidden layer, a line across the window's edge, one
// wholly outside, one far beyond the area, an unusable value. Record counts
// that leave a few records over at the section's end. Every layer shows but
// in the hidden layer's drawings.
TEST(RenderPaths, LinesInGroupsOfFourAmongOtherKinds) {
    enum Odd { DOT, SAME_DOT, HIDDEN, ACROSS_EDGE, OUTSIDE, FAR_BEYOND, NOT_A_NUMBER, ODD_KINDS };
    const char* names[ODD_KINDS] = {"dot", "the same dot", "hidden layer", "across the edge", "outside",
                                    "far beyond", "not a number"};
    constexpr int HIDDEN_LAYER = 5;
    constexpr Window MIDDLE{"middle", {0.25f, 0.25f, 0.75f, 0.75f}};
    for (int odd = 0; odd < ODD_KINDS; ++odd) {
        for (int lines : {1024, 2051}) {
            std::mt19937 rng{uint32_t(odd * 31 + lines)};
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            FixtureDrawing d;
            FixLine dot;
            for (int i = 0; i < lines; ++i) {
                FixLine l;
                float x = 200 + u(rng) * 120, y = 140 + u(rng) * 90, a = u(rng) * 6.2831853f, len = 6 * u(rng);
                l.x1 = x, l.y1 = y, l.x2 = x + len * std::cos(a), l.y2 = y + len * std::sin(a);
                l.colour = uint8_t(1 + i % 9);
                l.line_type = uint8_t(i % 3 == 0 ? 2 + i % 17 : 1);
                l.layer = uint8_t(i % 5);
                // The odd record's place in its group moves on each group;
                // every seventh group has a second one.
                const int group = i / 4, at = i % 4;
                if (at == group % 4 || (group % 7 == 0 && at == (group + 2) % 4)) {
                    switch (Odd(odd)) {
                    case DOT: l.x2 = l.x1, l.y2 = l.y1; break;
                    case SAME_DOT:
                        if (group % 2 == 0) dot = l, dot.x2 = dot.x1, dot.y2 = dot.y1;
                        l = dot, l.colour = uint8_t(1 + i % 6);
                        break;
                    case HIDDEN: l.layer = HIDDEN_LAYER; break;
                    case ACROSS_EDGE: l.x2 = l.x1 + (i % 2 ? 400 : -300), l.y2 = l.y1 + (i % 3 ? 300 : -250); break;
                    case OUTSIDE: l.x1 += 900, l.x2 += 900; break;
                    case FAR_BEYOND: l.x2 = i % 2 ? 3.0e7f : -2.0e8f, l.y2 = i % 3 ? 1.0e8f : l.y1; break;
                    case NOT_A_NUMBER: (i % 2 ? l.y2 : l.x1) = std::nanf(""); break;
                    default: break;
                    }
                }
                d.lines.push_back(l);
            }
            const std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
            g_hidden_layer = odd == HIDDEN ? HIDDEN_LAYER : -1;
            // The groups by 128-bit lanes, and by 256-bit ones where the host has them.
            const bool host_wide = line_wide_vectors;
            for (bool wide : {false, true}) {
                if (wide && !host_wide) continue;
                line_wide_vectors = wide;
                for (const Window& w : {WINDOWS[0], MIDDLE, WINDOWS[1]})
                    expect_same(bytes, std::string(names[odd]) + ", " + std::to_string(lines) + " lines" +
                                           (wide ? ", 256-bit" : ", 128-bit"), w);
            }
            line_wide_vectors = host_wide;
            g_hidden_layer = -1;
        }
    }
}

// Interrupted at input tests in the lines, the arcs and the points: the
// same tests made and 1 returned; one walk draws the same records as the
// general path, the bands (which leave their undrawn slices at once) never
// more than those.
TEST(RenderPaths, InterruptedDrawings) {
    std::vector<uint8_t> bytes = generated(40000);
    const int tests = render(bytes, WINDOWS[0], REFERENCE).inputs;   // 160 in the lines, then arcs, points
    ASSERT_GT(tests, 300);
    for (int at : {1, 2, 77, 160, 161, 300, tests - 1, tests}) {
        Picture ref = render(bytes, WINDOWS[0], REFERENCE, at);
        for (Path p : COMPARED) {
            Picture got = render(bytes, WINDOWS[0], p, at);
            EXPECT_EQ(got.result, 1) << at << ", " << path_name(p);
            EXPECT_EQ(got.inputs, at) << at << ", " << path_name(p);
            if (p == FAST) {
                EXPECT_TRUE(got.planes == ref.planes) << at;
                continue;
            }
            size_t extra = 0;
            for (size_t i = 0; i < ref.planes.size(); ++i) extra += (got.planes[i] & ~ref.planes[i]) != 0;
            EXPECT_EQ(extra, 0u) << at << ", " << path_name(p) << ": bytes drawn beyond the walk's picture";
        }
    }
}

// A drive that fails in the middle of the lines, the arcs or the points: the
// handler is asked as often as one walk asks it, and the picture is the
// walk's, whether the user gives up on the drive or tries again.
TEST(RenderPaths, DriveFailingWhileDrawn) {
    std::vector<uint8_t> bytes = generated(40000);
    const int tests = render(bytes, WINDOWS[0], REFERENCE).inputs;
    for (int answer : {0, 1}) {
        for (int at : {1, 37, 150, 250, tests - 2}) {
            g_fail_at = at;
            g_drive_answer = answer;
            Picture ref = render(bytes, WINDOWS[0], REFERENCE);
            const int asked = g_drive_asked;
            EXPECT_GT(asked, 0) << at;
            for (Path p : COMPARED) {
                Picture got = render(bytes, WINDOWS[0], p);
                std::string what = std::to_string(at) + ", answer " + std::to_string(answer) + ", " + path_name(p);
                EXPECT_EQ(g_drive_asked, asked) << what;
                EXPECT_EQ(got.inputs, ref.inputs) << what;
                EXPECT_TRUE(got.planes == ref.planes) << what << ": planes differ";
                EXPECT_TRUE(got.dots == ref.dots) << what << ": dot maps differ";
            }
            g_fail_at = 0;
        }
    }
}

// A process made by fork after the bands have run starts bands of its own
// (its parent's threads are not there) and draws the same picture.
TEST(RenderPaths, BandsInAForkedChild) {
    std::vector<uint8_t> bytes = generated(30000);
    Picture ref = render(bytes, WINDOWS[0], REFERENCE);
    Picture before = render(bytes, WINDOWS[0], SEVEN_BANDS);
    ASSERT_TRUE(before.planes == ref.planes);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);   // a child that waits for its parent's threads ends here
        Picture got = render(bytes, WINDOWS[0], SEVEN_BANDS);
        _exit(got.planes == ref.planes && got.dots == ref.dots ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(RenderPaths, FuzzCorpus) {
    std::filesystem::path dir = std::string(ZEP_SOURCE_DIR) + "/build-fuzz/corpus";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        GTEST_SKIP() << "no fuzzer corpus at " << dir << " (make fuzz makes one)";
    int seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (seen >= 3000) break;
        std::vector<uint8_t> bytes = file_bytes(e.path());
        if (bytes.size() < size_t(HEADER_SIZE)) continue;
        expect_same(bytes, e.path().filename().string(), WINDOWS[0], 0, false);
        expect_same(bytes, e.path().filename().string(), WINDOWS[2], 0, false);
        ++seen;
    }
}

}  // namespace
