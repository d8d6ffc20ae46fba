// Text rendering: strings of a drawing along their base lines, dot by dot from
// the kanji patterns, or as outline boxes when small.
//
// Operations: draw_texts, draw_text_string, set_text_colours, set_text_sizes,
// text_double_byte.
// Tables: text_colour, text_width_px, text_height_px. Counter: text_dot_count.
#pragma once
#include <cstdint>

extern uint16_t text_colour[11];
extern int32_t text_width_px[11];
extern int32_t text_height_px[11];
// Glyph dots set since the start of the process (for measurements).
extern uint64_t text_dot_count;

int draw_texts();
void draw_text_string(int sx1, int sy1, int sx2, int sy2, const char* s, int w, int h, int turned);
// Text colours (step 11 of the preview) and sizes of the ten text types for the
// header on show; sizes_from_file holds the 44 bytes of the width and height
// tables as read again from a drawing file (ignored for figure files).
void set_text_colours();
void set_text_sizes(const uint8_t* sizes_from_file);
// The double-byte character a single byte is drawn with (printable ASCII and
// half-width katakana); other bytes come back unchanged.
uint16_t text_double_byte(uint8_t b);
