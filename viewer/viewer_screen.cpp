// The viewer screen: takes the console, installs the critical-error prompt,
// switches the graphics on, sets the palette, draws the information panel on
// both pages, writes the fixed texts, sets the viewport and the first fit,
// resets the mouse and lays out its regions.
#include "viewer/viewer_screen.h"

#include "display/console.h"
#include "display/gfx.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "platform/pc98.h"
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
    {16, 1, 79, 23, 1, 0x1F},   // drawing area: every event
    {73, 24, 79, 24, 2, 0x0A},  // HELP label: presses
    {0, 24, 4, 24, 3, 0x0A},    // ESC label
    {7, 24, 15, 24, 4, 0x0A},   // JW_CAD label
    {0, 1, 14, 23, 5, 0x0B},    // panel and file list: move and presses
};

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
    mouse_set_pos(POINTER_START_X, POINTER_START_Y);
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

// The gestures of the drawing area, the list and the bottom-row labels arrive
// with the mouse work; until then every event is only tracked.
uint16_t viewer_mouse_handler() { return 0; }
