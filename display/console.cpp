// Console take-over and give-back, and the hardware text cursor.
//
// The console's own settings live in the platform's work-area fields: the line
// mode (0 = 20 lines, non-zero = 25), the function-key row, the console cursor
// and the programmable key strings. Each console escape sequence of the PC-98
// console is carried out as the change of the field it stands for:
//   ESC[>3h 20-line mode      ESC[>3l 25-line mode
//   ESC[>1l key row shown     ESC[>1h key row hidden
//   ESC[>5l cursor shown      ESC[>5h cursor hidden
//
// Key-string table (386 bytes, as the key-string service returns it for key
// number 0): keys 01h-0Ah (F1-F10) and 0Bh-14h (SHIFT F1-F10) take 16 bytes each
// at offsets 0..319; the eleven editing keys 15h-1Fh take 6 bytes each from
// offset 320 (key k at 320 + (k - 15h) * 6), each a NUL-terminated string filled
// with zeros.
#include "display/console.h"

#include <cstring>

#include "display/text_screen.h"
#include "platform/pc98/pc98.h"

CursorForm cursor_form = {0, 11, 0, 15};
uint8_t gdc_cursor_params[3];

namespace {

constexpr int FKEY_ENTRY = 16;
constexpr int EDIT_KEY_FIRST = 0x15;
constexpr int EDIT_KEY_COUNT = 11;
constexpr int EDIT_KEY_ENTRY = 6;
constexpr int EDIT_KEY_OFFSET = 20 * FKEY_ENTRY;   // after F1-F10 and SHIFT F1-F10
static_assert(EDIT_KEY_OFFSET + EDIT_KEY_COUNT * EDIT_KEY_ENTRY == KEY_STRING_TABLE_SIZE,
              "key-string table layout");

// One-byte strings of the editing keys 15h-1Fh while the system runs
// (ROLL UP, ROLL DOWN, INS, DEL, the arrows, HOME/CLR, HELP in the service's order).
constexpr uint8_t EDIT_KEY_STRINGS[EDIT_KEY_COUNT] = {
    0x11, 0x1A, 0x12, 0x14, 0x1E, 0x1D, 0x1C, 0x1F, 0x0C, 0x01, 0x0B};

constexpr uint8_t GDC_P1_16_LINES = 0x8F;          // cursor displayed, 16 lines a row
constexpr uint16_t TEXT_INIT_ATTR = 0x00E0;

struct SavedConsole {
    bool valid;
    uint16_t flags;
    uint8_t fkey_shown;
    uint8_t line_mode;
    uint8_t key_strings[KEY_STRING_TABLE_SIZE];
};

SavedConsole saved;

void console_line_mode(bool lines25) { g_pc98.con_line_mode = lines25 ? 1 : 0; }
void console_fkey_row(bool shown) { g_pc98.con_fkey_shown = shown ? 1 : 0; }
void console_cursor(bool shown) { g_pc98.con_cursor_shown = shown; }

// The key-string service: key number 0 reads or writes the whole table.
void key_strings_read(uint8_t* table) {
    std::memcpy(table, g_pc98.key_strings, KEY_STRING_TABLE_SIZE);
}
void key_strings_write(const uint8_t* table) {
    std::memcpy(g_pc98.key_strings, table, KEY_STRING_TABLE_SIZE);
}
// Key numbers 15h-1Fh: one editing key's 6-byte entry.
void key_string_set(int key, const char* s) {
    uint8_t* entry = g_pc98.key_strings + EDIT_KEY_OFFSET + (key - EDIT_KEY_FIRST) * EDIT_KEY_ENTRY;
    std::memset(entry, 0, EDIT_KEY_ENTRY);
    std::strncpy(reinterpret_cast<char*>(entry), s, EDIT_KEY_ENTRY - 1);
}

// Display BIOS: set-cursor-position (function 13h) with a cell offset.
void bios_cursor_position(uint16_t offset) { g_pc98.cursor_offset = offset; }

void console_cursor_to(uint8_t col, uint8_t row) {
    g_pc98.con_cursor_col = col;
    g_pc98.con_cursor_row = row;
}

}  // namespace

void text_init(uint16_t flags) {
    saved.valid = true;
    saved.flags = flags;
    saved.fkey_shown = g_pc98.con_fkey_shown;
    saved.line_mode = g_pc98.con_line_mode;

    if (flags & TEXT_INIT_25_LINES) {
        console_line_mode(true);
        last_row = 24;
    }
    if (flags & TEXT_INIT_HIDE_FKEYS) console_fkey_row(false);

    uint8_t col = g_pc98.con_cursor_col, row = g_pc98.con_cursor_row;
    if (col >= TEXT_COLS || row >= TEXT_ROWS) col = row = 0;
    screen_output_pos = {col, row, TEXT_INIT_ATTR};
    console_cursor_to(col, row);

    key_strings_read(saved.key_strings);
    for (int i = 0; i < EDIT_KEY_COUNT; i++) {
        char s[2] = {char(EDIT_KEY_STRINGS[i]), 0};
        key_string_set(EDIT_KEY_FIRST + i, s);
    }

    console_cursor(false);
    text_set_cursor_form(0, 11, 0, 15);
    console_cursor_to(0, 0);
    bios_cursor_position(0);
}

void text_restore() {
    // Without a take-over there is nothing saved to give back.
    if (saved.valid) key_strings_write(saved.key_strings);
    if (saved.flags & TEXT_INIT_25_LINES) console_line_mode(saved.line_mode != 0);
    if (saved.flags & TEXT_INIT_HIDE_FKEYS) console_fkey_row(saved.fkey_shown != 0);
    text_set_cursor_form(1, 11, 0, 15);
    console_cursor(true);
    // The cursor shows where the console's output goes on, not where the line
    // editor last stood.
    bios_cursor_position(uint16_t(g_pc98.con_cursor_row * 160 + g_pc98.con_cursor_col * 2));
}

void text_set_cursor_form(uint16_t visible, uint16_t blink, uint16_t top, uint16_t bottom) {
    cursor_form = {visible, blink, top, bottom};

    // Parameters of the text GDC's cursor-form command (4Bh); only the low five bits of the blink
    // rate and the lines count.
    uint8_t b = uint8_t(blink & 0x1F);
    uint8_t t = uint8_t(top & 0x1F);
    gdc_cursor_params[0] = GDC_P1_16_LINES;
    gdc_cursor_params[1] = b == 0 ? uint8_t(0x60 | t) : uint8_t(((b & 3) << 6) | t);
    gdc_cursor_params[2] = uint8_t(((bottom << 3) & 0xF8) | (b == 0 ? 0 : (b >> 2) & 7));

    g_pc98.cursor_blink = b;
    g_pc98.cursor_top = t;
    g_pc98.cursor_bottom = uint8_t(bottom & 0x1F);
    // Display BIOS cursor on (11h) or off (12h).
    g_pc98.cursor_visible = visible != 0;
    g_pc98.dirty++;
}

int text_set_cursor(int col, int row) {
    uint8_t c = uint8_t(col), r = uint8_t(row);
    if (c >= TEXT_COLS || r >= TEXT_ROWS) return -1;
    console_cursor_to(c, r);
    bios_cursor_position(uint16_t(r * 160 + c * 2));
    g_pc98.dirty++;
    return 0;
}
