// Kanji patterns and the input-method switch (placeholder until the cache lands).
#include "display/font_cache.h"

static uint8_t glyph_buffer[32];

int font_cache_open() { return 1; }
const uint8_t* kanji_glyph(uint16_t code) { return glyph_buffer; }
int fep_set_conversion(int on) { return 1; }
