// Text rendering: each text record's string spread evenly along its base line,
// drawn dot by dot from the 16 x 16 kanji patterns stretched to the character
// size of its text type, or as an outline box when the characters would be
// smaller than 5 pixels.
//
// Choices of this renderer where the file holds values outside its tables:
// - a text type outside 1..10 is skipped;
// - a text colour number above 6 takes the pen colour of number 6;
// - character sizes saturate at 32767 pixels instead of wrapping;
// - a single byte that is neither printable ASCII nor half-width katakana has
//   no pattern: it takes its cell but draws nothing;
// - a base line whose screen points lie beyond SCREEN_LIMIT pixels from the
//   origin is skipped (such text could only show as scattered dots).
#include "viewer/render_texts.h"

#include <cmath>
#include <cstring>

#include "core/options.h"
#include "display/font_cache.h"
#include "display/gfx.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

namespace {

constexpr uint8_t FIGURE_TEXT_COLOURS[11] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
constexpr float FIGURE_TEXT_SIZES[11] = {0.0f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f,
                                         6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
constexpr int TEXT_TYPES = 10;
constexpr int CHUNK_RECORDS = 512;
constexpr int CHUNK_BYTES = CHUNK_RECORDS * TEXT_RECORD_SIZE;   // 12288
constexpr uint32_t STRING_BLOCK_MASK = ~uint32_t(8192 - 1);
constexpr int STRING_CACHE_SIZE = 8448;
constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;
constexpr int BOX_LIMIT = 5;
constexpr uint8_t TURNED_FLAG = 0x20;
constexpr uint16_t SOLID = 0xFFFF;
constexpr double SCREEN_LIMIT = 16777216.0;   // 2^24 pixels
constexpr uint16_t MIDDLE_DOT = 0x8145;

// Full-width Shift-JIS equivalents of the printable ASCII characters 20h-7Eh.
constexpr uint16_t FULL_WIDTH_ASCII[0x5F] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,   // 20h  !"#$%&'
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,   // 28h ()*+,-./
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,   // 30h 01234567
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,   // 38h 89:;<=>?
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,   // 40h @ABCDEFG
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,   // 48h HIJKLMNO
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,   // 50h PQRSTUVW
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,   // 58h XYZ[yen]^_
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,   // 60h `abcdefg
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,   // 68h hijklmno
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,   // 70h pqrstuvw
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,           // 78h xyz{|}~
};

// Full-width equivalents of the half-width katakana A1h-DFh.
constexpr uint16_t FULL_WIDTH_KANA[0x3F] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340,           // A1h
    0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362,   // A8h
    0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C,   // B0h
    0x834E, 0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C,   // B8h
    0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,   // C0h
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D,   // C8h
    0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389,   // D0h
    0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,   // D8h
};

// The string cache: 8448 bytes of the string area from a multiple of 8192,
// and one NUL behind them so that every string found in it ends.
uint8_t string_cache[STRING_CACHE_SIZE + 1];
uint32_t string_cache_block = NO_BLOCK;

// Layout tables and the key they were built for (direction 0: none).
struct LayoutKey {
    int direction, w, h, turned;
};
LayoutKey layout_key = {0, 0, 0, 0};
int32_t col_x[16], col_y[16], half_x[16], half_y[16], row_x[16], row_y[16];

// The double-byte equivalent of a single byte; other bytes come back unchanged.
constexpr uint16_t double_byte_equivalent(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return FULL_WIDTH_ASCII[b - 0x20];
    if (b >= 0xA1 && b <= 0xDF) return FULL_WIDTH_KANA[b - 0xA1];
    return b;
}
static_assert(double_byte_equivalent('A') == 0x8260, "A");
static_assert(double_byte_equivalent(0xDF) == 0x814B, "handakuten");

inline int clamp16(int64_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : int(v); }

// Screen point of a base-line end through the view's mapping (the exact origin,
// so that texts zoomed in far from the drawing's origin land where its lines
// do), refused when it is not finite or so far out that the arithmetic of the
// layout could overflow.
bool screen_point(const ScreenMap& m, float x, float y, int* sx, int* sy) {
    double dx = screen_xd(m, x), dy = screen_yd(m, y);
    if (!(dx >= -SCREEN_LIMIT && dx <= SCREEN_LIMIT && dy >= -SCREEN_LIMIT && dy <= SCREEN_LIMIT))
        return false;
    *sx = int(dx);
    *sy = int(dy);
    return true;
}

