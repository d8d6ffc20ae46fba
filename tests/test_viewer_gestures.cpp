// The viewer's mouse handler on the set-up screen: the bottom-row labels, the
// list column, and the gestures of the drawing area (classification, labels,
// rubber bands in plane 3, the views they set, the pen given back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_keys.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/keyboard.h"
#include "display/gfx.h"
#include "display/mouse.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_dirs.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"
#include "viewer/viewer_screen.h"

namespace {

class Gestures : public ::testing::Test {
protected:
    void SetUp() override {
        pc98_reset();
        g_pc98.mouse_present = true;
        viewer_setup();
        std::memset(&gesture_state, 0, sizeof gesture_state);
        gesture_state.list_rows = 13;   // a full page of entries
        std::memset(&mouse_state.pending_mouse_event, 0, sizeof mouse_state.pending_mouse_event);
        command_bindings[CMD_EXIT].code = 0x1B;
        command_bindings[CMD_HELP].code = 0x3FFF;
        command_bindings[CMD_JW_CAD].code = 'J';
        command_bindings[CMD_FILEEDIT].code = 0x0D;
        input(375, 200, false, false);
    }
    // One change of the device and the poll that sees it.
    uint16_t input(int x, int y, bool left, bool right) {
        pc98_mouse_input(x, y, left, right);
        return mouse_poll(0);
    }
    std::string message_row() { return host_text_line_utf8(0).substr(15); }
};

uint8_t* plane(int page, int k) { return g_pc98.gvram[page][k]; }
bool dot(int page, int k, int x, int y) { return (plane(page, k)[y * 80 + x / 8] >> (7 - x % 8)) & 1; }

struct ViewWindow { float x0, y0, x1, y1; };
ViewWindow window() { return {view.view_x_min, view.view_y_min, view.view_x_max, view.view_y_max}; }

TEST_F(Gestures, BottomRowLabelsStandForTheirCommandsAsBoundNow) {
    struct Case { int x, y; uint16_t want; } cases[] = {
        {2, 392, 0x1B}, {590, 392, 0x3FFF}, {600, 399, 0x3FFF}, {60, 390, 'J'}, {127, 392, 'J'},
        {40, 392, 0}, {300, 392, 0},   // between the labels and on the path line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input(c.x, c.y, true, false), c.want) << c.x;
        EXPECT_EQ(input(c.x, c.y, false, false), 0) << c.x;   // releases are not events there
    }
    command_bindings[CMD_EXIT].code = 'Q';
    EXPECT_EQ(input(2, 392, false, true), 'Q');
    EXPECT_EQ(input(3, 393, false, true), 0);   // a move on the row is no event
}

TEST_F(Gestures, DragClassificationLabelsAndOverlays) {
    struct Case { int dx, dy, gesture; const char* label; int col; uint8_t attr; } cases[] = {
        {5, 1, 1, u8"■ 拡  大 ■", 39, 0xE1},
        {4, 1, 5, u8"← 移動 →", 40, 0xE1},
        {9, 0, 2, u8" 用紙全体再表示 ", 37, 0x85},
        {9, -3, 2, u8" 用紙全体再表示 ", 37, 0x85},
        {8, 0, 5, u8"← 移動 →", 40, 0xE1},
        {-9, -4, 3, u8"□ 前倍率 □", 39, 0xE1},
        {-9, -5, 4, u8"■ 縮  小 ■", 39, 0xA5},
        {-5, -5, 4, u8"■ 縮  小 ■", 39, 0xA5},
        {-4, -5, 5, u8"← 移動 →", 40, 0xE1},
        {3, -3, 5, u8"← 移動 →", 40, 0xE1},
        {0, 0, 5, u8"← 移動 →", 40, 0xE1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
        const int ax = 300, ay = 200;
        input(ax, ay, true, false);
        input(ax, ay, true, true);
        EXPECT_EQ(input(ax + c.dx, ay + c.dy, true, true), 0);
        EXPECT_EQ(gesture_state.gesture, c.gesture);
        std::string row = message_row();
        EXPECT_EQ(row.find(c.label), size_t(c.col - 15)) << row;
        EXPECT_EQ(g_pc98.text_vram[0x2000 + c.col * 2], c.attr);
        // One button up: the overlay goes, the gesture stays.
        input(ax + c.dx, ay + c.dy, false, true);
        EXPECT_EQ(gesture_state.gesture, c.gesture);
        for (int y = 17; y < 383; y++)
            for (int x = 121; x < 639; x++)
                if (x < ax + c.dx || x > ax + c.dx + 23 || y < ay + c.dy || y > ay + c.dy + 31) {
                    ASSERT_FALSE(dot(0, 3, x, y)) << x << "," << y;
                }
        gesture_state.gesture = 0;   // left without a view change
        input(ax, ay, false, false);
    }
}

TEST_F(Gestures, RubberBandIsTwoOutlinesInColour8AndLeavesTheDrawing) {
    std::memset(plane(0, 0), 0x5A, GFX_PLANE_BYTES);
    std::vector<uint8_t> before(plane(0, 0), plane(0, 0) + GFX_PLANE_BYTES);
    input(200, 100, true, true);
    input(300, 180, true, true);
    input(320, 220, true, true);   // follows the pointer
    EXPECT_EQ(gesture_state.gesture, 1);
    // Viewport (ax - 120, ay - 16) is screen (ax + 1, ay + 1).
    for (int x = 201; x <= 321; x++) {
        EXPECT_TRUE(dot(0, 3, x, 101)) << x;
        EXPECT_TRUE(dot(0, 3, x, 102) || x == 201 || x >= 320) << x;
    }
    for (int y = 101; y <= 210; y++) EXPECT_TRUE(dot(0, 3, 201, y)) << y;
    EXPECT_FALSE(dot(0, 3, 250, 150));
    EXPECT_FALSE(dot(0, 3, 301, 150));   // the band of the earlier corner is gone
    input(320, 220, true, false);
    for (int i = 0; i < GFX_PLANE_BYTES; i++)
        if (i / 80 < 220 || i / 80 > 251 || i % 80 < 40 || i % 80 > 42) {
            ASSERT_EQ(plane(0, 3)[i], 0) << i;
        }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), plane(0, 0)));
}

