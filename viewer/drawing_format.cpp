// Drawing file format: recognition by the magic, the header with its summary
// text and string bounds, the section offsets and the string positions.
//
// The summary and string-bounds texts are converted by our own bounded number
// scanners: they stop exactly where the C library's strtoul/strtod would stop,
// but never look beyond the header, so a header without its NUL is safe.
#include "viewer/drawing_format.h"

#include <charconv>
#include <cmath>
#include <limits>

// Paper factors: tenths of a millimetre on the paper to paper units, by code.
constexpr float PAPER_FACTOR[13] = {0.0431f, 0.0609f, 0.0809f, 0.1219f, 0.1724f, 0.0f, 0.0f,
                                    0.0f,    0.0305f, 0.0215f, 0.0152f, 0.0108f, 0.0051f};
constexpr int SUMMARY_AT = 200;
constexpr int STRING_BOUNDS_AT = 600;
constexpr int TEXT_COLOUR_AT = 1709;      // high bytes of the 11 words at 1708
constexpr int TEXT_WIDTH_AT = 1731;
constexpr int TEXT_HEIGHT_AT = 1753;
constexpr int MAGIC_SIZE = 20;
constexpr int HIGHEST_PAPER_CODE = 12;

struct LayoutOffsets { int group_flags, layer_flags; uint32_t data_offset; };
constexpr LayoutOffsets LAYOUT_LATER = {2133, 2149, 2421};     // layout byte 'f'
constexpr LayoutOffsets LAYOUT_EARLIER = {2101, 2117, 2389};   // any other byte
constexpr uint32_t FIGURE_DATA_OFFSET = 400;
constexpr int LAYOUT_BYTE_AT = 22;

uint8_t io_buffer[IO_BUFFER_SIZE];
DrawingHeader drawing_header = {1, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, {}, {}, {}, {}, {}};

int drawing_kind(const uint8_t* header) {
    if (std::memcmp(header, MAGIC_DRAWING, MAGIC_SIZE) == 0) return 1;
    if (std::memcmp(header, MAGIC_FIGURE, MAGIC_SIZE) == 0) return 2;
    return 0;
}

namespace {

// A text inside the header: the end of the header counts as its NUL.
struct HeaderText {
    const uint8_t* header;
    int pos;
    int at(int i) const { return i < HEADER_SIZE ? header[i] : 0; }
    int cur() const { return at(pos); }
};

bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int digit_value(int c, int base) {
    int v = c >= '0' && c <= '9' ? c - '0'
          : c >= 'a' && c <= 'z' ? c - 'a' + 10
          : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    return v < base ? v : -1;
}

// strtoul on 32 bits: blanks, sign, digits of base 10 or 16 ("0x" allowed for
// 16); too large a value gives 0xFFFFFFFF, a minus sign negates. Returns the
// stop position (the start when nothing converted).
int scan_unsigned(const HeaderText& t, int from, int base, uint32_t* out) {
    int i = from;
    while (is_blank(t.at(i))) i++;
    bool negative = false;
    if (t.at(i) == '+' || t.at(i) == '-') negative = t.at(i++) == '-';
    if (base == 16 && t.at(i) == '0' && (t.at(i + 1) == 'x' || t.at(i + 1) == 'X') &&
        digit_value(t.at(i + 2), 16) >= 0)
        i += 2;
    int digits_from = i;
    uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = digit_value(t.at(i), base)) >= 0; i++) {
        value = value * uint64_t(base) + uint64_t(d);
        if (value > 0xFFFFFFFFu) { overflow = true; value = 0xFFFFFFFFu; }
    }
    if (i == digits_from) { *out = 0; return from; }
    uint32_t v = uint32_t(value);
    *out = overflow ? 0xFFFFFFFFu : negative ? uint32_t(0u - v) : v;
    return i;
}

