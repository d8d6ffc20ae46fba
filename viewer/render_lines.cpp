// Line and point rendering. The records of a slice are culled and mapped in
// one of two ways that give the same dots: the general mapping, record by
// record in double through the graphics library's primitives (the reference
// picture: every record takes it under render_reference), and the fast
// paths, where the mapping is one float product and the strokes go to the
// library in batches (four records side by side with SSE2, eight with AVX2).
// The section walk, the band threads and the rules every renderer follows
// are in render_walk.cpp.
//
// Operations: draw_lines, draw_points.
#include "viewer/render_lines.h"

#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "platform/dos/dos_file.h"
#include "viewer/drawing_format.h"
#include "viewer/view_state.h"

constexpr uint32_t LINES_PER_CHUNK = 1024;
constexpr uint32_t POINTS_PER_CHUNK = 1024;
constexpr int32_t ORIGIN_FAST_LIMIT = 1 << 30;   // origins beyond this take the general mapping
constexpr float PRODUCT_FAST_LIMIT = 1.0e9f;    // products beyond this take the general mapping
constexpr int SAFE_BAND = int(SCREEN_SAFE_BAND);

namespace {

// ---- Lines: the general mapping, the reference picture ----

// One record by the general mapping: culling already done.
void draw_line_general(const ScreenMap& m, const LineRecord& r) {
    double x1 = screen_xd(m, r.x1), y1 = screen_yd(m, r.y1);
    double x2 = screen_xd(m, r.x2), y2 = screen_yd(m, r.y2);
    // Far beyond the area (high zoom, long lines) the end points do not
    // fit 16 bits: the graphics layer's wide line draws the visible part
    // with the dots of the whole line.
    if (!in_safe_band(m, x1, y1) || !in_safe_band(m, x2, y2)) {
        if (x1 == x2 && y1 == y2) return;   // a dot far off the area
        gfx_set_color(record_pen(r.colour));
        gfx_set_line_style(record_pattern(r.line_type));
        draw_far_segment(x1, y1, x2, y2);
        return;
    }
    int sx1 = int(x1), sy1 = int(y1), sx2 = int(x2), sy2 = int(y2);
    if (sx1 == sx2 && sy1 == sy2) {
        plot_dot(sx1, sy1, r.colour);
        return;
    }
    gfx_set_color(record_pen(r.colour));
    gfx_set_line_style(record_pattern(r.line_type));
    gfx_move_to(sx1, sy1);
    gfx_line_to(sx2, sy2);
}

// ---- Lines: the fast paths ----

// The mapping of the fast path: where a coordinate lands inside the safe
// band, the general mapping takes the float product as it is, so the whole
// mapping is one float product, one truncation and one integer addition.
struct FastMap {
    float k;
    int32_t ox, oy;
    int width, height;
    bool usable;   // origins small enough for 32-bit sums
};

FastMap fast_map(const ScreenMap& m) {
    FastMap f{m.k, 0, 0, m.width, m.height, false};
    if (render_reference) return f;
    if (m.ox > -ORIGIN_FAST_LIMIT && m.ox < ORIGIN_FAST_LIMIT && m.oy > -ORIGIN_FAST_LIMIT &&
        m.oy < ORIGIN_FAST_LIMIT) {
        f.ox = int32_t(m.ox);
        f.oy = int32_t(m.oy);
        f.usable = true;
    }
    return f;
}

#if !defined(__SSE2__)
// Screen position origin + sign x trunc(v x k), when it lies in the safe band
// (with SSE2, line_fate does this for the four coordinates at once).
inline bool fast_axis(float v, float k, int32_t origin, int sign, int extent, int* out) {
    float p = v * k;
    if (!(p > -PRODUCT_FAST_LIMIT && p < PRODUCT_FAST_LIMIT)) return false;
    int32_t at = origin + sign * int32_t(p);
    if (at < -SAFE_BAND || at > extent + SAFE_BAND) return false;
    *out = at;
    return true;
}
#endif

inline uint8_t stroke_colour(int colour) {
    int pen = record_pen(colour);
    return uint8_t(pen > HIGHEST_GFX_COLOUR ? HIGHEST_GFX_COLOUR : pen < 0 ? 0 : pen);
}

// The stroke colour and line style of every colour and line-type byte,
// made when a line section starts (the pens and patterns hold through it).
uint8_t section_colours[256];
uint16_t section_styles[256];

void make_section_tables() {
    for (int b = 0; b < 256; ++b) {
        section_colours[b] = stroke_colour(b);
        section_styles[b] = record_pattern(b);
    }
}

// The same for the pair of a line record's line-type and colour bytes
// (line type + 256 x colour), in the order a stroke holds them from its
// style on: style | colour << 16.
uint32_t section_words[256 * 256];
bool section_all_layers;   // every layer shows

void make_section_words() {
    section_all_layers = true;
    for (uint16_t v : layer_visible) section_all_layers &= v != 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t colour = uint32_t(section_colours[c]) << 16;
        uint32_t* row = section_words + c * 256;
        for (uint32_t type = 0; type < 256; ++type) row[type] = section_styles[type] | colour;
    }
}

