// Glyphs from GNU Unifont's Japanese variant (unifont_jp.hex), the one glyph
// source of the window's text screen and of the kanji patterns of drawings.
//
// Operations:
//   unifont_load      read the .hex file once (ZEP_FONT or the Debian path)
//   unifont_glyph     the pattern of a Unicode code point: width 8 or 16, 16 rows
//   unifont_path      the file in use
#pragma once
#include <cstdint>

// Returns false when the font file cannot be read (every glyph is then blank).
bool unifont_load();
// rows: 16 rows, 2 bytes a row (bit 7 of byte 0 leftmost); for an 8-wide glyph the
// second byte of each row is 0. Returns the width (8 or 16), 0 when there is no glyph.
int unifont_glyph(uint32_t codepoint, uint8_t rows[32]);
const char* unifont_path();
