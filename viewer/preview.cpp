// The preview driver: opens the file named by target_path (trying the
// drawing suffixes), recognises it, shows its comments and figures in the
// information panel, sets the layers and text tables, fits the view and draws
// the sections. Waiting input ends it early and stays for the command loop.
#include "viewer/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "browser/archive_folder.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "platform/dos/dos_file.h"
#include "viewer/drawing_format.h"
#include "viewer/render_arcs.h"
#include "viewer/render_lines.h"
#include "viewer/render_texts.h"
#include "viewer/view_state.h"

namespace {

constexpr const char* NAME_SUFFIXES[] = {"", ".JWC", ".JWK", ".BAK"};

constexpr uint16_t ATTR_PANEL = 0x01;     // black over the panel boxes
constexpr uint16_t ATTR_TITLE = 0xE1;     // white
constexpr uint16_t ATTR_MESSAGE = 0xC1;   // yellow
constexpr int MESSAGE_COL = 15, MESSAGE_CELLS = 65;

constexpr char MSG_CANNOT_OPEN[] = "ﾌｧｲﾙが開けません";
constexpr char MSG_NOT_JW_CAD[] = "ＪＷ＿ＣＡＤの図面・図形ファイルではありません";

constexpr int COMMENT1_OFFSET = 40, COMMENT2_OFFSET = 72, COMMENTS_END = 104;
constexpr int COMMENT1_COL = 15, COMMENT2_COL = 47;

constexpr int TEXT_SIZES_OFFSET = 1731;   // width table, then height table
constexpr int TEXT_SIZES_BYTES = 44;

constexpr uint16_t FRAME_STYLE = 0x8888, CROSS_STYLE = 0x9999, SOLID = 0xFFFF;
constexpr int FRAME_COLOUR = 4, ORIGIN_COLOUR = 4, MARK_CUT_COLOUR = 8;
constexpr double PAPER_WIDTH = 518.0, PAPER_HEIGHT = 368.0;
constexpr int CROSS_HALF_WIDTH = 6000, CROSS_HALF_HEIGHT = 4000;

void clear_message_row(uint16_t attr) { text_fill(MESSAGE_COL, 0, attr, ' ', MESSAGE_CELLS); }

void show_failure(const char* message) {
    clear_message_row(ATTR_MESSAGE);
    text_put(MESSAGE_COL, 0, ATTR_MESSAGE, message);
    clear_drawing_area();
    panel_placeholders();
}

void close_drawing(int fd) {
    dos_close(fd);
    drawing_file = -1;
}

void set_layers(int kind) {
    bool all = kind == 2 || (shift_state() & layer_override_mask) != 0 || layer_override_mask == 255;
    for (int g = 0; g < 16; ++g) {
        for (int l = 0; l < 16; ++l) {
            int i = g * 16 + l;
            if (all)
                layer_visible[i] = 1;
            else if (drawing_header.group_flags[g] == 0)
                layer_visible[i] = 0;
            else
                layer_visible[i] = uint16_t(int16_t(drawing_header.layer_flags[i]));
        }
    }
}

void show_comments() {
    clear_message_row(ATTR_TITLE);
    // A comment is shown as text: a control byte in it (a damaged or foreign
    // file) would clear the screen or move the output, so it shows as a blank.
    for (int i = COMMENT1_OFFSET; i < COMMENTS_END; ++i)
        if (io_buffer[i] >= 0x01 && io_buffer[i] < 0x20) io_buffer[i] = ' ';
    // comment2 first: cutting comment1 overwrites the first byte of comment2.
    io_buffer[COMMENTS_END] = 0;
    text_put(COMMENT2_COL, 0, ATTR_TITLE, reinterpret_cast<const char*>(io_buffer + COMMENT2_OFFSET));
    io_buffer[COMMENT2_OFFSET] = 0;
    text_put(COMMENT1_COL, 0, ATTR_TITLE, reinterpret_cast<const char*>(io_buffer + COMMENT1_OFFSET));
}

// The scale value as a 16-bit integer, as the panel shows it; values beyond
// the integer range keep their low 16 bits and non-finite ones show 0.
int16_t scale_as_int16(float scale) {
    if (!std::isfinite(scale)) return 0;
    double low = std::fmod(std::trunc(double(scale)), 65536.0);
    return int16_t(uint16_t(int32_t(low)));
}

void show_figures(const DrawingHeader& h) {
    text_printf(7, 1, ATTR_PANEL, "%7lu", static_cast<unsigned long>(h.line_count));
    text_printf(7, 2, ATTR_PANEL, "%7lu", static_cast<unsigned long>(h.arc_count));
    text_printf(7, 3, ATTR_PANEL, "%7lu", static_cast<unsigned long>(h.text_count));
    text_printf(7, 4, ATTR_PANEL, "%7lu", static_cast<unsigned long>(uint32_t(h.point_count + h.second_point_count)));

    if (h.kind == 1) {
        text_format(1, 6, ATTR_PANEL, "%4u時間%2u分", int(h.drawing_seconds / 3600),
                    int((h.drawing_seconds / 60) % 60));
        if (h.paper_code < 8)
            text_format(7, 7, ATTR_PANEL, "A-%c", int('0' + h.paper_code));
        else if (h.paper_code < 12)
            text_format(7, 7, ATTR_PANEL, "%cＡ", int(h.paper_code + 42));
        else
            text_put(7, 7, ATTR_PANEL, "10m");
    } else {
        text_put(1, 6, ATTR_PANEL, "  --------- ");
        text_put(7, 7, ATTR_PANEL, "---");
    }

    // The thresholds and the quotient in double, as the float value is:
    // the float nearest 0.999 lies above 0.999.
    double s = h.scale_denominator;
    if (s > 0.999)
        text_printf(6, 8, ATTR_PANEL, " 1/%-5d", int(scale_as_int16(h.scale_denominator)));
    else if (s < 0.001)
        text_put(6, 8, ATTR_PANEL, " -----");
    else
        text_printf(6, 8, ATTR_PANEL, "%4.0f/1", 1.0 / s);
}

// Clears the page drawing goes to and shows the page on show.
void page_setup() {
    mouse_cursor_off();
    gfx_set_active_page(view.draw_page);
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_color(0);
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    gfx_set_visual_page(view.show_page);
    mouse_cursor_on();
    gfx_set_line_style(SOLID);
    gfx_set_write_mode(GFX_WM_OR);
}

// Width and height tables read again from the drawing file (a short read
// leaves zeros).
void load_text_sizes(int fd) {
    uint8_t sizes[TEXT_SIZES_BYTES];
    std::memset(sizes, 0, sizeof sizes);
    if (dos_seek(fd, TEXT_SIZES_OFFSET, 0) >= 0) dos_read(fd, sizes, sizeof sizes);
    set_text_sizes(sizes);
}

// Screen position of drawing point (0, 0) as the renderers map it: the origin
// before it is held to 16 bits, so that far from the origin at a high zoom the
// frame and the cross stay where the drawing's lines are. Held to +/-1e9, far
// enough out that nothing held there reaches the area.
constexpr double ORIGIN_HOLD = 1.0e9;
void exact_origin(int* ox, int* oy) {
    const ScreenMap m = screen_map();
    *ox = int(std::max(-ORIGIN_HOLD, std::min(ORIGIN_HOLD, m.ox)));
    *oy = int(std::max(-ORIGIN_HOLD, std::min(ORIGIN_HOLD, m.oy)));
}

void draw_drawing_file(int fd) {
    page_setup();
    // The products in double, then truncated (S is held to 0.002..160).
    double s = view.view_scale;
    int ox, oy;
    exact_origin(&ox, &oy);
    gfx_set_line_style(FRAME_STYLE);
    gfx_set_color(FRAME_COLOUR);
    gfx_rectangle(GFX_BORDER, ox, oy, ox + int(s * PAPER_WIDTH), oy - int(s * PAPER_HEIGHT));
    load_text_sizes(fd);
    if (draw_lines() == 1) return;
    if (draw_arcs() == 1) return;
    if (draw_texts() == 1) return;
    draw_points();
}

void draw_figure_file() {
    page_setup();
    uint8_t no_sizes[TEXT_SIZES_BYTES];
    std::memset(no_sizes, 0, sizeof no_sizes);
    set_text_sizes(no_sizes);

    int ox, oy;
    exact_origin(&ox, &oy);
    gfx_set_color(ORIGIN_COLOUR);
    gfx_set_line_style(CROSS_STYLE);
    gfx_move_to(ox - CROSS_HALF_WIDTH, oy);
    gfx_line_to(ox + CROSS_HALF_WIDTH, oy);
    gfx_move_to(ox, oy - CROSS_HALF_HEIGHT);
    gfx_line_to(ox, oy + CROSS_HALF_HEIGHT);

    if (draw_lines() == 1) return;
    if (draw_arcs() == 1) return;
    if (draw_points() == 1) return;
    if (draw_texts() == 1) return;

    // The origin mark: a 5 x 5 square with its corners cut off.
    gfx_set_color(ORIGIN_COLOUR);
    gfx_rectangle(GFX_FILL, ox - 2, oy - 2, ox + 2, oy + 2);
    gfx_set_write_mode(GFX_WM_AND);
    gfx_set_color(MARK_CUT_COLOUR);
    gfx_set_pixel(ox - 2, oy - 2);
    gfx_set_pixel(ox + 2, oy - 2);
    gfx_set_pixel(ox - 2, oy + 2);
    gfx_set_pixel(ox + 2, oy + 2);
}

constexpr int OPEN_STOPPED = -2;   // input came while a member was being decompressed
constexpr int OPEN_ARCHIVE = -3;   // a member that cannot be read (open_why says why)

int open_why = 0;

bool input_waits() { return input_pending() != 0; }

// Tries the name and its suffixes. Returns the handle, -1 when nothing could
// be opened (the name is put back), -254 after an aborted critical error, or
// OPEN_STOPPED and OPEN_ARCHIVE for a member of an archive (decompressed into
// memory, up to the preview's limit).
int open_drawing() {
    size_t end = strnlen(target_path, PATH_SIZE - 1);
    target_path[end] = 0;
    if (end == 0) return -1;   // no name: nothing to open
    for (const char* suffix : NAME_SUFFIXES) {
        size_t n = std::strlen(suffix);
        if (end + n + 1 > size_t(PATH_SIZE)) continue;   // no room for this suffix
        std::memcpy(target_path + end, suffix, n + 1);
        criterr_last[0] = criterr_last[1] = 0;
        int fd = archive_open(target_path, ARCHIVE_PREVIEW_LIMIT, input_waits, &open_why);
        if (fd >= 0) return fd;
        if (open_why != 0) {
            target_path[end] = 0;
            return open_why == LZH_STOPPED ? OPEN_STOPPED : OPEN_ARCHIVE;
        }
        if (criterr_last[0] != 0 || criterr_last[1] != 0) {
            target_path[end] = 0;
            return -254;
        }
    }
    target_path[end] = 0;
    return -1;
}

}  // namespace

