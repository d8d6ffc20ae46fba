// Glyphs from GNU Unifont's Japanese variant (placeholder until the loader lands).
#include "platform/unifont.h"
#include <cstring>

bool unifont_load() { return false; }
int unifont_glyph(uint32_t codepoint, uint8_t rows[32]) {
    std::memset(rows, 0, 32);
    return 0;
}
const char* unifont_path() { return ""; }
