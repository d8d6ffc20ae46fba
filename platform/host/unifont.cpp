// Glyphs from GNU Unifont's Japanese variant.
//
// The .hex file holds one glyph a line: the code point in hexadecimal, a colon
// and 32 hexadecimal digits (8 dots wide) or 64 digits (16 dots wide), 16 rows
// from the top, in the order of the code points. The file is mapped, and a
// glyph is looked up when it is first asked for: a binary search over the
// lines (the last of equal code points wins), its pattern then kept in fixed
// tables: a direct index for the Basic Multilingual Plane, a sorted table for
// the code points above it, and the 32-byte patterns. So a start that shows
// a screen of text reads the few pages of the glyphs on it, not the 3.8 MB of
// the whole font. A code point the search does not find has the whole file
// parsed once (a file not in order is still read right), and from then on
// the tables answer alone. A missing or unreadable file, or one without a
// glyph, leaves the tables empty, so every glyph is blank.
#include "platform/host/unifont.h"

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
bool parsed_all;              // the whole file is in the tables
const char* font_text;        // the file, mapped for the life of the process
size_t font_size;
char font_path[4096];
constexpr size_t SCAN_WINDOW = 4096;   // bytes the binary search leaves to a scan line by line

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

// The glyph line at text[p..eol): its code point and its hexadecimal digits
// (32 or 64 of them, at *data); false for a malformed line.
bool parse_line(const char* p, const char* eol, uint32_t* cp_out, const char** data, size_t* n_out) {
    const char* q = p;
    uint32_t cp = 0;
    int digits = 0;
    int d;
    while (q < eol && digits < 7 && (d = hex_digit((unsigned char)*q)) >= 0) {
        cp = cp * 16 + uint32_t(d);
        ++q;
        ++digits;
    }
    if (digits == 0 || digits >= 7 || q >= eol || *q != ':' || cp > MAX_CODEPOINT) return false;
    ++q;
    *data = q;
    size_t n = 0;
    while (q < eol && hex_digit((unsigned char)*q) >= 0) {
        ++q;
        ++n;
    }
    while (q < eol && (*q == '\r' || *q == ' ' || *q == '\t')) ++q;
    if ((n != 32 && n != 64) || q != eol) return false;
    *cp_out = cp;
    *n_out = n;
    return true;
}

// The pattern of a parsed line into its slot.
void store_glyph(int slot, const char* data, size_t n) {
    uint8_t* rows = patterns[slot];
    std::memset(rows, 0, 32);
    if (n == 32) {
        for (int r = 0; r < 16; ++r)
            rows[2 * r] = uint8_t(hex_digit((unsigned char)data[2 * r]) << 4 | hex_digit((unsigned char)data[2 * r + 1]));
        widths[slot] = 8;
    } else {
        for (int b = 0; b < 32; ++b)
            rows[b] = uint8_t(hex_digit((unsigned char)data[2 * b]) << 4 | hex_digit((unsigned char)data[2 * b + 1]));
        widths[slot] = 16;
    }
}

const char* line_end(const char* p, const char* end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    return eol ? eol : end;
}

// Parses the lines of text[0..size). Malformed lines are skipped.
void parse_hex(const char* text, size_t size) {
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* eol = line_end(p, end);
        uint32_t cp;
        const char* data;
        size_t n;
        if (parse_line(p, eol, &cp, &data, &n)) {
            int slot = glyph_slot(cp);
            if (slot >= 0) store_glyph(slot, data, n);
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

namespace {

// The start of the first line that begins at or after byte at.
size_t line_start_from(size_t at) {
    if (at == 0) return 0;
    const void* nl = std::memchr(font_text + at - 1, '\n', font_size - (at - 1));
    return nl ? size_t(static_cast<const char*>(nl) - font_text) + 1 : font_size;
}

// The first well-formed line starting at or after byte at and before limit:
// its start, code point, digits; false when there is none.
bool next_glyph_line(size_t at, size_t limit, size_t* start, uint32_t* cp, const char** data, size_t* n) {
    const char* end = font_text + font_size;
    for (size_t p = line_start_from(at); p < limit && p < font_size;) {
        const char* eol = line_end(font_text + p, end);
        if (parse_line(font_text + p, eol, cp, data, n)) {
            *start = p;
            return true;
        }
        p = size_t(eol - font_text) + 1;
    }
    return false;
}

// The glyph of code point cp by a binary search over the mapped lines, kept
// in its slot; the slot, or -1 when the search does not find it.
int search_glyph(uint32_t cp) {
    size_t lo = 0, hi = font_size;   // lo: a line start whose code point is <= cp (or 0); hi: > cp
    size_t start;
    uint32_t at_cp;
    const char* data;
    size_t n;
    while (hi - lo > SCAN_WINDOW) {
        size_t mid = lo + (hi - lo) / 2;
        if (!next_glyph_line(mid, hi, &start, &at_cp, &data, &n)) {
            hi = mid;
            continue;
        }
        if (at_cp <= cp) lo = start;
        else hi = start;
    }
    const char* found = nullptr;
    size_t found_n = 0;
    for (size_t p = lo; next_glyph_line(p, hi, &start, &at_cp, &data, &n) && at_cp <= cp;) {
        if (at_cp == cp) found = data, found_n = n;
        p = size_t(line_end(font_text + start, font_text + font_size) - font_text) + 1;
    }
    if (!found) return -1;
    int slot = glyph_slot(cp);
    if (slot < 0) return -1;
    store_glyph(slot, found, found_n);
    if (cp >= BMP_SIZE)   // kept in order for the look-ups
        std::sort(supplementary, supplementary + supplementary_count,
                  [](const Supplementary& a, const Supplementary& b) { return a.codepoint < b.codepoint; });
    return slot;
}

int table_slot(uint32_t codepoint) {
    if (codepoint < BMP_SIZE) return bmp_index[codepoint] ? int(bmp_index[codepoint] - 1) : -1;
    const Supplementary* begin = supplementary;
    const Supplementary* end = supplementary + supplementary_count;
    const Supplementary* it = std::lower_bound(begin, end, codepoint,
                                               [](const Supplementary& s, uint32_t cp) { return s.codepoint < cp; });
    return it != end && it->codepoint == codepoint ? int(it->glyph) : -1;
}

}  // namespace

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
    font_text = static_cast<const char*>(map);
    font_size = size;
    size_t start, n;
    uint32_t cp;
    const char* data;
    load_ok = next_glyph_line(0, font_size, &start, &cp, &data, &n);
    if (!load_ok) {
        munmap(map, size);
        font_text = nullptr;
        font_size = 0;
    }
    return load_ok;
}

int unifont_glyph(uint32_t codepoint, uint8_t rows[32]) {
    int slot = -1;
    if (unifont_load()) {
        slot = table_slot(codepoint);
        if (slot < 0 && !parsed_all) slot = search_glyph(codepoint);
        if (slot < 0 && !parsed_all) {
            parsed_all = true;
            parse_hex(font_text, font_size);
            slot = table_slot(codepoint);
        }
    }
    if (slot < 0) {
        std::memset(rows, 0, 32);
        return 0;
    }
    std::memcpy(rows, patterns[slot], 32);
    return widths[slot];
}
