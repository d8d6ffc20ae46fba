// The mouse layer: the driver's reset, position, range and event handler, the
// pointer drawn into graphics plane 3, the polled events mapped through the
// hit map of screen regions, and the application's handler.
//
// The pointer is the only thing drawn at "interrupt time": the driver calls
// mouse_draw_pointer on every move and button change while it is installed
// (between mouse_cursor_on and mouse_cursor_off). Everything else runs in the
// main flow, from mouse_poll.
#include "display/mouse.h"

#include <cstring>
#include <utility>

#include "display/gfx.h"
#include "platform/pc98/pc98.h"

MouseState mouse_state;
uint16_t hit_map[2000];
uint16_t (*mouse_handler)() = nullptr;

namespace {

constexpr uint8_t BUTTON_PORT_MASK = 0xA0;   // bit 7 left, bit 5 right, 0 = held
constexpr uint16_t ALL_EVENTS = 0x1F;
constexpr int POINTER_PLANE = 3;
constexpr int POINTER_ROWS = 32, POINTER_BYTES = 3;
constexpr int LAST_FULL_X = GFX_WIDTH - 8 * 2;         // 624: from here the third byte is off
constexpr int LAST_FULL_Y = GFX_HEIGHT - POINTER_ROWS;  // 368: from here rows are off
constexpr int SECOND_KIND_LEFT = 1, SECOND_KIND_RIGHT = 2;

PointerShape pointer_shape;

// What the pointer last drawn covers in plane 3 (width 0: nothing drawn).
struct PointerDrawn {
    int offset, rows, width;
};
PointerDrawn drawn{0, 0, 0};

bool no_driver() { return mouse_state.mouse_kind == 0; }

uint8_t* pointer_plane() { return g_pc98.gvram[gfx_active_page()][POINTER_PLANE]; }

void erase_pointer() {
    if (drawn.width == 0) return;
    uint8_t* plane = pointer_plane();
    for (int r = 0; r < drawn.rows; r++)
        std::memset(plane + drawn.offset + r * GFX_ROW_BYTES, 0, size_t(drawn.width));
    drawn.width = 0;
    g_pc98.dirty++;
}

void driver_position(int* x, int* y, int* left, int* right) {
    int l = 0, r = 0;
    pc98_mouse_read(x, y, &l, &r);
    if (mouse_state.mouse_kind == 1) {
        *left = l;
        *right = r;
        return;
    }
    // The second kind reports one mask: bit 0 left, bit 1 right.
    int mask = (l ? SECOND_KIND_LEFT : 0) | (r ? SECOND_KIND_RIGHT : 0);
    *left = mask & SECOND_KIND_LEFT;
    *right = (mask & SECOND_KIND_RIGHT) >> 1;
}

}  // namespace

void mouse_draw_pointer(int x, int y) {
    int x0 = x - pointer_shape.hot_x, y0 = y - pointer_shape.hot_y;
    int skip_bytes = 0, width = POINTER_BYTES, skip_rows = 0, rows = POINTER_ROWS;
    int byte_col = x0 >> 3, row0 = y0;
    if (x0 < 0) {
        skip_bytes = (-x0 + 7) / 8;
        width -= skip_bytes;
        byte_col = 0;
    } else if (x0 >= LAST_FULL_X) {
        width = POINTER_BYTES - (((x0 - LAST_FULL_X) / 8) + 1);
    }
    if (y0 < 0) {
        skip_rows = -y0;
        rows -= skip_rows;
        row0 = 0;
    } else if (y0 >= LAST_FULL_Y) {
        rows = POINTER_ROWS - (y0 - LAST_FULL_Y);
    }

    erase_pointer();
    if (!mouse_state.visible || width <= 0 || rows <= 0) return;

    uint8_t* plane = pointer_plane();
    const int offset = row0 * GFX_ROW_BYTES + byte_col;
    const int shift = x0 & 7;
    for (int r = 0; r < rows; r++) {
        uint32_t v = (uint32_t(pointer_shape.rows[skip_rows + r]) << 8) >> shift;
        const uint8_t bytes[POINTER_BYTES] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::memcpy(plane + offset + r * GFX_ROW_BYTES, bytes + skip_bytes, size_t(width));
    }
    drawn = PointerDrawn{offset, rows, width};
    g_pc98.dirty++;
}

void mouse_init() {
    mouse_state.mouse_kind = int16_t(pc98_mouse_reset());
    if (no_driver()) return;
    std::memset(hit_map, 0, sizeof hit_map);
    mouse_state.visible = 0;
    erase_pointer();
}

void mouse_set_pos(int x, int y) {
    if (no_driver()) return;
    pc98_mouse_set_pos(x, y);
}

void mouse_set_range(int x_min, int y_min, int x_max, int y_max) {
    if (no_driver()) return;
    pc98_mouse_set_range(x_min, y_min, x_max, y_max);
}

