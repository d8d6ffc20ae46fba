// Line and point rendering.
#include "viewer/render_lines.h"

const uint16_t line_patterns[19] = {0x5555, 0xFFFF, 0x9999, 0xC3C3, 0xE7E7, 0xEBEB, 0xF99F,
                                    0xD5D5, 0xF24F, 0x2222, 0x0000, 0xD3D3, 0xF4FF, 0xF53F,
                                    0xF52F, 0xF52B, 0xF5FF, 0xF57F, 0xF7FF};
uint16_t layer_visible[256];
int drawing_file = -1;

int draw_lines() { return 0; }
int draw_points() { return 0; }
void plot_dot(int, int, int) {}
