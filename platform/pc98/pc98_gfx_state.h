// The graphics library's state, shared by its parts in platform/pc98/
// (internal: nothing outside them includes this). There is one copy of it per
// thread: the renderers' drawing bands run on several threads at once, each
// with its own clip (gfx_enter_band): the mode, colour, style, pen position,
// viewport and clip, the planes drawn into, and the store of the shapes'
// tables of dots (ShapeSlot, shape_slots, shape_store). The variables are
// defined in pc98_gfx.cpp.
//
// Operations:
//   update_ops        the per-plane operations of the current mode and colour
//   target_planes     the planes this thread draws into
//   changed           tell the front end the screen changed (not from a band thread)
//   make_pen, put_mask, put_dot   dots into the planes by the current operation
//   make_clip         the clip rectangle, copied into locals
//   abs_x, abs_y      viewport coordinates to screen coordinates
#pragma once
#include <cstdint>

#include "display/gfx.h"
#include "platform/pc98/pc98.h"

// Every variable of the state has a constant initializer. Said so (GCC's
// __constinit), the other parts read them without a test for a dynamic one.
#if defined(__GNUC__) && !defined(__clang__)
#define GFX_CONSTINIT __constinit
#else
#define GFX_CONSTINIT
#endif

namespace gfx_lib {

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
extern GFX_CONSTINIT thread_local int s_mode;
extern GFX_CONSTINIT thread_local int s_colour;
extern GFX_CONSTINIT thread_local uint16_t s_style;
extern GFX_CONSTINIT thread_local int s_cur_x, s_cur_y;     // current position, viewport-relative
extern GFX_CONSTINIT thread_local int s_page;
extern GFX_CONSTINIT thread_local int32_t s_bk_colour;
extern GFX_CONSTINIT thread_local uint8_t s_fill[8];
extern GFX_CONSTINIT thread_local bool s_fill_solid;
// Viewport: origin and clip rectangle in screen coordinates (clip already
// limited to the screen; s_clip_empty when nothing of it is on the screen).
extern GFX_CONSTINIT thread_local int s_org_x, s_org_y;
extern GFX_CONSTINIT thread_local int s_clip_x1, s_clip_y1, s_clip_x2, s_clip_y2;
extern GFX_CONSTINIT thread_local bool s_clip_empty;
extern GFX_CONSTINIT thread_local PlaneOp s_op[NUM_PLANES];
// Set on a band thread: the thread that started the bands tells the front
// end about the change once they are done, so the counter has one writer.
extern GFX_CONSTINIT thread_local bool s_band;
// The planes this thread draws into: the active page, or a share's own
// planes (gfx_draw_into). Every drawing operation takes its planes from
// here, never from the page itself.
extern GFX_CONSTINIT thread_local uint8_t (*s_target)[GFX_PLANE_BYTES];
// Set by tests: every primitive through its general clipped walk.
extern bool s_general_walks;
inline uint8_t (*target_planes())[GFX_PLANE_BYTES] { return s_target ? s_target : g_pc98.gvram[s_page]; }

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
inline constexpr ModeOps MODE_OPS = make_mode_ops();

inline void update_ops() {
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

inline i64 abs_x(int x) { return i64(x) + s_org_x; }
inline i64 abs_y(int y) { return i64(y) + s_org_y; }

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
extern GFX_CONSTINIT thread_local ShapeSlot shape_slots[SHAPE_SLOTS];
extern GFX_CONSTINIT thread_local int shape_store_used;
extern GFX_CONSTINIT thread_local uint8_t shape_store[SHAPE_STORE_BYTES];

}  // namespace gfx_lib
