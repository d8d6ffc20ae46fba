// PC-98 graphics library over the in-memory planes of g_pc98: write modes,
// line styles, lines, dots, rectangles, ellipses and arcs, clipped to the
// viewport, drawn on the active page.
//
// Every primitive is clipped in 64- or 128-bit integer (or double) arithmetic
// before any dot is put, so a primitive costs what is visible of it, whatever
// int coordinates arrive. Dots go straight into the four planes through a
// per-plane (clear, toggle) byte pair computed once per colour and mode change;
// the renderers' batches of strokes in OR mode take walks made per colour.
// The library's state is per thread, so drawing bands can each hold their own
// clip.
#include "display/gfx.h"

#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/pc98.h"

namespace {

using i64 = long long;
using i128 = __int128;

constexpr int NUM_PLANES = 4;
constexpr int MAX_COLOUR = 15;
constexpr uint16_t SOLID_STYLE = 0xFFFF;
constexpr uint8_t SOLID_MASK[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// How a dot combines with one plane: new = (old & ~(m & clr)) ^ (m & tog).
// set: clr = tog = FF; clear: clr = FF, tog = 0; toggle: clr = 0, tog = FF;
// keep: both 0.
struct PlaneOp {
    uint8_t clr, tog;
};

// Module state of the library, one copy per thread: the renderers' drawing
// bands run on several threads at once, each with its own clip (gfx_enter_band).
thread_local int s_mode = GFX_WM_PSET;
thread_local int s_colour = MAX_COLOUR;
thread_local uint16_t s_style = SOLID_STYLE;
thread_local int s_cur_x = 0, s_cur_y = 0;     // current position, viewport-relative
thread_local int s_page = 0;
thread_local int32_t s_bk_colour = 0;
thread_local uint8_t s_fill[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
thread_local bool s_fill_solid = true;
// Viewport: origin and clip rectangle in screen coordinates (clip already
// limited to the screen; s_clip_empty when nothing of it is on the screen).
thread_local int s_org_x = 0, s_org_y = 0;
thread_local int s_clip_x1 = 0, s_clip_y1 = 0, s_clip_x2 = GFX_WIDTH - 1, s_clip_y2 = GFX_HEIGHT - 1;
thread_local bool s_clip_empty = false;
thread_local PlaneOp s_op[NUM_PLANES] = {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
// Set on a band thread: the thread that started the bands tells the front
// end about the change once they are done, so the counter has one writer.
thread_local bool s_band = false;
// The planes this thread draws into: the active page, or a share's own
// planes (gfx_draw_into). Every drawing operation takes its planes from
// here, never from the page itself: a thread that shares a section's
// records draws into planes of its own.
thread_local uint8_t (*s_target)[GFX_PLANE_BYTES] = nullptr;
inline uint8_t (*target_planes())[GFX_PLANE_BYTES] { return s_target ? s_target : g_pc98.gvram[s_page]; }
// Set by tests: every primitive through its general clipped walk.
bool s_general_walks = false;

inline void changed() {
    if (!s_band) g_pc98.dirty++;
}

// The plane operations of every write mode and colour, made once.
struct ModeOps {
    PlaneOp op[GFX_WM_XOR + 1][MAX_COLOUR + 1][NUM_PLANES];
};

constexpr ModeOps make_mode_ops() {
    ModeOps t{};
    for (int mode = GFX_WM_OR; mode <= GFX_WM_XOR; ++mode) {
        for (int c = 0; c <= MAX_COLOUR; ++c) {
            int colour = mode == GFX_WM_PRESET ? (~c & MAX_COLOUR) : c;
            for (int k = 0; k < NUM_PLANES; ++k) {
                bool bit = (colour >> k) & 1;
                PlaneOp op{0, 0};
                switch (mode) {
                case GFX_WM_PSET:
                case GFX_WM_PRESET: op = bit ? PlaneOp{0xFF, 0xFF} : PlaneOp{0xFF, 0}; break;
                case GFX_WM_OR: op = bit ? PlaneOp{0xFF, 0xFF} : PlaneOp{0, 0}; break;
                case GFX_WM_AND: op = bit ? PlaneOp{0, 0} : PlaneOp{0xFF, 0}; break;
                case GFX_WM_XOR: op = bit ? PlaneOp{0, 0xFF} : PlaneOp{0, 0}; break;
                default: break;
                }
                t.op[mode][c][k] = op;
            }
        }
    }
    return t;
}
constexpr ModeOps MODE_OPS = make_mode_ops();

void update_ops() {
    for (int k = 0; k < NUM_PLANES; ++k) s_op[k] = MODE_OPS.op[s_mode][s_colour][k];
}

// The active page's planes and the per-plane operation, copied into locals
// by every primitive: stores into the planes could otherwise alias the
// module state and force it to be reloaded for every dot.
struct Pen {
    uint8_t (*plane)[GFX_PLANE_BYTES];   // the four planes of the active page
    uint8_t clr[NUM_PLANES], tog[NUM_PLANES];
    inline void put(int off, uint8_t m) const;
};

inline Pen make_pen() {
    Pen p;
    p.plane = target_planes();
    for (int k = 0; k < NUM_PLANES; ++k) {
        p.clr[k] = s_op[k].clr;
        p.tog[k] = s_op[k].tog;
    }
    return p;
}

// Puts the dots of mask m into byte off of every plane.
// Planes the operation keeps are not touched at all: the mouse pointer's
// plane is written by the main thread while band threads draw the others.
inline void put_mask(const Pen& p, int off, uint8_t m) {
    for (int k = 0; k < NUM_PLANES; ++k) {
        if (!(p.clr[k] | p.tog[k])) continue;
        uint8_t* b = &p.plane[k][off];
        *b = uint8_t((*b & ~(m & p.clr[k])) ^ (m & p.tog[k]));
    }
}

inline void Pen::put(int off, uint8_t m) const { put_mask(*this, off, m); }

inline void put_dot(const Pen& p, int x, int y) {
    put_mask(p, y * GFX_ROW_BYTES + (x >> 3), uint8_t(0x80 >> (x & 7)));
}

// The clip rectangle, copied into locals for the same reason.
struct Clip {
    i64 x1, y1, x2, y2;
    bool empty;
    bool inside(i64 x, i64 y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

inline Clip make_clip() { return Clip{s_clip_x1, s_clip_y1, s_clip_x2, s_clip_y2, s_clip_empty}; }

// Runs of the same row: x1 <= x2, both on the screen; pattern is the byte
// applied to every byte of the run (the fill mask row, or FF).
void fill_span(const Pen& pen, int y, int x1, int x2, uint8_t pattern) {
    int row = y * GFX_ROW_BYTES;
    int b1 = x1 >> 3, b2 = x2 >> 3;
    uint8_t left = uint8_t(0xFF >> (x1 & 7));
    uint8_t right = uint8_t(0xFF << (7 - (x2 & 7)));
    if (b1 == b2) {
        put_mask(pen, row + b1, uint8_t(left & right & pattern));
        return;
    }
    put_mask(pen, row + b1, uint8_t(left & pattern));
    put_mask(pen, row + b2, uint8_t(right & pattern));
    int n = b2 - b1 - 1;
    if (n <= 0) return;
    for (int k = 0; k < NUM_PLANES; ++k) {
        uint8_t clr = uint8_t(pattern & pen.clr[k]), tog = uint8_t(pattern & pen.tog[k]);
        uint8_t* p = &pen.plane[k][row + b1 + 1];
        if (clr == 0 && tog == 0) continue;
        if (pattern == 0xFF && clr == 0xFF) {
            std::memset(p, tog, size_t(n));
        } else {
            for (int i = 0; i < n; ++i) p[i] = uint8_t((p[i] & ~clr) ^ tog);
        }
    }
}

// Rotates the 16-bit style left so that its bit 15 is the dot at pattern
// position phase.
inline uint16_t style_at(uint16_t style, i64 phase) {
    int r = int(phase & 15);
    return r ? uint16_t((style << r) | (style >> (16 - r))) : style;
}

inline uint16_t rotate(uint16_t pat) { return uint16_t((pat << 1) | (pat >> 15)); }

// The dot walks shared by the clipped primitives and the strokes. P puts a
// byte mask into the planes at an offset (P::put).

// n dots of a row from x in direction dir, the first under pattern bit 15;
// the dots of one byte are gathered and put together.
template <class P>
void row_dots(const P& pen, int row, int x, int dir, i64 n, uint16_t pat) {
    uint8_t acc = 0;
    for (; n > 0; --n) {
        if (pat & 0x8000) acc = uint8_t(acc | (0x80 >> (x & 7)));
        pat = rotate(pat);
        int next = x + dir;
        if (n == 1 || (next >> 3) != (x >> 3)) {
            if (acc) pen.put(row + (x >> 3), acc);
            acc = 0;
        }
        x = next;
    }
}

// n dots of a column from plane offset off, step bytes apart.
template <class P>
void column_dots(const P& pen, int off, int step, uint8_t m, i64 n, uint16_t pat) {
    if (pat == SOLID_STYLE) {
        for (; n > 0; --n, off += step) pen.put(off, m);
        return;
    }
    for (; n > 0; --n, off += step) {
        if (pat & 0x8000) pen.put(off, m);
        pat = rotate(pat);
    }
}

// n dots of a sloped line from the dot (off, mask) with the error term err
// of the walk that steps the minor axis on a positive error (sx the x step,
// ystep the row step in bytes).
template <class P>
void slope_dots(const P& pen, bool x_major, int sx, int ystep, int off, unsigned mask, i64 n, i64 err,
                i64 dmaj2, i64 dmin2, uint16_t pat) {
    if (x_major) {
        // The dots of one row and one byte are gathered and put together.
        unsigned acc = 0;
        for (;;) {
            if (pat & 0x8000) acc |= mask;
            pat = rotate(pat);
            if (--n == 0) break;
            bool row_step = err > 0;
            if (row_step) err -= dmaj2;
            err += dmin2;
            unsigned next = sx > 0 ? mask >> 1 : mask << 1;
            bool byte_step = next == 0 || next == 0x100;
            if (row_step || byte_step) {
                if (acc) pen.put(off, uint8_t(acc));
                acc = 0;
            }
            if (byte_step) {
                next = sx > 0 ? 0x80u : 0x01u;
                off += sx;
            }
            if (row_step) off += ystep;
            mask = next;
        }
        if (acc) pen.put(off, uint8_t(acc));
        return;
    }
    for (;;) {
        if (pat & 0x8000) pen.put(off, uint8_t(mask));
        pat = rotate(pat);
        if (--n == 0) break;
        if (err > 0) {
            if (sx > 0) {
                mask >>= 1;
                if (mask == 0) { mask = 0x80; ++off; }
            } else {
                mask <<= 1;
                if (mask == 0x100) { mask = 0x01; --off; }
            }
            err -= dmaj2;
        }
        err += dmin2;
        off += ystep;
    }
}

// Horizontal line from x0 to x1 at row y (screen coordinates), the first dot
// at pattern position phase. Dashed runs are gathered a byte at a time.
// The pen puts a row's run of solid dots with solid_span.
inline void solid_span(const Pen& pen, int y, int x1, int x2) { fill_span(pen, y, x1, x2, 0xFF); }

template <class P>
void hline_with(const P& pen, const Clip& c, i64 x0, i64 x1, i64 y, uint16_t style, i64 phase) {
    if (c.empty || y < c.y1 || y > c.y2) return;
    int dir = x1 >= x0 ? 1 : -1;
    i64 lo = x0 < x1 ? x0 : x1, hi = x0 < x1 ? x1 : x0;
    if (lo < c.x1) lo = c.x1;
    if (hi > c.x2) hi = c.x2;
    if (lo > hi) return;
    if (style == SOLID_STYLE) {
        solid_span(pen, int(y), int(lo), int(hi));
        return;
    }
    i64 start = dir > 0 ? lo : hi;
    row_dots(pen, int(y) * GFX_ROW_BYTES, int(start), dir, hi - lo + 1,
             style_at(style, phase + (start - x0) * dir));
}

void hline(i64 x0, i64 x1, i64 y, uint16_t style, i64 phase) {
    hline_with(make_pen(), make_clip(), x0, x1, y, style, phase);
}

// Vertical line from y0 to y1 at column x (screen coordinates).
template <class P>
void vline_with(const P& pen, const Clip& c, i64 x, i64 y0, i64 y1, uint16_t style, i64 phase) {
    if (c.empty || x < c.x1 || x > c.x2) return;
    int dir = y1 >= y0 ? 1 : -1;
    i64 lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
    if (lo < c.y1) lo = c.y1;
    if (hi > c.y2) hi = c.y2;
    if (lo > hi) return;
    i64 start = dir > 0 ? lo : hi;
    uint16_t pat = style == SOLID_STYLE ? SOLID_STYLE : style_at(style, phase + (start - y0) * dir);
    column_dots(pen, int(start) * GFX_ROW_BYTES + int(x >> 3), dir * GFX_ROW_BYTES, uint8_t(0x80 >> (x & 7)),
                hi - lo + 1, pat);
}

void vline(i64 x, i64 y0, i64 y1, uint16_t style, i64 phase) {
    vline_with(make_pen(), make_clip(), x, y0, y1, style, phase);
}

template <class T>
T floor_div(T a, T b) {   // b > 0
    T q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
template <class T>
T ceil_div(T a, T b) {   // b > 0
    return -floor_div<T>(-a, b);
}

// The dots of a line with major length dmaj and minor length dmin
// (dmaj >= dmin > 0) are, for step i = 0..dmaj, at major offset i and minor
// offset m(i) = floor((2 i dmin + dmaj - 1) / (2 dmaj)): the choices the
// error-term loop makes when it steps the minor axis on a positive error.
// Given the window [maj_lo, maj_hi] of steps allowed by the major axis and
// [min_lo, min_hi] of minor offsets allowed by the minor axis, finds the
// steps [*i_lo, *i_hi] whose dots are inside both, and the minor offset and
// error term at *i_lo. Returns false when no dot is inside.
// Steps of a line in integers of type T, wide enough for 2 dmaj dmin.
template <class T>
bool clip_steps_in(i64 dmaj, i64 dmin, i64 maj_lo, i64 maj_hi, i64 min_lo, i64 min_hi,
                   i64* i_lo, i64* i_hi, i64* m_lo, i64* err) {
    T lo = maj_lo > 0 ? maj_lo : 0, hi = maj_hi < dmaj ? maj_hi : dmaj;
    if (min_hi < 0 || min_lo > dmin) return false;
    if (min_lo > 0) {
        T first = ceil_div<T>(T(2) * dmaj * min_lo - dmaj + 1, T(2) * dmin);
        if (first > lo) lo = first;
    }
    if (min_hi < dmin) {
        T last = floor_div<T>(T(2) * dmaj * (min_hi + 1) - dmaj, T(2) * dmin);
        if (last < hi) hi = last;
    }
    if (lo > hi) return false;
    T m = floor_div<T>(T(2) * lo * dmin + dmaj - 1, T(2) * dmaj);
    *i_lo = i64(lo);
    *i_hi = i64(hi);
    *m_lo = i64(m);
    *err = i64(T(2) * (lo + 1) * dmin - dmaj - T(2) * dmaj * m);
    return true;
}

// Lines shorter than 2^28 (every line of the screen's range) need no more
// than 64 bits.
bool clip_steps(i64 dmaj, i64 dmin, i64 maj_lo, i64 maj_hi, i64 min_lo, i64 min_hi,
                i64* i_lo, i64* i_hi, i64* m_lo, i64* err) {
    constexpr i64 NARROW = i64(1) << 28;
    if (dmaj < NARROW && dmin < NARROW)
        return clip_steps_in<i64>(dmaj, dmin, maj_lo, maj_hi, min_lo, min_hi, i_lo, i_hi, m_lo, err);
    return clip_steps_in<i128>(dmaj, dmin, maj_lo, maj_hi, min_lo, min_hi, i_lo, i_hi, m_lo, err);
}

// The walk of a sloped line (x0 != x1, y0 != y1) from (x0, y0) to (x1, y1)
// in screen coordinates over the clip: its first dot inside (x, y), steps
// i_lo..i_hi (n dots) along the major axis, minor offset m and error term
// err at i_lo. False when no dot is inside.
struct SlopedWalk {
    bool x_major;
    int sx, sy, x, y;
    i64 dmaj, dmin, i_lo, i_hi, m, err, n;
};

// inside: both ends lie inside the clip.
inline bool sloped_walk(const Clip& c, i64 x0, i64 y0, i64 x1, i64 y1, SlopedWalk* w, bool inside) {
    i64 dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    bool x_major = dx >= dy;
    i64 dmaj = x_major ? dx : dy, dmin = x_major ? dy : dx;
    i64 i_lo = 0, i_hi = dmaj, m = 0, err = 2 * dmin - dmaj;
    if (!inside) {
        // Windows of offsets from the start allowed by the clip rectangle.
        i64 wx_lo = sx > 0 ? c.x1 - x0 : x0 - c.x2;
        i64 wx_hi = sx > 0 ? c.x2 - x0 : x0 - c.x1;
        i64 wy_lo = sy > 0 ? c.y1 - y0 : y0 - c.y2;
        i64 wy_hi = sy > 0 ? c.y2 - y0 : y0 - c.y1;
        bool any = x_major ? clip_steps(dx, dy, wx_lo, wx_hi, wy_lo, wy_hi, &i_lo, &i_hi, &m, &err)
                           : clip_steps(dy, dx, wy_lo, wy_hi, wx_lo, wx_hi, &i_lo, &i_hi, &m, &err);
        if (!any) return false;
    }
    w->x_major = x_major;
    w->sx = sx, w->sy = sy;
    w->x = int(x_major ? x0 + sx * i_lo : x0 + sx * m);
    w->y = int(x_major ? y0 + sy * m : y0 + sy * i_lo);
    w->dmaj = dmaj, w->dmin = dmin, w->i_lo = i_lo, w->i_hi = i_hi, w->m = m, w->err = err;
    w->n = i_hi - i_lo + 1;
    return true;
}

inline bool sloped_walk(const Clip& c, i64 x0, i64 y0, i64 x1, i64 y1, SlopedWalk* w) {
    return sloped_walk(c, x0, y0, x1, y1, w, c.inside(x0, y0) && c.inside(x1, y1));
}

// Line from (x0, y0) to (x1, y1) in screen coordinates, both ends included,
// the first dot at pattern position phase.
template <class P>
void line_with(const P& pen, const Clip& c, i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style, i64 phase) {
    if (c.empty) return;
    if (y0 == y1) { hline_with(pen, c, x0, x1, y0, style, phase); return; }
    if (x0 == x1) { vline_with(pen, c, x0, y0, y1, style, phase); return; }
    SlopedWalk w;
    if (!sloped_walk(c, x0, y0, x1, y1, &w)) return;
    uint16_t pat = style_at(style, phase + w.i_lo);
    bool solid = style == SOLID_STYLE;
    if (solid) pat = SOLID_STYLE;
    int off = w.y * GFX_ROW_BYTES + (w.x >> 3);
    unsigned mask = 0x80u >> (w.x & 7);
    int ystep = w.sy * GFX_ROW_BYTES;
    slope_dots(pen, w.x_major, w.sx, ystep, off, mask, w.n, w.err, 2 * w.dmaj, 2 * w.dmin, pat);
}

void line(i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style, i64 phase) {
    line_with(make_pen(), make_clip(), x0, y0, x1, y1, style, phase);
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

// The ellipse inscribed in a box, in doubled coordinates about its centre:
// a dot (x, y) has offsets p = 2x - (x1 + x2), q = 2y - (y1 + y2), and the
// curve is (p / a2)^2 + (q / b2)^2 = 1 with a2 = x2 - x1, b2 = y2 - y1. Offsets
// run in steps of 2 from px0 (0 or 1, the parity of x1 + x2) and qy0.
// Where the curve is flatter than 45 degrees each column |p| <= p_switch
// gets one dot per side, at the row nearest the curve; the remaining rows
// |q| < q_switch get one dot per side, at the column nearest the curve. The
// columns between the two walks (p_switch < |p| <= p_flat_end, left over by
// flat ellipses whose rounding leaves no row between them) get their dot in
// row q_switch, so that the outline stays closed and reaches the box.
// Both walks visit only the columns and rows inside the clip rectangle, so an
// ellipse costs what is visible of its box, however large the box.
struct Ellipse {
    i64 cx2, cy2;          // x1 + x2, y1 + y2
    i64 a2, b2;
    int px0, qy0;
    i64 p_switch;          // last column offset walked by columns, or -1
    i64 q_switch;          // rows walked by rows are those with |q| < q_switch
    i64 p_flat_end;        // last column offset put in row q_switch
    i64 x1, y1, x2, y2;
};

// The offset of parity par nearest to v (v >= 0), at least par.
inline i64 nearest_offset(double v, int par) {
    double k = std::floor((v - par) / 2.0 + 0.5);
    if (k < 0) k = 0;
    return par + 2 * i64(k);
}

// Offset across the curve at offset t along an axis of doubled length
// along2, for the other axis of doubled length across2.
inline double across(i64 t, i64 along2, i64 across2) {
    if (along2 == 0) return double(across2);
    double r = (double(along2 - t) * double(along2 + t));
    if (r <= 0) return 0.0;
    return double(across2) * std::sqrt(r) / double(along2);
}

// The column offset of the dot of row offset q (|q| < q_switch).
inline i64 row_offset(const Ellipse& e, i64 q) {
    i64 p = nearest_offset(across(q, e.b2, e.a2), e.px0);
    return p > e.a2 ? e.a2 : p;
}

// The row offset of the dot of column offset p (|p| <= p_flat_end).
inline i64 column_offset(const Ellipse& e, i64 p) {
    if (p > e.p_switch) return e.q_switch;
    i64 q = nearest_offset(across(p, e.a2, e.b2), e.qy0);
    return q > e.b2 ? e.b2 : q;
}

// The box, centre, axes and parities of an ellipse; make_ellipse adds the
// offsets where its walks switch, which take square roots (a shape whose
// dots come from the table of its size does without them).
Ellipse ellipse_box(i64 x1, i64 y1, i64 x2, i64 y2) {
    Ellipse e{};
    if (x1 > x2) { i64 t = x1; x1 = x2; x2 = t; }
    if (y1 > y2) { i64 t = y1; y1 = y2; y2 = t; }
    e.x1 = x1; e.y1 = y1; e.x2 = x2; e.y2 = y2;
    e.cx2 = x1 + x2;
    e.cy2 = y1 + y2;
    e.a2 = x2 - x1;
    e.b2 = y2 - y1;
    e.px0 = int(e.cx2 & 1);
    e.qy0 = int(e.cy2 & 1);
    return e;
}

Ellipse make_ellipse(i64 x1, i64 y1, i64 x2, i64 y2) {
    Ellipse e = ellipse_box(x1, y1, x2, y2);
    double a = double(e.a2), b = double(e.b2);
    double limit = (a == 0 && b == 0) ? 0.0 : a * a / std::sqrt(a * a + b * b);
    if (limit < e.px0) {
        e.p_switch = -1;
        e.q_switch = e.b2 + 2;
    } else {
        e.p_switch = e.px0 + 2 * i64(std::floor((limit - e.px0) / 2.0));
        if (e.p_switch > e.a2) e.p_switch = e.a2;
        i64 q = nearest_offset(across(e.p_switch, e.a2, e.b2), e.qy0);
        e.q_switch = q > e.b2 ? e.b2 : q;
    }
    e.p_flat_end = e.p_switch;
    if (e.p_switch >= 0) {
        if (e.q_switch - 2 < e.qy0) {
            e.p_flat_end = e.a2;
        } else {
            i64 p = row_offset(e, e.q_switch - 2) - 2;
            if (p > e.p_flat_end) e.p_flat_end = p;
        }
    }
    return e;
}

// Which dots of the ellipse an arc keeps: those whose direction from the
// centre lies from the start ray counter-clockwise (as seen) to the end
// ray. Directions are in doubled screen offsets (y downwards).
struct ArcRange {
    bool all;
    i64 sx, sy, ex, ey;    // start and end directions
};

// With y downwards, cross_seen(a, b) > 0 means b lies counter-clockwise of a
// as seen on the screen.
inline i128 cross_seen(i64 ax, i64 ay, i64 bx, i64 by) {
    return i128(ay) * bx - i128(ax) * by;
}

// 0 for directions in the half-turn counter-clockwise from (rx, ry) (the ray
// itself included), 1 for the other half.
inline int half_from(i64 rx, i64 ry, i64 vx, i64 vy) {
    i128 c = cross_seen(rx, ry, vx, vy);
    if (c > 0) return 0;
    if (c < 0) return 1;
    return (i128(rx) * vx + i128(ry) * vy) >= 0 ? 0 : 1;
}

inline bool in_arc(const ArcRange& r, i64 p, i64 q) {
    if (r.all) return true;
    int hv = half_from(r.sx, r.sy, p, q), he = half_from(r.sx, r.sy, r.ex, r.ey);
    if (hv != he) return hv < he;
    return cross_seen(p, q, r.ex, r.ey) >= 0;
}

inline void ellipse_dot(const Pen& pen, const Clip& c, const Ellipse& e, const ArcRange& r, i64 p,
                        i64 q) {
    if (!in_arc(r, p, q)) return;
    i64 x = (e.cx2 + p) / 2, y = (e.cy2 + q) / 2;
    if (c.inside(x, y)) put_dot(pen, int(x), int(y));
}

// The offset across the curve that a walk gives for offset t along it:
// the column walk gives row offsets, the row walk column offsets. Both do
// not increase as t grows.
inline i64 walk_offset(const Ellipse& e, bool columns, i64 t) {
    return columns ? column_offset(e, t) : row_offset(e, t);
}

// The offsets whose dots can land inside the clip rectangle: one of the two
// dots of offset t lies inside the clip, across the curve, exactly when
// walk_offset(t) lies within [lo, hi]. Those t, among par, par + 2, ..., last,
// form one run because walk_offset does not increase; it is found by two
// binary searches. Returns false when the run is empty.
bool visible_run(const Ellipse& e, bool columns, i64 par, i64 last, i64 lo, i64 hi, i64* first_t,
                 i64* last_t) {
    if (last < par || lo > hi) return false;
    i64 n = (last - par) / 2;
    i64 a = 0, b = n + 1;   // the first step whose offset is at most hi
    while (a < b) {
        i64 m = a + (b - a) / 2;
        if (walk_offset(e, columns, par + 2 * m) <= hi) b = m;
        else a = m + 1;
    }
    i64 first = a;
    a = -1, b = n;          // the last step whose offset is at least lo
    while (a < b) {
        i64 m = b - (b - a) / 2;
        if (walk_offset(e, columns, par + 2 * m) >= lo) a = m;
        else b = m - 1;
    }
    if (a < first) return false;
    *first_t = par + 2 * first;
    *last_t = par + 2 * a;
    return true;
}

// The doubled offsets across the curve (0 or more) whose dot at centre2 +
// offset or centre2 - offset lands within the clip's doubled range [lo2, hi2];
// the two candidate runs both start at 0 when both exist, so they join.
bool across_range(i64 centre2, i64 lo2, i64 hi2, i64* lo, i64* hi) {
    i64 plus_lo = lo2 - centre2 > 0 ? lo2 - centre2 : 0, plus_hi = hi2 - centre2;
    i64 minus_lo = centre2 - hi2 > 0 ? centre2 - hi2 : 0, minus_hi = centre2 - lo2;
    bool plus = plus_lo <= plus_hi, minus = minus_lo <= minus_hi;
    if (!plus && !minus) return false;
    *lo = plus && minus ? 0 : plus ? plus_lo : minus_lo;
    *hi = plus && minus ? (plus_hi > minus_hi ? plus_hi : minus_hi) : plus ? plus_hi : minus_hi;
    return true;
}

// The dots of a shape, as doubled offsets from its centre, depend only on
// its box's size: small boxes keep theirs in a per-thread store, so the many
// small circles of a drawing take their square roots once. Every band thread
// holds a store, so its size counts: each shape takes only the room its dots
// need (a circle 8 across a few dozen bytes, the largest box 360 dots), so
// the store holds the few hundred sizes a drawing's circles use at once; when
// it is full it starts again empty. The largest box of a table has 360 dots,
// and the bytes are kept for shapes of up to SHAPE_BYTES_MAX of them (boxes
// up to about 100 across).
constexpr int SHAPE_SLOTS = 640, SHAPE_STORE_BYTES = 256 * 1024;
constexpr int SHAPE_DOTS_MAX = 368, SHAPE_BYTES_MAX = 240, SHAPE_SIDE_MAX = 127;
static_assert(SHAPE_DOTS_MAX % 8 == 0, "the arc test reads the dots eight at a time");
static_assert(4 * SHAPE_SIDE_MAX + SHAPE_SIDE_MAX < SHAPE_SLOTS, "every size has a slot");
struct ShapeDots {
    uint16_t count;
    const int8_t* p;   // count offsets (and up to 7 more read after them)
    const int8_t* q;
    // The same dots by the bytes of a box whose left edge starts a byte:
    // dot (dx, dy) from the box's top left is bit 7 - dx % 8 of byte
    // dy x GFX_ROW_BYTES + dx / 8 (each byte once); 0 bytes where they
    // are more than SHAPE_BYTES_MAX. They are listed by dx / 8 mod 4 first:
    // a row's neighbouring bytes, each ORed as a word, are then not put one
    // right after the other (a load of a word that a store just before
    // partly wrote waits for that store).
    uint16_t bytes;
    const uint16_t* byte_off;
    const uint8_t* byte_mask;
};
// A slot per size: 4 a2 + b2 tells apart every pair of sizes whose sides
// differ by at most two (a circle's box often comes out a dot or two wider
// than high, or the other way round), so no circle's size takes another's.
struct ShapeSlot {
    int16_t a2 = -1, b2 = -1;   // -1: empty
    bool fits = false;          // at most SHAPE_DOTS_MAX dots
    ShapeDots d{};
};
thread_local ShapeSlot shape_slots[SHAPE_SLOTS];
thread_local int shape_store_used = 0;
alignas(8) thread_local uint8_t shape_store[SHAPE_STORE_BYTES];

// Calls dot(p, q) for every dot of the whole shape: every column offset and
// row offset is taken once and gives its dots on both sides of the centre
// (the same dots as the walk over the box's columns and rows in
// draw_ellipse, half the square roots).
template <class F>
void shape_offsets(const Ellipse& e, F dot) {
    const i64 p_last = e.p_flat_end < e.a2 ? e.p_flat_end : e.a2;
    for (i64 p = e.px0; p <= p_last; p += 2) {
        i64 q = column_offset(e, p);
        dot(p, q);
        if (q != 0) dot(p, -q);
        if (p == 0) continue;
        dot(-p, q);
        if (q != 0) dot(-p, -q);
    }
    for (i64 q = e.qy0; q < e.q_switch && q <= e.b2; q += 2) {
        i64 p = row_offset(e, q);
        dot(p, q);
        if (p != 0) dot(-p, q);
        if (q == 0) continue;
        dot(p, -q);
        if (p != 0) dot(-p, -q);
    }
}

// The dots of size a2 x b2 made into the slot s, their room taken from the
// store (emptied first, every slot with it, when it has too little left).
void make_shape(ShapeSlot& s, int a2, int b2) {
    const Ellipse e = make_ellipse(0, 0, a2, b2);
    int8_t ps[SHAPE_DOTS_MAX], qs[SHAPE_DOTS_MAX];
    int count = 0;
    bool fits = true;
    shape_offsets(e, [&](i64 p, i64 q) {
        if (count == SHAPE_DOTS_MAX) {
            fits = false;
            return;
        }
        ps[count] = int8_t(p);
        qs[count] = int8_t(q);
        count++;
    });
    s.a2 = int16_t(a2);
    s.b2 = int16_t(b2);
    s.fits = fits;
    if (!fits) return;
    uint8_t grid[SHAPE_SIDE_MAX + 1][(SHAPE_SIDE_MAX >> 3) + 1] = {};
    for (int i = 0; i < count; ++i) {
        const int dx = (a2 + ps[i]) >> 1, dy = (b2 + qs[i]) >> 1;   // both sums even, 0 or more
        grid[dy][dx >> 3] = uint8_t(grid[dy][dx >> 3] | (0x80 >> (dx & 7)));
    }
    uint16_t offs[SHAPE_BYTES_MAX];
    uint8_t masks[SHAPE_BYTES_MAX];
    int bytes = 0;
    for (int first = 0; first < 4; ++first)
        for (int dy = 0; dy <= b2; ++dy)
            for (int b = first; b <= a2 >> 3; b += 4)
                if (grid[dy][b]) {
                    if (bytes == SHAPE_BYTES_MAX) {
                        bytes = 0;
                        dy = b2;
                        first = 4;
                        break;
                    }
                    offs[bytes] = uint16_t(dy * GFX_ROW_BYTES + b);
                    masks[bytes] = grid[dy][b];
                    bytes++;
                }
    // The offsets first (two-byte aligned), then the dots with room for the
    // arc test's reads of eight, then the masks; each shape starts 8-aligned.
    const int padded = (count + 7) & ~7;
    const int need = (2 * bytes + 2 * padded + bytes + 7) & ~7;
    if (shape_store_used + need > SHAPE_STORE_BYTES) {
        for (ShapeSlot& other : shape_slots) other = ShapeSlot{};
        shape_store_used = 0;
        s.a2 = int16_t(a2);
        s.b2 = int16_t(b2);
        s.fits = true;
    }
    uint8_t* at = shape_store + shape_store_used;
    shape_store_used += need;
    uint16_t* off_at = reinterpret_cast<uint16_t*>(at);
    int8_t* p_at = reinterpret_cast<int8_t*>(at + 2 * bytes);
    int8_t* q_at = p_at + padded;
    uint8_t* mask_at = reinterpret_cast<uint8_t*>(q_at + padded);
    std::memcpy(off_at, offs, sizeof(uint16_t) * size_t(bytes));
    std::memcpy(p_at, ps, size_t(count));
    std::memcpy(q_at, qs, size_t(count));
    std::memset(p_at + count, 0, size_t(padded - count));
    std::memset(q_at + count, 0, size_t(padded - count));
    std::memcpy(mask_at, masks, size_t(bytes));
    s.d = ShapeDots{uint16_t(count), p_at, q_at, uint16_t(bytes), off_at, mask_at};
}

// The table of the shape of box (only its size counts: the offsets'
// parities follow from it).
inline const ShapeDots* shape_dots_of(int a2, int b2) {
    ShapeSlot& s = shape_slots[4 * a2 + b2];
    if (s.a2 != a2 || s.b2 != b2) make_shape(s, a2, b2);
    return s.fits ? &s.d : nullptr;
}
const ShapeDots* shape_dots(const Ellipse& box) {
    if (box.a2 > SHAPE_SIDE_MAX || box.b2 > SHAPE_SIDE_MAX) return nullptr;
    return shape_dots_of(int(box.a2), int(box.b2));
}

// in_arc for the dots of a shape inside the clip (offsets below 2^11): in
// 64 bits, the half of the end ray found once. Rays beyond 2^50 (the wide
// shapes') take in_arc itself.
struct ArcTest {
    ArcRange r;
    bool narrow;
    int he;
    bool rays16;   // every ray component within 16 bits, negated too
    bool keeps(i64 p, i64 q) const {
        if (!narrow) return in_arc(r, p, q);
        i64 c = r.sy * p - r.sx * q;
        int hv = c > 0 ? 0 : c < 0 ? 1 : (r.sx * p + r.sy * q >= 0 ? 0 : 1);
        if (hv != he) return hv < he;
        return q * r.ex - p * r.ey >= 0;
    }
};

inline ArcTest arc_test(const ArcRange& r) {
    constexpr i64 NARROW = i64(1) << 50;
    auto small = [](i64 v) { return v > -NARROW && v < NARROW; };
    bool narrow = small(r.sx) && small(r.sy) && small(r.ex) && small(r.ey);
    auto fits16 = [](i64 v) { return v >= -INT16_MAX && v <= INT16_MAX; };
    bool rays16 = fits16(r.sx) && fits16(r.sy) && fits16(r.ex) && fits16(r.ey);
    return ArcTest{r, narrow, r.all ? 0 : half_from(r.sx, r.sy, r.ex, r.ey), rays16};
}

// The dots of a shape from the table of its size, put by pen P in the
// table's order; CLIPPED: those that land inside the clip (the general
// walk's dots, in another order, which OR mode does not see).
// Everything the loop reads is copied into locals first: the stores into the
// planes could otherwise alias it and force it to be reloaded for every dot.
template <bool WHOLE, bool CLIPPED, class P>
void table_dots(const P& pen_in, const Ellipse& e, const ShapeDots& d, const ArcTest& t_in, const Clip& c_in) {
    const P pen = pen_in;
    const ArcTest t = t_in;
    const Clip c = c_in;
    const int count = d.count;
    const int8_t* const ps = d.p;
    const int8_t* const qs = d.q;
    const i64 cx2 = e.cx2, cy2 = e.cy2;
    auto put = [&](int p, int q) {
        int x, y;
        if (CLIPPED) {
            i64 wx = (cx2 + p) / 2, wy = (cy2 + q) / 2;
            if (!c.inside(wx, wy)) return;
            x = int(wx), y = int(wy);
        } else {
            x = (int(cx2) + p) >> 1, y = (int(cy2) + q) >> 1;
        }
        pen.put(y * GFX_ROW_BYTES + (x >> 3), uint8_t(0x80 >> (x & 7)));
    };
#if defined(__SSE2__)
    if (!WHOLE && t.rays16) {
        // The arc test of eight dots at once (ArcTest::keeps in 16-bit
        // products: the offsets are below 2^7, the rays below 2^15), the
        // kept dots put in the table's order. The tables hold SHAPE_DOTS_MAX
        // entries, so the last eight read stay inside them.
        const __m128i s_cross = _mm_set1_epi32(int32_t(uint32_t(uint16_t(-t.r.sx)) << 16 | uint16_t(t.r.sy)));
        const __m128i s_dot = _mm_set1_epi32(int32_t(uint32_t(uint16_t(t.r.sy)) << 16 | uint16_t(t.r.sx)));
        const __m128i e_cross = _mm_set1_epi32(int32_t(uint32_t(uint16_t(t.r.ex)) << 16 | uint16_t(-t.r.ey)));
        const __m128i zero = _mm_setzero_si128();
        auto kept4 = [&](__m128i pq) {   // (p, q) of four dots as 16-bit pairs
            const __m128i cs = _mm_madd_epi16(pq, s_cross), ds = _mm_madd_epi16(pq, s_dot);
            const __m128i ce = _mm_madd_epi16(pq, e_cross);
            const __m128i second_half =   // hv == 1
                _mm_or_si128(_mm_cmplt_epi32(cs, zero),
                             _mm_and_si128(_mm_cmpeq_epi32(cs, zero), _mm_cmplt_epi32(ds, zero)));
            const __m128i before_end = _mm_cmplt_epi32(ce, zero);   // ce < 0
            const __m128i keep = t.he ? _mm_andnot_si128(_mm_and_si128(second_half, before_end), _mm_set1_epi32(-1))
                                      : _mm_andnot_si128(_mm_or_si128(second_half, before_end), _mm_set1_epi32(-1));
            return _mm_movemask_ps(_mm_castsi128_ps(keep));
        };
        for (int i = 0; i < count; i += 8) {
            const __m128i p8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ps + i));
            const __m128i q8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + i));
            const __m128i pq8 = _mm_unpacklo_epi8(p8, q8);
            const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(pq8, pq8), 8);
            const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(pq8, pq8), 8);
            unsigned bits = unsigned(kept4(lo) | kept4(hi) << 4);
            if (count - i < 8) bits &= (1u << (count - i)) - 1;
            for (; bits; bits &= bits - 1) {
                const int k = i + __builtin_ctz(bits);
                put(ps[k], qs[k]);
            }
        }
        return;
    }
#endif
    for (int i = 0; i < count; ++i) {
        const int p = ps[i], q = qs[i];
        if (!WHOLE && !t.keeps(p, q)) continue;
        put(p, q);
    }
}

// A shape whose box lies inside the clip (d null: too large for a table,
// its offsets walked once), or one of a table's size that the clip cuts
// (clipped, OR mode only).
struct ShapeJob {
    const Ellipse* e;
    const ArcRange* r;
    const ShapeDots* d;
    bool clipped;
    Clip c;
};

template <class P>
void put_shape(const P& pen, const ShapeJob& j) {
    const ArcTest t = arc_test(*j.r);
    if (!j.d) {
        const int cx2 = int(j.e->cx2), cy2 = int(j.e->cy2);
        shape_offsets(*j.e, [&](i64 p, i64 q) {
            if (!j.r->all && !t.keeps(p, q)) return;
            int x = (cx2 + int(p)) >> 1, y = (cy2 + int(q)) >> 1;
            pen.put(y * GFX_ROW_BYTES + (x >> 3), uint8_t(0x80 >> (x & 7)));
        });
        return;
    }
    if (j.clipped) {
        if (j.r->all) table_dots<true, true>(pen, *j.e, *j.d, t, j.c);
        else table_dots<false, true>(pen, *j.e, *j.d, t, j.c);
    } else {
        if (j.r->all) table_dots<true, false>(pen, *j.e, *j.d, t, j.c);
        else table_dots<false, false>(pen, *j.e, *j.d, t, j.c);
    }
}

// The same in OR mode with the colour's own pen (below, with the stroke walks).
void put_shape_or(int colour, const ShapeJob& j);

// The ellipse of box (from ellipse_box or make_ellipse), or the arc of it
// that r keeps.
void draw_ellipse(const Ellipse& box, const ArcRange& r) {
    Clip c = make_clip();
    if (c.empty) return;
    Pen pen = make_pen();
    const bool inside = box.x1 >= c.x1 && box.x2 <= c.x2 && box.y1 >= c.y1 && box.y2 <= c.y2;
    if (!s_general_walks && (inside || s_mode == GFX_WM_OR)) {
        if (const ShapeDots* d = shape_dots(box)) {
            ShapeJob j{&box, &r, d, !inside, c};
            if (s_mode == GFX_WM_OR) put_shape_or(s_colour, j);
            else put_shape(pen, j);
            return;
        }
    }
    const Ellipse e = make_ellipse(box.x1, box.y1, box.x2, box.y2);
    if (!s_general_walks && inside) {
        ShapeJob j{&e, &r, nullptr, false, c};
        if (s_mode == GFX_WM_OR) put_shape_or(s_colour, j);
        else put_shape(pen, j);
        return;
    }
    // Columns: visible x within the box whose |p| is walked by columns. When
    // the box reaches beyond the clip rows, only the columns whose dots can
    // fall on a visible row are walked (two x runs, left and right of the
    // centre, joined when the run starts at p = 0).
    i64 xlo = e.x1 > c.x1 ? e.x1 : c.x1, xhi = e.x2 < c.x2 ? e.x2 : c.x2;
    i64 runs[2][2] = {{xlo, xhi}, {1, 0}};
    if (e.y1 < c.y1 || e.y2 > c.y2) {
        i64 qlo, qhi, p_first, p_last;
        if (!across_range(e.cy2, 2 * c.y1, 2 * c.y2, &qlo, &qhi) ||
            !visible_run(e, true, e.px0, e.p_flat_end, qlo, qhi, &p_first, &p_last)) {
            runs[0][0] = 1, runs[0][1] = 0;
        } else if (p_first == 0) {
            runs[0][0] = (e.cx2 - p_last) / 2, runs[0][1] = (e.cx2 + p_last) / 2;
        } else {
            runs[0][0] = (e.cx2 - p_last) / 2, runs[0][1] = (e.cx2 - p_first) / 2;
            runs[1][0] = (e.cx2 + p_first) / 2, runs[1][1] = (e.cx2 + p_last) / 2;
        }
    }
    for (const auto& run : runs) {
        i64 from = run[0] > xlo ? run[0] : xlo, to = run[1] < xhi ? run[1] : xhi;
        for (i64 x = from; x <= to; ++x) {
            i64 sp = 2 * x - e.cx2;
            i64 p = sp < 0 ? -sp : sp;
            if (p > e.p_flat_end) continue;
            i64 q = column_offset(e, p);
            ellipse_dot(pen, c, e, r, sp, q);
            if (q != 0) ellipse_dot(pen, c, e, r, sp, -q);
        }
    }
    // Rows: visible y within the box whose |q| is walked by rows, pruned the
    // same way when the box reaches beyond the clip columns.
    i64 ylo = e.y1 > c.y1 ? e.y1 : c.y1, yhi = e.y2 < c.y2 ? e.y2 : c.y2;
    i64 row_runs[2][2] = {{ylo, yhi}, {1, 0}};
    if (e.x1 < c.x1 || e.x2 > c.x2) {
        i64 plo, phi, q_first, q_last;
        if (!across_range(e.cx2, 2 * c.x1, 2 * c.x2, &plo, &phi) ||
            !visible_run(e, false, e.qy0, e.q_switch - 2, plo, phi, &q_first, &q_last)) {
            row_runs[0][0] = 1, row_runs[0][1] = 0;
        } else if (q_first == 0) {
            row_runs[0][0] = (e.cy2 - q_last) / 2, row_runs[0][1] = (e.cy2 + q_last) / 2;
        } else {
            row_runs[0][0] = (e.cy2 - q_last) / 2, row_runs[0][1] = (e.cy2 - q_first) / 2;
            row_runs[1][0] = (e.cy2 + q_first) / 2, row_runs[1][1] = (e.cy2 + q_last) / 2;
        }
    }
    for (const auto& run : row_runs) {
        i64 from = run[0] > ylo ? run[0] : ylo, to = run[1] < yhi ? run[1] : yhi;
        for (i64 y = from; y <= to; ++y) {
            i64 sq = 2 * y - e.cy2;
            i64 q = sq < 0 ? -sq : sq;
            if (q >= e.q_switch) continue;
            i64 p = row_offset(e, q);
            ellipse_dot(pen, c, e, r, p, sq);
            if (p != 0) ellipse_dot(pen, c, e, r, -p, sq);
        }
    }
}

// The arc of the ellipse inscribed in a box, from the start ray counter-
// clockwise to the end ray (screen coordinates).
void arc_in_box(i64 x1, i64 y1, i64 x2, i64 y2, i64 x3, i64 y3, i64 x4, i64 y4) {
    Ellipse e = ellipse_box(x1, y1, x2, y2);
    ArcRange r{false, 2 * x3 - e.cx2, 2 * y3 - e.cy2, 2 * x4 - e.cx2, 2 * y4 - e.cy2};
    // A ray through the centre itself has no direction: take the one to the right.
    if (r.sx == 0 && r.sy == 0) r.sx = 1;
    if (r.ex == 0 && r.ey == 0) r.ex = 1;
    draw_ellipse(e, r);
    changed();
}

// Boxes of the wide shapes: within 2^50 the square roots of the curve, taken
// in double, still place every dot on the nearest row or column.
bool fits_wide_shape(std::initializer_list<int64_t> values) {
    constexpr i64 WIDE_SHAPE_LIMIT = i64(1) << 50;
    for (int64_t v : values)
        if (v < -WIDE_SHAPE_LIMIT || v > WIDE_SHAPE_LIMIT) return false;
    return true;
}

inline i64 abs_x(int x) { return i64(x) + s_org_x; }
inline i64 abs_y(int y) { return i64(y) + s_org_y; }


// A colour in OR mode, for the stroke walks below: a dot is one OR into
// each plane of the colour's bits, the set of planes fixed at compile time
// (one walk per colour); the others are not touched.
// The plane pointers are held by value, so that the stores into the planes
// do not make the walk reload them.
// v ORed into the bytes from p (a word of four or eight bytes).
template <class W>
inline void or_word(uint8_t* p, W v) {
    W w;
    std::memcpy(&w, p, sizeof w);
    w |= v;
    std::memcpy(p, &w, sizeof w);
}

// A mask of four (eight) bytes in screen order (bit 31, 63 the leftmost dot)
// as the word a load of those bytes gives.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint32_t screen_word(uint32_t m) { return m; }
inline uint64_t screen_long(uint64_t m) { return m; }
#else
inline uint32_t screen_word(uint32_t m) { return __builtin_bswap32(m); }
inline uint64_t screen_long(uint64_t m) { return __builtin_bswap64(m); }
#endif

template <int COLOUR>
struct OrPen {
    uint8_t* p0;
    uint8_t* p1;
    uint8_t* p2;
    uint8_t* p3;
    explicit OrPen(uint8_t* const* plane) : p0(plane[0]), p1(plane[1]), p2(plane[2]), p3(plane[3]) {}
    void put(int off, uint8_t m) const {
        if (COLOUR & 1) p0[off] |= m;
        if (COLOUR & 2) p1[off] |= m;
        if (COLOUR & 4) p2[off] |= m;
        if (COLOUR & 8) p3[off] |= m;
    }
    // The dots of m (screen order, bit 31 the leftmost) into the four bytes
    // from off, all of one row.
    void put_word(int off, uint32_t m) const { put_memory_word(off, screen_word(m)); }
    // The same with the mask as the word a load of the four bytes gives.
    void put_memory_word(int off, uint32_t v) const {
        if (COLOUR & 1) or_word(p0 + off, v);
        if (COLOUR & 2) or_word(p1 + off, v);
        if (COLOUR & 4) or_word(p2 + off, v);
        if (COLOUR & 8) or_word(p3 + off, v);
    }
};

// A row's run of solid dots x1..x2 (x1 <= x2) in OR mode, for an OR pen.
template <class P>
void or_solid_span(const P& pen, int y, int x1, int x2) {
    const int row = y * GFX_ROW_BYTES;
    const int b1 = x1 >> 3, b2 = x2 >> 3;
    const uint8_t left = uint8_t(0xFF >> (x1 & 7)), right = uint8_t(0xFF << (7 - (x2 & 7)));
    if (b1 == b2) {
        pen.put(row + b1, uint8_t(left & right));
        return;
    }
    pen.put(row + b1, left);
    pen.put(row + b2, right);
    for (int b = b1 + 1; b < b2; ++b) pen.put(row + b, 0xFF);
}

template <int COLOUR>
void solid_span(const OrPen<COLOUR>& pen, int y, int x1, int x2) {
    or_solid_span(pen, y, x1, x2);
}

// The walk of a line of dmaj major and dmin minor steps (dmin <= dmaj <
// SHORT_DOTS), as slope_dots takes it: bit i is set when the dot after dot i
// lies one minor step on.
constexpr int SHORT_DOTS = 16;
struct ShortSteps {
    uint16_t bits[SHORT_DOTS][SHORT_DOTS];
};
constexpr ShortSteps make_short_steps() {
    ShortSteps t{};
    for (int dmaj = 0; dmaj < SHORT_DOTS; ++dmaj)
        for (int dmin = 0; dmin <= dmaj; ++dmin) {
            int err = 2 * dmin - dmaj;
            unsigned bits = 0;
            for (int i = 0; i < dmaj; ++i) {
                if (err > 0) {
                    bits |= 1u << i;
                    err -= 2 * dmaj;
                }
                err += 2 * dmin;
            }
            t.bits[dmaj][dmin] = uint16_t(bits);
        }
    return t;
}
constexpr ShortSteps SHORT_STEPS = make_short_steps();

constexpr uint8_t reversed_byte(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    return uint8_t(r);
}
struct ByteReversal {
    uint8_t r[256];
};
constexpr ByteReversal make_byte_reversal() {
    ByteReversal t{};
    for (unsigned b = 0; b < 256; ++b) t.r[b] = reversed_byte(b);
    return t;
}
constexpr ByteReversal BYTE_REVERSAL = make_byte_reversal();
inline unsigned reversed16(uint16_t v) {
    return unsigned(BYTE_REVERSAL.r[v >> 8]) | unsigned(BYTE_REVERSAL.r[v & 0xFF]) << 8;
}

// Dot m in rows 0..last (last < SHORT_DOTS) of the column from off down.
template <class P>
inline void column_run(const P& pen, int off, uint8_t m, int last) {
    constexpr int R = GFX_ROW_BYTES;
    switch (last) {
    case 15: pen.put(off + 15 * R, m); [[fallthrough]];
    case 14: pen.put(off + 14 * R, m); [[fallthrough]];
    case 13: pen.put(off + 13 * R, m); [[fallthrough]];
    case 12: pen.put(off + 12 * R, m); [[fallthrough]];
    case 11: pen.put(off + 11 * R, m); [[fallthrough]];
    case 10: pen.put(off + 10 * R, m); [[fallthrough]];
    case 9: pen.put(off + 9 * R, m); [[fallthrough]];
    case 8: pen.put(off + 8 * R, m); [[fallthrough]];
    case 7: pen.put(off + 7 * R, m); [[fallthrough]];
    case 6: pen.put(off + 6 * R, m); [[fallthrough]];
    case 5: pen.put(off + 5 * R, m); [[fallthrough]];
    case 4: pen.put(off + 4 * R, m); [[fallthrough]];
    case 3: pen.put(off + 3 * R, m); [[fallthrough]];
    case 2: pen.put(off + 2 * R, m); [[fallthrough]];
    case 1: pen.put(off + R, m); [[fallthrough]];
    default: pen.put(off, m);
    }
}

// A line of at most SHORT_DOTS dots along its major axis whose two ends lie
// inside the clip, in OR mode: the dots of slope_dots without a branch per
// dot. A line nearer the horizontal puts each of its rows as one word per
// plane (the row's run of dots under the style); a steeper one puts a dot
// per row. Bytes of a word that no dot of the line reaches are ORed with 0:
// they lie in the same row, which only this thread draws.
template <class P>
void or_short(const P& pen, int x0, int y0, int x1, int y1, uint16_t style) {
    const int dx = x1 - x0, dy = y1 - y0;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int ystep = dy < 0 ? -GFX_ROW_BYTES : GFX_ROW_BYTES;
    if (ax >= ay) {
        // Runs of the rows in a window of 24 dots from the byte of the
        // leftmost dot: dot i at window position q + i, or q - i leftwards.
        const bool right = dx >= 0;
        const int left = right ? x0 : x1;
        const int base = left >> 3;
        const int q = right ? (x0 & 7) : (x1 & 7) + ax;
        const uint32_t pat = right ? (uint32_t(style) << 16) >> q : uint32_t(reversed16(style)) << (31 - q);
        const int lo_row = left & 7, hi_row = lo_row + ax;   // a row of the whole line
        const bool word = base <= GFX_ROW_BYTES - 4;
        if (ay == 0 && word) {
            pen.put_word(y0 * GFX_ROW_BYTES + base, ((~0u >> lo_row) ^ (~0u >> (hi_row + 1))) & pat);
            return;
        }
        unsigned st = unsigned(SHORT_STEPS.bits[ax][ay]) | (1u << ax);   // the last row ends at dot ax
        int off = y0 * GFX_ROW_BYTES + base;
        int s = 0;
        for (;;) {
            const int e = __builtin_ctz(st);
            const int lo = right ? q + s : q - e, hi = right ? q + e : q - s;
            const uint32_t m = ((~0u >> lo) ^ (~0u >> (hi + 1))) & pat;
            if (word) {
                pen.put_word(off, m);
            } else {
                // At the end of the row: only the bytes the run reaches.
                pen.put(off, uint8_t(m >> 24));
                if (uint8_t(m >> 16)) pen.put(off + 1, uint8_t(m >> 16));
                if (uint8_t(m >> 8)) pen.put(off + 2, uint8_t(m >> 8));
            }
            st &= st - 1;
            if (!st) return;
            s = e + 1;
            off += ystep;
        }
    }
    // One dot per row; the column moves on where the steps say. The style
    // runs from bit 31 of a word, whose sign gives the dot's mask.
    int32_t pat = int32_t(uint32_t(style) << 16);
    if (ax == 0) {
        const uint8_t m = uint8_t(0x80u >> (x0 & 7));
        if (style == SOLID_STYLE) {
            // Solid: the same dots from the top row down, each at a fixed
            // offset from it.
            column_run(pen, (y0 < y1 ? y0 : y1) * GFX_ROW_BYTES + (x0 >> 3), m, ay);
            return;
        }
        int off = y0 * GFX_ROW_BYTES + (x0 >> 3);
        for (int i = 0; i <= ay; ++i) {
            pen.put(off, uint8_t(m & (pat >> 31)));
            pat = int32_t(uint32_t(pat) << 1);
            off += ystep;
        }
        return;
    }
    const int sx = dx < 0 ? -1 : 1;
    unsigned st = SHORT_STEPS.bits[ay][ax];
    int off = y0 * GFX_ROW_BYTES, x = x0;
    for (int i = 0; i <= ay; ++i) {
        pen.put(off + (x >> 3), uint8_t((0x80u >> (x & 7)) & unsigned(pat >> 31)));
        x += sx & -int(st & 1u);
        st >>= 1;
        pat = int32_t(uint32_t(pat) << 1);
        off += ystep;
    }
}

// A line whose two ends lie inside the clip, in OR mode: the same dots as
// line() gives it (its unclipped case), put a byte at a time.
template <class P>
void or_line(const P& pen, int x0, int y0, int x1, int y1, uint16_t style) {
    if (y0 == y1) {
        int row = y0 * GFX_ROW_BYTES;
        int lo = x0 < x1 ? x0 : x1, hi = x0 < x1 ? x1 : x0;
        if (style != SOLID_STYLE) {
            row_dots(pen, row, x0, x1 >= x0 ? 1 : -1, hi - lo + 1, style);
            return;
        }
        solid_span(pen, y0, lo, hi);
        return;
    }
    if (x0 == x1) {
        int dir = y1 >= y0 ? 1 : -1;
        column_dots(pen, y0 * GFX_ROW_BYTES + (x0 >> 3), dir * GFX_ROW_BYTES, uint8_t(0x80 >> (x0 & 7)),
                    (y1 - y0) * dir + 1, style);
        return;
    }
    int dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    bool x_major = dx >= dy;
    int dmaj = x_major ? dx : dy, dmin = x_major ? dy : dx;
    slope_dots(pen, x_major, sx, sy * GFX_ROW_BYTES, y0 * GFX_ROW_BYTES + (x0 >> 3), 0x80u >> (x0 & 7), dmaj + 1,
               2 * dmin - dmaj, 2 * dmaj, 2 * dmin, style);
}

// Either walk: the short one for a line of at most SHORT_DOTS dots each way.
template <class P>
inline void or_segment(const P& pen, int x0, int y0, int x1, int y1, uint16_t style) {
    const int ax = x1 > x0 ? x1 - x0 : x0 - x1, ay = y1 > y0 ? y1 - y0 : y0 - y1;
    if (ax < SHORT_DOTS && ay < SHORT_DOTS) or_short(pen, x0, y0, x1, y1, style);
    else or_line(pen, x0, y0, x1, y1, style);
}

using OrLine = void (*)(uint8_t* const* planes, int x0, int y0, int x1, int y1, uint16_t style);
template <int COLOUR>
void or_line_in(uint8_t* const* planes, int x0, int y0, int x1, int y1, uint16_t style) {
    or_segment(OrPen<COLOUR>(planes), x0, y0, x1, y1, style);
}
constexpr OrLine OR_LINES[16] = {
    or_line_in<0>,  or_line_in<1>,  or_line_in<2>,  or_line_in<3>,  or_line_in<4>,  or_line_in<5>,
    or_line_in<6>,  or_line_in<7>,  or_line_in<8>,  or_line_in<9>,  or_line_in<10>, or_line_in<11>,
    or_line_in<12>, or_line_in<13>, or_line_in<14>, or_line_in<15>};

// The rows of a line of fewer than SHORT_DOTS dots each way, as or_short
// walks it, from its first row on: bit 15 - c of a row is the dot c columns
// from the first dot (towards the other end), and mirrored, bit c.
struct ChordRows {
    uint16_t rows[2][SHORT_DOTS][SHORT_DOTS][SHORT_DOTS];   // [mirrored][ax][ay][row]
};
constexpr ChordRows make_chord_rows() {
    ChordRows t{};
    for (int ax = 0; ax < SHORT_DOTS; ++ax)
        for (int ay = 0; ay < SHORT_DOTS; ++ay) {
            auto dot = [&](int row, int c) {
                t.rows[0][ax][ay][row] = uint16_t(t.rows[0][ax][ay][row] | (0x8000u >> c));
                t.rows[1][ax][ay][row] = uint16_t(t.rows[1][ax][ay][row] | (1u << c));
            };
            if (ax >= ay) {
                // A row at each minor step, the last one at dot ax.
                const unsigned st = unsigned(SHORT_STEPS.bits[ax][ay]) | (1u << ax);
                int row = 0;
                for (int c = 0; c <= ax; ++c) {
                    dot(row, c);
                    if (st & (1u << c)) ++row;
                }
            } else {
                // A dot per row, a column on where the steps say.
                int c = 0;
                for (int row = 0; row <= ay; ++row) {
                    dot(row, c);
                    if (SHORT_STEPS.bits[ay][ax] & (1u << row)) ++c;
                }
            }
        }
    return t;
}
constexpr ChordRows CHORD_ROWS = make_chord_rows();

// A short line inside the clip as or_short puts it, in OR mode, its rows
// from CHORD_ROWS: the same loop for every direction and slope (fewer
// set-ups and mispredicted branches per chord of a polyline). Each row is
// one word from the byte of the leftmost dot (the dots lie within its first
// 23 bits): a window of 64 bits puts the row's columns in place by one
// shift, bit 63 - q - c ahead or 63 - q + c mirrored (q: the first dot's
// place in the window). A line nearer the horizontal takes the style by its
// columns, a steeper one by its rows. Lines at the right edge of the row
// and longer ones take or_segment.
template <class P>
inline void or_chord(const P& pen, int x0, int y0, int x1, int y1, uint16_t style, unsigned mirrored_style) {
    const int dx = x1 - x0, dy = y1 - y0;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const bool back = dx < 0;
    const int base = (back ? x1 : x0) >> 3;
    if ((ax | ay) >= SHORT_DOTS || base > GFX_ROW_BYTES - 4) {
        or_segment(pen, x0, y0, x1, y1, style);
        return;
    }
    const int q = back ? (x1 & 7) + ax : x0 & 7;
    const int shift = back ? 63 - q : 48 - q;
    const uint16_t* rows = CHORD_ROWS.rows[back][ax][ay];
    const bool steep = ay > ax;
    const unsigned columns = steep ? SOLID_STYLE : back ? mirrored_style : style;
    const uint32_t kept = uint32_t((uint64_t(columns) << shift) >> 32);
    int32_t by_row = int32_t(uint32_t(steep ? style : SOLID_STYLE) << 16);
    const int ystep = dy < 0 ? -GFX_ROW_BYTES : GFX_ROW_BYTES;
    int off = y0 * GFX_ROW_BYTES + base;
    for (int r = 0; r <= ay; ++r) {
        const uint32_t m = uint32_t((uint64_t(rows[r]) << shift) >> 32);
        pen.put_word(off, m & kept & uint32_t(by_row >> 31));
        by_row = int32_t(uint32_t(by_row) << 1);
        off += ystep;
    }
}

// The lines between consecutive points of xy (viewport coordinates, at org
// from the screen's, all inside the clip), in OR mode: each by or_chord,
// the walks inlined (a call per chord cost as much as a short chord's dots).
using OrPolyline = void (*)(uint8_t* const* planes, const int16_t* xy, int count, int org_x, int org_y,
                            uint16_t style);
template <int COLOUR>
[[gnu::flatten]] void or_polyline_in(uint8_t* const* planes, const int16_t* xy, int count, int org_x, int org_y,
                                     uint16_t style) {
    const OrPen<COLOUR> pen(planes);
    const unsigned mirrored_style = reversed16(style);
    int x0 = xy[0] + org_x, y0 = xy[1] + org_y;
    for (int i = 1; i < count; ++i) {
        const int x1 = xy[2 * i] + org_x, y1 = xy[2 * i + 1] + org_y;
        or_chord(pen, x0, y0, x1, y1, style, mirrored_style);
        x0 = x1, y0 = y1;
    }
}
constexpr OrPolyline OR_POLYLINES[16] = {
    or_polyline_in<0>,  or_polyline_in<1>,  or_polyline_in<2>,  or_polyline_in<3>,
    or_polyline_in<4>,  or_polyline_in<5>,  or_polyline_in<6>,  or_polyline_in<7>,
    or_polyline_in<8>,  or_polyline_in<9>,  or_polyline_in<10>, or_polyline_in<11>,
    or_polyline_in<12>, or_polyline_in<13>, or_polyline_in<14>, or_polyline_in<15>};

// The bytes of a table's whole shape whose box starts at (x1, y1), each
// shifted to the box's column as a word of the row (ORed with 0 where no dot
// lands: the row is this thread's); the box's right byte leaves the word
// inside the row.
template <class P>
inline void or_shape_bytes(const P& pen, const ShapeDots& d, int x1, int y1) {
    const int base = y1 * GFX_ROW_BYTES + (x1 >> 3), shift = x1 & 7;
    const int n = d.bytes;
    const uint16_t* const offs = d.byte_off;
    const uint8_t* const masks = d.byte_mask;
    for (int i = 0; i < n; ++i) pen.put_word(base + offs[i], (uint32_t(masks[i]) << 24) >> shift);
}

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define ZEP_WIDE_CHORDS 1
// or_polyline_in on hosts with 256-bit integer lanes (chosen at run time):
// each chord's row words as or_chord makes them, eight rows at a time
// (the rows' dots by one shift, the style by the row's bit, the bytes into
// memory order by one shuffle), then put row by row.
// Eight rows' words from their CHORD_ROWS entries: the dots shifted into
// place, the columns' style kept, the rows whose style bit (in bits) is off
// left empty.
[[gnu::target("avx2")]] inline void chord_words8(const uint16_t* rows, __m128i shift, __m256i kept, __m256i by_row,
                                                 __m256i bits, __m256i to_memory, uint32_t* words) {
    const __m256i r = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)));
    const __m256i on = _mm256_cmpeq_epi32(_mm256_and_si256(by_row, bits), bits);
    const __m256i m = _mm256_and_si256(_mm256_and_si256(_mm256_sll_epi32(r, shift), kept), on);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), _mm256_shuffle_epi8(m, to_memory));
}
template <int COLOUR>
[[gnu::target("avx2"), gnu::flatten]] void or_polyline_wide_in(uint8_t* const* planes, const int16_t* xy, int count,
                                                              int org_x, int org_y, uint16_t style) {
    const OrPen<COLOUR> pen(planes);
    const unsigned mirrored_style = reversed16(style);
    const __m256i to_memory = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                               6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    // Row r's bit of a style (bit 15 the first row).
    const __m256i bits_lo = _mm256_setr_epi32(1 << 15, 1 << 14, 1 << 13, 1 << 12, 1 << 11, 1 << 10, 1 << 9, 1 << 8);
    const __m256i bits_hi = _mm256_setr_epi32(1 << 7, 1 << 6, 1 << 5, 1 << 4, 1 << 3, 1 << 2, 1 << 1, 1);
    alignas(32) uint32_t words[SHORT_DOTS];
    int x0 = xy[0] + org_x, y0 = xy[1] + org_y;
    for (int i = 1; i < count; ++i) {
        const int x1 = xy[2 * i] + org_x, y1 = xy[2 * i + 1] + org_y;
        const int dx = x1 - x0, dy = y1 - y0;
        const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
        const bool back = dx < 0;
        const int base = (back ? x1 : x0) >> 3;
        if ((ax | ay) >= SHORT_DOTS || base > GFX_ROW_BYTES - 4) {
            or_segment(pen, x0, y0, x1, y1, style);
        } else {
            const int q = back ? (x1 & 7) + ax : x0 & 7;
            const __m128i shift = _mm_cvtsi32_si128(back ? 31 - q : 16 - q);
            const uint16_t* rows = CHORD_ROWS.rows[back][ax][ay];
            const bool steep = ay > ax;
            const unsigned columns = steep ? SOLID_STYLE : back ? mirrored_style : style;
            const __m256i kept = _mm256_sll_epi32(_mm256_set1_epi32(int(columns)), shift);
            const __m256i by_row = _mm256_set1_epi32(steep ? style : SOLID_STYLE);
            chord_words8(rows, shift, kept, by_row, bits_lo, to_memory, words);
            if (ay >= 8) chord_words8(rows + 8, shift, kept, by_row, bits_hi, to_memory, words + 8);
            const int ystep = dy < 0 ? -GFX_ROW_BYTES : GFX_ROW_BYTES;
            int off = y0 * GFX_ROW_BYTES + base;
            for (int r = 0; r <= ay; ++r) {
                pen.put_memory_word(off, words[r]);
                off += ystep;
            }
        }
        x0 = x1, y0 = y1;
    }
}
constexpr OrPolyline OR_POLYLINES_WIDE[16] = {
    or_polyline_wide_in<0>,  or_polyline_wide_in<1>,  or_polyline_wide_in<2>,  or_polyline_wide_in<3>,
    or_polyline_wide_in<4>,  or_polyline_wide_in<5>,  or_polyline_wide_in<6>,  or_polyline_wide_in<7>,
    or_polyline_wide_in<8>,  or_polyline_wide_in<9>,  or_polyline_wide_in<10>, or_polyline_wide_in<11>,
    or_polyline_wide_in<12>, or_polyline_wide_in<13>, or_polyline_wide_in<14>, or_polyline_wide_in<15>};
