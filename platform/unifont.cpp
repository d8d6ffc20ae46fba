// Glyphs from GNU Unifont's Japanese variant.
//
// The .hex file holds one glyph a line: the code point in hexadecimal, a colon
// and 32 hexadecimal digits (8 dots wide) or 64 digits (16 dots wide), 16 rows
// from the top. It is parsed once, on the first request, into fixed tables:
// a direct index for the Basic Multilingual Plane, a sorted table for the code
// points above it, and the 32-byte patterns. A missing or unreadable file
// leaves the tables empty, so every glyph is blank.
#include "platform/unifont.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char DEFAULT_FONT_PATH[] = "/usr/share/unifont/unifont_jp.hex";
constexpr int BMP_SIZE = 0x10000;
constexpr int MAX_GLYPHS = 0x10000 + 8192;
constexpr int MAX_SUPPLEMENTARY = 8192;
constexpr uint32_t MAX_CODEPOINT = 0x10FFFF;

struct Supplementary {
    uint32_t codepoint;
    uint32_t glyph;
};

// Glyph number + 1 of each BMP code point, 0 when the font has none.
uint32_t bmp_index[BMP_SIZE];
Supplementary supplementary[MAX_SUPPLEMENTARY];
int supplementary_count;
uint8_t patterns[MAX_GLYPHS][32];
uint8_t widths[MAX_GLYPHS];
int glyph_count;

bool load_tried;
bool load_ok;
char font_path[4096];

// 0..15 for a hexadecimal digit, -1 otherwise.
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = int8_t(c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1);
    }
};
constexpr HexTable HEX_DIGITS;

inline int hex_digit(unsigned char c) { return HEX_DIGITS.value[c]; }

// Slot for a code point: for the BMP an existing one when it appears twice (the
// later line wins), a new one otherwise; -1 when the tables are full.
int glyph_slot(uint32_t cp) {
    if (cp < BMP_SIZE) {
        if (bmp_index[cp]) return int(bmp_index[cp] - 1);
        if (glyph_count >= MAX_GLYPHS) return -1;
        bmp_index[cp] = uint32_t(glyph_count + 1);
        return glyph_count++;
    }
    if (glyph_count >= MAX_GLYPHS || supplementary_count >= MAX_SUPPLEMENTARY) return -1;
    supplementary[supplementary_count++] = Supplementary{cp, uint32_t(glyph_count)};
    return glyph_count++;
}

// Parses the lines of text[0..size). Malformed lines are skipped.
void parse_hex(const char* text, size_t size) {
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        const char* q = p;
        uint32_t cp = 0;
        int digits = 0;
        int d;
        while (q < eol && digits < 7 && (d = hex_digit((unsigned char)*q)) >= 0) {
            cp = cp * 16 + uint32_t(d);
            ++q;
            ++digits;
        }
        if (digits > 0 && digits < 7 && q < eol && *q == ':' && cp <= MAX_CODEPOINT) {
            ++q;
            const char* data = q;
            size_t n = 0;
            while (q < eol && hex_digit((unsigned char)*q) >= 0) {
                ++q;
                ++n;
            }
            while (q < eol && (*q == '\r' || *q == ' ' || *q == '\t')) ++q;
            if ((n == 32 || n == 64) && q == eol) {
                int slot = glyph_slot(cp);
                if (slot >= 0) {
                    uint8_t* rows = patterns[slot];
                    std::memset(rows, 0, 32);
                    if (n == 32) {
                        for (int r = 0; r < 16; ++r)
                            rows[2 * r] = uint8_t(hex_digit((unsigned char)data[2 * r]) << 4 |
                                                  hex_digit((unsigned char)data[2 * r + 1]));
                        widths[slot] = 8;
                    } else {
                        for (int b = 0; b < 32; ++b)
                            rows[b] = uint8_t(hex_digit((unsigned char)data[2 * b]) << 4 |
                                              hex_digit((unsigned char)data[2 * b + 1]));
                        widths[slot] = 16;
                    }
                }
            }
        }
        p = eol + 1;
    }
    // Sorted by code point, then by line; of repeated code points the last line stays.
    std::sort(supplementary, supplementary + supplementary_count,
              [](const Supplementary& a, const Supplementary& b) {
                  return a.codepoint != b.codepoint ? a.codepoint < b.codepoint : a.glyph < b.glyph;
              });
    int kept = 0;
    for (int i = 0; i < supplementary_count; ++i) {
        if (kept > 0 && supplementary[kept - 1].codepoint == supplementary[i].codepoint)
            supplementary[kept - 1] = supplementary[i];
        else
            supplementary[kept++] = supplementary[i];
    }
    supplementary_count = kept;
}

}  // namespace

const char* unifont_path() {
    if (!font_path[0]) {
        const char* env = std::getenv("ZEP_FONT");
        const char* path = (env && *env) ? env : DEFAULT_FONT_PATH;
        std::strncpy(font_path, path, sizeof font_path - 1);
    }
    return font_path;
}

bool unifont_load() {
    if (load_tried) return load_ok;
    load_tried = true;
    int fd = open(unifont_path(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return false;
    }
    size_t size = size_t(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    parse_hex(static_cast<const char*>(map), size);
    munmap(map, size);
    load_ok = glyph_count > 0;
    return load_ok;
}

int unifont_glyph(uint32_t codepoint, uint8_t rows[32]) {
    unifont_load();
    int slot = -1;
    if (codepoint < BMP_SIZE) {
        if (bmp_index[codepoint]) slot = int(bmp_index[codepoint] - 1);
    } else {
        const Supplementary* end = supplementary + supplementary_count;
        const Supplementary* begin = supplementary;
        const Supplementary* it = std::lower_bound(
            begin, end, codepoint,
            [](const Supplementary& s, uint32_t cp) { return s.codepoint < cp; });
        if (it != end && it->codepoint == codepoint) slot = int(it->glyph);
    }
    if (slot < 0) {
        std::memset(rows, 0, 32);
        return 0;
    }
    std::memcpy(rows, patterns[slot], 32);
    return widths[slot];
}
