// The mouse layer: driver state, the hit map of screen regions and the
// application's handler.
//
// No mouse driver is attached yet: mouse_init leaves mouse_kind at 0, so the
// driver operations return at once and mouse_poll yields nothing. The hit map
// and the raw button port work without a driver.
#include "display/mouse.h"

#include <utility>

#include "platform/pc98.h"

MouseState mouse_state;
uint16_t hit_map[2000];
uint16_t (*mouse_handler)() = nullptr;

namespace {

constexpr uint8_t BUTTON_PORT_MASK = 0xA0;   // bit 7 left, bit 5 right, 0 = held

PointerShape pointer_shape;

bool no_driver() { return mouse_state.mouse_kind == 0; }

}  // namespace

void mouse_init() { mouse_state.mouse_kind = 0; }

void mouse_set_pos(int, int) {
    if (no_driver()) return;
}

void mouse_set_range(int, int, int, int) {
    if (no_driver()) return;
}

void mouse_set_shape(const PointerShape* shape) {
    if (no_driver()) return;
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
}

void mouse_cursor_off() {
    if (no_driver()) return;
}

// Without a driver there is no event and no pending handler result.
uint16_t mouse_poll(int) { return 0; }

uint8_t mouse_buttons_raw() { return uint8_t(pc98_mouse_port() & BUTTON_PORT_MASK); }