bool s_wide_chords = gfx_host_wide_lanes();
#else
bool s_wide_chords = false;
const OrPolyline* const OR_POLYLINES_WIDE = OR_POLYLINES;   // (never chosen)
#endif

using OrShape = void (*)(uint8_t* const* planes, const ShapeJob& j);
template <int COLOUR>
void or_shape_in(uint8_t* const* planes, const ShapeJob& j) {
    const OrPen<COLOUR> pen{planes};
    // A whole shape of a table inside the clip: its bytes, while the word
    // of the box's right byte stays in the row.
    if (j.d && j.d->bytes && !j.clipped && j.r->all && (j.e->x2 >> 3) <= GFX_ROW_BYTES - 4) {
        or_shape_bytes(pen, *j.d, int(j.e->x1), int(j.e->y1));
        return;
    }
    // One that the clip cuts: each byte's dots within the clip's columns,
    // on the clip's rows, into the one or two screen bytes they reach.
    if (j.d && j.d->bytes && j.clipped && j.r->all) {
        const Clip c = j.c;
        const i64 x1 = j.e->x1, y1 = j.e->y1;
        const int n = j.d->bytes;
        const uint16_t* const offs = j.d->byte_off;
        const uint8_t* const masks = j.d->byte_mask;
        for (int i = 0; i < n; ++i) {
            const int dy = offs[i] / GFX_ROW_BYTES, b = offs[i] - dy * GFX_ROW_BYTES;
            const i64 y = y1 + dy, x = x1 + 8 * b;   // the screen column of the byte's bit 7
            if (y < c.y1 || y > c.y2 || x + 7 < c.x1 || x > c.x2) continue;
            unsigned m = masks[i];
            if (x < c.x1) m &= 0xFFu >> (c.x1 - x);
            if (x + 7 > c.x2) m &= 0xFFu << (x + 7 - c.x2);
            m &= 0xFFu;
            if (!m) continue;
            const int row = int(y) * GFX_ROW_BYTES, at = int(x >> 3);
            // Both bytes are ORed as they stand, the empty half too (no
            // branch on the dots: the row is this thread's), but nothing
            // outside the row.
            const unsigned w = (m << 8) >> (x & 7);
            pen.put(row + (at > 0 ? at : 0), uint8_t(w >> 8));   // (at -1: w >> 8 is 0)
            if (at + 1 < GFX_ROW_BYTES) pen.put(row + at + 1, uint8_t(w));
        }
        return;
    }
    put_shape(pen, j);
}
constexpr OrShape OR_SHAPES[16] = {
    or_shape_in<0>,  or_shape_in<1>,  or_shape_in<2>,  or_shape_in<3>,  or_shape_in<4>,  or_shape_in<5>,
    or_shape_in<6>,  or_shape_in<7>,  or_shape_in<8>,  or_shape_in<9>,  or_shape_in<10>, or_shape_in<11>,
    or_shape_in<12>, or_shape_in<13>, or_shape_in<14>, or_shape_in<15>};

