// Line and point rendering, and the rules the three renderers share: chunked
// reads, input tests, layers, pen colours, line patterns, culling, the dot rule.
//
// Operations: draw_lines, draw_points, plot_dot.
// Tables: line_patterns, layer_visible. State: drawing_file.
#pragma once
#include <cstdint>

extern const uint16_t line_patterns[19];
extern uint16_t layer_visible[256];
extern int drawing_file;    // DOS handle of the file being drawn, -1 none

int draw_lines();
int draw_points();
// The dot rule: screen pixel (sx, sy) in colour number `colour` of a record.
void plot_dot(int sx, int sy, int colour);
