// Arc and ellipse rendering.
//
// Operations: draw_arcs, angle_cos_sin. Tables: COS_TABLE, HYPOT_TABLE.
#pragma once
#include <cstdint>

extern const float COS_TABLE[361];
extern const float HYPOT_TABLE[513];

int draw_arcs();
void angle_cos_sin(int32_t quarter_degrees, float* c, float* s);
