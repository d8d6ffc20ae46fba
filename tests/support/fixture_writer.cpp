// Builds jw_cad drawing and figure files for the tests and the samples.
#include "tests/support/fixture_writer.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/sjis.h"

namespace {

// Assembles drawing and figure files in memory: a zero-filled header is patched at fixed offsets,
// then element records are appended. string_area_of lays out the strings before any text record is
// written, because each record carries the address of a string stored after it. The order of the
// sections differs: drawings hold lines, arcs, texts, strings, points, while figures hold lines,
// arcs, points, texts, strings. The finished vector can be cut short by finish and put on disk by
// fixture_write.
constexpr size_t MAGIC_OFFSET = 0;
constexpr size_t LAYOUT_BYTE_OFFSET = 22;
constexpr size_t COMMENT1_OFFSET = 40;
constexpr size_t COMMENT2_OFFSET = 72;
constexpr size_t COMMENT_SIZE = 32;
constexpr size_t SUMMARY_OFFSET = 200;
constexpr size_t SUMMARY_LIMIT = 600;          // the summary must end before the bounds
constexpr size_t BOUNDS_OFFSET = 600;
constexpr size_t TEXT_COLOUR_OFFSET = 1708;
constexpr size_t TEXT_WIDTH_OFFSET = 1731;
constexpr size_t TEXT_HEIGHT_OFFSET = 1753;
constexpr size_t FIGURE_HEADER_SIZE = 400;

// Offsets of the two flag tables and of the first record. The later layout is the earlier one
// moved by 32 bytes (2101 + 32 = 2133); in both, 16 group bytes are followed directly by 256 layer
// bytes.
struct DrawingLayout { size_t group_flags, layer_flags, data; };
constexpr DrawingLayout LAYOUT_LATER = {2133, 2149, 2421};
constexpr DrawingLayout LAYOUT_EARLIER = {2101, 2117, 2389};

// Both texts are 20 characters long, the count the builders copy; a changed text must keep that
// length.
constexpr char MAGIC_DRAWING_TEXT[] = "jw_cad(c)data.......";
constexpr char MAGIC_FIGURE_TEXT[] = "jw_cad(c)sym........";

// Overwrites in place, and grows the vector with zeros when the store ends beyond it, so a store
// at an offset past the end is allowed.
void put_bytes(std::vector<uint8_t>& b, size_t at, const void* p, size_t n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    std::memcpy(b.data() + at, p, n);
}

// Cuts the text at limit and adds no terminator. A shorter text ends at the zeros already in the
// header; a comment of 32 bytes fills its field without a NUL.
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t limit) {
    put_bytes(b, at, s.data(), s.size() < limit ? s.size() : limit);
}

// A line record takes 22 bytes: four floats, three single bytes and three bytes left zero.
void append_line(std::vector<uint8_t>& b, const FixLine& l) {
    size_t at = b.size();
    b.resize(at + 22, 0);
    fixture_put_float(b, at, l.x1);
    fixture_put_float(b, at + 4, l.y1);
    fixture_put_float(b, at + 8, l.x2);
    fixture_put_float(b, at + 12, l.y2);
    b[at + 16] = l.line_type;
    b[at + 17] = l.colour;
    b[at + 18] = l.layer;
}

// An arc record takes 32 bytes. The angles start at 14, 18 and 22, not on multiples of four, so
// the fields are stored one by one rather than copied from a struct. Bytes 29 to 31 stay zero.
void append_arc(std::vector<uint8_t>& b, const FixArc& a) {
    size_t at = b.size();
    b.resize(at + 32, 0);
    fixture_put_float(b, at, a.cx);
    fixture_put_float(b, at + 4, a.cy);
    fixture_put_float(b, at + 8, a.radius);
    fixture_put_u16(b, at + 12, a.flatness);
    fixture_put_u32(b, at + 14, uint32_t(a.start_angle));
    fixture_put_u32(b, at + 18, uint32_t(a.end_angle));
    fixture_put_u32(b, at + 22, uint32_t(a.tilt));
    b[at + 26] = a.line_type;
    b[at + 27] = a.colour;
    b[at + 28] = a.layer;
}

// seg:off of the linear address base + pos: the base segment with a growing
// offset while it fits in 16 bits, a normalised address beyond that.
void address_of(uint32_t base_seg, uint32_t base_off, uint32_t pos, uint16_t* seg, uint16_t* off) {
    uint32_t o = base_off + pos;
    if (o <= 0xFFFF) {
        *seg = uint16_t(base_seg);
        *off = uint16_t(o);
    } else {
        // With base 5A00:0010, position 0xFFF0 makes o 0x10000; linear is 0x6A000 and the address
        // 6A00:0000. The mask wraps at 1 MB, which keeps the segment within 16 bits.
        uint32_t linear = (base_seg * 16 + o) & 0xFFFFF;
        *seg = uint16_t(linear >> 4);
        *off = uint16_t(linear & 15);
    }
}