using OrShapeBytes = void (*)(uint8_t* const* planes, const ShapeDots& d, int x1, int y1);
template <int COLOUR>
void or_shape_bytes_in(uint8_t* const* planes, const ShapeDots& d, int x1, int y1) {
    or_shape_bytes(OrPen<COLOUR>{planes}, d, x1, y1);
}
constexpr OrShapeBytes OR_SHAPE_BYTES[16] = {
    or_shape_bytes_in<0>,  or_shape_bytes_in<1>,  or_shape_bytes_in<2>,  or_shape_bytes_in<3>,
    or_shape_bytes_in<4>,  or_shape_bytes_in<5>,  or_shape_bytes_in<6>,  or_shape_bytes_in<7>,
    or_shape_bytes_in<8>,  or_shape_bytes_in<9>,  or_shape_bytes_in<10>, or_shape_bytes_in<11>,
    or_shape_bytes_in<12>, or_shape_bytes_in<13>, or_shape_bytes_in<14>, or_shape_bytes_in<15>};

void put_shape_or(int colour, const ShapeJob& j) {
    if (colour == 0) return;   // OR with 0 changes nothing
    uint8_t* planes[NUM_PLANES];
    for (int k = 0; k < NUM_PLANES; ++k) planes[k] = target_planes()[k];
    OR_SHAPES[colour](planes, j);
}