// What the tests and the fast mapping make of one record: skipped, drawn
// from its screen ends, or drawn by the general mapping. Every test is a
// skip, so their order does not change what is drawn.
enum LineFate { LINE_SKIP, LINE_FAST, LINE_GENERAL };

struct LineEnds {
    int16_t x1, y1, x2, y2;
};

// The values a slice's records are tested and mapped with.
struct LineTests {
    FastMap f;
    float cx0, cx1, cy0, cy1;
    int row_lo, row_hi;
    bool banded;   // rows outside row_lo..row_hi belong to other bands
#if defined(__SSE2__)
    __m128 lo, hi, k, abs_mask, coord_limit, product_limit;
    __m128i origin, sign, band_lo, band_hi;
    // Every value of the cull window maps by the fast mapping into the safe
    // band: a record whose four values lie inside the window needs no other
    // test than its layer, and maps by one product with k_signed (k, -k, k, -k).
    bool quick;
    __m128 k_signed;
#endif
};

#if defined(__SSE2__)
// The fast mapping of the four lanes of v: the lanes whose product is small
// enough and whose screen position lies in the safe band (a bit a lane),
// their positions in *at.
inline int fast_lanes(const LineTests& t, __m128 v, __m128i* at) {
    const __m128 product = _mm_mul_ps(v, t.k);
    const int small = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(product, t.abs_mask), t.product_limit));
    const __m128i truncated = _mm_cvttps_epi32(product);
    *at = _mm_add_epi32(t.origin, _mm_sub_epi32(_mm_xor_si128(truncated, t.sign), t.sign));
    const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(*at, t.band_lo), _mm_cmplt_epi32(*at, t.band_hi));
    return small & _mm_movemask_ps(_mm_castsi128_ps(inside));
}
#endif

LineTests line_tests(const ScreenMap& m) {
    LineTests t;
    t.f = fast_map(m);
    t.cx0 = view.cull_x_min, t.cx1 = view.cull_x_max;
    t.cy0 = view.cull_y_min, t.cy1 = view.cull_y_max;
    t.row_lo = band_row_lo, t.row_hi = band_row_hi;
    t.banded = t.row_lo != INT_MIN || t.row_hi != INT_MAX;
#if defined(__SSE2__)
    // Lanes x1, y1, x2, y2: screen x = origin_x + trunc(x k), y = origin_y - trunc(y k).
    t.lo = _mm_setr_ps(t.cx0, t.cy0, t.cx0, t.cy0);
    t.hi = _mm_setr_ps(t.cx1, t.cy1, t.cx1, t.cy1);
    t.k = _mm_set1_ps(t.f.k);
    t.abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    t.coord_limit = _mm_set1_ps(COORD_LIMIT);
    t.product_limit = _mm_set1_ps(PRODUCT_FAST_LIMIT);
    t.origin = _mm_setr_epi32(t.f.ox, t.f.oy, t.f.ox, t.f.oy);
    t.sign = _mm_setr_epi32(0, -1, 0, -1);
    t.band_lo = _mm_set1_epi32(-SAFE_BAND - 1);
    t.band_hi = _mm_setr_epi32(t.f.width + SAFE_BAND + 1, t.f.height + SAFE_BAND + 1, t.f.width + SAFE_BAND + 1,
                               t.f.height + SAFE_BAND + 1);
    t.k_signed = _mm_setr_ps(t.f.k, -t.f.k, t.f.k, -t.f.k);
    // The float product and its truncation do not decrease as the value
    // grows (k > 0), so the window's corners bound every value inside it;
    // -(v k) is the product v (-k) exactly, and truncation is symmetric.
    __m128i at;
    const bool window_in_range = std::fabs(t.cx0) <= COORD_LIMIT && std::fabs(t.cx1) <= COORD_LIMIT &&
                                 std::fabs(t.cy0) <= COORD_LIMIT && std::fabs(t.cy1) <= COORD_LIMIT;
    t.quick = t.f.usable && !t.banded && t.f.k > 0.0f && std::isfinite(t.f.k) && window_in_range &&
              fast_lanes(t, t.lo, &at) == 0xF && fast_lanes(t, t.hi, &at) == 0xF;
#endif
    return t;
}