// A text record takes 24 bytes, with the offset word before the segment word, as in an x86 far
// pointer. seg and off are ignored when raw_address is set.
void append_text(std::vector<uint8_t>& b, const FixText& t, uint16_t seg, uint16_t off) {
    size_t at = b.size();
    b.resize(at + 24, 0);
    fixture_put_float(b, at, t.x1);
    fixture_put_float(b, at + 4, t.y1);
    fixture_put_float(b, at + 8, t.x2);
    fixture_put_float(b, at + 12, t.y2);
    fixture_put_u16(b, at + 16, t.raw_address ? t.text_offset : off);
    fixture_put_u16(b, at + 18, t.raw_address ? t.text_segment : seg);
    b[at + 20] = t.text_type;
    b[at + 21] = t.layer;
    b[at + 22] = t.text_flags;
}

void append_point(std::vector<uint8_t>& b, const FixPoint& p) {
    size_t at = b.size();
    b.resize(at + 12, 0);
    fixture_put_float(b, at, p.x);
    fixture_put_float(b, at + 4, p.y);
    b[at + 8] = p.layer;
    b[at + 9] = p.colour;
}

// The string area of a text list and each string's position inside it.
std::vector<uint8_t> string_area_of(const std::vector<FixText>& texts, std::vector<uint32_t>* positions) {
    // Strings "AB" and "C" get positions 0 and 3 in an area of 5 bytes. An empty string still
    // takes its NUL, so no two texts share a position.
    std::vector<uint8_t> area;
    for (const FixText& t : texts) {
        positions->push_back(uint32_t(area.size()));
        area.insert(area.end(), t.text.begin(), t.text.end());
        area.push_back(0);
    }
    return area;
}

std::string number_text(float v) {
    char buf[48];
    // Nine significant digits are enough to read the same float back, and whole values stay short:
    // 100 is written as "100".
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

void finish(std::vector<uint8_t>& b, size_t truncate_to) {
    // Can shorten but not lengthen; as 0 means keep, a file cannot be cut to nothing this way.
    if (truncate_to != 0 && truncate_to < b.size()) b.resize(truncate_to);
}

}  // namespace

FixtureDrawing::FixtureDrawing() {
    // memset sets bytes, which gives flags of 1 only because the elements are int8_t.
    std::memset(group_flags, 1, sizeof group_flags);
    std::memset(layer_flags, 1, sizeof layer_flags);
}

// Copies the float as the host stores it, so the little-endian result relies on a little-endian
// host; the integer stores below shift and do not.
void fixture_put_float(std::vector<uint8_t>& b, size_t at, float v) { put_bytes(b, at, &v, 4); }

void fixture_put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    uint8_t p[2] = {uint8_t(v), uint8_t(v >> 8)};
    put_bytes(b, at, p, 2);
}

void fixture_put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    uint8_t p[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put_bytes(b, at, p, 4);
}

