// The jw_cad drawing (.JWC/.BAK) and figure (.JWK) file format as the viewer
// reads it: recognition, the header and summary text, the section offsets and
// the element records.
//
// Operations: drawing_kind, parse_summary, section_offset, text_string_position,
// read_line_record, read_arc_record, read_text_record, read_point_record.
// Tables: PAPER_FACTOR. Buffers: io_buffer.
#pragma once
#include <cstdint>
#include <cstring>

constexpr int HEADER_SIZE = 2421;
constexpr int IO_BUFFER_SIZE = 22528;
constexpr int LINE_RECORD_SIZE = 22;
constexpr int ARC_RECORD_SIZE = 32;
constexpr int TEXT_RECORD_SIZE = 24;
constexpr int POINT_RECORD_SIZE = 12;
constexpr float COORD_LIMIT = 520000000.0f;

constexpr char MAGIC_DRAWING[] = "jw_cad(c)data.......";
constexpr char MAGIC_FIGURE[] = "jw_cad(c)sym........";

extern uint8_t io_buffer[IO_BUFFER_SIZE];

struct DrawingHeader {
    uint16_t kind;                 // 1 drawing, 2 figure
    uint32_t line_count, arc_count, text_count, point_count, second_point_count;
    float scale_denominator;
    uint16_t paper_code;
    uint32_t drawing_seconds;
    uint32_t string_base, string_area_size;
    uint32_t data_offset;
    float window_x, window_y, window_factor;
    uint8_t text_colour[11];       // index 1..10: colour number of text type k
    uint16_t text_width[11], text_height[11];   // index 1..10, tenths of a mm
    int8_t group_flags[16];
    int8_t layer_flags[256];
};

// The header of the file on show; kind is 1 at start and keeps its value after
// a failed open or an unrecognised file.
extern DrawingHeader drawing_header;

enum Section { SECTION_LINES, SECTION_ARCS, SECTION_TEXTS, SECTION_STRINGS, SECTION_POINTS };

struct LineRecord { float x1, y1, x2, y2; uint8_t line_type, colour, layer; };
struct ArcRecord {
    float cx, cy, radius;
    uint16_t flatness;
    int32_t start_angle, end_angle, tilt;   // degrees in 16.16 fixed point
    uint8_t line_type, colour, layer;
};
struct TextRecord {
    float x1, y1, x2, y2;
    uint16_t text_offset, text_segment;
    uint8_t text_type, layer, text_flags;
};
struct PointRecord { float x, y; uint8_t layer, colour; };

extern const float PAPER_FACTOR[13];

int drawing_kind(const uint8_t* header);   // 0 not jw_cad, 1 drawing, 2 figure
// header: HEADER_SIZE bytes (a short file leaves zeros behind what was read).
DrawingHeader parse_summary(const uint8_t* header, int kind);
uint32_t section_offset(const DrawingHeader& h, Section section);
uint32_t text_string_position(const TextRecord& t, const DrawingHeader& h);

inline float le_float(const uint8_t* p) { float f; std::memcpy(&f, p, 4); return f; }
inline uint16_t le_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline LineRecord read_line_record(const uint8_t* p) {
    return LineRecord{le_float(p), le_float(p + 4), le_float(p + 8), le_float(p + 12), p[16], p[17], p[18]};
}
inline ArcRecord read_arc_record(const uint8_t* p) {
    return ArcRecord{le_float(p), le_float(p + 4), le_float(p + 8), le_u16(p + 12),
                     int32_t(le_u32(p + 14)), int32_t(le_u32(p + 18)), int32_t(le_u32(p + 22)),
                     p[26], p[27], p[28]};
}
inline TextRecord read_text_record(const uint8_t* p) {
    return TextRecord{le_float(p), le_float(p + 4), le_float(p + 8), le_float(p + 12),
                      le_u16(p + 16), le_u16(p + 18), p[20], p[21], p[22]};
}
inline PointRecord read_point_record(const uint8_t* p) {
    return PointRecord{le_float(p), le_float(p + 4), p[8], p[9]};
}