inline bool rows_elsewhere(const LineTests& t, int sy1, int sy2) {
    return (sy1 < t.row_lo && sy2 < t.row_lo) || (sy1 > t.row_hi && sy2 > t.row_hi);
}

#if defined(__SSE2__)
// The four coordinates side by side: the range rule, the cull window and the
// fast mapping each as one comparison of all four.
inline LineFate line_fate(const LineTests& t, const uint8_t* p, LineEnds* ends) {
    const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const int in_range = _mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(v, t.abs_mask), t.coord_limit));
    const int below = _mm_movemask_ps(_mm_cmplt_ps(v, t.lo)), above = _mm_movemask_ps(_mm_cmpgt_ps(v, t.hi));
    if (in_range != 0xF || ((below & (below >> 2)) | (above & (above >> 2))) & 3 || !layer_visible[p[18]])
        return LINE_SKIP;
    if (!t.f.usable) return LINE_GENERAL;
    __m128i at;
    const int fast = fast_lanes(t, v, &at);
    if ((fast & 0xA) != 0xA) return LINE_GENERAL;
    const __m128i packed = _mm_packs_epi32(at, at);
    if (t.banded && rows_elsewhere(t, int16_t(_mm_extract_epi16(packed, 1)), int16_t(_mm_extract_epi16(packed, 3))))
        return LINE_SKIP;
    if (fast != 0xF) return LINE_GENERAL;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ends), packed);
    return LINE_FAST;
}
#else
inline LineFate line_fate(const LineTests& t, const uint8_t* p, LineEnds* ends) {
    const FastMap& f = t.f;
    // The y coordinates first: what the cull window leaves out above or
    // below, and what lies wholly above or below a band, is skipped before
    // anything else of the record is looked at.
    const float ry1 = le_float(p + 4), ry2 = le_float(p + 12);
    if ((ry1 < t.cy0 && ry2 < t.cy0) || (ry1 > t.cy1 && ry2 > t.cy1)) return LINE_SKIP;
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    const bool fast_rows =
        f.usable && fast_axis(ry1, f.k, f.oy, -1, f.height, &sy1) && fast_axis(ry2, f.k, f.oy, -1, f.height, &sy2);
    if (fast_rows && rows_elsewhere(t, sy1, sy2)) return LINE_SKIP;
    const float rx1 = le_float(p), rx2 = le_float(p + 8);
    if (!layer_visible[p[18]]) return LINE_SKIP;
    if (!coordinate_in_range(rx1) || !coordinate_in_range(ry1) || !coordinate_in_range(rx2) ||
        !coordinate_in_range(ry2))
        return LINE_SKIP;
    if ((rx1 < t.cx0 && rx2 < t.cx0) || (rx1 > t.cx1 && rx2 > t.cx1)) return LINE_SKIP;
    if (!fast_rows || !fast_axis(rx1, f.k, f.ox, 1, f.width, &sx1) || !fast_axis(rx2, f.k, f.ox, 1, f.width, &sx2))
        return LINE_GENERAL;
    *ends = LineEnds{int16_t(sx1), int16_t(sy1), int16_t(sx2), int16_t(sy2)};
    return LINE_FAST;
}
#endif

