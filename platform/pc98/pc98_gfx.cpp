// PC-98 graphics library over the in-memory planes of g_pc98, its state and
// primitives: write modes, colours, line styles, lines, dots, rectangles, fill
// masks and the viewport, clipped to the viewport, drawn on the active page.
//
// Every primitive is clipped in 64- or 128-bit integer (or double) arithmetic
// before any dot is put, so a primitive costs what is visible of it, whatever
// int coordinates arrive. Dots go straight into the four planes through a
// per-plane (clear, toggle) byte pair computed once per colour and mode change.
// The library's state is per thread, so drawing bands can each hold their own
// clip. The rest of the library: the ellipses and arcs (pc98_gfx_shapes.cpp),
// the batches of strokes with the OR walks and held strokes
// (pc98_gfx_strokes.cpp), drawing in bands (pc98_gfx_bands.cpp); what they
// share is in pc98_gfx_state.h and pc98_gfx_walks.h.
//
// Operations: gfx_set_video_mode, gfx_set_active_page, gfx_set_visual_page,
// gfx_set_write_mode, gfx_set_color, gfx_set_line_style, gfx_move_to,
// gfx_line_to, gfx_line_wide, gfx_set_pixel, gfx_rectangle, gfx_set_fill_mask,
// gfx_set_viewport, gfx_clear_screen, gfx_set_bk_color, gfx_active_page,
// gfx_pen, gfx_set_pen, gfx_use_general_walks.
#include "display/gfx.h"

#include <climits>
#include <cstring>

#include "platform/pc98/pc98.h"
#include "platform/pc98/pc98_gfx_state.h"
#include "platform/pc98/pc98_gfx_walks.h"

using namespace gfx_lib;

