// Test harness for the renderers: a drawing file put on a mapped drive and
// opened as drawing_file, the fit or any other view, a cleared screen, and
// pixel reading of the drawing area.
//
// Operations: harness_begin, harness_open, harness_close, harness_fit,
// harness_pixel, harness_lit, harness_count_inputs.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

// Resets the machine and the tables: graphics page 0 in OR mode, the viewport
// at the drawing area (or the whole screen when wide is set), every layer
// visible, pens 1..6 = colours 1..6, a cleared dot map, inputs counted.
void harness_begin(bool wide = false);
// Writes the bytes as a file, opens it as drawing_file and parses its header
// into drawing_header. False when that fails.
bool harness_open(const std::vector<uint8_t>& bytes);
void harness_close();
// The drawing fit view (set twice as the preview does) with unit_scale.
void harness_fit();
// Colour number at viewport position (x, y) of a page.
int harness_pixel(int x, int y, int page = 0);
// All non-zero pixels of the viewport on a page.
std::vector<std::pair<int, int>> harness_lit(int page = 0);
// Input tests made since harness_begin; the test numbered interrupt_at
// (1 = first) reports waiting input (0: never).
extern int harness_input_calls;
extern int harness_interrupt_at;