inline bool in_coordinate_range(float v) { return v >= -COORD_LIMIT && v <= COORD_LIMIT; }

void draw_outline_box(int sx1, int sy1, int sx2, int sy2, int h) {
    int64_t dx = int64_t(sx2) - sx1, dy = int64_t(sy2) - sy1;
    int64_t ox = 0, oy = 0;
    if (dx == 0 && dy == 0) {
    } else if (dx == 0) {
        ox = dy > 0 ? h : -h;
    } else if (dy == 0) {
        oy = dx > 0 ? h : -h;
    } else {
        double l = std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
        double k = h / l;
        ox = int64_t(k * double(dy));
        oy = int64_t(k * double(dx));
    }
    gfx_move_to(sx1, sy1);
    gfx_line_to(sx2, sy2);
    gfx_line_to(int(sx2 + ox), int(sy2 - oy));
    gfx_line_to(int(sx1 + ox), int(sy1 - oy));
    gfx_line_to(sx1, sy1);
}

void build_layout(int direction, int sx1, int sy1, int sx2, int sy2, int w, int h, int turned) {
    int64_t a = 0, b = 0, c = 0, d = 0;
    switch (direction) {
    case 1: a = w; d = h; break;
    case 2: a = -w; d = -h; break;
    case 3: b = w; c = -h; break;
    case 4: b = -w; c = h; break;
    default: {
        int64_t dx = (int64_t(sx2) - sx1) * 16, dy = (int64_t(sy2) - sy1) * 16;
        int64_t l = int64_t(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
        if (l <= 0) l = 1;
        a = w * dx / l;
        b = w * dy / l;
        c = -(h * dy / l);
        d = h * dx / l;
        break;
    }
    }
    if (turned) {
        int64_t a2 = -c, b2 = d, c2 = a, d2 = b;
        a = a2; b = b2; c = c2; d = d2;
    }
    for (int k = 0; k < 16; ++k) {
        col_x[k] = int32_t((k * a) >> 4);
        col_y[k] = int32_t((k * b) >> 4);
        half_x[k] = int32_t((k * a) / 24);
        half_y[k] = int32_t((k * b) / 24);
        if (turned) {
            row_x[k] = int32_t((k * c) >> 4);
            row_y[k] = int32_t((k * d) >> 4);
        } else {
            row_x[k] = int32_t((-((15 - k) * c)) >> 4);
            row_y[k] = int32_t((-((15 - k) * d)) >> 4);
        }
    }
}

// Sets the dots of a 16 x 16 pattern; column k of row r goes to
// (x + rx[r] + cx[k], y + ry[r] + cy[k]), rows scaled by row_shift.
void plot_glyph(const uint8_t* g, int x, int y, const int32_t* cx, const int32_t* cy, int row_shift,
                int extra_x, int extra_y) {
    for (int r = 0; r < 16; ++r) {
        unsigned bits = unsigned(g[2 * r]) << 8 | g[2 * r + 1];
        if (!bits) continue;
        int rx = x + (row_x[r] >> row_shift) + extra_x;
        int ry = y + (row_y[r] >> row_shift) + extra_y;
        for (int k = 0; k < 16; ++k) {
            if (bits & (0x8000u >> k)) {
                gfx_set_pixel(rx + cx[k], ry + cy[k]);
                ++text_dot_count;
            }
        }
    }
}

inline bool is_script(const uint8_t* p) {
    return p[0] == '^' && (p[1] == 'd' || p[1] == 'u') && p[2] && !sjis_is_lead(p[2]);
}

}  // namespace

uint16_t text_colour[11];
int32_t text_width_px[11];
int32_t text_height_px[11];
uint64_t text_dot_count;

void set_text_colours() {
    for (int t = 1; t <= TEXT_TYPES; ++t) {
        int number = drawing_header.kind == 2 ? FIGURE_TEXT_COLOURS[t] : drawing_header.text_colour[t];
        text_colour[t] = uint16_t(record_pen(number));   // numbers above 6 as for lines
    }
}