// The copy is taken also without a driver: a device that turns up later (a
// script's first mouse line) shows the pointer of the screen set up before.
void mouse_set_shape(const PointerShape* shape) {
    pointer_shape = *shape;
    pointer_shape.hot_x &= 15;
    pointer_shape.hot_y &= 31;
}

void mouse_region(int col1, int row1, int col2, int row2, uint16_t cell_word) {
    if (col1 > col2) std::swap(col1, col2);
    if (row1 > row2) std::swap(row1, row2);
    for (int r = row1; r <= row2; r++)
        for (int c = col1; c <= col2; c++)
            if (r >= 0 && r < TEXT_ROWS && c >= 0 && c < TEXT_COLS) hit_map[r * TEXT_COLS + c] = cell_word;
}

void mouse_cursor_on() {
    if (no_driver()) return;
    int x, y, left, right;
    driver_position(&x, &y, &left, &right);
    mouse_state.visible = 1;
    mouse_draw_pointer(x, y);
    pc98_mouse_set_handler(ALL_EVENTS, mouse_draw_pointer);
}

void mouse_cursor_off() {
    if (no_driver()) return;
    pc98_mouse_set_handler(0, nullptr);
    mouse_state.visible = 0;
    mouse_draw_pointer(mouse_state.x, mouse_state.y);
}

// While the program waits on its own work (the drawing's band threads), the
// pointer keeps following the mouse; no event is taken for the program.
void mouse_follow() {
    if (no_driver()) return;
    pc98_mouse_interrupts();
}

namespace {

// A pointing device that the driver's reset did not find but that reports now
// (a script read as it arrives, whose first mouse line comes later) is taken
// into use with the regions and pointer already set up.
bool adopt_late_device() {
    if (!g_pc98.mouse_present) return false;
    mouse_state.mouse_kind = PC98_MOUSE_BUTTONS;
    mouse_cursor_on();
    return true;
}

// Steps 3 to 9 for one report of the driver.
uint16_t poll_report(int keep) {
    MouseState& m = mouse_state;
    m.prev_left = m.left_held;
    m.prev_right = m.right_held;
    int x, y, left, right, wheel;
    pc98_mouse_next(&x, &y, &left, &right, &wheel);
    if (m.mouse_kind != 1) {
        // The second kind reports one mask: bit 0 left, bit 1 right.
        int mask = (left ? SECOND_KIND_LEFT : 0) | (right ? SECOND_KIND_RIGHT : 0);
        left = mask & SECOND_KIND_LEFT;
        right = (mask & SECOND_KIND_RIGHT) >> 1;
    }

    uint16_t changes = 0;
    if (x != m.x) {
        m.x = int16_t(x);
        m.column = int16_t(x >> 3);
        changes |= MOUSE_MOVED;
    }
    if (y != m.y) {
        m.y = int16_t(y);
        m.row = int16_t(y / 16);
        changes |= MOUSE_MOVED;
    }
    if (left != m.left_held) {
        m.left_held = int16_t(left);
        changes |= left ? MOUSE_LEFT_DOWN : MOUSE_LEFT_UP;
    }
    if (right != m.right_held) {
        m.right_held = int16_t(right);
        changes |= right ? MOUSE_RIGHT_DOWN : MOUSE_RIGHT_UP;
    }
    m.wheel = int16_t(wheel);
    if (wheel) changes |= MOUSE_WHEEL;
    if ((changes & (MOUSE_LEFT_DOWN | MOUSE_RIGHT_DOWN)) && !m.prev_left && !m.prev_right) {
        m.anchor_x = m.x;
        m.anchor_y = m.y;
    }
    m.changes = changes;
    m.cell_word = hit_map[m.row * TEXT_COLS + m.column];
    m.event = uint16_t((m.cell_word & 0xFF00) | (changes & m.cell_word & 0xFF));
    if ((m.event & 0xFF) == 0) return 0;

    uint16_t k = mouse_handler ? mouse_handler() : 0;
    if (keep) m.pending_mouse_event = k;
    return k;
}

}  // namespace

// One report a poll; reports that give no command are passed on until one
// does or none is left, so nothing that came in a burst waits for the next
// input to be seen.
uint16_t mouse_poll(int keep) {
    MouseState& m = mouse_state;
    if (no_driver() && !adopt_late_device()) return 0;
    if (!keep && m.pending_mouse_event) {
        uint16_t k = m.pending_mouse_event;
        m.pending_mouse_event = 0;
        return k;
    }
    uint16_t k;
    do k = poll_report(keep);
    while (k == 0 && pc98_mouse_queued());
    return k;
}

uint8_t mouse_buttons_raw() { return uint8_t(pc98_mouse_port() & BUTTON_PORT_MASK); }
