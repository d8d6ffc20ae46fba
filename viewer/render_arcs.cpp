// Arc and ellipse rendering.
#include "viewer/render_arcs.h"

const float COS_TABLE[361] = {1.0f};
const float HYPOT_TABLE[513] = {1.0f};

int draw_arcs() { return 0; }
void angle_cos_sin(int32_t, float* c, float* s) { *c = 1.0f; *s = 0.0f; }