namespace gfx_lib {

// The library's state, one copy per thread (pc98_gfx_state.h). All of it is
// defined here, the shapes' table store too, in this order: the primitives'
// state then lies in few cache lines of the thread's block.
GFX_CONSTINIT thread_local int s_mode = GFX_WM_PSET;
GFX_CONSTINIT thread_local int s_colour = MAX_COLOUR;
GFX_CONSTINIT thread_local uint16_t s_style = SOLID_STYLE;
GFX_CONSTINIT thread_local int s_cur_x = 0, s_cur_y = 0;     // current position, viewport-relative
GFX_CONSTINIT thread_local int s_page = 0;
GFX_CONSTINIT thread_local int32_t s_bk_colour = 0;
GFX_CONSTINIT thread_local uint8_t s_fill[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
GFX_CONSTINIT thread_local bool s_fill_solid = true;
// Viewport: origin and clip rectangle in screen coordinates (clip already
// limited to the screen; s_clip_empty when nothing of it is on the screen).
GFX_CONSTINIT thread_local int s_org_x = 0, s_org_y = 0;
GFX_CONSTINIT thread_local int s_clip_x1 = 0, s_clip_y1 = 0, s_clip_x2 = GFX_WIDTH - 1, s_clip_y2 = GFX_HEIGHT - 1;
GFX_CONSTINIT thread_local bool s_clip_empty = false;
GFX_CONSTINIT thread_local PlaneOp s_op[NUM_PLANES] = {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
// Set on a band thread: the thread that started the bands tells the front
// end about the change once they are done, so the counter has one writer.
GFX_CONSTINIT thread_local bool s_band = false;
// The planes this thread draws into: the active page, or a share's own
// planes (gfx_draw_into). Every drawing operation takes its planes from
// here, never from the page itself: a thread that shares a section's
// records draws into planes of its own.
GFX_CONSTINIT thread_local uint8_t (*s_target)[GFX_PLANE_BYTES] = nullptr;
// Set by tests: every primitive through its general clipped walk.
bool s_general_walks = false;

// The shapes' tables of dots (pc98_gfx_shapes.cpp).
GFX_CONSTINIT thread_local ShapeSlot shape_slots[SHAPE_SLOTS];
GFX_CONSTINIT thread_local int shape_store_used = 0;
alignas(8) GFX_CONSTINIT thread_local uint8_t shape_store[SHAPE_STORE_BYTES];

// The clipped line with the current pen (pc98_gfx_walks.h).
void line(i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style, i64 phase) {
    line_with(make_pen(), make_clip(), x0, y0, x1, y1, style, phase);
}

}  // namespace gfx_lib

namespace {

// The clipped rows and columns with the current pen.
void hline(i64 x0, i64 x1, i64 y, uint16_t style, i64 phase) {
    hline_with(make_pen(), make_clip(), x0, x1, y, style, phase);
}

void vline(i64 x, i64 y0, i64 y1, uint16_t style, i64 phase) {
    vline_with(make_pen(), make_clip(), x, y0, y1, style, phase);
}

// Outline of the box x1 <= x2, y1 <= y2 (screen coordinates): one closed
// path from the top-left corner clockwise, each dot once, the style running
// on around it.
void box_outline(i64 x1, i64 y1, i64 x2, i64 y2) {
    i64 w = x2 - x1, h = y2 - y1;
    hline(x1, x2, y1, s_style, 0);
    if (h > 0) vline(x2, y1 + 1, y2, s_style, w + 1);
    if (h > 0 && w > 0) hline(x2 - 1, x1, y2, s_style, w + h + 1);
    if (w > 0 && h > 1) vline(x1, y2 - 1, y1 + 1, s_style, 2 * w + h + 1);
}

void box_fill(i64 x1, i64 y1, i64 x2, i64 y2) {
    Clip c = make_clip();
    if (c.empty) return;
    if (x1 < c.x1) x1 = c.x1;
    if (x2 > c.x2) x2 = c.x2;
    if (y1 < c.y1) y1 = c.y1;
    if (y2 > c.y2) y2 = c.y2;
    if (x1 > x2 || y1 > y2) return;
    Pen pen = make_pen();
    for (int y = int(y1); y <= int(y2); ++y)
        fill_span(pen, y, int(x1), int(x2), s_fill_solid ? 0xFF : s_fill[y & 7]);
}

}  // namespace

void gfx_set_video_mode(int mode, int rows) {
    if (mode == GFX_MODE_640X400) g_pc98.graphics_on = true;
    else if (mode == GFX_MODE_TEXT) g_pc98.graphics_on = false;
    else return;
    changed();
}

void gfx_set_active_page(int page) { s_page = page & 1; }

void gfx_set_visual_page(int page) {
    g_pc98.visual_page = page & 1;
    changed();
}

void gfx_set_write_mode(int mode) {
    if (mode < GFX_WM_OR || mode > GFX_WM_XOR) return;
    s_mode = mode;
    update_ops();
}

void gfx_set_color(int colour) {
    s_colour = colour > MAX_COLOUR ? MAX_COLOUR : colour < 0 ? 0 : colour;
    update_ops();
}

void gfx_set_line_style(uint16_t mask) { s_style = mask; }

void gfx_move_to(int x, int y) {
    s_cur_x = x;
    s_cur_y = y;
}

void gfx_line_to(int x, int y) {
    i64 x0 = abs_x(s_cur_x), y0 = abs_y(s_cur_y), x1 = abs_x(x), y1 = abs_y(y);
    const Clip c = make_clip();
    if (s_mode == GFX_WM_OR && !s_general_walks && !c.empty && c.inside(x0, y0) && c.inside(x1, y1)) {
        // Both ends inside the clip in OR mode: the colour's own walk.
        if (s_colour != 0) {
            uint8_t* planes[NUM_PLANES];
            for (int k = 0; k < NUM_PLANES; ++k) planes[k] = target_planes()[k];
            OR_LINES[s_colour](planes, int(x0), int(y0), int(x1), int(y1), s_style);
        }
    } else {
        line(x0, y0, x1, y1, s_style, 0);
    }
    s_cur_x = x;
    s_cur_y = y;
    changed();
}

// Ends up to 2^52 away keep every product of the clipping within 128 bits.
void gfx_line_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    constexpr i64 WIDE_LIMIT = i64(1) << 52;
    auto fits = [](int64_t v) { return v >= -WIDE_LIMIT && v <= WIDE_LIMIT; };
    if (!fits(x1) || !fits(y1) || !fits(x2) || !fits(y2)) return;
    line(x1 + s_org_x, y1 + s_org_y, x2 + s_org_x, y2 + s_org_y, s_style, 0);
    changed();
}

void gfx_set_pixel(int x, int y) {
    i64 ax = abs_x(x), ay = abs_y(y);
    Clip c = make_clip();
    if (!c.empty && c.inside(ax, ay)) put_dot(make_pen(), int(ax), int(ay));
    changed();
}

void gfx_rectangle(int control, int x1, int y1, int x2, int y2) {
    i64 ax1 = abs_x(x1), ay1 = abs_y(y1), ax2 = abs_x(x2), ay2 = abs_y(y2);
    if (ax1 > ax2) { i64 t = ax1; ax1 = ax2; ax2 = t; }
    if (ay1 > ay2) { i64 t = ay1; ay1 = ay2; ay2 = t; }
    if (control == GFX_FILL) box_fill(ax1, ay1, ax2, ay2);
    else if (control == GFX_BORDER) box_outline(ax1, ay1, ax2, ay2);
    else return;
    changed();
}

void gfx_set_fill_mask(const uint8_t* mask8) {
    s_fill_solid = mask8 == nullptr || std::memcmp(mask8, SOLID_MASK, sizeof SOLID_MASK) == 0;
    std::memcpy(s_fill, mask8 ? mask8 : SOLID_MASK, sizeof s_fill);
}

void gfx_set_viewport(int x1, int y1, int x2, int y2) {
    if (x1 > x2) { int t = x1; x1 = x2; x2 = t; }
    if (y1 > y2) { int t = y1; y1 = y2; y2 = t; }
    s_org_x = x1;
    s_org_y = y1;
    s_clip_x1 = x1 < 0 ? 0 : x1;
    s_clip_y1 = y1 < 0 ? 0 : y1;
    s_clip_x2 = x2 > GFX_WIDTH - 1 ? GFX_WIDTH - 1 : x2;
    s_clip_y2 = y2 > GFX_HEIGHT - 1 ? GFX_HEIGHT - 1 : y2;
    s_clip_empty = s_clip_x1 > s_clip_x2 || s_clip_y1 > s_clip_y2;
}

void gfx_clear_screen(int control) {
    if (control != GFX_CLEAR_ALL) return;
    std::memset(g_pc98.gvram[s_page], 0, sizeof g_pc98.gvram[s_page]);
    changed();
}

void gfx_set_bk_color(int32_t colour) { s_bk_colour = colour; }

int gfx_active_page() { return s_page; }

GfxPen gfx_pen() { return GfxPen{s_mode, s_colour, s_style, s_cur_x, s_cur_y}; }

void gfx_set_pen(const GfxPen& pen) {
    gfx_set_write_mode(pen.mode);
    gfx_set_color(pen.colour);
    s_style = pen.style;
    s_cur_x = pen.x;
    s_cur_y = pen.y;
}

void gfx_use_general_walks(bool on) { s_general_walks = on; }