// A line in OR mode that the clip cuts: the clipped walk of line() with
// the colour's own pen.
using OrClipped = void (*)(uint8_t* const* planes, const Clip& c, i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style);
template <int COLOUR>
void or_clipped_in(uint8_t* const* planes, const Clip& c, i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style) {
    line_with(OrPen<COLOUR>(planes), c, x0, y0, x1, y1, style, 0);
}
constexpr OrClipped OR_CLIPPED[16] = {
    or_clipped_in<0>,  or_clipped_in<1>,  or_clipped_in<2>,  or_clipped_in<3>,  or_clipped_in<4>,
    or_clipped_in<5>,  or_clipped_in<6>,  or_clipped_in<7>,  or_clipped_in<8>,  or_clipped_in<9>,
    or_clipped_in<10>, or_clipped_in<11>, or_clipped_in<12>, or_clipped_in<13>, or_clipped_in<14>,
    or_clipped_in<15>};

inline int held_colour(int colour) { return colour > MAX_COLOUR ? MAX_COLOUR : colour < 0 ? 0 : colour; }

// Strokes held in planes of their colour, one bit a dot, for the thread that
// draws into the active page (gfx_strokes_held): a row's run is one OR into
// one plane, whatever the colour, and one walk serves every colour. They
// reach the page's planes of the colour's bits at gfx_put_held. Colours 1-7
// only: their planes are 0-2, never the pointer's plane.
// Steep strokes (more rows than columns) go, once a hold has seen
// GFX_HELD_COLUMNS_AFTER strokes, to planes held by columns: a column's 400
// dots are 50 bytes 640 apart (bit 7 the top dot), so a steep stroke's
// column runs are put like a flat stroke's row runs, and a whole column
// stroke is one run. gfx_put_held turns those planes into rows.
// The planes end in spare bytes: the walks below write whole words, whose
// bytes past a run's last dot are ORed with 0 (within the held planes only).
constexpr int HELD_COLOURS = 8;
constexpr int HELD_PLANE_BYTES = GFX_PLANE_BYTES + 64;
constexpr int COLUMN_BYTES = GFX_WIDTH;                     // from one dot byte of a column to the next
constexpr int COLUMN_DOT_BYTES = GFX_HEIGHT / 8;            // 50
constexpr int HELD_COLUMN_BYTES = (COLUMN_DOT_BYTES + 2) * COLUMN_BYTES;
// Zero bytes before and after each held plane: a short walk of a few minor
// steps puts RUN_ROWS runs, those past its last with no dots, so it may OR 0
// up to RUN_ROWS - 1 rows (columns) beyond the plane's edge.
constexpr int RUN_ROWS = 8;
constexpr int HELD_MARGIN = RUN_ROWS * GFX_ROW_BYTES;
static_assert(HELD_MARGIN >= RUN_ROWS, "a column plane's margin holds the columns before its first");
alignas(64) uint8_t s_held_store[HELD_COLOURS][HELD_MARGIN + HELD_PLANE_BYTES + HELD_MARGIN];           // [0] unused
alignas(64) uint8_t s_held_columns_store[HELD_COLOURS][HELD_MARGIN + HELD_COLUMN_BYTES + HELD_MARGIN];  // [0] unused
inline uint8_t* held_rows(int colour) { return s_held_store[colour] + HELD_MARGIN; }
inline uint8_t* held_columns(int colour) { return s_held_columns_store[colour] + HELD_MARGIN; }
unsigned s_held_used = 0;                                    // bit c: colour c holds dots by rows
unsigned s_held_columns_used = 0;                            // bit c: colour c holds dots by columns
uint32_t s_held_strokes = 0;                                 // strokes of this hold so far
// A colour's long steep strokes go by columns also before the hold has seen
// GFX_HELD_COLUMNS_AFTER strokes, once it has put HELD_STEEP_DOTS of their
// dots by rows (a dot a row there; about what turning its column plane at
// the put costs).
constexpr uint32_t HELD_STEEP_DOTS = 16384;
uint32_t s_held_steep_dots[HELD_COLOURS] = {};               // dots put so by rows in this hold
uint8_t (*s_held_page)[GFX_PLANE_BYTES] = nullptr;           // the page they go to

