// The file list screen: cursor, marks, redraw and the preview of the entry
// under the cursor.
//
// Operations: list_screen, draw_list. State: list_top, list_cursor, current_is_dir.
#pragma once
#include <cstdint>

constexpr int LIST_ROWS = 13;

constexpr uint16_t LS_REDRAW = 1;
constexpr uint16_t LS_PREVIEW = 2;
constexpr uint16_t LS_PAGE = 4;
constexpr uint16_t LS_TOGGLE_MARK = 8;
constexpr uint16_t LS_RESET = 16;
constexpr uint16_t LS_MARK_DIRS = 32;
constexpr uint16_t LS_MOUSE = 64;
constexpr uint16_t LS_KEEP_VIEW = 128;

extern int16_t list_top;
extern int16_t list_cursor;
extern uint16_t current_is_dir;

void list_screen(int16_t delta, uint16_t flags);
void draw_list(int top, int cursor);