std::vector<uint8_t> fixture_drawing_bytes(const FixtureDrawing& d) {
    const DrawingLayout& lay = d.layout_byte == 'f' ? LAYOUT_LATER : LAYOUT_EARLIER;
    std::vector<uint8_t> b(lay.data, 0);
    put_bytes(b, MAGIC_OFFSET, MAGIC_DRAWING_TEXT, 20);
    b[LAYOUT_BYTE_OFFSET] = d.layout_byte;
    put_text(b, COMMENT1_OFFSET, d.comment1, COMMENT_SIZE);
    put_text(b, COMMENT2_OFFSET, d.comment2, COMMENT_SIZE);

    std::vector<uint32_t> positions;
    std::vector<uint8_t> area = string_area_of(d.texts, &positions);
    // Replaces the bytes only: positions still come from the texts' own strings, while the derived
    // end address follows the size of the given area.
    if (d.string_area_given) area = d.string_area;

    std::string summary = d.summary;
    // Two lines and one arc with the other values at their defaults give
    // "2,1,0,0,0,0,0,0,0,100,0,3,0,0,0,0,0,0,0".
    if (summary.empty()) {
        // Fields 1-5 counts, 10 scale, 12 paper, 19 seconds; the rest 0.
        summary = std::to_string(d.lines.size()) + "," + std::to_string(d.arcs.size()) + "," +
                  std::to_string(d.texts.size()) + "," + std::to_string(d.points.size()) + "," +
                  std::to_string(d.second_point_count) + ",0,0,0,0," + number_text(d.scale_denominator) +
                  ",0," + std::to_string(d.paper_code) + ",0,0,0,0,0,0," + std::to_string(d.drawing_seconds);
    }
    // The limit of 399 leaves at least one zero byte between the summary and the bounds at 600.
    put_text(b, SUMMARY_OFFSET, summary, SUMMARY_LIMIT - SUMMARY_OFFSET - 1);

    std::string bounds = d.string_bounds;
    // The end address is one past the last byte of the area: with the default base, 5 bytes give
    // "5A00:0010 5A00:0015 ".
    if (bounds.empty()) {
        uint16_t end_seg, end_off;
        address_of(d.string_segment, d.string_offset, uint32_t(area.size()), &end_seg, &end_off);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04X:%04X %04X:%04X ", unsigned(d.string_segment),
                      unsigned(d.string_offset), unsigned(end_seg), unsigned(end_off));
        bounds = buf;
    }
    put_text(b, BOUNDS_OFFSET, bounds, TEXT_COLOUR_OFFSET - BOUNDS_OFFSET - 1);

    // Entry 0 of each table is not written. The colour goes into the second byte of its two-byte
    // slot: for k = 1 the colour lands at 1711, the width at 1733 and the height at 1755.
    for (int k = 1; k <= 10; ++k) {
        b[TEXT_COLOUR_OFFSET + 2 * k + 1] = d.text_colour[k];
        fixture_put_u16(b, TEXT_WIDTH_OFFSET + 2 * k, d.text_width[k]);
        fixture_put_u16(b, TEXT_HEIGHT_OFFSET + 2 * k, d.text_height[k]);
    }
    put_bytes(b, lay.group_flags, d.group_flags, 16);
    put_bytes(b, lay.layer_flags, d.layer_flags, 256);

    // These record sizes repeat those of the append functions; they affect allocation only, not
    // the contents.
    b.reserve(b.size() + d.lines.size() * 22 + d.arcs.size() * 32 + d.texts.size() * 24 + area.size() +
              d.points.size() * 12);
    for (const FixLine& l : d.lines) append_line(b, l);
    for (const FixArc& a : d.arcs) append_arc(b, a);
    for (size_t i = 0; i < d.texts.size(); ++i) {
        uint16_t seg, off;
        address_of(d.string_segment, d.string_offset, positions[i], &seg, &off);
        append_text(b, d.texts[i], seg, off);
    }
    b.insert(b.end(), area.begin(), area.end());
    for (const FixPoint& p : d.points) append_point(b, p);
    finish(b, d.truncate_to);
    return b;
}

std::vector<uint8_t> fixture_figure_bytes(const FixtureFigure& f) {
    std::vector<uint8_t> b(FIGURE_HEADER_SIZE, 0);
    put_bytes(b, MAGIC_OFFSET, MAGIC_FIGURE_TEXT, 20);
    put_text(b, COMMENT1_OFFSET, f.comment1, COMMENT_SIZE);
    put_text(b, COMMENT2_OFFSET, f.comment2, COMMENT_SIZE);

    std::vector<uint32_t> positions;
    std::vector<uint8_t> area = string_area_of(f.texts, &positions);

    // Points come before texts here, the reverse of the drawing summary. The size of the string
    // area is a field of its own, as figures get no bounds text.
    std::string summary = f.summary;
    if (summary.empty()) {
        // Lines, arcs, points, texts, window x, y, factor, string area size, scale.
        summary = std::to_string(f.lines.size()) + "," + std::to_string(f.arcs.size()) + "," +
                  std::to_string(f.points.size()) + "," + std::to_string(f.texts.size()) + "," +
                  number_text(f.window_x) + "," + number_text(f.window_y) + "," +
                  number_text(f.window_factor) + "," + std::to_string(area.size()) + "," +
                  number_text(f.scale_denominator);
    }
    put_text(b, SUMMARY_OFFSET, summary, FIGURE_HEADER_SIZE - SUMMARY_OFFSET - 1);

    for (const FixLine& l : f.lines) append_line(b, l);
    for (const FixArc& a : f.arcs) append_arc(b, a);
    for (const FixPoint& p : f.points) append_point(b, p);
    // Position 20 becomes segment 1, offset 4.
    for (size_t i = 0; i < f.texts.size(); ++i) {
        // string_base is 0 for figure files: the address is the area position.
        append_text(b, f.texts[i], uint16_t(positions[i] >> 4), uint16_t(positions[i] & 15));
    }
    b.insert(b.end(), area.begin(), area.end());
    finish(b, f.truncate_to);
    return b;
}

bool fixture_write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    // An empty vector skips fwrite. fclose runs even after a short write, and its result counts
    // because buffered bytes may reach the disk only then.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}

std::string fixture_sjis(const char* utf8) {
    std::string out;
    utf8_to_sjis(utf8, &out);
    return out;
}