// A record whose four values lie inside the cull window, when every value
// there maps quickly: its screen ends in *ends (line_fate gives the same
// ends, or the skip of a hidden layer, which the caller tests).
inline bool quick_ends(const LineTests& t, const uint8_t* p, LineEnds* ends) {
#if defined(__SSE2__)
    if (!t.quick) return false;
    const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, t.lo), _mm_cmple_ps(v, t.hi))) != 0xF) return false;
    const __m128i at = _mm_add_epi32(t.origin, _mm_cvttps_epi32(_mm_mul_ps(v, t.k_signed)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ends), _mm_packs_epi32(at, at));
    return true;
#else
    (void)t, (void)p, (void)ends;
    return false;
#endif
}

#if defined(__SSE2__)
static_assert(sizeof(GfxStroke) == 12 && offsetof(GfxStroke, style) == 8 && offsetof(GfxStroke, colour) == 10,
              "the quick groups write a stroke's style and colour as one 32-bit word");
constexpr uint32_t QUICK_GROUP = 4;   // records a quick group takes at once

// The style and colour of a quick group's four strokes; true when one of
// the records lies on a hidden layer (looked at unless every layer shows).
template <bool ALL_LAYERS>
inline bool group_words(const uint8_t* p, GfxStroke* out) {
    bool hidden = false;
    for (uint32_t i = 0; i < QUICK_GROUP; ++i) {
        const uint8_t* r = p + i * LINE_RECORD_SIZE;
        const uint32_t word = section_words[uint32_t(r[16]) | uint32_t(r[17]) << 8];
        std::memcpy(reinterpret_cast<uint8_t*>(out + i) + offsetof(GfxStroke, style), &word, 4);
        if (!ALL_LAYERS) hidden |= layer_visible[r[18]] == 0;
    }
    return hidden;
}

// Groups of four records side by side when every value of the cull window
// maps quickly, from p on while every record of a group lies inside the
// window, on a visible layer, and is no dot: the records taken (a multiple
// of four, at most records), their strokes at out[0..]. The strokes of the
// group that stops the run may have been written after them.
template <bool ALL_LAYERS>
inline uint32_t quick_groups(const LineTests& t, const uint8_t* p, uint32_t records, GfxStroke* out) {
    auto inside = [&t](__m128 v) { return _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(v, t.lo), _mm_cmple_ps(v, t.hi))); };
    auto ends = [&t](__m128 v) { return _mm_add_epi32(t.origin, _mm_cvttps_epi32(_mm_mul_ps(v, t.k_signed))); };
    // A dot: a record's first end (32 bits) equals its second.
    auto dot = [](__m128i e) { return _mm_cmpeq_epi32(e, _mm_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1))); };
    uint32_t i = 0;
    for (; records - i >= QUICK_GROUP; i += QUICK_GROUP, p += QUICK_GROUP * LINE_RECORD_SIZE) {
        auto load = [p](uint32_t r) { return _mm_loadu_ps(reinterpret_cast<const float*>(p + r * LINE_RECORD_SIZE)); };
        const __m128 v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
        // The ends of two records in one register (x1 y1 x2 y2 of each, 16 bits).
        const __m128i e01 = _mm_packs_epi32(ends(v0), ends(v1)), e23 = _mm_packs_epi32(ends(v2), ends(v3));
        const __m128i in =
            _mm_packs_epi16(_mm_packs_epi32(inside(v0), inside(v1)), _mm_packs_epi32(inside(v2), inside(v3)));
        const bool any_dot = _mm_movemask_epi8(_mm_or_si128(dot(e01), dot(e23))) != 0;
        GfxStroke* s = out + i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s), e01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 1), _mm_unpackhi_epi64(e01, e01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 2), e23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 3), _mm_unpackhi_epi64(e23, e23));
        const bool hidden = group_words<ALL_LAYERS>(p, s);
        if (!((_mm_movemask_epi8(in) == 0xFFFF) & !any_dot & !hidden)) break;
    }
    return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define ZEP_WIDE_LINES 1
