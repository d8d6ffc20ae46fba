// The graphics operations the system needs from the PC-98 graphics library
// (640 x 400, 16 colours, two pages). Coordinates are relative to the viewport
// and clipped to it. The library itself is the platform's (platform/pc98/pc98_gfx*.cpp).
//
// Operations: gfx_set_video_mode, gfx_set_active_page, gfx_set_visual_page,
// gfx_set_write_mode, gfx_set_color, gfx_set_line_style, gfx_move_to, gfx_line_to,
// gfx_line_wide, gfx_ellipse_wide, gfx_arc_wide,
// gfx_set_pixel, gfx_rectangle, gfx_ellipse, gfx_arc, gfx_set_fill_mask,
// gfx_set_viewport, gfx_clear_screen, gfx_set_bk_color; for the renderers'
// inner loops gfx_strokes, gfx_strokes_held, gfx_put_held, gfx_ellipses, gfx_polyline and
// gfx_polyline_within,
// and for drawing in bands gfx_get_state, gfx_enter_band, gfx_leave_band, gfx_draw_into,
// gfx_or_planes, gfx_band_threads, gfx_band_generation; gfx_host_wide_lanes for the
// paths in wide lanes.
#pragma once
#include <cstdint>

constexpr int GFX_MODE_640X400 = 0x55;
constexpr int GFX_MODE_TEXT = 3;
constexpr int GFX_KEEP_ROWS = -1;

constexpr int GFX_WM_OR = 0;
constexpr int GFX_WM_AND = 1;
constexpr int GFX_WM_PRESET = 2;
constexpr int GFX_WM_PSET = 3;
constexpr int GFX_WM_XOR = 4;

constexpr int GFX_BORDER = 2;
constexpr int GFX_FILL = 3;
constexpr int GFX_CLEAR_ALL = 3;

void gfx_set_video_mode(int mode, int rows);
void gfx_set_active_page(int page);
void gfx_set_visual_page(int page);
void gfx_set_write_mode(int mode);
void gfx_set_color(int colour);
void gfx_set_line_style(uint16_t mask);
void gfx_move_to(int x, int y);
void gfx_line_to(int x, int y);
// The line gfx_move_to (x1, y1) and gfx_line_to (x2, y2) would draw, for ends
// that may lie far beyond int (a long line seen at high zoom): the same dots
// and the same dash pattern over the viewport. The current position is kept;
// nothing is drawn for ends beyond 2^52.
void gfx_line_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
void gfx_set_pixel(int x, int y);
void gfx_rectangle(int control, int x1, int y1, int x2, int y2);
void gfx_ellipse(int control, int x1, int y1, int x2, int y2);
void gfx_arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
// The outline gfx_ellipse (GFX_BORDER, ...) and the arc gfx_arc draw, for
// boxes far larger than int (a huge circle seen at high zoom); nothing is drawn
// for values beyond 2^50.
void gfx_ellipse_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
void gfx_arc_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3, int64_t x4, int64_t y4);
void gfx_set_fill_mask(const uint8_t* mask8);
void gfx_set_viewport(int x1, int y1, int x2, int y2);
void gfx_clear_screen(int control);
void gfx_set_bk_color(int32_t colour);

// Active page, for callers that need to know it (the mouse pointer, tests).
int gfx_active_page();

// Write mode, colour, line style and current position: what an overlay drawn
// between two elements of a drawing takes and gives back.
struct GfxPen {
    int mode, colour;
    uint16_t style;
    int x, y;
};
GfxPen gfx_pen();
void gfx_set_pen(const GfxPen& pen);

