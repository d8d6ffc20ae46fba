// Line and point rendering, and the rules the three renderers share: chunked
// reads, input tests, layers, pen colours, line patterns, culling, the dot rule.
//
// Operations: draw_lines, draw_points, plot_dot, record_pen, record_pattern, read_chunk,
// coordinate_in_range, section_start, draw_far_segment.
// Tables: line_patterns, layer_visible. State: drawing_file, renderer_input_test.
#pragma once
#include <cstdint>

extern const uint16_t line_patterns[19];
extern uint16_t layer_visible[256];
extern int drawing_file;    // DOS handle of the file being drawn, -1 none

// The input test the renderers make at their fixed record positions:
// input_pending, unless a test counts the calls through its own function.
extern int (*renderer_input_test)();

int draw_lines();
int draw_points();
// The dot rule: screen pixel (sx, sy) in colour number `colour` of a record.
void plot_dot(int sx, int sy, int colour);

// Graphics colour of a record's colour number; numbers above 6 (later jw_cad
// versions have more pens) reuse pens 1..6 in turn: 7 -> 1, 8 -> 2, 9 -> 3, ...
int record_pen(int colour);
// Line-style mask of a record's line type; types above 18 carry attribute
// bits in the high nibble and are drawn with the pattern of their low nibble.
uint16_t record_pattern(int line_type);
// A line between two screen positions (whole numbers held as doubles) that
// may lie far beyond 16 bits, in the current colour and style: the visible
// part gets the dots and dashes of the whole line between those ends.
void draw_far_segment(double x1, double y1, double x2, double y2);
// The coordinate range rule, false also for NaN.
bool coordinate_in_range(float v);
// Reads the next chunk of bytes bytes of the section into io_buffer; the
// number of whole records in it (fewer at the end of a short file, 0 on error).
uint32_t read_chunk(int bytes, int record_size);
// Takes a section's start from data_offset, advances data_offset past
// count records of record_size bytes (held to 32 bits) and seeks to the start.
// False when there is nothing to read (no records, no file, seek failed).
bool section_start(uint32_t count, int record_size);
