// The composed screen: the visual graphics page through the analog palette,
// with the text layer and the hardware cursor over it.
#include <cstring>

#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"
#include "platform/host/unifont.h"

namespace {

constexpr int CELL_W = 8, CELL_H = 16;

// Text attribute bits.
constexpr uint8_t ATTR_VISIBLE = 0x01, ATTR_BLINK = 0x02, ATTR_REVERSE = 0x04,
                  ATTR_UNDERLINE = 0x08, ATTR_VLINE = 0x10;
constexpr uint8_t ATTR_BLUE = 0x20, ATTR_RED = 0x40, ATTR_GREEN = 0x80;

// Double-byte codes shown in one cell (the half-width rows of the JIS table).
constexpr uint16_t HALF_JIS_FIRST = 0x287E, HALF_JIS_LAST = 0x2B7E;

constexpr uint32_t WHITE = 0xFFFFFF;

uint32_t level_to_rgb(const Pc98Palette& p) {
    return (uint32_t(p.red & 15) * 17) << 16 | (uint32_t(p.green & 15) * 17) << 8 |
           uint32_t(p.blue & 15) * 17;
}

uint32_t attr_colour(uint8_t attr) {
    return ((attr & ATTR_RED) ? 0xFF0000u : 0) | ((attr & ATTR_GREEN) ? 0x00FF00u : 0) |
           ((attr & ATTR_BLUE) ? 0x0000FFu : 0);
}

// Pixel rows y0 .. y1 - 1 of the visual page.
void compose_graphics(uint32_t* out, int y0, int y1) {
    if (!g_pc98.graphics_on) {
        for (int i = y0 * GFX_WIDTH; i < y1 * GFX_WIDTH; i++) out[i] = 0;
        return;
    }
    uint32_t pal[16];
    for (int i = 0; i < 16; i++) pal[i] = level_to_rgb(g_pc98.palette[i]);
    const auto& page = g_pc98.gvram[g_pc98.visual_page & 1];
    for (int off = y0 * (GFX_WIDTH / 8); off < y1 * (GFX_WIDTH / 8); off++) {
        uint8_t b0 = page[0][off], b1 = page[1][off], b2 = page[2][off], b3 = page[3][off];
        uint32_t* px = out + off * 8;
        for (int bit = 7; bit >= 0; bit--) {
            int c = ((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) | (((b2 >> bit) & 1) << 2) |
                    (((b3 >> bit) & 1) << 3);
            *px++ = pal[c];
        }
    }
}

// The 8 pixel columns of one cell, row by row (bit 7 leftmost).
void cell_pattern(uint16_t code, uint8_t pattern[CELL_H]) {
    memset(pattern, 0, CELL_H);
    bool wide = false, right = false;
    uint32_t cp = host_cell_codepoint(code, &wide, &right);
    if (cp == 0) return;
    uint8_t rows[32];
    int width = unifont_glyph(cp, rows);
    if (width == 0) return;
    if (width == 8 && wide) {
        // A full-width code whose font glyph is narrow (the symbols of the
        // non-kanji rows: squares, arrows) is centred across its two cells, as
        // the kanji patterns of the drawings show it.
        for (int r = 0; r < CELL_H; r++)
            pattern[r] = right ? uint8_t(rows[r * 2] << 4) : uint8_t(rows[r * 2] >> 4);
        return;
    }
    int half = (wide && right) ? 1 : 0;
    if (width == 8 && half == 1) return;
    for (int r = 0; r < CELL_H; r++) pattern[r] = rows[r * 2 + half];
}

void compose_cell(uint32_t* out, int col, int row, uint16_t code, uint8_t attr) {
    if (!(attr & ATTR_VISIBLE)) return;
    if ((attr & ATTR_BLINK) && compose_blink_hidden) return;
    uint8_t pattern[CELL_H];
    cell_pattern(code, pattern);
    uint32_t colour = attr_colour(attr);
    for (int r = 0; r < CELL_H; r++) {
        uint8_t bits = pattern[r];
        if ((attr & ATTR_UNDERLINE) && r == CELL_H - 1) bits = 0xFF;
        if (attr & ATTR_VLINE) bits |= 0x80;
        if (attr & ATTR_REVERSE) bits = uint8_t(~bits);
        if (!bits) continue;
        uint32_t* px = out + (row * CELL_H + r) * GFX_WIDTH + col * CELL_W;
        for (int x = 0; x < CELL_W; x++)
            if (bits & (0x80 >> x)) px[x] = colour;
    }
}

// The cursor, when it lies in text rows first_row .. end_row - 1.
void compose_cursor(uint32_t* out, int first_row, int end_row) {
    if (!g_pc98.cursor_visible) return;
    if (g_pc98.cursor_blink != 0 && compose_blink_hidden) return;
    int cell = g_pc98.cursor_offset / 2;
    if (cell < 0 || cell >= TEXT_COLS * TEXT_ROWS) return;
    int col = cell % TEXT_COLS, row = cell / TEXT_COLS;
    if (row < first_row || row >= end_row) return;
    int top = g_pc98.cursor_top & 15, bottom = g_pc98.cursor_bottom & 15;
    for (int r = top; r <= bottom; r++) {
        uint32_t* px = out + (row * CELL_H + r) * GFX_WIDTH + col * CELL_W;
        for (int x = 0; x < CELL_W; x++) px[x] = WHITE;
    }
}

}  // namespace

bool compose_blink_hidden = false;

uint32_t host_cell_codepoint(uint16_t code, bool* wide, bool* right_half) {
    *wide = false;
    *right_half = false;
    uint8_t low = uint8_t(code), high = uint8_t(code >> 8);
    if (high == 0) {
        if (low >= 0x20 && low <= 0x7E) return low;
        if (low >= 0xA1 && low <= 0xDF) return 0xFF61u + uint32_t(low - 0xA1);
        return 0;
    }
    int j1 = ((low & 0x7F) + 0x20) & 0x7F, j2 = high & 0x7F;
    uint16_t jis = uint16_t(j1 << 8 | j2);
    if (jis >= HALF_JIS_FIRST && jis <= HALF_JIS_LAST) {
        // Row 9 holds half-width ASCII, row 10 half-width katakana.
        if (j1 == 0x29 && j2 >= 0x21 && j2 <= 0x7E) return uint32_t(j2);
        if (j1 == 0x2A && j2 >= 0x21 && j2 <= 0x5F) return 0xFF61u + uint32_t(j2 - 0x21);
        return 0;
    }
    *wide = true;
    *right_half = (low & 0x80) != 0;
    return sjis_code_to_unicode(jis_to_sjis(jis));
}

void host_compose(uint32_t* out) { host_compose_rows(out, 0, TEXT_ROWS); }

void host_compose_rows(uint32_t* out, int first_row, int rows) {
    int end_row = first_row + rows < TEXT_ROWS ? first_row + rows : TEXT_ROWS;
    if (first_row < 0 || first_row >= end_row) return;
    compose_graphics(out, first_row * CELL_H, end_row * CELL_H);
    for (int row = first_row; row < end_row; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            int cell = row * TEXT_COLS + col;
            compose_cell(out, col, row, pc98_text_code(cell), pc98_text_attr(cell));
        }
    compose_cursor(out, first_row, end_row);
}