// trunc(value) as the signed 32-bit size, saturating; not a number gives 0.
static int32_t size_px(double value) {
    if (!(value > -2147483648.0)) return value != value ? 0 : INT32_MIN;
    if (!(value < 2147483647.0)) return INT32_MAX;
    return int32_t(value);
}

void set_text_sizes(const uint8_t* sizes_from_file) {
    double s = view.view_scale;
    if (drawing_header.kind == 2) {
        for (int t = 1; t <= TEXT_TYPES; ++t) {
            float v = FIGURE_TEXT_SIZES[t] * drawing_header.scale_denominator;
            text_width_px[t] = text_height_px[t] = size_px(double(v) * s);
        }
        return;
    }
    int code = drawing_header.paper_code < 13 ? drawing_header.paper_code : 12;
    float factor = PAPER_FACTOR[code];
    for (int t = 1; t <= TEXT_TYPES; ++t) {
        // Without the bytes of the file, the tables of the parsed header serve.
        uint16_t wraw = sizes_from_file ? le_u16(sizes_from_file + 2 * t) : drawing_header.text_width[t];
        uint16_t hraw = sizes_from_file ? le_u16(sizes_from_file + 22 + 2 * t) : drawing_header.text_height[t];
        float wv = float(wraw) * factor;
        float hv = float(hraw) * factor;
        text_width_px[t] = size_px(double(wv) * s);
        text_height_px[t] = size_px(double(hv) * s);
    }
}

void draw_text_string(int sx1, int sy1, int sx2, int sy2, const char* str, int w, int h, int turned) {
    if (!str) return;
    constexpr int LIMIT = int(SCREEN_LIMIT);
    if (sx1 < -LIMIT || sx1 > LIMIT || sy1 < -LIMIT || sy1 > LIMIT || sx2 < -LIMIT || sx2 > LIMIT ||
        sy2 < -LIMIT || sy2 > LIMIT)
        return;
    w = clamp16(w);
    h = clamp16(h);
    turned = turned ? 1 : 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(str);

    // 1. Cell count: trailing full-width middle dots and the caret pairs of
    // sub- and superscripts take no cells.
    int64_t dots = 0, control = 0;
    const uint8_t* p = s;
    while (*p) {
        if (sjis_is_lead(p[0]) && p[1]) {
            if ((uint16_t(p[0] << 8) | p[1]) == MIDDLE_DOT) dots += 2;
            else dots = 0;
            p += 2;
        } else if (is_script(p)) {
            control += 2;
            p += 2;
        } else {
            dots = 0;
            ++p;
        }
    }
    int64_t bytes = p - s;
    if (bytes == 0) return;
    int64_t n = bytes - dots - control;
    if (dots > 0 && n <= 1) n = bytes;
    if (n <= 0) return;

    // 2. Steps in 1/32 pixel per cell.
    int64_t stepx = (int64_t(sx2) - sx1) * 32 / n;
    int64_t stepy = (int64_t(sy2) - sy1) * 32 / n;

    // 3.-6. Direction and layout tables.
    int direction;
    if (sy1 == sy2) direction = sx1 < sx2 ? 1 : 2;
    else if (sx1 == sx2) direction = sy2 > sy1 ? 3 : 4;
    else direction = 5;
    if (!(direction != 5 && layout_key.direction == direction && layout_key.w == w &&
          layout_key.h == h && layout_key.turned == turned)) {
        build_layout(direction, sx1, sy1, sx2, sy2, w, h, turned);
        layout_key = LayoutKey{direction == 5 ? 0 : direction, w, h, turned};
    }

    // 7. Drawing.
    int px = sx1, py = sy1;
    int64_t ax = 0, ay = 0;
    int64_t remaining = n;
    p = s;
    while (*p && remaining > 0) {
        if (is_script(p)) {
            uint16_t code = double_byte_equivalent(p[2]);
            if (code > 0xFF) {
                int ex = p[1] == 'u' ? row_x[8] : 0, ey = p[1] == 'u' ? row_y[8] : 0;
                plot_glyph(kanji_glyph(code), px, py, half_x, half_y, 1, ex, ey);
            }
            remaining -= 1;
            ax += stepx >> 1;
            ay += stepy >> 1;
            p += 3;
        } else if (sjis_is_lead(p[0]) && p[1]) {
            plot_glyph(kanji_glyph(uint16_t(p[0] << 8 | p[1])), px, py, col_x, col_y, 0, 0, 0);
            remaining -= 2;
            ax += stepx;
            ay += stepy;
            p += 2;
        } else {
            uint16_t code = double_byte_equivalent(p[0]);
            if (code > 0xFF) plot_glyph(kanji_glyph(code), px, py, half_x, half_y, 0, 0, 0);
            remaining -= 1;
            ax += stepx >> 1;
            ay += stepy >> 1;
            p += 1;
        }
        px = int(sx1 + (ax >> 4));
        py = int(sy1 + (ay >> 4));
    }
}

