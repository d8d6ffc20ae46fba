// Kanji patterns for drawings and the input-method switch.
//
// Operations: font_cache_open, kanji_glyph, fep_set_conversion.
#pragma once
#include <cstdint>

constexpr char FONT_CACHE_NAME[] = "VUDORU  ";
constexpr int FONT_CACHE_PAGES = 17;
constexpr int FONT_CACHE_SLOTS = 8694;

int font_cache_open();                    // 0 cache in use, 1 no cache
const uint8_t* kanji_glyph(uint16_t code);  // 32 bytes, valid until the next call
int fep_set_conversion(int on);