// strtod: blanks, sign, digits with an optional point and optional exponent
// (taken only when digits follow it). Out of range gives +-infinity or 0.
int scan_float(const HeaderText& t, int from, float* out) {
    int i = from;
    while (is_blank(t.at(i))) i++;
    bool negative = false;
    if (t.at(i) == '+' || t.at(i) == '-') negative = t.at(i++) == '-';
    char text[HEADER_SIZE + 4];
    int n = 0, mantissa_digits = 0;
    while (digit_value(t.at(i), 10) >= 0) { text[n++] = char(t.at(i++)); mantissa_digits++; }
    if (t.at(i) == '.') {
        text[n++] = '.';
        i++;
        while (digit_value(t.at(i), 10) >= 0) { text[n++] = char(t.at(i++)); mantissa_digits++; }
    }
    if (mantissa_digits == 0) { *out = 0.0f; return from; }
    if (t.at(i) == 'e' || t.at(i) == 'E') {
        int j = i + 1;
        int sign_at = j;
        if (t.at(j) == '+' || t.at(j) == '-') j++;
        if (digit_value(t.at(j), 10) >= 0) {
            text[n++] = 'e';
            for (int k = sign_at; k < j; k++) text[n++] = char(t.at(k));
            while (digit_value(t.at(j), 10) >= 0 && n < HEADER_SIZE) text[n++] = char(t.at(j++));
            while (digit_value(t.at(j), 10) >= 0) j++;
            i = j;
        }
    }
    text[n] = 0;
    double value = 0.0;
    auto result = std::from_chars(text, text + n, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the place of the first
        // significant digit and the exponent tell which.
        long place = 0, exponent = 0;
        bool seen_point = false, leading = true;
        int k = 0;
        for (; k < n && text[k] != 'e'; k++) {
            if (text[k] == '.') { seen_point = true; continue; }
            if (leading && text[k] == '0') { if (seen_point) place--; continue; }
            leading = false;
            if (!seen_point) place++;
        }
        if (k < n) {
            bool minus = text[k + 1] == '-';
            for (k++; k < n; k++)
                if (text[k] >= '0' && text[k] <= '9' && exponent < 100000) exponent = exponent * 10 + (text[k] - '0');
            if (minus) exponent = -exponent;
        }
        value = place + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (value > double(std::numeric_limits<float>::max())) *out = std::numeric_limits<float>::infinity();
    else *out = float(value);
    if (negative) *out = -*out;
    return i;
}

// Read a field of the summary: at the NUL the default and the cursor stays;
// otherwise convert, move to the stop, and over the separator unless NUL.
uint32_t field_unsigned(HeaderText& t) {
    if (t.cur() == 0) return 0;
    uint32_t v = 0;
    t.pos = scan_unsigned(t, t.pos, 10, &v);
    if (t.cur() != 0) t.pos++;
    return v;
}

float field_float(HeaderText& t) {
    if (t.cur() == 0) return 0.0f;
    float v = 0.0f;
    t.pos = scan_float(t, t.pos, &v);
    if (t.cur() != 0) t.pos++;
    return v;
}

void skip_fields(HeaderText& t, int n) {
    while (n > 0 && t.cur() != 0) {
        if (t.cur() == ',') n--;
        t.pos++;
    }
}

uint32_t bounds_number(HeaderText& t) {
    uint32_t v = 0;
    t.pos = scan_unsigned(t, t.pos, 16, &v);
    if (t.cur() != 0) t.pos++;
    return v;
}

uint32_t saturating_u32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

DrawingHeader parse_summary(const uint8_t* header, int kind) {
    DrawingHeader h{};
    HeaderText t{header, SUMMARY_AT};
    if (kind == 2) {
        h.kind = 2;
        h.line_count = field_unsigned(t);
        h.arc_count = field_unsigned(t);
        h.point_count = field_unsigned(t);
        h.text_count = field_unsigned(t);
        h.window_x = field_float(t);
        h.window_y = field_float(t);
        h.window_factor = field_float(t);
        h.string_area_size = field_unsigned(t);
        h.scale_denominator = field_float(t);
        h.second_point_count = 0;
        h.string_base = 0;
        h.data_offset = FIGURE_DATA_OFFSET;
        return h;
    }
    h.kind = 1;
    h.line_count = field_unsigned(t);
    h.arc_count = field_unsigned(t);
    h.text_count = field_unsigned(t);
    h.point_count = field_unsigned(t);
    h.second_point_count = field_unsigned(t);
    skip_fields(t, 4);
    h.scale_denominator = field_float(t);
    skip_fields(t, 1);
    uint16_t paper = uint16_t(field_unsigned(t));
    // Codes past the table are the largest paper, as the panel shows them.
    h.paper_code = paper > HIGHEST_PAPER_CODE ? HIGHEST_PAPER_CODE : paper;
    skip_fields(t, 6);
    h.drawing_seconds = field_unsigned(t);

    HeaderText b{header, STRING_BOUNDS_AT};
    uint32_t h1 = bounds_number(b), h2 = bounds_number(b);
    uint32_t h3 = bounds_number(b), h4 = bounds_number(b);
    h.string_base = h1 * 16u + h2;
    h.string_area_size = (h3 * 16u + h4) - h.string_base;

    for (int k = 1; k <= 10; k++) {
        h.text_colour[k] = header[TEXT_COLOUR_AT + 2 * k];
        h.text_width[k] = le_u16(header + TEXT_WIDTH_AT + 2 * k);
        h.text_height[k] = le_u16(header + TEXT_HEIGHT_AT + 2 * k);
    }
    const LayoutOffsets& layout = header[LAYOUT_BYTE_AT] == 'f' ? LAYOUT_LATER : LAYOUT_EARLIER;
    std::memcpy(h.group_flags, header + layout.group_flags, sizeof h.group_flags);
    std::memcpy(h.layer_flags, header + layout.layer_flags, sizeof h.layer_flags);
    h.data_offset = layout.data_offset;
    return h;
}

uint32_t section_offset(const DrawingHeader& h, Section section) {
    uint64_t lines = uint64_t(h.line_count) * LINE_RECORD_SIZE;
    uint64_t arcs = uint64_t(h.arc_count) * ARC_RECORD_SIZE;
    uint64_t texts = uint64_t(h.text_count) * TEXT_RECORD_SIZE;
    uint64_t points = uint64_t(h.point_count) * POINT_RECORD_SIZE;
    uint64_t at = h.data_offset;
    if (section == SECTION_LINES) return saturating_u32(at);
    at += lines;
    if (section == SECTION_ARCS) return saturating_u32(at);
    at += arcs;
    if (h.kind == 2) {
        if (section == SECTION_POINTS) return saturating_u32(at);
        at += points;
        if (section == SECTION_TEXTS) return saturating_u32(at);
        return saturating_u32(at + texts);
    }
    if (section == SECTION_TEXTS) return saturating_u32(at);
    at += texts;
    if (section == SECTION_STRINGS) return saturating_u32(at);
    return saturating_u32(at + h.string_area_size);
}

uint32_t text_string_position(const TextRecord& t, const DrawingHeader& h) {
    return uint32_t(t.text_segment) * 16u + t.text_offset - h.string_base;
}
