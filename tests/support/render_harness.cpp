// Renderer test harness: temporary drive, file, view and pixel access.
#include "tests/support/render_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "platform/dos/dos_file.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_dirs.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

// Lets tests run the renderers and inspect the pixels they leave in graphics memory. harness_begin
// resets the machine, view and counters and closes any open drawing, so it comes first;
// harness_open then supplies the drawing and harness_fit the view. The viewport edges chosen in
// harness_begin are shared state: harness_pixel and harness_lit use them to turn viewport
// positions into screen positions.
int harness_input_calls = 0;
int harness_interrupt_at = 0;

namespace {
uint8_t g_dot_map[DOT_MAP_SIZE];
// Edges are inclusive: 638 - 121 + 1 = 518 and 382 - 17 + 1 = 366, the area size set in
// harness_begin.
int g_left = 121, g_top = 17, g_right = 638, g_bottom = 382;
std::string g_dir;

int counting_input_test() {
    harness_input_calls++;
    // Equality makes a single call report input; the calls after it return 0 again.
    return harness_interrupt_at != 0 && harness_input_calls == harness_interrupt_at;
}
}  // namespace

void harness_begin(bool wide) {
    harness_close();
    pc98_reset();
    if (wide) { g_left = 0; g_top = 0; g_right = 639; g_bottom = 399; }
    else { g_left = 121; g_top = 17; g_right = 638; g_bottom = 382; }
    gfx_set_viewport(g_left, g_top, g_right, g_bottom);
    gfx_set_active_page(0);
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_color(0);
    // Clearing has to happen in PSET mode; under OR, colour 0 would leave old pixels standing.
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    gfx_set_write_mode(GFX_WM_OR);
    gfx_set_line_style(0xFFFF);
    for (uint16_t& v : layer_visible) v = 1;
    for (int i = 0; i < 16; i++) pen_colour[i] = uint16_t(i < 7 ? i : 0);
    std::memset(g_dot_map, 0, sizeof g_dot_map);
    dot_map = g_dot_map;
    harness_input_calls = 0;
    // Reset here, so a test sets its interrupt number after harness_begin.
    harness_interrupt_at = 0;
    renderer_input_test = counting_input_test;
    view.area_width = 518;
    view.area_height = 366;
    view.aspect = 518.0f / 366.0f;
    view.unit_scale = false;
}

bool harness_open(const std::vector<uint8_t>& bytes) {
    // The folder and drive are set up once per process; later calls overwrite D.JWC.
    if (g_dir.empty()) {
        g_dir = temp_dir_removed_at_exit("zepvc");
        if (g_dir.empty()) return false;
        std::string map = "T=" + g_dir;
        setenv("ZEP_DRIVES", map.c_str(), 1);
        dos_init();
    }
    if (!fixture_write(g_dir + "/D.JWC", bytes)) return false;
    drawing_file = dos_open("T:\\D.JWC", DOS_O_RDONLY);
    if (drawing_file < 0) return false;
    // Bytes shorter than a header are padded with zeros, so truncated fixtures can still be
    // parsed.
    std::vector<uint8_t> header(HEADER_SIZE, 0);
    std::memcpy(header.data(), bytes.data(), bytes.size() < header.size() ? bytes.size() : header.size());
    int kind = drawing_kind(header.data());
    // Kind 0 is parsed as kind 1 rather than refused.
    drawing_header = parse_summary(header.data(), kind ? kind : 1);
    return true;
}

void harness_close() {
    if (drawing_file >= 0) dos_close(drawing_file);
    drawing_file = -1;
}

void harness_fit() {
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);
    view.unit_scale = view.view_scale > 0.998f && view.view_scale < 1.002f;
}

int harness_pixel(int x, int y, int page) {
    int ax = x + g_left, ay = y + g_top;
    if (ax < g_left || ax > g_right || ay < g_top || ay > g_bottom) return 0;
    // Eight pixels share a byte, leftmost in bit 7, and each of the four planes adds one bit of
    // the colour. Viewport (0, 0) at the default edges is screen (121, 17): byte 15 of row 17, bit
    // 6.
    int off = ay * GFX_ROW_BYTES + ax / 8, bit = 7 - (ax & 7), c = 0;
    for (int p = 0; p < 4; p++) c |= ((g_pc98.gvram[page][p][off] >> bit) & 1) << p;
    return c;
}

// Pixels come row by row from the top, left to right within a row.
std::vector<std::pair<int, int>> harness_lit(int page) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y <= g_bottom - g_top; y++)
        for (int x = 0; x <= g_right - g_left; x++)
            if (harness_pixel(x, y, page)) out.emplace_back(x, y);
    return out;
}
