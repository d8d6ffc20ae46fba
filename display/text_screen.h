// The program's own text-screen output straight into the PC-98 text VRAM.
//
// Operations: text_put_char, text_fill, text_put, text_put_field, text_format
// (the own directive set: %% %+ %0 width %a %c %s %d %u %x %X), text_printf
// (C formats), text_save_rect, text_restore_rect.
// State: last_row, screen_output_pos.
#pragma once
#include <cstdint>

constexpr uint16_t TEXT_ABS = 0x8000;

struct OutputPos {
    uint16_t col, row, attr;
};

extern uint16_t last_row;
extern OutputPos screen_output_pos;

// Each put returns 0, or -1 when the start position lies outside the output area.
int text_put_char(int col, int row, uint16_t attr, uint16_t code);
int text_fill(int col, int row, uint16_t attr, uint16_t code, int count);
int text_put(int col, int row, uint16_t attr, const char* s);
int text_put_field(int col, int row, uint16_t attr, const char* s, int width);
// Arguments: int for %a %c %d %u %x %X (16 bits used), const char* for %s.
int text_format(int col, int row, uint16_t attr, const char* fmt, ...);
int text_printf(int col, int row, uint16_t attr, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// buf: at least 4 + 3 * cells bytes.
void text_save_rect(int left, int top, int right, int bottom, int clear, uint8_t* buf);
void text_restore_rect(const uint8_t* buf);