// A held plane by rows: the major axis along a row, the minor one by rows.
struct HeldPen {
    uint8_t* p;
    void put(int off, uint8_t m) const { p[off] |= m; }
    void put_word(std::ptrdiff_t off, uint32_t m) const { or_word(p + off, screen_word(m)); }
    void put_run(std::ptrdiff_t off, uint32_t m) const { put_word(off, m); }
    static constexpr bool PAIRS = false;   // a word is one OR: no run takes less
    void put_pair(std::ptrdiff_t, uint32_t) const {}
    // RUN_ROWS runs (RunMasks), the first at off, under pattern, dot j at
    // window position q + j.
    // RUNS of them at the most (the others hold no dots).
    template <int RUNS>
    void put_runs(std::ptrdiff_t off, int step, int, const uint16_t (*runs)[RUN_ROWS], uint16_t pattern, int q) const {
        for (int r = 0; r < RUNS; ++r, off += step) put_word(off, uint32_t(runs[0][r] & pattern) << (16 - q));
    }
    static int at(int minor, int major_byte) { return minor * GFX_ROW_BYTES + major_byte; }
    static constexpr int STEP = GFX_ROW_BYTES;   // from one minor position to the next
    // Dots x1..x2 (x1 <= x2) of a row under the screen style s
    // (screen_style), eight bytes at a time: the last eight may reach past
    // x2's byte, ORed with 0 there.
    void span(int row, int x1, int x2, uint16_t s) const {
        uint8_t* at = p + row * GFX_ROW_BYTES + (x1 >> 3);
        uint64_t pattern = uint64_t(s) * 0x0001000100010001ull;   // screen order, from an even byte
        if (x1 & 8) pattern = (pattern << 8) | (pattern >> 56);
        uint64_t m = ~0ull >> (x1 & 7);
        int last = x2 - (x1 & ~7);   // x2's place from the first byte's first dot
        for (; last >= 64; last -= 64, at += 8) {
            or_word(at, screen_long(m & pattern));
            m = ~0ull;
        }
        or_word(at, screen_long(m & pattern & (~0ull << (63 - last))));
    }
};

// A held plane by columns: the major axis down a column, the minor one by
// columns. A run's window of 24 dots is three dot bytes of its column.
struct HeldColumnPen {
    uint8_t* p;
    void put_word(std::ptrdiff_t off, uint32_t m) const {
        p[off] |= uint8_t(m >> 24);
        p[off + COLUMN_BYTES] |= uint8_t(m >> 16);
        p[off + 2 * COLUMN_BYTES] |= uint8_t(m >> 8);
    }
    // The 32 dots of m (bit 31 the top) from dot byte off of a column.
    void put_run(std::ptrdiff_t off, uint32_t m) const {
        put_word(off, m);
        p[off + 3 * COLUMN_BYTES] |= uint8_t(m);
    }
    // Its first 16: a run of at most 9 dots from its first dot byte.
    static constexpr bool PAIRS = true;
    void put_pair(std::ptrdiff_t off, uint32_t m) const {
        p[off] |= uint8_t(m >> 24);
        p[off + COLUMN_BYTES] |= uint8_t(m >> 16);
    }
    // RUN_ROWS runs (RunMasks) in RUN_ROWS neighbouring columns, the first at
    // off and the others towards lower columns when left: each of the three
    // dot bytes of the window for all of them at once.
    // All RUN_ROWS at once whatever RUNS.
    template <int RUNS>
    void put_runs(std::ptrdiff_t off, int step, int left, const uint16_t (*runs)[RUN_ROWS], uint16_t pattern,
                  int q) const {
#if defined(__SSE2__)
        (void)step;
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(runs[left])),
                                        _mm_set1_epi16(int16_t(pattern)));
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i top = _mm_srl_epi16(v, _mm_cvtsi32_si128(8 + q));
        const __m128i middle = _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(q)), low);
        const __m128i bottom = _mm_and_si128(_mm_sll_epi16(v, _mm_cvtsi32_si128(8 - q)), low);
        const __m128i top_middle = _mm_packus_epi16(top, middle);
        uint8_t* c = p + off - (RUN_ROWS - 1) * left;
        auto or8 = [](uint8_t* at, __m128i bytes) {
            __m128i* w = reinterpret_cast<__m128i*>(at);
            _mm_storel_epi64(w, _mm_or_si128(_mm_loadl_epi64(w), bytes));
        };
        or8(c, top_middle);
        or8(c + COLUMN_BYTES, _mm_unpackhi_epi64(top_middle, top_middle));
        or8(c + 2 * COLUMN_BYTES, _mm_packus_epi16(bottom, bottom));
#else
        (void)left;
        for (int r = 0; r < RUN_ROWS; ++r, off += step) put_word(off, uint32_t(runs[0][r] & pattern) << (16 - q));
#endif
    }
    static int at(int minor, int major_byte) { return major_byte * COLUMN_BYTES + minor; }
    static constexpr int STEP = 1;   // from one minor position to the next
    // Dots y1..y2 (y1 <= y2) of a column under the screen style s
    // (screen_style): its even dot bytes take the style's high byte.
    void span(int column, int y1, int y2, uint16_t s) const {
        const int b2 = y2 >> 3;
        const uint8_t even = uint8_t(s >> 8), odd = uint8_t(s);
        uint8_t* c = p + column;
        unsigned m = 0xFFu >> (y1 & 7);
        int b = y1 >> 3;
        if (b < b2 && (b & 1)) {
            c[b * COLUMN_BYTES] |= uint8_t(m & odd);
            m = 0xFF, ++b;
        }
        // Two dot bytes at a time from an even one.
        for (; b + 1 < b2; b += 2) {
            c[b * COLUMN_BYTES] |= uint8_t(m & even);
            c[(b + 1) * COLUMN_BYTES] |= odd;
            m = 0xFF;
        }
        if (b < b2) {
            c[b * COLUMN_BYTES] |= uint8_t(m & even);
            m = 0xFF, ++b;
        }
        c[b2 * COLUMN_BYTES] |= uint8_t(m & (0xFFu << (7 - (y2 & 7))) & (b2 & 1 ? odd : even));
    }
};

