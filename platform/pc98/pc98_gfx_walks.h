// The dot walks that the graphics library's primitives, shapes and strokes
// share (internal to platform/pc98/): runs of a row, columns and sloped lines
// of dots under a 16-bit style, clipped in 64- or 128-bit integers before any
// dot is put, for any pen P that has put(offset, mask); and the OR pens, one
// per colour, whose set of planes is fixed at compile time.
//
// Operations:
//   fill_span, solid_span       a row's run under a byte pattern, or solid
//   style_at, rotate            the style at a pattern position
//   row_dots, column_dots, slope_dots   n dots of a row, a column, a sloped line
//   hline_with, vline_with, line_with   a clipped line with any pen
//   clip_steps, sloped_walk     the steps of a sloped line that lie inside the clip
//   line                        the same with the current pen (pc98_gfx.cpp)
//   OrPen, or_word, screen_word, or_solid_span   the OR pens
//   OR_LINES                    the OR walk of a line inside the clip, by colour
//                               (pc98_gfx_strokes.cpp)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pc98/pc98_gfx_state.h"

namespace gfx_lib {

// The clipped line in the current state (screen coordinates; phase: the
// pattern position of the first dot), in pc98_gfx.cpp.
void line(i64 x0, i64 y0, i64 x1, i64 y1, uint16_t style, i64 phase);

// The OR walk of a line whose ends lie inside the clip, one a colour
// (pc98_gfx_strokes.cpp).
using OrLine = void (*)(uint8_t* const* planes, int x0, int y0, int x1, int y1, uint16_t style);
extern const OrLine OR_LINES[16];

// The walks themselves are each part's own (internal linkage), as the
// helpers of one file are: the optimizer inlines and specializes them
// freely where they are used.
namespace {

// Runs of the same row: x1 <= x2, both on the screen; pattern is the byte
// applied to every byte of the run (the fill mask row, or FF).
[[maybe_unused]] void fill_span(const Pen& pen, int y, int x1, int x2, uint8_t pattern) {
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
[[maybe_unused]] bool clip_steps(i64 dmaj, i64 dmin, i64 maj_lo, i64 maj_hi, i64 min_lo, i64 min_hi,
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

// A colour in OR mode, for the OR walks of shapes and strokes: a dot is one OR into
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

}  // namespace

}  // namespace gfx_lib