TEST_F(Gestures, TheOverlayGivesThePenBack) {
    gfx_set_write_mode(GFX_WM_XOR);
    gfx_set_color(5);
    gfx_set_line_style(0x1234);
    gfx_move_to(17, 29);
    input(200, 100, true, true);
    input(230, 60, true, true);   // whole paper: rectangle and diagonals
    input(230, 60, false, true);
    GfxPen p = gfx_pen();
    EXPECT_EQ(p.mode, GFX_WM_XOR);
    EXPECT_EQ(p.colour, 5);
    EXPECT_EQ(p.style, 0x1234);
    EXPECT_EQ(p.x, 17);
    EXPECT_EQ(p.y, 29);
}

TEST_F(Gestures, OneButtonInTheAreaDoesNothing) {
    ViewWindow w0 = window();
    std::string row = message_row();
    for (bool left : {true, false}) {
        EXPECT_EQ(input(300, 200, left, !left), 0);
        EXPECT_EQ(input(350, 260, left, !left), 0);
        EXPECT_EQ(input(350, 260, false, false), 0);
        EXPECT_EQ(gesture_state.gesture, 0);
    }
    EXPECT_EQ(message_row(), row);
    ViewWindow w = window();
    EXPECT_EQ(0, std::memcmp(&w, &w0, sizeof w));
}