// One line of a batch, in viewport coordinates, from (x1, y1) to (x2, y2)
// both included, with its own colour and line style (the pattern starts
// afresh at x1, y1 as after a move); equal ends give one dot under the style's
// first bit. A dot drawn whatever the style takes style 0xFFFF.
struct GfxStroke {
    int16_t x1, y1, x2, y2;
    uint16_t style;
    uint8_t colour;
};
// Draws the strokes in order with the current write mode, page and viewport,
// exactly as colour, line style, move and line for each would, but leaves the
// colour, line style and current position as they were.
void gfx_strokes(const GfxStroke* strokes, int count);
// The same for the renderers' walk on the thread that draws into the active
// page: in OR mode the strokes inside the clip in colours 1-7 are held in
// planes of their colour (OR gives the same planes in any order) until
// gfx_put_held ORs them into the page they were drawn for. The walk puts
// them before it returns; until then the page lacks them. Elsewhere (other
// modes, a thread drawing into other planes or in a band) gfx_strokes.
// Once a hold has seen GFX_HELD_COLUMNS_AFTER strokes, its steep strokes are
// held by columns (gfx_put_held then turns about 0.05 ms a colour); a
// colour's long steep strokes also before that, once many of their dots
// have gone by rows.
void gfx_strokes_held(const GfxStroke* strokes, int count);
void gfx_put_held();
constexpr int GFX_HELD_COLUMNS_AFTER = 4096;
// One outline of a batch: the ellipse of the box (x1, y1)-(x2, y2) in
// viewport coordinates, in its own colour.
struct GfxShape {
    int16_t x1, y1, x2, y2;
    int colour;
};
// Draws the outlines in order exactly as colour and gfx_ellipse (GFX_BORDER,
// ...) for each would, in the current write mode, page and viewport, but
// leaves the colour as it was.
void gfx_ellipses(const GfxShape* shapes, int count);
// The lines from point i to point i + 1 (xy holds x, y of count points, in
// viewport coordinates), exactly as gfx_move_to to the first point and
// gfx_line_to to each later one would draw them (each line starts its style
// afresh) in the current colour, style and write mode; the current position
// ends at the last point.
void gfx_polyline(const int16_t* xy, int count);
// gfx_polyline for points that all lie within x_lo..x_hi, y_lo..y_hi (a box
// the caller knows, in viewport coordinates): the same lines, without the
// pass over the points that finds their box.
void gfx_polyline_within(const int16_t* xy, int count, int x_lo, int y_lo, int x_hi, int y_hi);

// Drawing from several threads at once, each putting the dots of one band of
// rows: every thread has its own graphics state. A band thread takes the
// state of the thread that starts the bands, with the clip held to viewport
// rows row_lo..row_hi; the starting thread's own drawing reports the change
// of the screen (band threads leave the front end's change counter alone).
struct GfxState {
    int mode, colour;
    uint16_t style;
    int cur_x, cur_y, page;
    int32_t bk_colour;
    uint8_t fill[8];
    bool fill_solid;
    int org_x, org_y, clip_x1, clip_y1, clip_x2, clip_y2;
    bool clip_empty;
};
constexpr int GFX_BANDS_MAX = 64;
void gfx_get_state(GfxState* out);
void gfx_enter_band(const GfxState& state, int row_lo, int row_hi);
// Back to the given state on the starting thread, after its own band.
void gfx_leave_band(const GfxState& state);
// For tests: every primitive through its general clipped walk, the picture
// the quicker walks (strokes, shapes wholly inside the clip) are checked against.
void gfx_use_general_walks(bool on);
// For tests: whether polylines' chords take the walk in 256-bit lanes (where
// the host has them; off, the walk the other hosts take). Returns the
// setting before.
bool gfx_use_wide_chords(bool on);
// Whether the host has 256-bit integer and float lanes (AVX2): the drawing's
// paths in such lanes are chosen by it when the program starts.
bool gfx_host_wide_lanes();
// Drawing into other memory than the active page, on the calling thread:
// planes holds four planes of a page, one after the other (nullptr: the
// active page again). gfx_or_planes ORs such planes into the active page.
constexpr int GFX_PLANES_BYTES = 4 * (640 / 8) * 400;
void gfx_draw_into(uint8_t* planes);
void gfx_or_planes(const uint8_t* planes);
// Band threads the host gives the drawing: ZEP_THREADS when set (1 draws on
// one thread), else half the number of cores; fewer when other programs keep
// the cores busy at the moment of the call, 1 for a while after the host of a
// virtual machine was seen to take its processors' time for others; at most
// GFX_BANDS_MAX.
int gfx_band_threads();
// Changes in a process made by fork, whose band threads are its parent's.
int gfx_band_generation();
