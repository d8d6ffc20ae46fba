// Test fixtures: jw_cad drawing (.JWC) and figure (.JWK) files built from a
// small description, byte for byte in the layout the viewer reads.
//
// Operations:
//   fixture_drawing_bytes   a drawing file from a FixtureDrawing
//   fixture_figure_bytes    a figure file from a FixtureFigure
//   fixture_write           write bytes to a host path (folders must exist)
//   fixture_sjis            UTF-8 text (a u8"" literal) to Shift-JIS; plain literals
//                           of the test programs are Shift-JIS already
//   fixture_put_float/u16/u32   little-endian stores, for hand-made damage
//
// The counts of the summary are derived from the element lists; the string
// area is built from the texts' strings (each NUL-terminated, in order) and
// the texts' segment:offset addresses are computed from the string base.
// Overrides let a test write a summary, string bounds or string area of its
// own, and cut the file short.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FixLine {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint8_t line_type = 1, colour = 1, layer = 0;
};

struct FixArc {
    float cx = 0, cy = 0, radius = 0;
    uint16_t flatness = 10000;
    int32_t start_angle = 0, end_angle = 0, tilt = 0;   // degrees in 16.16 fixed point
    uint8_t line_type = 1, colour = 1, layer = 0;
};

struct FixText {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string text;              // Shift-JIS bytes, stored NUL-terminated
    uint8_t text_type = 1, layer = 0, text_flags = 0;
    // Explicit address instead of the string's place in the area: when
    // raw_address is set, text_segment:text_offset are written as given.
    bool raw_address = false;
    uint16_t text_segment = 0, text_offset = 0;
};

struct FixPoint {
    float x = 0, y = 0;
    uint8_t layer = 0, colour = 1;
};

// Degrees to the 16.16 fixed-point angles of arc records.
inline int32_t fix_degrees(double deg) { return int32_t(deg * 65536.0); }

struct FixtureDrawing {
    uint8_t layout_byte = 'f';         // 'f' later layout (data at 2421), else 2389
    std::string comment1, comment2;    // Shift-JIS, at most 32 bytes each are stored
    float scale_denominator = 100.0f;
    unsigned paper_code = 3;
    uint32_t drawing_seconds = 0;
    uint32_t second_point_count = 0;
    uint8_t text_colour[11] = {0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4};           // index 1..10
    uint16_t text_width[11] = {0, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};   // tenths of mm
    uint16_t text_height[11] = {0, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};
    int8_t group_flags[16];            // all 1 unless changed
    int8_t layer_flags[256];           // all 1 unless changed
    uint16_t string_segment = 0x5A00, string_offset = 0x0010;   // string_base as seg:off
    std::vector<FixLine> lines;
    std::vector<FixArc> arcs;
    std::vector<FixText> texts;
    std::vector<FixPoint> points;
    // Overrides (empty or 0: derived as usual).
    std::string summary;               // text written at offset 200 instead of the derived one
    std::string string_bounds;         // text written at offset 600 instead of the derived one
    bool string_area_given = false;    // write string_area instead of the texts' strings
    std::vector<uint8_t> string_area;
    size_t truncate_to = 0;            // cut the file to this many bytes (0: keep)

    FixtureDrawing();
};

struct FixtureFigure {
    std::string comment1, comment2;
    float window_x = 0, window_y = 0, window_factor = 1.0f;
    float scale_denominator = 1.0f;
    std::vector<FixLine> lines;
    std::vector<FixArc> arcs;
    std::vector<FixPoint> points;
    std::vector<FixText> texts;        // figure texts address the area from 0 (string_base 0)
    std::string summary;               // override of the text at offset 200
    size_t truncate_to = 0;
};

std::vector<uint8_t> fixture_drawing_bytes(const FixtureDrawing& d);
std::vector<uint8_t> fixture_figure_bytes(const FixtureFigure& f);
bool fixture_write(const std::string& path, const std::vector<uint8_t>& bytes);
std::string fixture_sjis(const char* utf8);

void fixture_put_float(std::vector<uint8_t>& b, size_t at, float v);
void fixture_put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void fixture_put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v);