// The same two records a register on hosts with 256-bit lanes, chosen at
// run time (the same products and truncations lane by lane).
#define LINES_WIDE [[gnu::target("avx2")]]
// Records at p and p + one record in the low and high lanes.
LINES_WIDE inline __m256 two_records(const uint8_t* p) {
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + LINE_RECORD_SIZE));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}
LINES_WIDE inline __m256i inside_wide(__m256 v, __m256 lo, __m256 hi) {
    return _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ)));
}
LINES_WIDE inline __m256i ends_wide(__m256 v, __m256 k, __m256i origin) {
    return _mm256_add_epi32(origin, _mm256_cvttps_epi32(_mm256_mul_ps(v, k)));
}
template <bool ALL_LAYERS>
LINES_WIDE uint32_t quick_groups_wide(const LineTests& t, const uint8_t* p, uint32_t records, GfxStroke* out) {
    const __m256 lo = _mm256_set_m128(t.lo, t.lo), hi = _mm256_set_m128(t.hi, t.hi);
    const __m256 k = _mm256_set_m128(t.k_signed, t.k_signed);
    const __m256i origin = _mm256_set_m128i(t.origin, t.origin);
    uint32_t i = 0;
    for (; records - i >= QUICK_GROUP; i += QUICK_GROUP, p += QUICK_GROUP * LINE_RECORD_SIZE) {
        const __m256 v01 = two_records(p), v23 = two_records(p + 2 * LINE_RECORD_SIZE);
        const __m256i in = _mm256_packs_epi32(inside_wide(v01, lo, hi), inside_wide(v23, lo, hi));
        // By 128-bit lanes: records 0 and 2 in the low, 1 and 3 in the high.
        const __m256i e = _mm256_packs_epi32(ends_wide(v01, k, origin), ends_wide(v23, k, origin));
        const __m256i dots = _mm256_cmpeq_epi32(e, _mm256_shuffle_epi32(e, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128i e02 = _mm256_castsi256_si128(e), e13 = _mm256_extracti128_si256(e, 1);
        GfxStroke* s = out + i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s), e02);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 1), e13);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 2), _mm_unpackhi_epi64(e02, e02));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s + 3), _mm_unpackhi_epi64(e13, e13));
        const bool hidden = group_words<ALL_LAYERS>(p, s);
        if (!((_mm256_movemask_epi8(in) == -1) & (_mm256_movemask_epi8(dots) == 0) & !hidden)) break;
    }
    return i;
}
#endif

}  // namespace

#if defined(ZEP_WIDE_LINES)
bool line_wide_vectors = gfx_host_wide_lanes();
#else
bool line_wide_vectors = false;
#endif

