// Fuzz target: any bytes as a drawing file on a mapped drive, parsed and drawn
// by every renderer in a view chosen from the bytes, then shown by the preview.
#include <cstdint>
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
#include "viewer/drawing_format.h"
#include "viewer/preview.h"
#include "viewer/render_arcs.h"
#include "viewer/render_lines.h"
#include "viewer/render_texts.h"
#include "viewer/view_state.h"

namespace {

constexpr char DOS_NAME[] = "F:\\FUZZ.JWC";
std::string g_host_file;
uint8_t g_dot_map[DOT_MAP_SIZE];

int no_input() { return 0; }

void set_up_once() {
    if (!g_host_file.empty()) return;
    char tmpl[] = "/tmp/zepfuzzXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string map = std::string("F=") + tmpl;
    setenv("ZEP_DRIVES", map.c_str(), 1);
    setenv("ZEP_VIDEO", "headless", 1);
    dos_init();
    g_host_file = std::string(tmpl) + "/FUZZ.JWC";
    pc98_reset();
    dot_map = g_dot_map;
    renderer_input_test = no_input;
    view.area_width = 518;
    view.area_height = 366;
    view.aspect = 518.0f / 366.0f;
}

float float_at(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// The view: the file's fit, and from the last 18 bytes (when the file has
// them) a window with a mode and the unit-scale flag.
void choose_view(const uint8_t* data, size_t size, int kind) {
    float fit[4];
    fit_window(kind, fit);
    set_view(fit[0], fit[1], fit[2], fit[3], 0);
    set_view(fit[0], fit[1], fit[2], fit[3], 0);
    view.unit_scale = view.view_scale > 0.998f && view.view_scale < 1.002f;
    if (size < HEADER_SIZE + 18) return;
    const uint8_t* t = data + size - 18;
    if (t[0] & 1) {
        set_view(float_at(t + 2), float_at(t + 6), float_at(t + 10), float_at(t + 14), t[1] % 3);
        view.unit_scale = (t[0] & 2) != 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    FILE* f = std::fopen(g_host_file.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    int fd = dos_open(DOS_NAME, DOS_O_RDONLY);
    if (fd < 0) return 0;
    std::memset(io_buffer, 0, HEADER_SIZE);
    int got = dos_read(fd, io_buffer, HEADER_SIZE);
    (void)got;
    int kind = drawing_kind(io_buffer);
    // Headers without a magic are parsed as well, as either kind.
    if (kind == 0) kind = size && (data[0] & 1) ? 2 : 1;
    drawing_header = parse_summary(io_buffer, kind);
    for (int i = 0; i < 256; i++)
        layer_visible[i] = kind == 2 ? 1 : uint16_t(drawing_header.group_flags[i / 16] ? drawing_header.layer_flags[i] : 0);
    uint8_t sizes[44];
    std::memcpy(sizes, io_buffer + 1731, sizeof sizes);
    set_text_colours();
    set_text_sizes(sizes);
    choose_view(data, size, kind);
    std::memset(g_dot_map, 0, sizeof g_dot_map);
    gfx_set_viewport(121, 17, 638, 382);
    gfx_set_active_page(view.draw_page);
    gfx_set_write_mode(GFX_WM_OR);

    drawing_file = fd;
    if (kind == 1) {
        draw_lines();
        draw_arcs();
        draw_texts();
        draw_points();
    } else {
        draw_lines();
        draw_arcs();
        draw_points();
        draw_texts();
    }
    drawing_file = -1;
    dos_close(fd);

    std::snprintf(target_path, PATH_SIZE, "%s", DOS_NAME);
    preview_drawing(0);
    return 0;
}