TEST_F(Gestures, ZoomInShowsTheRectangle) {
    ViewWindow w0 = window();
    float s = view.view_scale;
    EXPECT_EQ(input(200, 100, true, true), 0);
    input(300, 180, true, true);
    input(300, 180, true, false);
    EXPECT_EQ(input(300, 180, false, false), MOUSE_VIEW_CHANGED);
    float x0 = w0.x0 + 80 / s, x1 = w0.x0 + 180 / s, y1 = w0.y1 - 84 / s, y0 = w0.y1 - 164 / s;
    ViewWindow w = window();
    EXPECT_NEAR((w.x0 + w.x1) / 2, (x0 + x1) / 2, 1e-3);
    EXPECT_NEAR((w.y0 + w.y1) / 2, (y0 + y1) / 2, 1e-3);
    EXPECT_LE(w.x0, x0 + 1e-3);
    EXPECT_GE(w.x1, x1 - 1e-3);
    EXPECT_LE(w.y0, y0 + 1e-3);
    EXPECT_GE(w.y1, y1 - 1e-3);
    EXPECT_NEAR(view.previous_view[0], w0.x0, 1e-4);
    EXPECT_EQ(gesture_state.gesture, 0);
}

// Zoom out by the middle half of the area: a window one and a half times as
// wide and high around the same centre, wherever the view lies.
TEST_F(Gestures, ZoomOutByTheMiddleHalf) {
    const ViewWindow starts[] = {{1, 1, 518, 366}, {-5000, 2000, -4900, 2100}, {1e5f, -3e5f, 1.5e5f, -2.9e5f}};
    for (const ViewWindow& v : starts) {
        set_view(v.x0, v.y0, v.x1, v.y1, 0);
        ViewWindow w0 = window();
        // Drag from the bottom right of the middle half to its top left.
        input(120 + 388, 16 + 274, true, true);
        input(120 + 130, 16 + 91, true, true);
        EXPECT_EQ(gesture_state.gesture, 4);
        input(120 + 130, 16 + 91, false, true);
        EXPECT_EQ(input(120 + 130, 16 + 91, false, false), MOUSE_VIEW_CHANGED);
        ViewWindow w = window();
        double width0 = w0.x1 - w0.x0, height0 = w0.y1 - w0.y0;
        EXPECT_NEAR((w.x1 - w.x0) / width0, 1.5, 0.01) << v.x0;
        EXPECT_NEAR((w.y1 - w.y0) / height0, 1.5, 0.01) << v.x0;
        EXPECT_NEAR((w.x0 + w.x1) / 2, (w0.x0 + w0.x1) / 2, width0 * 0.005) << v.x0;
        EXPECT_NEAR((w.y0 + w.y1) / 2, (w0.y0 + w0.y1) / 2, height0 * 0.005) << v.x0;
    }
}

TEST_F(Gestures, PanCentresTheClickedPointAndKeepsPagesAndPreviousView) {
    set_view(100, 100, 300, 250, 0);
    float prev[4];
    std::memcpy(prev, view.previous_view, sizeof prev);
    int page = view.show_page;
    const int x = 450, y = 120;
    float s = view.view_scale;
    float px = view.view_x_min + float(x - 120) / s, py = view.view_y_max - float(y - 16) / s;
    input(x, y, true, false);
    EXPECT_EQ(input(x, y, true, true), 0);
    EXPECT_EQ(gesture_state.gesture, 5);
    EXPECT_TRUE(message_row().find(u8"← 移動 →") != std::string::npos);
    input(x, y, false, true);
    EXPECT_EQ(input(x, y, false, false), MOUSE_VIEW_CHANGED);
    float cx = view.view_x_min + float(379 - 120) / s, cy = view.view_y_max - float(199 - 16) / s;
    EXPECT_NEAR(cx, px, 1e-3);
    EXPECT_NEAR(cy, py, 1e-3);
    EXPECT_EQ(view.show_page, page);
    EXPECT_EQ(0, std::memcmp(prev, view.previous_view, sizeof prev));
}

