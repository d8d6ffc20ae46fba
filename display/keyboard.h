// Keyboard input and the one-line editor.
//
// Operations: key_get, key_choose, line_edit, shift_state, input_pending,
// key_drop_repeats (after the key that answered a question: its own repeats are
// dropped until it is released; key_choose and line_edit do this themselves).
// State: insert_mode.
#pragma once
#include <cstdint>

typedef uint16_t KeyCode;

constexpr KeyCode KEY_NONE = 0;
constexpr KeyCode KEY_BS = 0x0008;
constexpr KeyCode KEY_TAB = 0x0009;
constexpr KeyCode KEY_RETURN = 0x000D;
constexpr KeyCode KEY_ESC = 0x001B;
constexpr KeyCode KEY_SPACE = 0x0020;
constexpr KeyCode KEY_ROLLUP = 0x36FF;
constexpr KeyCode KEY_ROLLDOWN = 0x37FF;
constexpr KeyCode KEY_INS = 0x38FF;
constexpr KeyCode KEY_DEL = 0x39FF;
constexpr KeyCode KEY_UP = 0x3AFF;
constexpr KeyCode KEY_LEFT = 0x3BFF;
constexpr KeyCode KEY_RIGHT = 0x3CFF;
constexpr KeyCode KEY_DOWN = 0x3DFF;
constexpr KeyCode KEY_HOMECLR = 0x3EFF;
constexpr KeyCode KEY_HELP = 0x3FFF;
constexpr KeyCode KEY_F1 = 0x62FF;

extern int insert_mode;

KeyCode key_get(int no_wait);
// Key lists: NUL-terminated bytes; 0xFF S stands for (S << 8) | 0xFF.
KeyCode key_choose(const char* accept, const char* dismiss);
int line_edit(int col, int row, uint16_t attr, char* text, int maxlen);
uint8_t shift_state();
void key_drop_repeats();
int input_pending();
