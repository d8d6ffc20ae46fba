// Arc and ellipse rendering.
//
// Operations: draw_arcs, angle_cos_sin, arc_vertex_quarters, arc_vertex_quarters4.
// State: arc_wide_vectors. Tables: COS_TABLE,
// HYPOT_TABLE.
#pragma once
#include <cstdint>

extern const float COS_TABLE[361];
extern const float HYPOT_TABLE[513];

int draw_arcs();
void angle_cos_sin(int32_t quarter_degrees, float* c, float* s);
// A polyline vertex's direction in quarter degrees before the tilt:
// trunc(atan2(py, px) x 229.1831), the arc tangent in double as the C
// library gives it, found without calling it for all but a few vertices.
int32_t arc_vertex_quarters(float px, float py);
// The same for four points at once, as the polyline's vertex loop takes them.
void arc_vertex_quarters4(const float* px, const float* py, int32_t* quarters);
// Whether the polylines near the area take their vertices eight at a time
// in 256-bit lanes (set where the host has them; the four-lane walk gives
// the same points, and tests clear it to check that one).
extern bool arc_wide_vectors;
