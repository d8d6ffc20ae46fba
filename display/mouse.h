// The mouse layer: pointer in graphics plane 3, polled events, the hit map of
// screen regions and the application's handler.
//
// Every report of the device is taken in the order it happened: a press and its
// release that arrive together are two polls' events, not one sampled state.
//
// Operations: mouse_init, mouse_set_pos, mouse_set_range, mouse_set_shape,
// mouse_region, mouse_cursor_on, mouse_cursor_off, mouse_follow, mouse_poll, mouse_buttons_raw,
// mouse_draw_pointer (the driver's event handler while the pointer is on).
// State: mouse_state, hit_map, mouse_handler.
#pragma once
#include <cstdint>

constexpr uint16_t MOUSE_MOVED = 1;
constexpr uint16_t MOUSE_LEFT_DOWN = 2;
constexpr uint16_t MOUSE_LEFT_UP = 4;
constexpr uint16_t MOUSE_RIGHT_DOWN = 8;
constexpr uint16_t MOUSE_RIGHT_UP = 16;
constexpr uint16_t MOUSE_WHEEL = 32;   // the wheel turned (notches in wheel)

constexpr uint16_t MOUSE_LIST_MOVE = 0x01F0;
constexpr uint16_t MOUSE_VIEW_CHANGED = 0x02F0;
constexpr uint16_t MOUSE_VIEW_DONE = 0x03F0;
constexpr uint16_t MOUSE_LIST_MARK = 0x04F0;
constexpr uint16_t MOUSE_LIST_WHEEL = 0x05F0;   // the list moves by the handler's wheel_list_delta

struct MouseState {
    int16_t mouse_kind;
    int16_t visible;
    int16_t x, y;
    int16_t column, row;
    int16_t anchor_x, anchor_y;
    int16_t right_held, left_held;
    int16_t prev_right, prev_left;
    uint16_t cell_word;
    uint16_t changes;
    uint16_t event;
    uint16_t pending_mouse_event;
    int16_t wheel;   // notches of the last poll, positive away from the user
};

struct PointerShape {
    uint16_t hot_x, hot_y;
    uint16_t rows[32];
};

extern MouseState mouse_state;
extern uint16_t hit_map[2000];
extern uint16_t (*mouse_handler)();

void mouse_init();
void mouse_set_pos(int x, int y);
void mouse_set_range(int x_min, int y_min, int x_max, int y_max);
void mouse_set_shape(const PointerShape* shape);
void mouse_region(int col1, int row1, int col2, int row2, uint16_t cell_word);
void mouse_cursor_on();
void mouse_cursor_off();
void mouse_follow();
uint16_t mouse_poll(int keep);
uint8_t mouse_buttons_raw();
void mouse_draw_pointer(int x, int y);
