// Line and point rendering (render_lines.cpp): each record through the
// general mapping and the graphics library's primitives (the reference
// picture, render_reference), or through the fast mapping and the batched
// strokes, which give the same dots. The rules they follow with the other
// renderers, and the walk of a section, are in render_walk.h.
//
// Operations: draw_lines, draw_points. State: line_wide_vectors.
#pragma once
#include <cstdint>

#include "viewer/render_walk.h"

int draw_lines();
int draw_points();
// The lines' quick groups in 256-bit lanes (set where the host has them;
// tests also take the 128-bit ones).
extern bool line_wide_vectors;
