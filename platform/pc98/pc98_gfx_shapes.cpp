// The graphics library's shapes: ellipses inscribed in a box and their arcs,
// clipped to the viewport, each dot on the row or column nearest the curve.
//
// A shape costs what is visible of its box, however large the box. Small
// boxes take their dots from a per-thread table of their size, so the many
// small circles of a drawing take their square roots once; in OR mode a
// whole shape of a table goes into the planes a byte at a time, by a walk
// made for its colour.
//
// Operations: gfx_ellipse, gfx_ellipses, gfx_arc, gfx_ellipse_wide, gfx_arc_wide.
#include "display/gfx.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/pc98/pc98.h"
#include "platform/pc98/pc98_gfx_state.h"
#include "platform/pc98/pc98_gfx_walks.h"

using namespace gfx_lib;

namespace {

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

}  // namespace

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