// The style of a line aligned to the screen: a line has one dot at each
// step of its major axis, so a dot's place in the style is its major
// coordinate's distance from the line's first dot (u0, the major coordinate
// stepping by su), whatever the clip leaves and whatever its minor
// coordinate. The dot at major coordinate u is bit 15 - (u & 15) of the
// result, so every run of the line takes its dots from the same 16 bits.
inline uint16_t screen_style(uint16_t style, i64 u0, int su) {
    const int at = int(u0 & 15);
    return su > 0 ? style_at(style, -at & 15) : style_at(uint16_t(reversed16(style)), (15 - at) & 15);
}

// The first len dots of a word (bit 31 the first), len 0..SHORT_DOTS.
struct RunWords {
    uint32_t m[SHORT_DOTS + 1];
};
constexpr RunWords make_run_words() {
    RunWords t{};
    for (int len = 1; len <= SHORT_DOTS; ++len) t.m[len] = ~0u << (32 - len);
    return t;
}
constexpr RunWords RUN_WORDS = make_run_words();

// *a = a_if, *b = b_if and *c = c_if when v <= limit, by conditional
// moves: the run lengths of a walk follow its slope, which no predictor
// learns, and the compiler would choose by a branch.
inline void select_if_at_most(int v, int limit, int a_if, int* a, int b_if, int* b, uint32_t c_if, uint32_t* c) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("cmpl %[limit], %[v]\n\tcmovle %[a_if], %[a]\n\tcmovle %[b_if], %[b]\n\tcmovle %[c_if], %[c]"
        : [a] "+r"(*a), [b] "+r"(*b), [c] "+r"(*c)
        : [v] "r"(v), [limit] "r"(limit), [a_if] "r"(a_if), [b_if] "r"(b_if), [c_if] "r"(c_if)
        : "cc");
#else
    if (v <= limit) *a = a_if, *b = b_if, *c = c_if;
#endif
}

// The runs of a sloped walk (sloped_runs) whose major coordinate steps by
// SU: from the dot (u, v) with error term err, n dots in all, off the plane
// offset of the minor position v (step on to the next), under the screen
// style s, each run as WIDE says: RUN_WORD (runs of at most SHORT_DOTS
// dots) one word of the window of 32 dots from the even dot byte before the
// run's first, where the style is s twice; RUN_PAIR (at most 9 dots) the two
// dot bytes from the run's first; RUN_SPAN a span.
// The error term stays within (2 av - 2 au, 2 av], so after the n - 1 steps
// of the walk it is err + (n - 1) 2 av - S 2 au for the number S of minor
// steps: S is known before the walk, and the runs between the first and the
// last are a counted loop whose only carried values are the error term and
// the run's place (one compare a run, whose conditional moves choose the
// run's length, its word and the next error term).
enum RunWidth { RUN_WORD, RUN_PAIR, RUN_SPAN };
template <int SU, int WIDE, class P>
void runs_of(const P& pen, int u, int v, int sv, std::ptrdiff_t off, std::ptrdiff_t step, int n, int err, int d,
             int d_major, int q, uint16_t s) {
    const uint32_t pattern = uint32_t(s) * 0x10001u, from_odd = (pattern << 8) | (pattern >> 24);
    // The run of dots from lo up, run the first of them as a word.
    auto put_dots = [&](int lo, int dots, uint32_t run) {
        if constexpr (WIDE == RUN_SPAN)
            pen.span(v, lo, lo + dots - 1, s);
        else if constexpr (WIDE == RUN_PAIR)
            pen.put_pair(off + std::ptrdiff_t(unsigned(lo) >> 3) * P::at(0, 1),
                         (run >> (lo & 7)) & (lo & 8 ? from_odd : pattern));
        else
            pen.put_run(off + std::ptrdiff_t(unsigned(lo) >> 4) * P::at(0, 2), (run >> (lo & 15)) & pattern);
        v += sv;
        off += step;
    };
    auto put = [&](int lo, int dots) { put_dots(lo, dots, WIDE == RUN_SPAN ? 0 : RUN_WORDS.m[dots]); };
    const int u_last = u + SU * (n - 1);
    // n is at most a screen's width and d below 2^18 (the ends are 16-bit),
    // so the sum fits an int.
    const int steps = (err + (n - 2) * d + d_major - 1) / d_major;
    if (steps > 0) {
        const int first = (d - err) / d + 1;   // the first run's dots
        put(SU > 0 ? u : u - first + 1, first);
        u += SU * first;
        err += d * first - d_major;
        // Runs of Q or Q + 1 dots. Backwards, u is kept one dot past the
        // run's last, so that the run starts where it stops.
        const int err_longer = d - q * d, err_step = q * d - d_major, err_step_longer = err_step + d;
        const uint32_t run_q = WIDE == RUN_SPAN ? 0 : RUN_WORDS.m[q];
        const uint32_t run_longer = WIDE == RUN_SPAN ? 0 : RUN_WORDS.m[q + 1];
        if (SU < 0) ++u;
        for (int r = 1; r < steps; ++r) {
            int dots = q, next = err + err_step;
            uint32_t run = run_q;
            select_if_at_most(err, err_longer, q + 1, &dots, err + err_step_longer, &next, run_longer, &run);
            if (SU < 0) u -= dots;
            put_dots(u, dots, run);
            if (SU > 0) u += dots;
            err = next;
        }
        if (SU < 0) --u;
    }
    put(SU > 0 ? u : u_last, (u_last - u) * SU + 1);
}

// The dots of slope_dots for a sloped line (0 < av <= au), major coordinate
// u and minor v, from its dot at (u, v) with error term err, n dots on, u
// stepping by su and v by sv, under the screen style s (screen_style): by
// runs of one minor position. A run that starts with error term err (at
// most 2 av) ends at the first dot whose error term is positive, k = (2 av -
// err) / (2 av) dots on, and the next run starts with err + 2 av (k + 1) -
// 2 au. After the first run k is Q or Q - 1, Q = (2 au - 1) / (2 av): the
// error term then lies within 2 av below 2 au. So a later run of one dot
// more than Q - 1 moves u and the error term by one step more: its steps are
// chosen by that one bit, with no product, which keeps the loop's carried
// chain short. No run is longer than Q + 1 dots, so a line with Q below
// SHORT_DOTS puts every run as one word, below 9 in two dot bytes.
template <class P>
void sloped_runs(const P& pen, int u, int v, int su, int sv, int n, int err, int au, int av, uint16_t s) {
    const int d = 2 * av, d_major = 2 * au;
    const int q = (d_major - 1) / d;
    const int off = P::at(v, 0), step = P::at(sv, 0);
    if (P::PAIRS && q < 9) {
        if (su > 0) runs_of<1, RUN_PAIR>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
        else runs_of<-1, RUN_PAIR>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
    } else if (q < SHORT_DOTS) {
        if (su > 0) runs_of<1, RUN_WORD>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
        else runs_of<-1, RUN_WORD>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
    } else {
        if (su > 0) runs_of<1, RUN_SPAN>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
        else runs_of<-1, RUN_SPAN>(pen, u, v, sv, off, step, n, err, d, d_major, q, s);
    }
}


// The dots of slope_dots for a steep line (au > av, av >= 0) in a plane by
// rows, one a row: n dots from (x, y) with error term err, y stepping by sy
// and x by sx where the error term is positive, the first dot under bit 15
// of pattern (the style at that dot). No branch on the steps or the style.
template <class P>
void steep_rows(const P& pen, int x, int y, int sx, int sy, int n, int err, int dmaj2, int dmin2, uint16_t pattern) {
    uint32_t pat = uint32_t(pattern) * 0x10001u;   // bit 31 the dot's, turning by one a dot
    int off = y * GFX_ROW_BYTES;
    const int ystep = sy * GFX_ROW_BYTES, err_step = dmin2 - dmaj2;
    for (int i = 0; i < n; ++i) {
        pen.put(off + (x >> 3), uint8_t((0x80u >> (x & 7)) & unsigned(int32_t(pat) >> 31)));
        // One compare and two selects carried from dot to dot.
        const bool minor = err > 0;
        x += minor ? sx : 0;
        err += minor ? err_step : dmin2;
        off += ystep;
        pat = (pat << 1) | (pat >> 31);
    }
}

// The minor steps of a short walk (SHORT_STEPS) in the order of either end:
// [0] from the first dot, [1] from the last dot back (bit j set when the
// dot after dot j from the last is one minor step on), the last run's end
// (bit dmaj) set in both.
struct ShortRuns {
    uint16_t bits[2][SHORT_DOTS][SHORT_DOTS];
};
constexpr ShortRuns make_short_runs() {
    ShortRuns t{};
    for (int dmaj = 0; dmaj < SHORT_DOTS; ++dmaj)
        for (int dmin = 0; dmin <= dmaj; ++dmin) {
            const unsigned forward = SHORT_STEPS.bits[dmaj][dmin];
            unsigned back = 0;
            for (int j = 0; j < dmaj; ++j)
                if (forward & (1u << (dmaj - 1 - j))) back |= 1u << j;
            t.bits[0][dmaj][dmin] = uint16_t(forward | (1u << dmaj));
            t.bits[1][dmaj][dmin] = uint16_t(back | (1u << dmaj));
        }
    return t;
}
constexpr ShortRuns SHORT_RUNS = make_short_runs();

// For a short walk of 1 to RUN_ROWS - 1 minor steps: the dots of each of
// RUN_ROWS runs in the order of either end (as SHORT_RUNS), dot j of the walk
// bit 15 - j; the runs past the last have none. [0] from the first run,
// [1] the same from the last of the RUN_ROWS.
struct RunMasks {
    uint16_t m[2][SHORT_DOTS][RUN_ROWS][2][RUN_ROWS];
};
constexpr RunMasks make_run_masks() {
    RunMasks t{};
    for (int back = 0; back < 2; ++back)
        for (int dmaj = 1; dmaj < SHORT_DOTS; ++dmaj)
            for (int dmin = 1; dmin <= dmaj && dmin < RUN_ROWS; ++dmin) {
                unsigned st = SHORT_RUNS.bits[back][dmaj][dmin];
                for (int r = 0, s = 0; st; ++r) {
                    int e = 0;
                    while (!(st & (1u << e))) ++e;
                    const uint16_t dots = uint16_t((0xFFFFu >> s) ^ (0xFFFFu >> (e + 1)));
                    t.m[back][dmaj][dmin][0][r] = dots;
                    t.m[back][dmaj][dmin][1][RUN_ROWS - 1 - r] = dots;
                    st &= st - 1;
                    s = e + 1;
                }
            }
    return t;
}
constexpr RunMasks RUN_MASKS = make_run_masks();

// A value the compiler may not take a walk's loop apart on: a copy of the
// loop for each sign of a line's directions would bring back a branch on
// them, which random directions mispredict half the time.
template <class T>
inline T opaque(T v) {
#if defined(__GNUC__)
    asm("" : "+r"(v));
#endif
    return v;
}

// The walks of or_runs, each for the short strokes of one kind of minor
// steps: none (one run), 1 to FEW_RUNS - 1 (FEW_RUNS runs), to RUN_ROWS - 1
// (RUN_ROWS runs), more (run by run).
enum ShortWalk { WALK_ONE_RUN, WALK_FEW_RUNS, WALK_RUN_ROWS, WALK_RUN_BY_RUN };
constexpr int FEW_RUNS = RUN_ROWS / 2;

// The walk of or_short for a line with fewer minor than major steps (av <=
// au < SHORT_DOTS), major coordinate u and minor v, whose number of minor
// steps is of WALK's kind: the dots of each run of one minor position as one
// word, from the window of 24 dots that starts at the dot byte of the line's
// first dot in the major order. A line that runs backwards along the major
// axis is walked from its last dot (the same dots in the other order: its
// steps and style read from that end), so the walk does not depend on the
// direction. Dot j of the walk lies at window position q + j, below 23.
// SOLID: the style is SOLID_STYLE, the same from either end.
template <int WALK, bool SOLID, class P>
void or_runs(const P& pen, int u0, int v0, int u1, int v1, int au, int av, uint16_t style) {
    const int du = u1 - u0, dv = v1 - v0;   // au = |du|, av = |dv|, as the caller has them
    // Every value that depends on the direction is taken by a mask the
    // compiler cannot see through, so no branch chooses it.
    const int back_mask = opaque(du >> 31);   // all ones when walked from the last dot
    const int back = back_mask & 1;
    const int first = u0 + (du & back_mask);
    const int q = first & 7;
    // Dot j from the last is dot au - j, under style bit 15 - au + j.
    const uint32_t from_last = (uint32_t(reversed16(style)) << (15 - au)) & 0xFFFFu;
    const uint32_t pattern = SOLID ? SOLID_STYLE : style ^ ((style ^ from_last) & uint32_t(back_mask));
    // The window's dots under the pattern (a solid one's runs need none).
    const uint32_t pat = SOLID ? ~0u : (pattern << 16) >> q;
    // The first dot's minor position (a walk of one run has v1 = v0).
    const int off = pen.at(WALK == WALK_ONE_RUN ? v0 : v0 + (dv & back_mask), first >> 3);
    if (WALK == WALK_ONE_RUN) {
        pen.put_word(off, ((~0u >> q) ^ (~0u >> (q + au + 1))) & pat);
        return;
    }
    // The minor step: towards v1 from v0, towards v0 from v1 (dv is not 0).
    const int down = int(unsigned(dv ^ back_mask) >> 31);
    const int step = (P::STEP ^ -down) + down;
    if (WALK == WALK_FEW_RUNS || WALK == WALK_RUN_ROWS) {
        // RUN_ROWS runs whatever the number of minor steps, so the walk's end
        // is no branch (random directions would mispredict it); the rows past
        // the last run get 0 (within the held planes' margins).
        pen.template put_runs<WALK == WALK_FEW_RUNS ? FEW_RUNS : RUN_ROWS>(off, step, down, RUN_MASKS.m[back][au][av],
                                                                          uint16_t(pattern), q);
        return;
    }
    unsigned st = SHORT_RUNS.bits[back][au][av];
    int s = 0;
    for (int at = off;; at += step) {
        const int e = __builtin_ctz(st);
        pen.put_word(at, ((~0u >> (q + s)) ^ (~0u >> (q + e + 1))) & pat);
        st &= st - 1;
        if (!st) return;
        s = e + 1;
    }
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

void gfx_ellipse(int control, int x1, int y1, int x2, int y2) {
    Ellipse e = ellipse_box(abs_x(x1), abs_y(y1), abs_x(x2), abs_y(y2));
    ArcRange all{true, 0, 0, 0, 0};
    draw_ellipse(e, all);
    changed();
}

void gfx_ellipses(const GfxShape* shapes, int count) {
    if (count <= 0) return;
    const int colour = s_colour;
    const Clip c = make_clip();
    uint8_t* planes[NUM_PLANES];
    for (int k = 0; k < NUM_PLANES; ++k) planes[k] = target_planes()[k];
    // In OR mode a whole shape of a table inside the clip goes straight to
    // its bytes (what draw_ellipse does for it); every other one takes
    // gfx_ellipse in its colour.
    const bool quick = !s_general_walks && s_mode == GFX_WM_OR && !c.empty;
    for (int i = 0; i < count; ++i) {
        const GfxShape& g = shapes[i];
        const int pen = g.colour > MAX_COLOUR ? MAX_COLOUR : g.colour < 0 ? 0 : g.colour;
        if (quick) {
            i64 x1 = abs_x(g.x1), y1 = abs_y(g.y1), x2 = abs_x(g.x2), y2 = abs_y(g.y2);
            if (x1 == x2 && y1 == y2) {
                // A box of one dot: that dot. The planes of colours 1-7 take
                // it ORed in or ORed with 0 (the byte is this thread's), the
                // pointer's plane only in the colours that have it.
                if (c.inside(x1, y1)) {
                    const int off = int(y1) * GFX_ROW_BYTES + int(x1 >> 3);
                    const uint8_t m = uint8_t(0x80 >> (x1 & 7));
                    planes[0][off] |= uint8_t(m & -(pen & 1));
                    planes[1][off] |= uint8_t(m & -((pen >> 1) & 1));
                    planes[2][off] |= uint8_t(m & -((pen >> 2) & 1));
                    if (pen & 8) planes[3][off] |= m;
                }
                continue;
            }
            if (x1 > x2) { i64 t = x1; x1 = x2; x2 = t; }
            if (y1 > y2) { i64 t = y1; y1 = y2; y2 = t; }
            if (x1 >= c.x1 && x2 <= c.x2 && y1 >= c.y1 && y2 <= c.y2 && x2 - x1 <= SHAPE_SIDE_MAX &&
                y2 - y1 <= SHAPE_SIDE_MAX && (x2 >> 3) <= GFX_ROW_BYTES - 4) {
                const ShapeDots* d = shape_dots_of(int(x2 - x1), int(y2 - y1));
                if (d && d->bytes) {
                    OR_SHAPE_BYTES[pen](planes, *d, int(x1), int(y1));
                    continue;
                }
            }
        }
        s_colour = pen;
        update_ops();
        gfx_ellipse(GFX_BORDER, g.x1, g.y1, g.x2, g.y2);
    }
    s_colour = colour;
    update_ops();
    changed();
}

void gfx_arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    arc_in_box(abs_x(x1), abs_y(y1), abs_x(x2), abs_y(y2), abs_x(x3), abs_y(y3), abs_x(x4), abs_y(y4));
}

