// PC-98 graphics library over the in-memory planes of g_pc98.
#include "display/gfx.h"
#include "platform/pc98.h"

void gfx_set_video_mode(int, int) {}
void gfx_set_active_page(int) {}
void gfx_set_visual_page(int) {}
void gfx_set_write_mode(int) {}
void gfx_set_color(int) {}
void gfx_set_line_style(uint16_t) {}
void gfx_move_to(int, int) {}
void gfx_line_to(int, int) {}
void gfx_set_pixel(int, int) {}
void gfx_rectangle(int, int, int, int, int) {}
void gfx_ellipse(int, int, int, int, int) {}
void gfx_arc(int, int, int, int, int, int, int, int) {}
void gfx_set_fill_mask(const uint8_t*) {}
void gfx_set_viewport(int, int, int, int) {}
void gfx_clear_screen(int) {}
void gfx_set_bk_color(int32_t) {}
int gfx_active_page() { return 0; }
