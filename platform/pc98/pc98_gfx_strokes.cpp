// The graphics library's batches of strokes: gfx_strokes and the polylines
// draw many lines in one call. In OR mode (the renderers' mode) each colour
// has walks of its own, its set of planes fixed at compile time: short lines
// are put a word per row from tables, and where the host has 256-bit lanes a
// polyline's chords eight rows at a time. gfx_strokes_held keeps the strokes
// of colours 1-7 in planes of their colour, one bit a dot (steep ones by
// columns), until gfx_put_held ORs them into the page. Every walk puts the
// dots the clipped line of the primitives puts.
//
// Operations: gfx_strokes, gfx_strokes_held, gfx_put_held, gfx_polyline,
// gfx_polyline_within, gfx_host_wide_lanes, gfx_use_wide_chords; OR_LINES for
// gfx_line_to.
#include "display/gfx.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/pc98/pc98.h"
#include "platform/pc98/pc98_gfx_state.h"
#include "platform/pc98/pc98_gfx_walks.h"

using namespace gfx_lib;

namespace {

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

template <int COLOUR>
void or_line_in(uint8_t* const* planes, int x0, int y0, int x1, int y1, uint16_t style) {
    or_segment(OrPen<COLOUR>(planes), x0, y0, x1, y1, style);
}

}  // namespace

namespace gfx_lib {

// Each colour's walk of a line inside the clip, for gfx_line_to and the strokes.
const OrLine OR_LINES[16] = {
    or_line_in<0>,  or_line_in<1>,  or_line_in<2>,  or_line_in<3>,  or_line_in<4>,  or_line_in<5>,
    or_line_in<6>,  or_line_in<7>,  or_line_in<8>,  or_line_in<9>,  or_line_in<10>, or_line_in<11>,
    or_line_in<12>, or_line_in<13>, or_line_in<14>, or_line_in<15>};

}  // namespace gfx_lib

namespace {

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