void gfx_ellipse_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (!fits_wide_shape({x1, y1, x2, y2})) return;
    Ellipse e = ellipse_box(x1 + s_org_x, y1 + s_org_y, x2 + s_org_x, y2 + s_org_y);
    ArcRange all{true, 0, 0, 0, 0};
    draw_ellipse(e, all);
    changed();
}

void gfx_arc_wide(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3, int64_t x4, int64_t y4) {
    if (!fits_wide_shape({x1, y1, x2, y2, x3, y3, x4, y4})) return;
    arc_in_box(x1 + s_org_x, y1 + s_org_y, x2 + s_org_x, y2 + s_org_y, x3 + s_org_x, y3 + s_org_y, x4 + s_org_x,
               y4 + s_org_y);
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

void gfx_strokes(const GfxStroke* strokes, int count) {
    if (count <= 0) return;
    const Clip c = make_clip();
    const int saved_colour = s_colour;
    const uint16_t saved_style = s_style;
    const int saved_x = s_cur_x, saved_y = s_cur_y;
    uint8_t* planes[NUM_PLANES];
    for (int k = 0; k < NUM_PLANES; ++k) planes[k] = target_planes()[k];
    const bool or_mode = s_mode == GFX_WM_OR;
    const bool or_walks = or_mode && !s_general_walks && !c.empty;
    const i64 org_x = s_org_x, org_y = s_org_y;
    // Inside the clip (when it is not empty): one unsigned comparison an axis.
    const uint64_t clip_w = uint64_t(c.x2 - c.x1), clip_h = uint64_t(c.y2 - c.y1);
    auto inside = [&](i64 x, i64 y) { return (uint64_t(x - c.x1) <= clip_w) & (uint64_t(y - c.y1) <= clip_h); };
    for (int i = 0; i < count; ++i) {
        const GfxStroke& k = strokes[i];
        i64 x0 = k.x1 + org_x, y0 = k.y1 + org_y, x1 = k.x2 + org_x, y1 = k.y2 + org_y;
        int colour = held_colour(k.colour);
        if (or_mode && colour == 0) continue;   // OR with 0 changes nothing
        if (or_walks && (inside(x0, y0) & inside(x1, y1))) {
            OR_LINES[colour](planes, int(x0), int(y0), int(x1), int(y1), k.style);
            continue;
        }
        if (or_walks) {
            OR_CLIPPED[colour](planes, c, x0, y0, x1, y1, k.style);
            continue;
        }
        if (colour != s_colour) {
            s_colour = colour;
            update_ops();
        }
        line(x0, y0, x1, y1, k.style, 0);
    }
    if (s_colour != saved_colour) {
        s_colour = saved_colour;
        update_ops();
    }
    s_style = saved_style;
    s_cur_x = saved_x;
    s_cur_y = saved_y;
    changed();
}

// The clip in a stroke's viewport coordinates, held to 16 bits: a stroke's
// four values against it at once.
struct StrokeClip {
    int16_t lo_x, lo_y, hi_x, hi_y;
    bool none;   // no 16-bit value is inside
};

StrokeClip stroke_clip(const Clip& c) {
    const i64 lo_x = c.x1 - s_org_x, lo_y = c.y1 - s_org_y, hi_x = c.x2 - s_org_x, hi_y = c.y2 - s_org_y;
    auto held16 = [](i64 v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); };
    const bool none = c.empty || lo_x > INT16_MAX || lo_y > INT16_MAX || hi_x < INT16_MIN || hi_y < INT16_MIN;
    return StrokeClip{held16(lo_x), held16(lo_y), held16(hi_x), held16(hi_y), none};
}

// What a batch of held strokes draws with, for the strokes the short walks
// of gfx_strokes_held leave: long ones, those the clip cuts, colours 8-15,
// short steep ones before columns are held.
struct HeldBatch {
    Clip c;
    uint8_t* planes[NUM_PLANES];
    int org_x, org_y;
    bool columns;
    unsigned used, columns_used;
};

// The dots lo..hi of the line from a0 to a1 along an axis, at across, that
// lie inside the clip's c_lo..c_hi along it and across_lo..across_hi across
// it; false when none.
inline bool axis_span(i64 a0, i64 a1, i64 c_lo, i64 c_hi, i64 across, i64 across_lo, i64 across_hi, i64* lo,
                      i64* hi) {
    const i64 first = a0 < a1 ? a0 : a1, last = a0 < a1 ? a1 : a0;
    *lo = first > c_lo ? first : c_lo;
    *hi = last < c_hi ? last : c_hi;
    return across >= across_lo && across <= across_hi && *lo <= *hi;
}

// Out of the loop of the short walks, which keeps its registers.
__attribute__((noinline)) void held_other(HeldBatch& b, const GfxStroke& k, bool inside) {
    const int held = held_colour(k.colour);
    if (held == 0) return;   // OR with 0 changes nothing
    const i64 x0 = k.x1 + b.org_x, y0 = k.y1 + b.org_y, x1 = k.x2 + b.org_x, y1 = k.y2 + b.org_y;
    if (held >= HELD_COLOURS) {
        if (inside) OR_LINES[held](b.planes, int(x0), int(y0), int(x1), int(y1), k.style);
        else OR_CLIPPED[held](b.planes, b.c, x0, y0, x1, y1, k.style);
        return;
    }
    const HeldPen pen{held_rows(held)};
    const HeldColumnPen column_pen{held_columns(held)};
    const unsigned bit = 1u << held;
    const i64 ax = x1 > x0 ? x1 - x0 : x0 - x1, ay = y1 > y0 ? y1 - y0 : y0 - y1;
    if (inside && ax < SHORT_DOTS && ay < SHORT_DOTS) {
        // Short and steep before columns are held.
        b.used |= bit;
        or_short(pen, int(x0), int(y0), int(x1), int(y1), k.style);
        return;
    }
    // Solid or dashed alike, each run (a row's, a column's) under the style
    // aligned to the screen along the line's major axis.
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    i64 lo, hi;
    if (y0 == y1) {
        // A row (or a single dot): the span of its row inside the clip.
        if (!axis_span(x0, x1, b.c.x1, b.c.x2, y0, b.c.y1, b.c.y2, &lo, &hi)) return;
        b.used |= bit;
        pen.span(int(y0), int(lo), int(hi), screen_style(k.style, x0, sx));
        return;
    }
    uint32_t& steep_dots = s_held_steep_dots[held];
    const bool columns = b.columns || steep_dots >= HELD_STEEP_DOTS;
    if (x0 == x1) {
        // A column: the span of its column inside the clip, a dot a row
        // before columns are held.
        if (!axis_span(y0, y1, b.c.y1, b.c.y2, x0, b.c.x1, b.c.x2, &lo, &hi)) return;
        if (columns) {
            b.columns_used |= bit;
            column_pen.span(int(x0), int(lo), int(hi), screen_style(k.style, y0, sy));
            return;
        }
        b.used |= bit;
        steep_dots += uint32_t(hi - lo + 1);
        const i64 first = sy > 0 ? lo : hi;
        column_dots(pen, int(first) * GFX_ROW_BYTES + int(x0 >> 3), sy * GFX_ROW_BYTES, uint8_t(0x80 >> (x0 & 7)),
                    hi - lo + 1, k.style == SOLID_STYLE ? SOLID_STYLE : style_at(k.style, (first - y0) * sy));
        return;
    }
    // Sloped: by runs (those the clip cuts from their first dot inside),
    // steep ones by columns once columns are held, else a dot a row.
    SlopedWalk w;
    if (!sloped_walk(b.c, x0, y0, x1, y1, &w, inside)) return;
    if (w.x_major) {
        b.used |= bit;
        sloped_runs(pen, w.x, w.y, w.sx, w.sy, int(w.n), int(w.err), int(w.dmaj), int(w.dmin),
                    screen_style(k.style, x0, sx));
    } else if (columns) {
        b.columns_used |= bit;
        sloped_runs(column_pen, w.y, w.x, w.sy, w.sx, int(w.n), int(w.err), int(w.dmaj), int(w.dmin),
                    screen_style(k.style, y0, sy));
    } else {
        b.used |= bit;
        steep_dots += uint32_t(w.n);
        steep_rows(pen, w.x, w.y, w.sx, w.sy, int(w.n), int(w.err), int(2 * w.dmaj), int(2 * w.dmin),
                   style_at(k.style, w.i_lo));
    }
}

// The walk a short held stroke takes, by solid << 8 | |dy| << 4 | |dx|
// (flat with no more rows than columns, solid with style SOLID_STYLE); [1]
// once steep strokes are held by columns. Steep strokes before that go to
// held_other. A walk's kind is its pen (rows, columns), solid or not, and
// its ShortWalk.
constexpr int SHORT_WALKS = 4;
constexpr int HELD_OTHER = 0;
constexpr int HELD_KINDS_COUNT = 1 + 2 * 2 * SHORT_WALKS;
constexpr int held_kind(bool columns, bool solid, int walk) {
    return 1 + (columns ? 2 * SHORT_WALKS : 0) + (solid ? SHORT_WALKS : 0) + walk;
}
constexpr int HELD_SORT = 256;   // strokes sorted by their walk at a time (their index in a byte)
struct HeldKinds {
    uint8_t of[2][2 * SHORT_DOTS * SHORT_DOTS];
};
constexpr int short_walk(bool columns, int minor) {
    // By columns RUN_ROWS runs cost no more than fewer.
    return minor == 0 ? WALK_ONE_RUN
           : minor < FEW_RUNS && !columns ? WALK_FEW_RUNS
           : minor < RUN_ROWS ? WALK_RUN_ROWS : WALK_RUN_BY_RUN;
}
constexpr HeldKinds make_held_kinds() {
    HeldKinds t{};
    for (int columns = 0; columns < 2; ++columns)
        for (int solid = 0; solid < 2; ++solid)
            for (int ay = 0; ay < SHORT_DOTS; ++ay)
                for (int ax = 0; ax < SHORT_DOTS; ++ax)
                    t.of[columns][(solid * SHORT_DOTS + ay) * SHORT_DOTS + ax] = uint8_t(
                        ax >= ay ? held_kind(false, solid, short_walk(false, ay))
                                 : columns ? held_kind(true, solid, short_walk(true, ax)) : HELD_OTHER);
    return t;
}
constexpr HeldKinds HELD_KINDS = make_held_kinds();

void gfx_strokes_held(const GfxStroke* strokes, int count) {
    if (count <= 0) return;
    const Clip c = make_clip();
    if (s_mode != GFX_WM_OR || s_general_walks || c.empty || s_target || s_band) {
        gfx_strokes(strokes, count);
        return;
    }
    uint8_t (*const page)[GFX_PLANE_BYTES] = g_pc98.gvram[s_page];
    if (s_held_page != page) {
        gfx_put_held();
        s_held_page = page;
    }
    HeldBatch b;
    b.c = c;
    for (int k = 0; k < NUM_PLANES; ++k) b.planes[k] = page[k];
    const int org_x = s_org_x, org_y = s_org_y;
    b.org_x = org_x, b.org_y = org_y;
    b.columns = s_held_strokes >= uint32_t(GFX_HELD_COLUMNS_AFTER);
    b.used = 0, b.columns_used = 0;
    s_held_strokes += uint32_t(count);
    const StrokeClip sc = stroke_clip(c);
    const uint8_t* const kinds = HELD_KINDS.of[b.columns];
    // The walk a stroke takes (kind_of): its kind in HELD_KINDS for a short
    // stroke inside the clip in a held colour, HELD_OTHER for the others.
#if defined(__SSE2__)
    // No value lies in [INT16_MAX, INT16_MIN]: with no clip no stroke is inside.
    const int16_t lo_x = sc.none ? INT16_MAX : sc.lo_x, lo_y = sc.none ? INT16_MAX : sc.lo_y;
    const int16_t hi_x = sc.none ? INT16_MIN : sc.hi_x, hi_y = sc.none ? INT16_MIN : sc.hi_y;
    const __m128i lo = _mm_setr_epi16(lo_x, lo_y, lo_x, lo_y, lo_x, lo_y, lo_x, lo_y);
    const __m128i hi = _mm_setr_epi16(hi_x, hi_y, hi_x, hi_y, hi_x, hi_y, hi_x, hi_y);
    auto inside = [&](const GfxStroke& k) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&k.x1));
        const __m128i out = _mm_or_si128(_mm_cmplt_epi16(v, lo), _mm_cmpgt_epi16(v, hi));
        return (_mm_movemask_epi8(out) & 0xFF) == 0;
    };
    const __m128i last_short = _mm_set1_epi16(SHORT_DOTS - 1);
    const __m128i to_place = _mm_setr_epi16(1, SHORT_DOTS, 0, 0, 1, SHORT_DOTS, 0, 0);
    // Two strokes at once, one in each half of a register.
    auto kinds_of = [&](const GfxStroke& k0, const GfxStroke& k1, int* kind0, int* kind1) {
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&k0.x1)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&k1.x1)));
        // x2 - x1, y2 - y1 and their absolute values (exact for a stroke
        // inside the clip; what is outside goes to held_other anyway).
        const __m128i ends_swapped =
            _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 0, 3, 2)), _MM_SHUFFLE(1, 0, 3, 2));
        const __m128i d = _mm_sub_epi16(ends_swapped, v);
        const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, lo), _mm_cmpgt_epi16(v, hi)),
                                         _mm_cmpgt_epi16(a, last_short));
        const unsigned outside = unsigned(_mm_movemask_epi8(out));
        const __m128i places = _mm_madd_epi16(a, to_place);   // |dx| + 16 |dy| of each
        constexpr int PLACES = SHORT_DOTS * SHORT_DOTS - 1;
        const int kind_0 = kinds[int(k0.style == SOLID_STYLE) << 8 | (_mm_cvtsi128_si32(places) & PLACES)];
        const int kind_1 = kinds[int(k1.style == SOLID_STYLE) << 8 | (_mm_extract_epi16(places, 4) & PLACES)];
        const unsigned other_0 = (outside & 0xFFu) | unsigned(unsigned(k0.colour) - 1u >= unsigned(HELD_COLOURS - 1));
        const unsigned other_1 = (outside >> 8) | unsigned(unsigned(k1.colour) - 1u >= unsigned(HELD_COLOURS - 1));
        static_assert(HELD_OTHER == 0, "the others' kind is a mask away");
        *kind0 = kind_0 & -int(other_0 == 0);
        *kind1 = kind_1 & -int(other_1 == 0);
    };
    auto kind_of = [&](const GfxStroke& k) {
        int kind, same;
        kinds_of(k, k, &kind, &same);
        return kind;
    };
#else
    auto inside = [&](const GfxStroke& k) {
        return !sc.none && k.x1 >= sc.lo_x && k.x1 <= sc.hi_x && k.x2 >= sc.lo_x && k.x2 <= sc.hi_x &&
               k.y1 >= sc.lo_y && k.y1 <= sc.hi_y && k.y2 >= sc.lo_y && k.y2 <= sc.hi_y;
    };
    auto kind_of = [&](const GfxStroke& k) {
        const int ax = k.x2 > k.x1 ? k.x2 - k.x1 : k.x1 - k.x2, ay = k.y2 > k.y1 ? k.y2 - k.y1 : k.y1 - k.y2;
        const bool held = unsigned(k.colour) - 1u < unsigned(HELD_COLOURS - 1) && inside(k) && (ax | ay) < SHORT_DOTS;
        return held ? int(kinds[int(k.style == SOLID_STYLE) << 8 | ay << 4 | ax]) : HELD_OTHER;
    };
    auto kinds_of = [&](const GfxStroke& k0, const GfxStroke& k1, int* kind0, int* kind1) {
        *kind0 = kind_of(k0);
        *kind1 = kind_of(k1);
    };
