// The mouse layer: the pointer in plane 3 (clipping, erase, hot spot), the
// poll (changes, anchor, mask, take and keep forms) and the driver's range,
// with the machine's pointing device driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/gfx.h"
#include "display/mouse.h"
#include "platform/pc98/pc98.h"

namespace {

constexpr PointerShape ARROW = {
    0, 0,
    {0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFC00,
     0xEC00, 0xCC00, 0x8600, 0x0600, 0x0300, 0x0300, 0x0180, 0x0180, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

int g_calls = 0;
uint16_t g_result = 0;
uint16_t counting_handler() {
    ++g_calls;
    return g_result;
}

uint8_t* plane3() { return g_pc98.gvram[gfx_active_page()][3]; }
bool dot(const uint8_t* plane, int x, int y) { return (plane[y * 80 + x / 8] >> (7 - x % 8)) & 1; }

class Mouse : public ::testing::Test {
protected:
    void SetUp() override {
        pc98_reset();
        g_pc98.mouse_present = true;
        std::memset(&mouse_state, 0, sizeof mouse_state);
        gfx_set_active_page(0);
        mouse_init();
        mouse_set_shape(&ARROW);
        mouse_handler = counting_handler;
        g_calls = 0;
        g_result = 0;
    }
    void TearDown() override { mouse_handler = nullptr; }
};

TEST_F(Mouse, WithoutADriverNothingHappens) {
    g_pc98.mouse_present = false;
    mouse_init();
    EXPECT_EQ(mouse_state.mouse_kind, 0);
    mouse_cursor_on();
    pc98_mouse_input(100, 100, true, false);
    mouse_region(0, 0, 79, 24, 0x011F);
    EXPECT_EQ(mouse_poll(0), 0);
    EXPECT_EQ(mouse_poll(1), 0);
    EXPECT_EQ(g_calls, 0);
    for (int i = 0; i < GFX_PLANE_BYTES; i++) ASSERT_EQ(plane3()[i], 0) << i;
}

TEST_F(Mouse, TheResetReportsTwoButtonsAndClearsTheHitMap) {
    mouse_region(0, 0, 79, 24, 0x0101);
    mouse_init();
    EXPECT_EQ(mouse_state.mouse_kind, 2);
    EXPECT_EQ(hit_map[0], 0);
    EXPECT_EQ(hit_map[1999], 0);
}

// The pointer is the shape shifted to the hot spot and clipped to the screen;
// the bytes it overwrites are 3 a row, fewer at the right edge, over 32 rows,
// fewer at the bottom.
TEST_F(Mouse, PointerIsDrawnClippedAtTheEdges) {
    struct Case { int hot_x, hot_y, x, y, bytes_per_row, rows; } cases[] = {
        {0, 0, 0, 0, 3, 32},       // top-left corner: the whole shape from (0, 0)
        {0, 0, 639, 200, 1, 32},   // right edge: one byte a row
        {0, 0, 300, 399, 3, 1},    // bottom edge: one row
        {0, 0, 639, 399, 1, 1},
        {0, 0, 624, 10, 2, 32},
        {0, 0, 623, 10, 3, 32},
        {0, 0, 301, 368, 3, 32},
        {0, 0, 301, 369, 3, 31},
        {8, 4, 3, 2, 2, 30},       // hot spot beyond the left and top edges
        {15, 31, 0, 0, 1, 1},
        {3, 0, 2, 0, 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hot " << c.hot_x << "," << c.hot_y << " at " << c.x << "," << c.y);
        PointerShape shape = ARROW;
        shape.hot_x = uint16_t(c.hot_x);
        shape.hot_y = uint16_t(c.hot_y);
        mouse_set_shape(&shape);
        pc98_mouse_input(c.x, c.y, false, false);
        std::memset(plane3(), 0x55, GFX_PLANE_BYTES);   // marks what the pointer overwrites
        mouse_cursor_on();
        std::vector<int> per_row(GFX_HEIGHT, 0);
        int rows = 0;
        for (int y = 0; y < GFX_HEIGHT; y++) {
            for (int b = 0; b < 80; b++) per_row[y] += plane3()[y * 80 + b] != 0x55;
            rows += per_row[y] > 0 ? 1 : 0;
        }
        // Rows of the shape that are blank overwrite with zeros as well.
        int y_first = c.y - c.hot_y < 0 ? 0 : c.y - c.hot_y;
        EXPECT_EQ(per_row[y_first], c.bytes_per_row);
        EXPECT_EQ(rows, c.rows);
        // Exactly the shape's dots inside the screen.
        std::memset(plane3(), 0, GFX_PLANE_BYTES);
        mouse_cursor_off();
        EXPECT_EQ(std::count(plane3(), plane3() + GFX_PLANE_BYTES, 0), GFX_PLANE_BYTES);
        mouse_cursor_on();
        for (int y = 0; y < GFX_HEIGHT; y++)
            for (int x = 0; x < GFX_WIDTH; x++) {
                int r = y - (c.y - c.hot_y), k = x - (c.x - c.hot_x);
                bool want = r >= 0 && r < 32 && k >= 0 && k < 16 && ((ARROW.rows[r] >> (15 - k)) & 1);
                ASSERT_EQ(dot(plane3(), x, y), want) << x << "," << y;
            }
        mouse_cursor_off();
    }
}

TEST_F(Mouse, PointerOffLeavesPlane3AllZeroAndOtherPlanesAlone) {
    std::memset(g_pc98.gvram[0][1], 0xA5, GFX_PLANE_BYTES);
    pc98_mouse_input(400, 300, false, false);
    mouse_cursor_on();
    pc98_mouse_input(410, 310, false, false);   // the driver redraws it where it went
    EXPECT_TRUE(dot(plane3(), 410, 310));
    EXPECT_FALSE(dot(plane3(), 400, 300));
    mouse_cursor_off();
    pc98_mouse_input(420, 320, false, false);   // no handler any more
    EXPECT_EQ(std::count(plane3(), plane3() + GFX_PLANE_BYTES, 0), GFX_PLANE_BYTES);
    EXPECT_EQ(std::count(g_pc98.gvram[0][1], g_pc98.gvram[0][1] + GFX_PLANE_BYTES, 0xA5), GFX_PLANE_BYTES);
}

// One poll per step: the device state, then what the poll made of it.
struct PollStep {
    int x, y;
    bool left, right;
    uint16_t changes;
    int anchor_x, anchor_y;
    int handler_calls;   // total so far
};

TEST_F(Mouse, PollEventsAnchorAndMask) {
    // Row 5 everywhere: columns 0-39 take every event, 40-59 only presses,
    // 60-79 nothing.
    mouse_region(0, 0, 39, 24, 0x011F);
    mouse_region(40, 0, 59, 24, 0x020A);
    const PollStep steps[] = {
        {100, 90, false, false, MOUSE_MOVED, 0, 0, 1},
        {100, 90, true, false, MOUSE_LEFT_DOWN, 100, 90, 2},
        {110, 95, true, true, MOUSE_MOVED | MOUSE_RIGHT_DOWN, 100, 90, 3},   // anchor at the first press only
        {110, 95, false, true, MOUSE_LEFT_UP, 100, 90, 4},
        {110, 95, false, false, MOUSE_RIGHT_UP, 100, 90, 5},
        {120, 95, false, true, MOUSE_MOVED | MOUSE_RIGHT_DOWN, 120, 95, 6},   // a new drag
        {120, 95, false, false, MOUSE_RIGHT_UP, 120, 95, 7},
        {400, 95, false, false, MOUSE_MOVED, 120, 95, 7},        // a move where only presses count
        {400, 95, true, false, MOUSE_LEFT_DOWN, 400, 95, 8},
        {400, 95, false, false, MOUSE_LEFT_UP, 400, 95, 8},
        {500, 95, true, false, MOUSE_MOVED | MOUSE_LEFT_DOWN, 500, 95, 8},   // mask 0: nothing
        {500, 95, true, false, 0, 500, 95, 8},
    };
    for (const PollStep& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.x << "," << s.y << " " << s.left << s.right);
        pc98_mouse_input(s.x, s.y, s.left, s.right);
        mouse_poll(0);
        EXPECT_EQ(mouse_state.changes, s.changes);
        EXPECT_EQ(mouse_state.anchor_x, s.anchor_x);
        EXPECT_EQ(mouse_state.anchor_y, s.anchor_y);
        EXPECT_EQ(mouse_state.column, s.x / 8);
        EXPECT_EQ(mouse_state.row, s.y / 16);
        EXPECT_EQ(g_calls, s.handler_calls);
        EXPECT_EQ(mouse_state.event & 0xFF, s.changes & (mouse_state.cell_word & 0xFF));
        EXPECT_EQ(mouse_state.event >> 8, mouse_state.cell_word >> 8);
    }
}

TEST_F(Mouse, AKeptResultIsTakenByTheNextTakePollWithoutAskingTheDriver) {
    mouse_region(0, 0, 79, 24, 0x011F);
    g_result = 0x1234;
    pc98_mouse_input(200, 200, true, false);
    EXPECT_EQ(mouse_poll(1), 0x1234);
    EXPECT_EQ(mouse_state.pending_mouse_event, 0x1234);
    g_result = 0;
    pc98_mouse_input(300, 300, false, false);
    EXPECT_EQ(mouse_poll(0), 0x1234);
    EXPECT_EQ(mouse_state.pending_mouse_event, 0);
    EXPECT_EQ(mouse_state.x, 200);   // the driver was not read
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(mouse_poll(0), 0);     // now it is, and the handler gives 0
    EXPECT_EQ(mouse_state.x, 300);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(Mouse, RangeAndPositionHoldThePointer) {
    mouse_set_range(0, 16, 639, 383);
    pc98_mouse_input(50, 5, true, false);
    EXPECT_EQ(g_pc98.mouse_y, 16);
    pc98_mouse_input(700, 500, true, false);
    EXPECT_EQ(g_pc98.mouse_x, 639);
    EXPECT_EQ(g_pc98.mouse_y, 383);
    mouse_set_pos(10, 159);
    EXPECT_EQ(g_pc98.mouse_x, 10);
    EXPECT_EQ(g_pc98.mouse_y, 159);
    mouse_set_range(0, 0, 639, 399);
    pc98_mouse_input(50, 5, false, false);
    EXPECT_EQ(g_pc98.mouse_y, 5);
    mouse_init();   // the reset gives the whole screen back
    mouse_set_range(100, 100, 200, 200);
    mouse_init();
    pc98_mouse_input(0, 0, false, false);
    EXPECT_EQ(g_pc98.mouse_x, 0);
}

}  // namespace