// Previous zoom shows the other page and draws nothing; twice returns to the
// start.
TEST_F(Gestures, PreviousZoomFlipsThePageOnly) {
    set_view(50, 50, 200, 150, 0);   // now on page 1, page 0 holds the fit view
    mouse_cursor_off();
    gfx_set_active_page(view.draw_page);
    mouse_cursor_on();
    for (int page = 0; page < 2; page++)
        for (int k = 0; k < 3; k++) std::memset(plane(page, k), 0x11 * (1 + page + 2 * k), GFX_PLANE_BYTES);
    std::vector<uint8_t> before(&g_pc98.gvram[0][0][0], &g_pc98.gvram[0][0][0] + sizeof g_pc98.gvram);
    ViewWindow w0 = window();
    int page0 = view.show_page;
    for (int round = 0; round < 2; round++) {
        input(400, 200, true, true);
        input(390, 203, true, true);
        EXPECT_EQ(gesture_state.gesture, 3);
        input(390, 203, true, false);
        EXPECT_EQ(input(390, 203, false, false), MOUSE_VIEW_DONE);
        EXPECT_EQ(view.show_page, round == 0 ? 1 - page0 : page0);
        EXPECT_EQ(g_pc98.visual_page, view.show_page);
        EXPECT_EQ(gfx_active_page(), view.show_page);
        EXPECT_EQ(message_row(), std::string(65, ' '));
        // The pointer is on the page on show, and only there.
        EXPECT_TRUE(dot(view.show_page, 3, 390, 203));
        EXPECT_EQ(std::count(plane(1 - view.show_page, 3), plane(1 - view.show_page, 3) + GFX_PLANE_BYTES, 0),
                  GFX_PLANE_BYTES);
    }
    ViewWindow w = window();
    EXPECT_EQ(0, std::memcmp(&w, &w0, sizeof w));
    for (int page = 0; page < 2; page++)
        for (int k = 0; k < 3; k++)
            EXPECT_TRUE(std::equal(plane(page, k), plane(page, k) + GFX_PLANE_BYTES,
                                   before.begin() + (page * 4 + k) * GFX_PLANE_BYTES))
                << page << " " << k;
}

TEST_F(Gestures, WholePaperGoesBackToTheFit) {
    set_view(50, 50, 200, 150, 0);
    input(300, 200, true, true);
    input(310, 198, true, true);
    EXPECT_EQ(gesture_state.gesture, 2);
    EXPECT_EQ(input(310, 198, false, false), MOUSE_VIEW_CHANGED);
    ViewWindow got = window();
    float fit[4];
    fit_window(1, fit);
    set_view(fit[0], fit[1], fit[2], fit[3], 2);
    ViewWindow want = window();
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got));
    EXPECT_NEAR(view.previous_view[0], 50, 1);   // the zoomed view is remembered
}

TEST_F(Gestures, ListPressesMovesMarksAndTheSecondPressOpens) {
    struct Step { int x, y; bool left, right; uint16_t want; } steps[] = {
        {40, 200, true, false, MOUSE_LIST_MOVE},    // row 12
        {40, 200, false, false, 0},
        {40, 200, true, false, 0x0D},               // second press, no move: fileedit
        {40, 200, false, false, 0},
        {41, 201, false, false, 0},                 // a move with no button: forgotten
        {41, 201, true, false, MOUSE_LIST_MOVE},
        {41, 230, true, false, MOUSE_LIST_MOVE},    // dragged onto row 14
        {41, 231, true, false, 0},
        {41, 231, false, false, 0},
        {30, 170, false, true, MOUSE_LIST_MARK},    // right drag over rows 10, 11
        {30, 180, false, true, MOUSE_LIST_MARK},
        {30, 190, false, true, 0},
        {30, 190, false, false, 0},
        {30, 100, true, false, MOUSE_LIST_MOVE},    // press on the panel (row 6) scrolls
        {30, 101, true, false, MOUSE_LIST_MOVE},    // and keeps reporting while held there
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.x << "," << s.y << " " << s.left << s.right);
        EXPECT_EQ(input(s.x, s.y, s.left, s.right), s.want);
    }
}

