// Line and point rendering, with the rules every renderer follows: sections
// read in chunks through io_buffer, input tests at fixed record positions,
// layers, pen colours, line patterns, culling and the dot rule.
#include "viewer/render_lines.h"

#include <cmath>

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "platform/dos_file.h"
#include "viewer/drawing_format.h"
#include "viewer/view_state.h"

constexpr uint16_t line_patterns[19] = {0x5555, 0xFFFF, 0x9999, 0xC3C3, 0xE7E7, 0xEBEB, 0xF99F,
                                        0xD5D5, 0xF24F, 0x2222, 0x0000, 0xD3D3, 0xF4FF, 0xF53F,
                                        0xF52F, 0xF52B, 0xF5FF, 0xF57F, 0xF7FF};
constexpr int HIGHEST_LINE_TYPE = 18;
constexpr int HIGHEST_COLOUR = 6;
constexpr int DOT_GRID_WIDTH = 544, DOT_GRID_HEIGHT = 382, DOT_ROW_BYTES = 68;
constexpr uint32_t LINES_PER_CHUNK = 1024;
constexpr uint32_t LINE_TEST_EVERY = 256;
constexpr uint32_t POINTS_PER_CHUNK = 1024;

uint16_t layer_visible[256];
int drawing_file = -1;
int (*renderer_input_test)() = input_pending;

int record_pen(int colour) {
    if (colour <= HIGHEST_COLOUR) return pen_colour[colour];
    return pen_colour[(colour - 1) % HIGHEST_COLOUR + 1];
}

uint16_t record_pattern(int line_type) {
    if (line_type > HIGHEST_LINE_TYPE) line_type &= 0x0F;
    return line_patterns[line_type];
}

bool coordinate_in_range(float v) { return v >= -COORD_LIMIT && v <= COORD_LIMIT; }

bool section_start(uint32_t count, int record_size) {
    uint32_t start = drawing_header.data_offset;
    uint64_t end = uint64_t(start) + uint64_t(count) * uint64_t(record_size);
    drawing_header.data_offset = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    if (count == 0 || drawing_file < 0) return false;
    return dos_seek(drawing_file, long(start), 0) == long(start);
}

// Records of the chunk just read; a short read at the end of the file gives
// fewer, and the section stops there.
uint32_t read_chunk(int bytes, int record_size) {
    int n = dos_read(drawing_file, io_buffer, unsigned(bytes));
    return n > 0 ? uint32_t(n / record_size) : 0;
}

// Ends within 2^52 are whole numbers exactly and go to the graphics layer as
// they are, which clips them in wide integer arithmetic. Farther ends (only
// shapes of absurd size reach them) are first clipped here in double.
constexpr double FAR_EXACT_LIMIT = 4503599627370496.0;   // 2^52

void draw_far_segment(double x1, double y1, double x2, double y2) {
    auto exact = [](double v) { return v >= -FAR_EXACT_LIMIT && v <= FAR_EXACT_LIMIT; };
    if (!(exact(x1) && exact(y1) && exact(x2) && exact(y2))) {
        if (!clip_segment(screen_map(), &x1, &y1, &x2, &y2)) return;
        x1 = std::round(x1), y1 = std::round(y1), x2 = std::round(x2), y2 = std::round(y2);
    }
    gfx_line_wide(int64_t(x1), int64_t(y1), int64_t(x2), int64_t(y2));
}

void plot_dot(int sx, int sy, int colour) {
    if (sx < 0 || sx >= DOT_GRID_WIDTH || sy < 0 || sy >= DOT_GRID_HEIGHT) return;
    if (dot_map) {
        uint8_t& cell = dot_map[sy * DOT_ROW_BYTES + sx / 8];
        uint8_t bit = uint8_t(1u << (sx & 7));
        if (cell & bit) return;
        cell |= bit;
    }
    gfx_set_color(record_pen(colour));
    gfx_set_pixel(sx, sy);
}

int draw_lines() {
    uint32_t count = drawing_header.line_count;
    if (!section_start(count, LINE_RECORD_SIZE)) return 0;
    const ScreenMap m = screen_map();
    const float cx0 = view.cull_x_min, cx1 = view.cull_x_max;
    const float cy0 = view.cull_y_min, cy1 = view.cull_y_max;
    uint32_t in_chunk = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t pos = i % LINES_PER_CHUNK;
        if (pos % LINE_TEST_EVERY == 0 && renderer_input_test()) return 1;
        if (pos == 0) in_chunk = read_chunk(IO_BUFFER_SIZE, LINE_RECORD_SIZE);
        if (pos >= in_chunk) return 0;
        LineRecord r = read_line_record(io_buffer + pos * LINE_RECORD_SIZE);
        if (!layer_visible[r.layer]) continue;
        if (!coordinate_in_range(r.x1) || !coordinate_in_range(r.y1) || !coordinate_in_range(r.x2) ||
            !coordinate_in_range(r.y2))
            continue;
        if ((r.x1 < cx0 && r.x2 < cx0) || (r.x1 > cx1 && r.x2 > cx1) || (r.y1 < cy0 && r.y2 < cy0) ||
            (r.y1 > cy1 && r.y2 > cy1))
            continue;
        double x1 = screen_xd(m, r.x1), y1 = screen_yd(m, r.y1);
        double x2 = screen_xd(m, r.x2), y2 = screen_yd(m, r.y2);
        // Far beyond the area (high zoom, long lines) the end points do not
        // fit 16 bits: the graphics layer's wide line draws the visible part
        // with the dots of the whole line.
        if (!in_safe_band(m, x1, y1) || !in_safe_band(m, x2, y2)) {
            if (x1 == x2 && y1 == y2) continue;   // a dot far off the area
            gfx_set_color(record_pen(r.colour));
            gfx_set_line_style(record_pattern(r.line_type));
            draw_far_segment(x1, y1, x2, y2);
            continue;
        }
        int sx1 = int(x1), sy1 = int(y1), sx2 = int(x2), sy2 = int(y2);
        if (sx1 == sx2 && sy1 == sy2) {
            plot_dot(sx1, sy1, r.colour);
            continue;
        }
        gfx_set_color(record_pen(r.colour));
        gfx_set_line_style(record_pattern(r.line_type));
        gfx_move_to(sx1, sy1);
        gfx_line_to(sx2, sy2);
    }
    return 0;
}

int draw_points() {
    uint32_t count = drawing_header.point_count;
    if (!section_start(count, POINT_RECORD_SIZE)) return 0;
    const ScreenMap m = screen_map();
    uint32_t in_chunk = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t pos = i % POINTS_PER_CHUNK;
        if (pos == 0) {
            if (renderer_input_test()) return 1;
            in_chunk = read_chunk(int(POINTS_PER_CHUNK) * POINT_RECORD_SIZE, POINT_RECORD_SIZE);
        }
        if (pos >= in_chunk) return 0;
        PointRecord p = read_point_record(io_buffer + pos * POINT_RECORD_SIZE);
        if (!layer_visible[p.layer]) continue;
        if (!coordinate_in_range(p.x) || !coordinate_in_range(p.y)) continue;
        if (!(p.x >= view.cull_x_min && p.x <= view.cull_x_max && p.y >= view.cull_y_min &&
              p.y <= view.cull_y_max))
            continue;
        double sx = screen_xd(m, p.x), sy = screen_yd(m, p.y);
        if (!in_safe_band(m, sx, sy)) continue;   // far off the area at a clamped scale
        gfx_set_color(record_pen(p.colour));
        gfx_set_pixel(int(sx), int(sy));
    }
    return 0;
}