// Filled rectangle over the whole screen; the viewport clips it to the drawing area.
void clear_drawing_area() {
    mouse_cursor_off();
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_color(0);
    gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
    mouse_cursor_on();
}

void panel_placeholders() {
    for (int row = 1; row <= 4; ++row) text_put(7, row, ATTR_PANEL, "   ----");
    text_put(1, 6, ATTR_PANEL, "  --------- ");
    text_put(7, 7, ATTR_PANEL, "---");
    text_put(7, 8, ATTR_PANEL, "-----  ");
}

uint16_t preview_drawing(int keep_view) {
    if (input_pending()) return 2;

    int fd = open_drawing();
    if (fd == -254) return 254;
    if (fd == OPEN_STOPPED) return 2;
    if (fd == OPEN_ARCHIVE) {
        show_failure(archive_failure_text(open_why));
        return 1;
    }
    if (fd < 0) {
        show_failure(MSG_CANNOT_OPEN);
        return 1;
    }

    std::memset(io_buffer, 0, HEADER_SIZE);
    dos_read(fd, io_buffer, HEADER_SIZE);   // short reads leave the zeros
    int kind = drawing_kind(io_buffer);
    if (kind == 0) {
        show_failure(MSG_NOT_JW_CAD);
        dos_close(fd);
        return 2;
    }

    drawing_header = parse_summary(io_buffer, kind);
    drawing_header.kind = uint16_t(kind);
    drawing_file = fd;
    set_layers(kind);
    show_comments();
    show_figures(drawing_header);
    set_text_colours();

    if (keep_view != 1) {
        float w[4];
        fit_window(kind, w);
        set_view(w[0], w[1], w[2], w[3], 0);
        mouse_cursor_off();
        gfx_set_active_page(view.draw_page);
        gfx_set_write_mode(GFX_WM_PSET);
        gfx_set_color(0);
        gfx_rectangle(GFX_FILL, 0, 0, 639, 399);
        mouse_cursor_on();
        set_view(w[0], w[1], w[2], w[3], 0);
    }

    if (input_pending()) {
        close_drawing(fd);
        return 2;
    }

    // Bounds in double: the floats nearest 0.998 and 1.002 lie inside them.
    double s = view.view_scale;
    view.unit_scale = s > 0.998 && s < 1.002;
    if (dot_map) std::memset(dot_map, 0, DOT_MAP_SIZE);

    if (kind == 1)
        draw_drawing_file(fd);
    else
        draw_figure_file();

    close_drawing(fd);
    return 0;
}
