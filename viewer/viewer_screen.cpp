// The viewer screen: takes the console, installs the critical-error prompt,
// switches the graphics on, sets the palette, draws the information panel on
// both pages, writes the fixed texts, sets the viewport and the first fit,
// resets the mouse and lays out its regions. And the viewer's mouse handler:
// the bottom-row labels, the list column, and the two-button gestures of the
// drawing area (zoom in, whole paper, previous zoom, zoom out, pan) with their
// labels and rubber bands in colour 8; the wheel moves the list or zooms about
// the pointer.
#include "viewer/viewer_screen.h"

#include <cmath>

#include "core/config_keys.h"
#include "display/console.h"
#include "display/gfx.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "platform/pc98/pc98.h"
#include "viewer/drawing_format.h"
#include "viewer/view_state.h"

namespace {

constexpr uint16_t TEXT_INIT_FLAGS = TEXT_INIT_25_LINES | TEXT_INIT_HIDE_FKEYS;   // 0Ah
constexpr CriterrPos CRITERR_POS = {15, 0, 0xC1};

constexpr int POINTER_START_X = 375, POINTER_START_Y = 200;

constexpr PointerShape ARROW = {
    0, 0,
    {0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFC00,
     0xEC00, 0xCC00, 0x8600, 0x0600, 0x0300, 0x0300, 0x0180, 0x0180, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

struct FixedText { const char* text; int col, row; uint16_t attr; };
constexpr FixedText FIXED_TEXTS[] = {
    {" ZEP Ver0.35s  ", 0, 0, 0xE5},
    {"|HELP|", 73, 24, 0xE5},
    {"|ESC|", 0, 24, 0xE5},
    {"|JW_CAD|", 7, 24, 0xA5},
    {"線  数", 1, 1, 0x01},
    {"円  数", 1, 2, 0x01},
    {"文字数", 1, 3, 0x01},
    {"仮実点", 1, 4, 0x01},
    {"作 図 時 間", 2, 5, 0x01},
    {"用紙", 1, 7, 0x01},
    {"ｽｹｰﾙ", 1, 8, 0x01},
};

struct PanelBox { int colour, x1, y1, x2, y2; };
constexpr PanelBox PANEL_BOXES[] = {
    {2, 0, 16, 118, 79},     // the four counts
    {3, 0, 80, 119, 111},    // the drawing time
    {6, 0, 112, 119, 143},   // paper and scale
    {1, 1, 352, 119, 383},   // size and time of the current entry
};

struct PanelLine { int x1, y1, x2, y2; };
constexpr PanelLine PANEL_LINES[] = {
    {119, 16, 119, 383}, {1, 80, 119, 80},   {1, 112, 119, 112},
    {1, 143, 119, 143},  {1, 352, 119, 352}, {120, 16, 120, 383},
};
constexpr int PANEL_LINE_COLOUR = 7;
constexpr uint16_t PANEL_LINE_STYLE = 0xFFFF;   // solid

// Palette entry 8 yellow (pointer and rubber band), 9-15 black.
struct PaletteEntry { uint8_t index, green, red, blue; };
constexpr PaletteEntry PALETTE[] = {
    {8, 15, 15, 0},  {9, 0, 0, 0},  {10, 0, 0, 0}, {11, 0, 0, 0},
    {12, 0, 0, 0},   {13, 0, 0, 0}, {14, 0, 0, 0}, {15, 0, 0, 0},
};

constexpr int VIEWPORT_X1 = 121, VIEWPORT_Y1 = 17, VIEWPORT_X2 = 638, VIEWPORT_Y2 = 382;
constexpr int AREA_WIDTH = 518, AREA_HEIGHT = 366;

struct MouseRegion { int col1, row1, col2, row2; uint8_t region, mask; };
constexpr MouseRegion MOUSE_REGIONS[] = {
    {16, 1, 79, 23, 1, 0x3F},   // drawing area: every event and the wheel
    {73, 24, 79, 24, 2, 0x0A},  // HELP label: presses
    {0, 24, 4, 24, 3, 0x0A},    // ESC label
    {7, 24, 15, 24, 4, 0x0A},   // JW_CAD label
    // Panel and file list: moves, presses, releases (which give the pointer's
    // range back) and the wheel.
    {0, 1, 14, 23, 5, 0x3F},
};

// Regions of the hit map.
constexpr int REGION_AREA = 1, REGION_HELP = 2, REGION_ESC = 3, REGION_JW_CAD = 4, REGION_LIST = 5;

// The gestures of the drawing area, their labels on the message row and overlays.
enum Gesture { GESTURE_NONE, GESTURE_ZOOM_IN, GESTURE_WHOLE_PAPER, GESTURE_PREVIOUS, GESTURE_ZOOM_OUT,
               GESTURE_PAN };
struct GestureLabel { const char* text; int col; uint16_t attr; };
constexpr GestureLabel GESTURE_LABELS[] = {
    {"", 0, 0},
    {"■ 拡  大 ■", 39, 0xE1},
    {" 用紙全体再表示 ", 37, 0x85},
    {"□ 前倍率 □", 39, 0xE1},
    {"■ 縮  小 ■", 39, 0xA5},
    {"← 移動 →", 40, 0xE1},
};
// Classification thresholds of a drag (pixels from the anchor).
constexpr int ZOOM_IN_DX = 4, WHOLE_DX = 8, PREVIOUS_DX = -8, PREVIOUS_DY = -5, ZOOM_OUT_D = -4;

constexpr int MSG_COL = 15, MSG_CELLS = 65;
constexpr uint16_t ATTR_MSG = 0xE1;
// Overlay coordinates are the pointer's minus this (the viewport's corner, less one).
constexpr int AREA_X = 120, AREA_Y = 16;
constexpr int AREA_CENTRE_X = 379, AREA_CENTRE_Y = 199;   // screen pixel a pan centres on
constexpr int OVERLAY_COLOUR = 8, ERASE_COLOUR = 7;
constexpr uint16_t SOLID = 0xFFFF;

// The wheel: entries a notch over the list, the zoom of a notch over the drawing
// (the zoom-out gesture's factor over the middle half of the area, and its
// inverse), and the most notches one event counts.
constexpr int WHEEL_LIST_STEP = 3;
constexpr float WHEEL_ZOOM_OUT = 1.5f;
constexpr int WHEEL_NOTCHES_MAX = 4;
// The drawing area in screen pixels (its mouse region): a gesture holds the
// pointer there until it ends.
constexpr int AREA_PIXEL_X1 = 16 * 8, AREA_PIXEL_Y1 = 16, AREA_PIXEL_X2 = 639, AREA_PIXEL_Y2 = 383;

// The list column: rows of entries, the pointer's limits while dragging there.
constexpr int LIST_TOP_ROW = 9, LIST_BOTTOM_ROW = 21;
constexpr int LIST_BACK_Y_TOP = 159, LIST_BACK_Y_BOTTOM = 336;
constexpr int LIST_RANGE_Y_MIN = 16, LIST_RANGE_Y_MAX = 383;
constexpr int OPEN_Y_MIN = 144, OPEN_Y_MAX = 351;   // a second press there opens

void draw_panel() {
    gfx_set_write_mode(GFX_WM_OR);
    for (const PanelBox& b : PANEL_BOXES) {
        gfx_set_color(b.colour);
        gfx_rectangle(GFX_FILL, b.x1, b.y1, b.x2, b.y2);
    }
    gfx_set_color(PANEL_LINE_COLOUR);
    for (const PanelLine& l : PANEL_LINES) {
        gfx_move_to(l.x1, l.y1);
        gfx_line_to(l.x2, l.y2);
    }
    gfx_rectangle(GFX_BORDER, 0, 16, 639, 383);
}

}  // namespace

void viewer_setup() {
    text_init(TEXT_INIT_FLAGS);

    criterr_callback = criterr_prompt;
    criterr_prompt_pos = CRITERR_POS;
    criterr_hook_install();

    gfx_set_video_mode(GFX_MODE_640X400, GFX_KEEP_ROWS);
    // Both pages are cleared: a screen taken back after packing or a child
    // shows no drawing of before and a blank panel until the next preview.
    gfx_set_active_page(0);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_active_page(1);
    gfx_set_bk_color(0);
    gfx_set_fill_mask(nullptr);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_write_mode(GFX_WM_OR);
    // The screen may be built again after a drawing (the archiver's return
    // keeps the graphics state): the panel needs the whole screen and solid
    // lines, whatever viewport and line style the drawing left.
    gfx_set_viewport(0, 0, 639, 399);
    gfx_set_line_style(PANEL_LINE_STYLE);

    for (const PaletteEntry& p : PALETTE) {
        pc98_palette_select(p.index);
        pc98_palette_green(p.green);
        pc98_palette_red(p.red);
        pc98_palette_blue(p.blue);
    }

    mouse_init();
    // The pointer starts at its place once; when the screen is taken back (after
    // packing, after a child) it stays where the user left it.
    static bool pointer_placed = false;
    if (!pointer_placed) {
        mouse_set_pos(POINTER_START_X, POINTER_START_Y);
        pointer_placed = mouse_state.mouse_kind != 0;
    }
    mouse_set_shape(&ARROW);

    text_put_char(0, 0, 0xE1, 0x1A);   // clears the whole text screen
    text_set_cursor_form(0, cursor_form.blink, cursor_form.top, cursor_form.bottom);

    for (const FixedText& t : FIXED_TEXTS) text_put(t.col, t.row, t.attr, t.text);

    // Both pages carry the panel, so showing either never hides it.
    for (int page = 1; page >= 0; --page) {
        gfx_set_active_page(page);
        draw_panel();
    }

    gfx_set_viewport(VIEWPORT_X1, VIEWPORT_Y1, VIEWPORT_X2, VIEWPORT_Y2);
    mouse_cursor_on();

    view.area_width = AREA_WIDTH;
    view.area_height = AREA_HEIGHT;
    view.aspect = float(AREA_WIDTH) / float(AREA_HEIGHT);
    // The two fits toggle the page twice: from page 0 they end on page 0,
    // shown and drawn on, also when an earlier screen ended on page 1.
    view.show_page = view.draw_page = 0;
    gfx_set_visual_page(0);
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);
    set_view(1.0f, 1.0f, 518.0f, 366.0f, 0);

    for (const MouseRegion& r : MOUSE_REGIONS)
        mouse_region(r.col1, r.row1, r.col2, r.row2, uint16_t((r.region << 8) | r.mask));
    mouse_handler = viewer_mouse_handler;
}

GestureState gesture_state;

namespace {

void clear_message_row() { text_fill(MSG_COL, 0, ATTR_MSG, ' ', MSG_CELLS); }

// The overlay of a gesture, drawn (OR colour 8) or erased (AND colour 7) with
// the pen set by the caller; (cx, cy) is the far corner of a zoom rectangle.
void draw_overlay(int gesture, int ax, int ay, int cx, int cy) {
    switch (gesture) {
    case GESTURE_ZOOM_IN:
    case GESTURE_ZOOM_OUT:
        gfx_rectangle(GFX_BORDER, ax - AREA_X, ay - AREA_Y, cx - AREA_X, cy - AREA_Y);
        gfx_rectangle(GFX_BORDER, ax - AREA_X + 1, ay - AREA_Y + 1, cx - AREA_X - 1, cy - AREA_Y - 1);
        break;
    case GESTURE_WHOLE_PAPER:
        gfx_rectangle(GFX_BORDER, ax - 152, ay - 48, ax - AREA_X, ay - AREA_Y);
        gfx_move_to(ax - 152, ay - 48);
        gfx_line_to(ax - AREA_X, ay - AREA_Y);
        gfx_move_to(ax - 152, ay - AREA_Y);
        gfx_line_to(ax - AREA_X, ay - 48);
        break;
    case GESTURE_PREVIOUS:
        gfx_rectangle(GFX_BORDER, ax - 136, ay - 32, ax - AREA_X, ay - AREA_Y);
        break;
    default:
        break;
    }
}

int classify(int dx, int dy) {
    if (dx > ZOOM_IN_DX && dy > 0) return GESTURE_ZOOM_IN;
    if (dx > WHOLE_DX && dy <= 0) return GESTURE_WHOLE_PAPER;
    if (dx < PREVIOUS_DX && dy > PREVIOUS_DY) return GESTURE_PREVIOUS;
    if (dx < ZOOM_OUT_D && dy < ZOOM_OUT_D) return GESTURE_ZOOM_OUT;
    return GESTURE_PAN;
}

// Sets the view a finished gesture asks for; the code for the command loop.
uint16_t finish_gesture(int gesture, int x, int y, int ax, int ay) {
    const float s = view.view_scale;
    switch (gesture) {
    case GESTURE_ZOOM_IN:
        set_view(view.view_x_min + float(ax - AREA_X) / s, view.view_y_max - float(y - AREA_Y) / s,
                 view.view_x_min + float(x - AREA_X) / s, view.view_y_max - float(ay - AREA_Y) / s, 0);
        return MOUSE_VIEW_CHANGED;
    case GESTURE_WHOLE_PAPER: {
        float w[4];
        fit_window(drawing_header.kind, w);
        set_view(w[0], w[1], w[2], w[3], 0);
        return MOUSE_VIEW_CHANGED;
    }
    case GESTURE_PREVIOUS:
        // The other page still holds the picture of the remembered view.
        set_view(0, 0, 0, 0, 1);
        mouse_cursor_off();
        gfx_set_active_page(view.draw_page);
        mouse_cursor_on();
        gfx_set_visual_page(view.show_page);
        clear_message_row();
        return MOUSE_VIEW_DONE;
    case GESTURE_ZOOM_OUT: {
        float l = view.view_x_min + float(x - AREA_X) / s, r = view.view_x_min + float(ax - AREA_X) / s;
        float t = view.view_y_max - float(y - AREA_Y) / s, b = view.view_y_max - float(ay - AREA_Y) / s;
        set_view(view.view_x_min - (l - view.view_x_min), view.view_y_min - (b - view.view_y_min),
                 view.view_x_max + (view.view_x_max - r), view.view_y_max + (view.view_y_max - t), 0);
        return MOUSE_VIEW_CHANGED;
    }
    case GESTURE_PAN: {
        float dx = float(x - AREA_CENTRE_X) / s, dy = float(AREA_CENTRE_Y - y) / s;
        set_view(view.view_x_min + dx, view.view_y_min + dy, view.view_x_max + dx, view.view_y_max + dy, 2);
        return MOUSE_VIEW_CHANGED;
    }
    default:
        return 0;
    }
}

// A turn of the wheel over the drawing: the window shrinks (away from the
// user) or grows by the zoom-out factor a notch, the drawing point under the
// pointer staying where it is.
uint16_t wheel_zoom(int x, int y, int notches) {
    if (notches > WHEEL_NOTCHES_MAX) notches = WHEEL_NOTCHES_MAX;
    if (notches < -WHEEL_NOTCHES_MAX) notches = -WHEEL_NOTCHES_MAX;
    const float s = view.view_scale;
    if (!(s > 0)) return 0;
    const float f = std::pow(WHEEL_ZOOM_OUT, float(-notches));
    const float px = view.view_x_min + float(x - AREA_X) / s, py = view.view_y_max - float(y - AREA_Y) / s;
    set_view(px - (px - view.view_x_min) * f, py - (py - view.view_y_min) * f,
             px + (view.view_x_max - px) * f, py + (view.view_y_max - py) * f, 0);
    return MOUSE_VIEW_CHANGED;
}

int hold_to(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The drawing area. The overlay is drawn with the pointer off, and the pen of a
// drawing in progress is given back afterwards. While a gesture goes on the
// pointer is held to the area, so it ends there wherever the buttons come up;
// a release that still reports a place outside (a report kept from before the
// range was set) counts at the nearest point of the area.
uint16_t area_event() {
    const MouseState& m = mouse_state;
    GestureState& g = gesture_state;
    const int x = hold_to(m.x, AREA_PIXEL_X1, AREA_PIXEL_X2), y = hold_to(m.y, AREA_PIXEL_Y1, AREA_PIXEL_Y2);
    const GfxPen pen = gfx_pen();
    if ((m.changes & MOUSE_WHEEL) && g.gesture == GESTURE_NONE && !(m.left_held && m.right_held)) {
        mouse_set_range(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
        return wheel_zoom(x, y, m.wheel);
    }
    bool holding = m.left_held && m.right_held;
    if (holding || (g.gesture != GESTURE_NONE && (m.left_held || m.right_held)))
        mouse_set_range(AREA_PIXEL_X1, AREA_PIXEL_Y1, AREA_PIXEL_X2, AREA_PIXEL_Y2);
    else
        mouse_set_range(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
    if (g.gesture != GESTURE_NONE) {
        gfx_set_color(ERASE_COLOUR);
        gfx_set_write_mode(GFX_WM_AND);
        gfx_set_line_style(SOLID);
        mouse_cursor_off();
        draw_overlay(g.gesture, m.anchor_x, m.anchor_y, g.corner_x, g.corner_y);
        if (!m.left_held && !m.right_held) {
            uint16_t k = finish_gesture(g.gesture, x, y, m.anchor_x, m.anchor_y);
            g.gesture = GESTURE_NONE;
            // The pointer shows again also when no redraw follows (a key waiting,
            // a file that cannot be drawn).
            if (k == MOUSE_VIEW_CHANGED) mouse_cursor_on();
            gfx_set_pen(pen);
            return k;
        }
    }
    if (holding) {
        mouse_cursor_off();
        gfx_set_write_mode(GFX_WM_OR);
        gfx_set_color(OVERLAY_COLOUR);
        gfx_set_line_style(SOLID);
        int gesture = classify(x - m.anchor_x, y - m.anchor_y);
        clear_message_row();
        const GestureLabel& label = GESTURE_LABELS[gesture];
        text_put(label.col, 0, label.attr, label.text);
        draw_overlay(gesture, m.anchor_x, m.anchor_y, x, y);
        if (gesture == GESTURE_ZOOM_IN || gesture == GESTURE_ZOOM_OUT) {
            g.corner_x = int16_t(x);
            g.corner_y = int16_t(y);
        }
        g.gesture = int16_t(gesture);
    }
    mouse_cursor_on();
    gfx_set_pen(pen);
    return 0;
}

// Whether a list row (9-21) shows an entry.
bool row_has_entry(int row) { return row - LIST_TOP_ROW < gesture_state.list_rows; }

// The region a drag began in: that of the cell under its anchor.
int anchor_region() {
    const MouseState& m = mouse_state;
    int col = m.anchor_x >> 3, row = m.anchor_y / 16;
    if (col < 0 || col >= TEXT_COLS || row < 0 || row >= TEXT_ROWS) return 0;
    return hit_map[row * TEXT_COLS + col] >> 8;
}

// The panel and list column: a press or a drag onto another row moves the
// cursor there (marks with the right button); a second left press on the row
// just reported opens the entry. A press on a row below the last entry is no
// press on an entry, and a drag that began elsewhere (a gesture in the drawing
// area) neither moves nor marks. The release gives the pointer's range back.
uint16_t list_event() {
    const MouseState& m = mouse_state;
    GestureState& g = gesture_state;
    if (m.changes & MOUSE_WHEEL) {
        if (m.left_held || m.right_held) return 0;
        int notches = hold_to(m.wheel, -WHEEL_NOTCHES_MAX, WHEEL_NOTCHES_MAX);
        g.wheel_list_delta = int16_t(-notches * WHEEL_LIST_STEP);
        return MOUSE_LIST_WHEEL;
    }
    if (!m.left_held && !m.right_held) {
        mouse_set_range(0, 0, GFX_WIDTH - 1, GFX_HEIGHT - 1);
        // A release where the pointer stands keeps the row, so that a second
        // press there still opens the entry; a move resets it.
        if (!(m.changes & MOUSE_MOVED)) return 0;
        g.list_row = 0;
        g.list_drag = 0;
        return 0;
    }
    if (anchor_region() != REGION_LIST) return 0;
    mouse_set_range(0, LIST_RANGE_Y_MIN, GFX_WIDTH - 1, LIST_RANGE_Y_MAX);
    const bool pressed = (m.changes & (MOUSE_LEFT_DOWN | MOUSE_RIGHT_DOWN)) != 0;
    const bool on_rows = m.row >= LIST_TOP_ROW && m.row <= LIST_BOTTOM_ROW;
    if (pressed && !g.list_drag && on_rows && !row_has_entry(m.row)) {
        g.list_row = 0;
        return 0;
    }
    if (m.row != g.list_row) {
        if (!on_rows) {
            if (g.list_drag) {
                mouse_set_pos(m.x, m.row < LIST_TOP_ROW ? LIST_BACK_Y_TOP : LIST_BACK_Y_BOTTOM);
                g.list_row = 0;
            }
        } else {
            g.list_row = m.row;
            g.list_drag = 1;
        }
        return m.right_held ? MOUSE_LIST_MARK : MOUSE_LIST_MOVE;
    }
    if (m.y >= OPEN_Y_MIN && m.y <= OPEN_Y_MAX && (m.changes & MOUSE_LEFT_DOWN) && row_has_entry(m.row))
        return binding_key(CMD_FILEEDIT);
    return 0;
}

}  // namespace

uint16_t viewer_mouse_handler() {
    // A gesture in progress takes every event until it ends, wherever it is.
    if (gesture_state.gesture != GESTURE_NONE) return area_event();
    switch (mouse_state.event >> 8) {
    case REGION_HELP: return binding_key(CMD_HELP);
    case REGION_ESC: return binding_key(CMD_EXIT);
    case REGION_JW_CAD: return binding_key(CMD_JW_CAD);
    case REGION_LIST: return list_event();
    case REGION_AREA: return area_event();
    default: return 0;
    }
}