TEST_F(Gestures, DraggingAboveTheListPutsThePointerBackOnRow9) {
    input(40, 200, true, false);
    EXPECT_EQ(g_pc98.mouse_y_min, 16);
    EXPECT_EQ(g_pc98.mouse_y_max, 383);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(input(40, 130, true, false), MOUSE_LIST_MOVE);   // row 8
        EXPECT_EQ(g_pc98.mouse_y, 159);
        EXPECT_EQ(mouse_poll(0), MOUSE_LIST_MOVE);                 // the poll finds it on row 9
        EXPECT_EQ(mouse_state.row, 9);
    }
    EXPECT_EQ(input(40, 5, true, false), MOUSE_LIST_MOVE);         // held to y 16
    EXPECT_EQ(mouse_state.y, 16);
    EXPECT_EQ(input(40, 395, true, false), MOUSE_LIST_MOVE);       // held to y 383, then row 21
    EXPECT_EQ(g_pc98.mouse_y, 336);
    input(40, 336, false, false);
    input(300, 200, false, false);   // the drawing area gives the whole screen back
    EXPECT_EQ(g_pc98.mouse_y_min, 0);
    EXPECT_EQ(g_pc98.mouse_y_max, 399);
}

// A drawing in progress: the renderer's input test polls the mouse, so the
// pointer's device is changed from inside it. A held drag draws its band and the
// drawing goes on with its own pen; the release stops the drawing like a key,
// and its command waits for the command loop.
std::vector<std::pair<int, int>> g_drag;   // device changes at the first input tests
size_t g_tests = 0;
int g_mode_seen = -1;
int change_then_test() {
    if (g_tests < g_drag.size()) {
        bool held = g_drag[g_tests].first != 0;
        pc98_mouse_input(g_drag[g_tests].second, 150 + (g_drag[g_tests].second - 200) / 2, held, held);
    }
    ++g_tests;
    int r = input_pending();
    g_mode_seen = gfx_pen().mode;
    return r;
}

TEST_F(Gestures, AGestureDuringADrawingStopsItLikeAKey) {
    const std::string dir = temp_dir_removed_at_exit("zep_gestures_");
    ASSERT_FALSE(dir.empty());
    setenv("ZEP_DRIVES", ("T=" + dir).c_str(), 1);
    dos_init();
    FixtureDrawing d;
    for (int i = 0; i < 4000; i++) d.lines.push_back(FixLine{float(i % 500), 10, float(i % 500), 300});
    ASSERT_TRUE(fixture_write(dir + "/BIG.JWC", fixture_drawing_bytes(d)));
    static uint8_t dots[DOT_MAP_SIZE];
    dot_map = dots;
    renderer_input_test = change_then_test;

    // Pressed and dragged to a zoom-in band, then held still: the whole drawing.
    g_drag = {{1, 200}, {1, 300}};
    g_tests = 0;
    std::strcpy(target_path, "T:\\BIG.JWC");
    EXPECT_EQ(preview_drawing(0), 0);
    EXPECT_GT(g_tests, 10u);
    EXPECT_EQ(gesture_state.gesture, 1);
    EXPECT_EQ(g_mode_seen, GFX_WM_OR);   // the drawing's write mode, back after the band
    EXPECT_EQ(mouse_state.pending_mouse_event, 0);

    // Released during the next drawing: it stops at the next test.
    g_drag = {{0, 300}};
    g_tests = 0;
    input(300, 150, true, true);
    EXPECT_EQ(preview_drawing(1), 0);
    EXPECT_EQ(g_tests, 1u);
    EXPECT_EQ(mouse_state.pending_mouse_event, MOUSE_VIEW_CHANGED);
    EXPECT_EQ(key_get(1), MOUSE_VIEW_CHANGED);
    EXPECT_EQ(mouse_state.pending_mouse_event, 0);

    renderer_input_test = input_pending;
    dot_map = nullptr;
}

}  // namespace