namespace {

// Rows beyond the band are told from the float values alone: a y above *y_hi
// maps (in float or in double, truncated) at least BAND_Y_MARGIN rows above the
// band, a y below *y_lo as far below it. Both limits only ever narrow.
void band_y_window(const ScreenMap& m, float* y_lo, float* y_hi) {
    if (!(m.k > 0.0f) || !std::isfinite(m.k) || !std::isfinite(m.oy)) return;
    const double k = m.k;
    if (band_row_lo != INT_MIN) {
        double rows = m.oy - double(band_row_lo) + BAND_Y_MARGIN;
        double y = rows / k;
        y += std::fabs(y) * 1.0e-6 + std::fabs(m.oy / k) * 1.0e-6;
        float f = std::nextafter(float(y), INFINITY);
        if (std::isfinite(f) && f < *y_hi) *y_hi = f;
    }
    if (band_row_hi != INT_MAX) {
        double rows = m.oy - double(band_row_hi) - BAND_Y_MARGIN;
        double y = rows / k;
        y -= std::fabs(y) * 1.0e-6 + std::fabs(m.oy / k) * 1.0e-6;
        float f = std::nextafter(float(y), -INFINITY);
        if (std::isfinite(f) && f > *y_lo) *y_lo = f;
    }
}

// Bit i set for record block + i (up to Y_TEST_BLOCK of them, not past
// last) unless both its y values lie below y_lo or both above y_hi.
constexpr uint32_t Y_TEST_BLOCK = 32;
constexpr uint32_t BLOCKS_UNTESTED = 7;   // blocks after one whose test kept all
// After each further test that keeps all, twice as many, up to this many
// (also across slices: a view the drawing lies in tests a block in 64).
constexpr uint32_t BLOCKS_UNTESTED_MOST = 63;
// A thread's blocks still to go untested, and how many follow the next
// test that keeps all.
thread_local uint32_t blocks_untested = 0, untested_after = BLOCKS_UNTESTED;
inline uint32_t y_window_keeps(const uint8_t* base, uint32_t block, uint32_t last, float y_lo, float y_hi) {
    uint32_t n = last - block < Y_TEST_BLOCK ? last - block : Y_TEST_BLOCK;
    uint32_t keep = 0;
    const uint8_t* p = base + block * LINE_RECORD_SIZE;
    for (uint32_t i = 0; i < n; i++, p += LINE_RECORD_SIZE) {
        const float y1 = le_float(p + 4), y2 = le_float(p + 12);
        const bool out = ((y1 < y_lo) & (y2 < y_lo)) | ((y1 > y_hi) & (y2 > y_hi));
        keep |= uint32_t(!out) << i;
    }
    return keep;
}

void draw_line_slice(const uint8_t* base, uint32_t first, uint32_t last) {
    const ScreenMap m = screen_map();
    const LineTests t = line_tests(m);
    // On a band, the cull window's y limits narrowed to the values that can
    // reach the band's rows.
    float wy0 = t.cy0, wy1 = t.cy1;
    band_y_window(m, &wy0, &wy1);
    // The strokes go to the graphics layer a slice at a time; in OR mode the
    // single walk's are held in planes of their colour until the section
    // ends (draw_lines puts them).
    GfxStroke strokes[LINE_TEST_EVERY];
    int n = 0;
    // One record of the slice at chunk position pos.
    auto record = [&](uint32_t pos) {
        const uint8_t* p = base + pos * LINE_RECORD_SIZE;
        LineEnds e;
        if (!quick_ends(t, p, &e)) {
            const LineFate fate = line_fate(t, p, &e);
            if (fate == LINE_SKIP) return;
            if (fate == LINE_GENERAL) {
                if (n) gfx_strokes_held(strokes, n);
                n = 0;
                draw_line_general(m, read_line_record(p));
                return;
            }
        } else if (!layer_visible[p[18]]) {
            return;
        }
        // The stroke's ends as e holds them; its style and colour after.
        GfxStroke& s = strokes[n];
        s.x1 = e.x1, s.y1 = e.y1, s.x2 = e.x2, s.y2 = e.y2;
        s.colour = section_colours[p[17]];
        uint32_t one_end, other_end;
        std::memcpy(&one_end, &e.x1, 4);
        std::memcpy(&other_end, &e.x2, 4);
        if (one_end != other_end) {
            s.style = section_styles[p[16]];
            ++n;
            return;
        }
        // A dot: the dot rule, its dot_map test on the spot.
        if (unsigned(e.x1) >= unsigned(DOT_GRID_WIDTH) || unsigned(e.y1) >= unsigned(DOT_GRID_HEIGHT)) return;
        if (share_dots) {
            share_dot(e.x1, e.y1, s.colour);
            return;
        }
        if (dot_map) {
            uint8_t& cell = dot_map[e.y1 * DOT_ROW_BYTES + (e.x1 >> 3)];
            uint8_t bit = uint8_t(1u << (e.x1 & 7));
            if (cell & bit) return;
            cell |= bit;
        }
        s.style = SOLID_STYLE;
        ++n;
    };
    // The y coordinates first: what the cull window leaves out above or
    // below, and what lies wholly above or below a band, is skipped before
    // anything else of the record is looked at (every test is a skip, so
    // their order does not change what is drawn). That first test is made
    // for a block of records at a time, without a branch per record; the
    // records it keeps follow in their order.
    // Where a block's test keeps every record (a view the drawing lies in)
    // the next few blocks go without it: the tests of line_fate that follow
    // hold the same limits, so the block test only saves work, it decides
    // nothing; such a block's records go in a plain loop.
    // Where every value of the window maps quickly, the records of blocks
    // that the block test keeps whole go four at a time (a run of such
    // blocks together); a group with a record outside the window, on a
    // hidden layer or a dot goes one by one, in order.
#if defined(__SSE2__)
    const bool quick = t.quick;
    // Where every layer shows, the groups do not look at the layers.
    auto quick_narrow = section_all_layers ? quick_groups<true> : quick_groups<false>;
#if defined(ZEP_WIDE_LINES)
    auto quick_wide = section_all_layers ? quick_groups_wide<true> : quick_groups_wide<false>;
#endif
    auto quick_records = [&](uint32_t pos, uint32_t end) {
        while (end - pos >= QUICK_GROUP) {
            const uint8_t* p = base + pos * LINE_RECORD_SIZE;
#if defined(ZEP_WIDE_LINES)
            const uint32_t took = line_wide_vectors ? quick_wide(t, p, end - pos, strokes + n)
                                                    : quick_narrow(t, p, end - pos, strokes + n);
#else
            const uint32_t took = quick_narrow(t, p, end - pos, strokes + n);
#endif
            n += int(took);
            pos += took;
            if (end - pos < QUICK_GROUP) break;
            for (uint32_t i = 0; i < QUICK_GROUP; ++i) record(pos + i);
            pos += QUICK_GROUP;
        }
        for (; pos < end; ++pos) record(pos);
    };
#else
    const bool quick = false;
    auto quick_records = [&](uint32_t pos, uint32_t end) {
        for (; pos < end; ++pos) record(pos);
    };
#endif
    uint32_t run_from = first, run_to = first;   // the blocks kept whole so far, for the quick groups
    uint32_t untested = blocks_untested, after = untested_after;
    for (uint32_t block = first; block < last; block += Y_TEST_BLOCK) {
        const uint32_t in_block = last - block < Y_TEST_BLOCK ? last - block : Y_TEST_BLOCK;
        const uint32_t every = in_block == Y_TEST_BLOCK ? ~0u : (1u << in_block) - 1;
        uint32_t keep = every;
        if (untested > 0) {
            --untested;
        } else {
            keep = y_window_keeps(base, block, last, wy0, wy1);
            if (keep == every) {
                untested = after;
                after = after * 2 + 1 < BLOCKS_UNTESTED_MOST ? after * 2 + 1 : BLOCKS_UNTESTED_MOST;
            } else {
                after = BLOCKS_UNTESTED;
            }
        }
        if (keep == every && quick) {
            if (run_to != block) run_from = block;
            run_to = block + in_block;
            continue;
        }
        quick_records(run_from, run_to);
        run_from = run_to = block + in_block;
        if (keep == every) {
            for (uint32_t pos = block; pos < block + in_block; ++pos) record(pos);
        } else {
            for (; keep; keep &= keep - 1) record(block + uint32_t(__builtin_ctz(keep)));
        }
    }
    quick_records(run_from, run_to);
    blocks_untested = untested, untested_after = after;
    if (n) gfx_strokes_held(strokes, n);
}

// For splitting the rows: a line costs LINE_RECORD_COST in each band and a
// unit a dot.
constexpr float LINE_RECORD_COST = 20.0f;
constexpr double SPLIT_REACH_LIMIT = 1.0e6;   // screen positions are held within this for the sums

bool line_cost(const uint8_t* p, const ScreenMap& m, int* row_first, int* row_last, float* record, float* dots) {
    if (!layer_visible[p[18]]) return false;
    const float x1 = le_float(p), y1 = le_float(p + 4), x2 = le_float(p + 8), y2 = le_float(p + 12);
    if (!coordinate_in_range(x1) || !coordinate_in_range(y1) || !coordinate_in_range(x2) || !coordinate_in_range(y2))
        return false;
    auto held = [](double v) {
        return v < -SPLIT_REACH_LIMIT ? -SPLIT_REACH_LIMIT : v > SPLIT_REACH_LIMIT ? SPLIT_REACH_LIMIT : v;
    };
    const double k = m.k;
    const double sx1 = held(m.ox + x1 * k), sx2 = held(m.ox + x2 * k);
    const double sy1 = held(m.oy - y1 * k), sy2 = held(m.oy - y2 * k);
    if ((sx1 < 0 && sx2 < 0) || (sx1 > m.width && sx2 > m.width)) return false;
    *row_first = int(std::floor(sy1 < sy2 ? sy1 : sy2));
    *row_last = int(std::ceil(sy1 < sy2 ? sy2 : sy1));
    const double dx = std::fabs(sx2 - sx1), dy = std::fabs(sy2 - sy1), most = 2.0 * (m.width + m.height);
    const double length = dx > dy ? dx : dy;
    *record = LINE_RECORD_COST;
    *dots = float(length < most ? length : most);
    return true;
}

// ---- Points ----

void draw_point_slice(const uint8_t* base, uint32_t first, uint32_t last) {
    const ScreenMap m = screen_map();
    const LineTests t = line_tests(m);
#if defined(__SSE2__)
    const bool quick = t.quick;
#else
    const bool quick = false;
#endif
    // Where every value of the cull window maps by the fast mapping (the
    // lines' quick ends), a point inside the window is one dot stroke: the
    // slice's dots go to the graphics layer together, as the lines' do.
    GfxStroke dots[POINTS_PER_CHUNK];
    int n = 0;
    for (uint32_t pos = first; pos < last; pos++) {
        const uint8_t* r = base + pos * POINT_RECORD_SIZE;
        if (quick) {
            const float x = le_float(r), y = le_float(r + 4);
            if (!layer_visible[r[8]]) continue;
            if (!(x >= t.cx0 && x <= t.cx1 && y >= t.cy0 && y <= t.cy1)) continue;
            const int16_t sx = int16_t(t.f.ox + int32_t(x * t.f.k)), sy = int16_t(t.f.oy - int32_t(y * t.f.k));
            dots[n++] = GfxStroke{sx, sy, sx, sy, SOLID_STYLE, section_colours[r[9]]};
            continue;
        }
        PointRecord p = read_point_record(r);
        if (!layer_visible[p.layer]) continue;
        if (!coordinate_in_range(p.x) || !coordinate_in_range(p.y)) continue;
        if (!(p.x >= view.cull_x_min && p.x <= view.cull_x_max && p.y >= view.cull_y_min &&
              p.y <= view.cull_y_max))
            continue;
        double sx = screen_xd(m, p.x), sy = screen_yd(m, p.y);
        if (!in_safe_band(m, sx, sy)) continue;   // far off the area at a clamped scale
        if (sy < band_row_lo || sy > band_row_hi) continue;
        gfx_set_color(record_pen(p.colour));
        gfx_set_pixel(int(sx), int(sy));
    }
    if (n) gfx_strokes_held(dots, n);
}

}  // namespace

int draw_lines() {
    uint32_t count = drawing_header.line_count;
    if (!section_start(count, LINE_RECORD_SIZE)) return 0;
    make_section_tables();
    make_section_words();
    // The strokes the single walk held (draw_line_slice) go to the page
    // before the section returns, also when it stops for input.
    const int r = walk_records(count, LINE_RECORD_SIZE, LINES_PER_CHUNK, LINE_TEST_EVERY, BAND_LINES,
                               draw_line_slice, line_cost);
    gfx_put_held();
    return r;
}

int draw_points() {
    uint32_t count = drawing_header.point_count;
    if (!section_start(count, POINT_RECORD_SIZE)) return 0;
    make_section_tables();
    // The dots held on the way (draw_point_slice) go to the page before the
    // section returns, also when it stops for input.
    const int r = walk_records(count, POINT_RECORD_SIZE, POINTS_PER_CHUNK, POINTS_PER_CHUNK, BAND_POINTS,
                               draw_point_slice);
    gfx_put_held();
    return r;
}