int draw_texts() {
    DrawingHeader& hd = drawing_header;
    uint32_t t0 = hd.data_offset;
    uint32_t count = hd.text_count;
    uint64_t sa = uint64_t(t0) + uint64_t(count) * TEXT_RECORD_SIZE;
    hd.data_offset = uint32_t(t0 + count * uint32_t(TEXT_RECORD_SIZE) + hd.string_area_size);
    gfx_set_line_style(SOLID);
    string_cache_block = NO_BLOCK;
    const ScreenMap m = screen_map();

    int in_chunk = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int pos = int(i % CHUNK_RECORDS);
        if (pos == 0) {
            uint64_t at = uint64_t(t0) + uint64_t(i) * TEXT_RECORD_SIZE;
            in_chunk = 0;
            if (dos_seek(drawing_file, long(at), 0) >= 0) {
                int got = dos_read(drawing_file, io_buffer, CHUNK_BYTES);
                in_chunk = got > 0 ? got / TEXT_RECORD_SIZE : 0;
            }
        }
        if (pos % 8 == 1 && renderer_input_test()) return 1;
        if (pos >= in_chunk) return 0;   // the file ended before the count
        TextRecord rec = read_text_record(io_buffer + pos * TEXT_RECORD_SIZE);

        if (!layer_visible[rec.layer]) continue;
        if (!in_coordinate_range(rec.x1) || !in_coordinate_range(rec.y1) ||
            !in_coordinate_range(rec.x2) || !in_coordinate_range(rec.y2))
            continue;
        if ((rec.x1 < view.cull_x_min && rec.x2 < view.cull_x_min) ||
            (rec.x1 > view.cull_x_max && rec.x2 > view.cull_x_max) ||
            (rec.y1 < view.cull_y_min && rec.y2 < view.cull_y_min) ||
            (rec.y1 > view.cull_y_max && rec.y2 > view.cull_y_max))
            continue;
        int sx1, sy1, sx2, sy2;
        if (!screen_point(m, rec.x1, rec.y1, &sx1, &sy1) || !screen_point(m, rec.x2, rec.y2, &sx2, &sy2))
            continue;
        int t = rec.text_type;
        if (t < 1 || t > TEXT_TYPES) continue;
        gfx_set_color(text_colour[t]);
        int w = clamp16(text_width_px[t]), h = clamp16(text_height_px[t]);
        if (h < BOX_LIMIT && w < BOX_LIMIT) {
            draw_outline_box(sx1, sy1, sx2, sy2, h);
            continue;
        }
        uint32_t sp = text_string_position(rec, hd);
        if (sp >= hd.string_area_size) continue;
        uint32_t block = sp & STRING_BLOCK_MASK;
        if (block != string_cache_block) {
            int got = -1;
            if (dos_seek(drawing_file, long(sa + block), 0) >= 0)
                got = dos_read(drawing_file, string_cache, STRING_CACHE_SIZE);
            if (got < 0) got = 0;
            std::memset(string_cache + got, 0, size_t(STRING_CACHE_SIZE + 1 - got));
            string_cache_block = block;
        }
        draw_text_string(sx1, sy1, sx2, sy2, reinterpret_cast<const char*>(string_cache + (sp - block)),
                         w, h, (rec.text_flags & TURNED_FLAG) ? 1 : 0);
    }
    return 0;
}

uint16_t text_double_byte(uint8_t b) { return double_byte_equivalent(b); }