#endif
    // The strokes are sorted by their walk, HELD_SORT at a time, and each
    // walk takes its strokes in a loop of its own: the kind of a stroke
    // (flat or steep, the number of its minor steps), which random
    // directions would mispredict, is found without a branch. OR gives the
    // same planes in any order, and the strokes of each walk keep theirs.
    unsigned used = s_held_used, columns_used = s_held_columns_used;
    uint8_t sorted[HELD_KINDS_COUNT][HELD_SORT];
    for (int from = 0; from < count; from += HELD_SORT) {
        const GfxStroke* const batch = strokes + from;
        const int n = count - from < HELD_SORT ? count - from : HELD_SORT;
        uint8_t* at[HELD_KINDS_COUNT];   // where each kind's next index goes
        for (int kind = 0; kind < HELD_KINDS_COUNT; ++kind) at[kind] = sorted[kind];
        int i = 0;
        for (; i + 1 < n; i += 2) {
            int kind0, kind1;
            kinds_of(batch[i], batch[i + 1], &kind0, &kind1);
            *at[kind0]++ = uint8_t(i);
            *at[kind1]++ = uint8_t(i + 1);
        }
        if (i < n) *at[kind_of(batch[i])]++ = uint8_t(i);
        int in_kind[HELD_KINDS_COUNT];
        for (int kind = 0; kind < HELD_KINDS_COUNT; ++kind) in_kind[kind] = int(at[kind] - sorted[kind]);
        // The ends of stroke i of the batch on the screen, and their distances.
        struct Ends {
            int x0, y0, x1, y1, ax, ay;
        };
        auto ends = [&](int i) {
            const GfxStroke& k = batch[i];
            const int x0 = k.x1 + org_x, y0 = k.y1 + org_y, x1 = k.x2 + org_x, y1 = k.y2 + org_y;
            return Ends{x0, y0, x1, y1, x1 > x0 ? x1 - x0 : x0 - x1, y1 > y0 ? y1 - y0 : y0 - y1};
        };
        // The strokes of one kind: by rows or by COLUMNS, SOLID or not, WALK.
        auto take = [&](auto columns, auto solid, auto walk) {
            constexpr bool COLUMNS = decltype(columns)::value, SOLID = decltype(solid)::value;
            constexpr int WALK = decltype(walk)::value;
            constexpr int KIND = held_kind(COLUMNS, SOLID, WALK);
            for (int j = 0, m = in_kind[KIND]; j < m; ++j) {
                const GfxStroke& k = batch[sorted[KIND][j]];
                const Ends e = ends(sorted[KIND][j]);
                if constexpr (COLUMNS) {
                    columns_used |= 1u << k.colour;
                    or_runs<WALK, SOLID>(HeldColumnPen{held_columns(k.colour)}, e.y0, e.x0, e.y1, e.x1, e.ay, e.ax,
                                         k.style);
                } else {
                    used |= 1u << k.colour;
                    or_runs<WALK, SOLID>(HeldPen{held_rows(k.colour)}, e.x0, e.y0, e.x1, e.y1, e.ax, e.ay, k.style);
                }
            }
        };
        using Rows = std::false_type;
        using Columns = std::true_type;
        using Solid = std::true_type;
        using Dashed = std::false_type;
        using OneRun = std::integral_constant<int, WALK_ONE_RUN>;
        using FewRuns = std::integral_constant<int, WALK_FEW_RUNS>;
        using RunRows = std::integral_constant<int, WALK_RUN_ROWS>;
        using RunByRun = std::integral_constant<int, WALK_RUN_BY_RUN>;
        auto walks = [&](auto columns, auto solid) {
            take(columns, solid, OneRun{});
            if constexpr (!decltype(columns)::value) take(columns, solid, FewRuns{});
            take(columns, solid, RunRows{});
            take(columns, solid, RunByRun{});
        };
        walks(Rows{}, Solid{});
        walks(Rows{}, Dashed{});
        walks(Columns{}, Solid{});
        walks(Columns{}, Dashed{});
        for (int j = 0, m = in_kind[HELD_OTHER]; j < m; ++j) {
            const GfxStroke& k = batch[sorted[HELD_OTHER][j]];
            held_other(b, k, inside(k));
        }
    }
    s_held_used = used | b.used;
    s_held_columns_used = columns_used | b.columns_used;
    changed();
}

// The dots of colour's plane held by columns into the rows of to's planes
// of the colour's bits, and the plane cleared.
void put_held_columns(uint8_t* from, int colour, uint8_t (*to)[GFX_PLANE_BYTES]) {
    uint8_t* planes[3];
    int n = 0;
    for (int k = 0; k < 3; ++k)
        if (colour & (1 << k)) planes[n++] = to[k];
    for (int yb = 0; yb < COLUMN_DOT_BYTES; ++yb) {
        const uint8_t* src = from + yb * COLUMN_BYTES;
#if defined(__SSE2__)
        // Sixteen columns at a time: their dot bytes in reverse order within
        // each half, so that the top bits gathered give a row's two bytes
        // (bit 7 the leftmost dot); doubling the bytes brings the next row's
        // bits to the top.
        for (int x = 0; x < GFX_WIDTH; x += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF) continue;
            v = _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0x1B), 0x1B);
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            for (int r = 0; r < 8; ++r) {
                const uint16_t bits = uint16_t(_mm_movemask_epi8(v));
                v = _mm_add_epi8(v, v);
                if (!bits) continue;
                const int off = (yb * 8 + r) * GFX_ROW_BYTES + (x >> 3);
                const uint8_t left = uint8_t(bits), right = uint8_t(bits >> 8);
                for (int k = 0; k < n; ++k) {
                    planes[k][off] |= left;
                    planes[k][off + 1] |= right;
                }
            }
        }
#else
        for (int x = 0; x < GFX_WIDTH; ++x) {
            const uint8_t b = src[x];
            if (!b) continue;
            for (int r = 0; r < 8; ++r) {
                if (!(b & (0x80 >> r))) continue;
                const int off = (yb * 8 + r) * GFX_ROW_BYTES + (x >> 3);
                for (int k = 0; k < n; ++k) planes[k][off] |= uint8_t(0x80 >> (x & 7));
            }
        }
#endif
    }
    std::memset(from, 0, HELD_COLUMN_BYTES);
}

void gfx_put_held() {
    s_held_strokes = 0;
    for (uint32_t& dots : s_held_steep_dots) dots = 0;
    if (!(s_held_used | s_held_columns_used)) return;
    for (int colour = 1; colour < HELD_COLOURS; ++colour) {
        if (s_held_columns_used & (1u << colour)) put_held_columns(held_columns(colour), colour, s_held_page);
        if (!(s_held_used & (1u << colour))) continue;
        uint8_t* from = held_rows(colour);
        for (int k = 0; k < 3; ++k) {
            if (!(colour & (1 << k))) continue;
            uint8_t* to = s_held_page[k];
            for (int i = 0; i < GFX_PLANE_BYTES; i += 8) {
                uint64_t a, b;
                std::memcpy(&a, from + i, 8);
                std::memcpy(&b, to + i, 8);
                b |= a;
                std::memcpy(to + i, &b, 8);
            }
        }
        std::memset(from, 0, HELD_PLANE_BYTES);
    }
    s_held_used = 0;
    s_held_columns_used = 0;
    changed();
}

void gfx_polyline(const int16_t* xy, int count) {
    if (count <= 0) return;
    // The usual case, every point inside: the box of the points decides.
    int x_lo = xy[0], x_hi = xy[0], y_lo = xy[1], y_hi = xy[1];
    for (int i = 1; i < count; ++i) {
        const int x = xy[2 * i], y = xy[2 * i + 1];
        x_lo = x < x_lo ? x : x_lo, x_hi = x > x_hi ? x : x_hi;
        y_lo = y < y_lo ? y : y_lo, y_hi = y > y_hi ? y : y_hi;
    }
    gfx_polyline_within(xy, count, x_lo, y_lo, x_hi, y_hi);
}

void gfx_polyline_within(const int16_t* xy, int count, int x_lo, int y_lo, int x_hi, int y_hi) {
    if (count <= 0) return;
    const Clip c = make_clip();
    // Runs of points inside the clip in OR mode go to the colour's walk
    // (nothing for colour 0); a line with an end outside takes line().
    const bool or_walks = s_mode == GFX_WM_OR && !s_general_walks && !c.empty;
    uint8_t* planes[NUM_PLANES];
    for (int k = 0; k < NUM_PLANES; ++k) planes[k] = target_planes()[k];
    const i64 org_x = s_org_x, org_y = s_org_y;
    // The points from..to, all inside the clip.
    auto walk = [&](int from, int to) {
        if (to > from && s_colour != 0)
            (s_wide_chords ? OR_POLYLINES_WIDE : OR_POLYLINES)[s_colour](planes, xy + 2 * from, to - from + 1,
                                                                         int(org_x), int(org_y), s_style);
    };
    const uint64_t clip_w = uint64_t(c.x2 - c.x1), clip_h = uint64_t(c.y2 - c.y1);
    auto inside = [&](i64 x, i64 y) {
        return or_walks & (uint64_t(x - c.x1) <= clip_w) & (uint64_t(y - c.y1) <= clip_h);
    };
    if (inside(x_lo + org_x, y_lo + org_y) & inside(x_hi + org_x, y_hi + org_y)) {
        walk(0, count - 1);
    } else {
        int run_from = -1;   // the first point of the run of inside points, or -1
        i64 x0 = xy[0] + org_x, y0 = xy[1] + org_y;
        bool in0 = inside(x0, y0);
        for (int i = 1; i < count; ++i) {
            const i64 x1 = xy[2 * i] + org_x, y1 = xy[2 * i + 1] + org_y;
            const bool in1 = inside(x1, y1);
            if (in0 & in1) {
                if (run_from < 0) run_from = i - 1;
            } else {
                if (run_from >= 0) walk(run_from, i - 1);
                run_from = -1;
                // A line with both ends beyond one side of the clip has no
                // dot inside it (a shape's chords off the area's edge).
                const bool beyond = (x0 < c.x1 && x1 < c.x1) || (x0 > c.x2 && x1 > c.x2) ||
                                    (y0 < c.y1 && y1 < c.y1) || (y0 > c.y2 && y1 > c.y2);
                if (!beyond) line(x0, y0, x1, y1, s_style, 0);
            }
            x0 = x1, y0 = y1, in0 = in1;
        }
        if (run_from >= 0) walk(run_from, count - 1);
    }
    s_cur_x = xy[2 * (count - 1)];
    s_cur_y = xy[2 * (count - 1) + 1];
    changed();
}

void gfx_get_state(GfxState* out) {
    *out = GfxState{s_mode, s_colour, s_style, s_cur_x, s_cur_y, s_page, s_bk_colour, {}, s_fill_solid,
                    s_org_x, s_org_y, s_clip_x1, s_clip_y1, s_clip_x2, s_clip_y2, s_clip_empty};
    std::memcpy(out->fill, s_fill, sizeof s_fill);
}

void gfx_enter_band(const GfxState& st, int row_lo, int row_hi) {
    s_mode = st.mode;
    s_colour = st.colour;
    s_style = st.style;
    s_cur_x = st.cur_x;
    s_cur_y = st.cur_y;
    s_page = st.page;
    s_bk_colour = st.bk_colour;
    std::memcpy(s_fill, st.fill, sizeof s_fill);
    s_fill_solid = st.fill_solid;
    s_org_x = st.org_x;
    s_org_y = st.org_y;
    s_clip_x1 = st.clip_x1;
    s_clip_x2 = st.clip_x2;
    i64 lo = i64(row_lo) + st.org_y, hi = i64(row_hi) + st.org_y;
    s_clip_y1 = lo > st.clip_y1 ? int(lo) : st.clip_y1;
    s_clip_y2 = hi < st.clip_y2 ? int(hi) : st.clip_y2;
    s_clip_empty = st.clip_empty || s_clip_y1 > s_clip_y2;
    s_band = true;
    update_ops();
}

void gfx_leave_band(const GfxState& state) {
    gfx_enter_band(state, INT_MIN / 2, INT_MAX / 2);
    s_band = false;
    changed();
}

// A child made by fork has none of its parent's threads: the count of forks
// tells the renderers to start their band threads again there.
namespace {
int s_forks = 0;
void forked_child() { s_forks++; }
const int s_fork_hook = pthread_atfork(nullptr, nullptr, forked_child);
}  // namespace

int gfx_band_generation() {
    (void)s_fork_hook;
    return s_forks;
}

namespace {
// Tasks the host's scheduler has ready to run now, this thread included
// (the fourth field of /proc/loadavg, "running/total"); 0 when unknown.
int runnable_tasks() {
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* p = text;
    for (int field = 0; field < 3 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p) ++p;
    }
    if (!p) return 0;
    long running = std::strtol(p, nullptr, 10);
    return running > 0 && running < INT_MAX ? int(running) : 0;
}

// A virtual machine's processors run only when its host lets them: the time
// the host gave to others while one of ours had work (the "steal" column of
// /proc/stat) says the host has no cores to spare. Band threads then wait
// for each other's stolen slices, and a banded drawing was seen to take 4 to
// 15 times as long as one walk; so after two samples in a row with more than
// STEAL_MOST of the processors' working time stolen (a short burst of it
// cost the bands little), the drawings take one walk for STEAL_HOLD. The
// samples are taken at most every STEAL_SAMPLE and judged once they span
// STEAL_TICKS_LEAST clock ticks of work, so that a few ticks of an idle
// machine do not decide. Without a host that steals, the column stays 0 and
// nothing changes.
constexpr double STEAL_MOST = 0.05;
constexpr auto STEAL_SAMPLE = std::chrono::milliseconds(100);
constexpr auto STEAL_HOLD = std::chrono::seconds(2);
constexpr unsigned long long STEAL_TICKS_LEAST = 20;

struct CpuTicks {
    unsigned long long busy = 0, stolen = 0;
};

// The first line of /proc/stat: user nice system idle iowait irq softirq
// steal ..., in clock ticks of all processors together.
bool cpu_ticks(CpuTicks* t) {
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 4) return false;
    text[n] = 0;
    if (std::strncmp(text, "cpu ", 4) != 0) return false;
    unsigned long long v[8] = {};
    char* p = text + 4;
    for (int k = 0; k < 8; ++k) {
        char* end = nullptr;
        v[k] = std::strtoull(p, &end, 10);
        if (end == p) return false;
        p = end;
    }
    t->busy = v[0] + v[1] + v[2] + v[5] + v[6];
    t->stolen = v[7];
    return true;
}

std::mutex s_steal_lock;
CpuTicks s_steal_from;
bool s_steal_sampled = false, s_steal_was_high = false;
std::chrono::steady_clock::time_point s_steal_at, s_steal_hold_until;

bool host_steals() {
    std::lock_guard<std::mutex> hold(s_steal_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!s_steal_sampled || now - s_steal_at >= STEAL_SAMPLE) {
        CpuTicks t;
        if (cpu_ticks(&t)) {
            if (!s_steal_sampled || t.busy < s_steal_from.busy || t.stolen < s_steal_from.stolen) {
                s_steal_from = t;
                s_steal_sampled = true;
            } else {
                const unsigned long long busy = t.busy - s_steal_from.busy, stolen = t.stolen - s_steal_from.stolen;
                if (busy + stolen >= STEAL_TICKS_LEAST) {
                    const bool high = double(stolen) > STEAL_MOST * double(busy + stolen);
                    if (high && s_steal_was_high) s_steal_hold_until = now + STEAL_HOLD;
                    s_steal_was_high = high;
                    s_steal_from = t;
                }
            }
        }
        s_steal_at = now;
    }
    return s_steal_sampled && now < s_steal_hold_until;
}
}  // namespace

int gfx_band_threads() {
    // ZEP_THREADS=N: at most N (1: one walk); the host's state below holds
    // for it too, as a count that the host cannot give only slows the drawing.
    int most = 0;
    const char* v = std::getenv("ZEP_THREADS");
    if (v && *v) {
        long n = std::strtol(v, nullptr, 10);
        if (n >= 1) most = n > GFX_BANDS_MAX ? GFX_BANDS_MAX : int(n);
    }
    if (most == 1) return 1;
    // Half the cores, and no more than the cores that no other program is
    // running on at this moment: every band waits for the slowest, so a band
    // thread that has to share its core holds up the whole drawing (on a host
    // busy with other work the bands were slower than one walk). More than
    // half gained nothing on a drawing of 1 000 000 lines and lost a quarter
    // on a mix of lines and arcs: the shares' planes ORed at the end and the
    // memory they all read cost more than the records they take.
    if (host_steals()) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    int h = most > 0 ? most : int(cores / 2);
    int running = runnable_tasks();
    if (running > 0) {
        // The calling thread is one of them and needs its own core too.
        int spare = int(cores) - running;
        if (spare < h) h = spare;
    }
    if (h < 1) return 1;
    return h > GFX_BANDS_MAX ? GFX_BANDS_MAX : h;
}

void gfx_use_general_walks(bool on) { s_general_walks = on; }

// (Also taken while the program's static data is set up: the CPU's features
// are read first, as the compiler asks where that may come before its own.)
bool gfx_host_wide_lanes() {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
bool gfx_use_wide_chords(bool on) {
    const bool was = s_wide_chords;
#if defined(ZEP_WIDE_CHORDS)
    s_wide_chords = on && gfx_host_wide_lanes();
#else
    (void)on;
#endif
    return was;
}

static_assert(GFX_PLANES_BYTES == NUM_PLANES * GFX_PLANE_BYTES, "the four planes of a page");

void gfx_draw_into(uint8_t* planes) { s_target = reinterpret_cast<uint8_t(*)[GFX_PLANE_BYTES]>(planes); }

void gfx_or_planes(const uint8_t* planes) {
    uint8_t* to = g_pc98.gvram[s_page][0];
    for (int i = 0; i < GFX_PLANES_BYTES; ++i) to[i] |= planes[i];
    changed();
}
