// The DOS console: Shift-JIS text with the console's escape sequences goes to
// standard output in the locale's character set, and into the text screen at
// the console cursor as the PC-98 console shows it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

namespace {

constexpr uint8_t CON_DEFAULT_ATTR = 0xE1;   // white, visible
constexpr uint16_t BLANK = 0x0020;
constexpr int MAX_PARAMS = 8;

// ANSI colour number (bit 0 red, bit 1 green, bit 2 blue) -> PC-98 colour bits
// (bit 5 blue, bit 6 red, bit 7 green).
constexpr uint8_t ANSI_TO_ATTR_COLOUR[8] = {0x00, 0x40, 0x80, 0xC0, 0x20, 0x60, 0xA0, 0xE0};

enum ParseState { PS_TEXT, PS_ESC, PS_CSI, PS_LEAD };

struct Console {
    ParseState state = PS_TEXT;
    uint8_t attr = CON_DEFAULT_ATTR;
    uint8_t lead = 0;
    bool private_mode = false;   // ESC[> ... (console settings)
    int params[MAX_PARAMS] = {};
    int nparams = 0;
    bool param_started = false;
    uint8_t saved_col = 0, saved_row = 0;
} g_con;

int last_row() {
    int rows = g_pc98.con_line_mode ? TEXT_ROWS : 20;
    if (g_pc98.con_fkey_shown) rows--;
    return rows - 1;
}

int cell_of(int col, int row) { return row * TEXT_COLS + col; }

void clear_cells(int from, int to) {   // cells from..to-1
    for (int c = from; c < to; c++) pc98_text_set(c, BLANK, g_con.attr);
}

void scroll_up() {
    int last = last_row();
    for (int row = 0; row < last; row++)
        for (int col = 0; col < TEXT_COLS; col++) {
            int dst = cell_of(col, row), src = cell_of(col, row + 1);
            pc98_text_set(dst, pc98_text_code(src), pc98_text_attr(src));
        }
    clear_cells(cell_of(0, last), cell_of(0, last + 1));
}

void new_line() {
    g_pc98.con_cursor_col = 0;
    if (g_pc98.con_cursor_row >= last_row()) {
        g_pc98.con_cursor_row = uint8_t(last_row());
        scroll_up();
    } else {
        g_pc98.con_cursor_row++;
    }
}

// Puts one or two cells at the cursor; a full-width character that does not fit
// on the row goes to the next one.
void put_cells(uint16_t left, bool two) {
    if (g_pc98.con_cursor_row > last_row()) g_pc98.con_cursor_row = uint8_t(last_row());
    if (g_pc98.con_cursor_col >= TEXT_COLS || (two && g_pc98.con_cursor_col == TEXT_COLS - 1))
        new_line();
    int cell = cell_of(g_pc98.con_cursor_col, g_pc98.con_cursor_row);
    pc98_text_set(cell, left, g_con.attr);
    g_pc98.con_cursor_col++;
    if (two) {
        pc98_text_set(cell + 1, uint16_t(left | 0x80), g_con.attr);
        g_pc98.con_cursor_col++;
    }
}

void put_double(uint8_t lead, uint8_t trail) {
    uint16_t jis = sjis_to_jis(uint16_t(lead << 8 | trail));
    int j1 = jis >> 8, j2 = jis & 0xFF;
    uint16_t left = uint16_t((((j1 - 0x20) & 0x7F)) | (j2 << 8));
    bool half = jis >= 0x287E && jis <= 0x2B7E;
    put_cells(left, !half);
}

void control(uint8_t c) {
    switch (c) {
    case '\n': new_line(); break;
    case '\r': g_pc98.con_cursor_col = 0; break;
    case '\b': if (g_pc98.con_cursor_col > 0) g_pc98.con_cursor_col--; break;
    case '\t':
        do put_cells(BLANK, false);
        while (g_pc98.con_cursor_col % 8 != 0 && g_pc98.con_cursor_col < TEXT_COLS);
        break;
    case 0x07: pc98_beep(); break;
    case 0x1A:   // clear screen, cursor home
        clear_cells(0, TEXT_COLS * TEXT_ROWS);
        g_pc98.con_cursor_col = g_pc98.con_cursor_row = 0;
        break;
    case 0x1E: g_pc98.con_cursor_col = g_pc98.con_cursor_row = 0; break;
    default: break;
    }
}

int param(int i, int dflt) {
    return (i < g_con.nparams && g_con.params[i] > 0) ? g_con.params[i] : dflt;
}

void set_graphic_rendition() {
    int n = g_con.nparams ? g_con.nparams : 1;
    for (int i = 0; i < n; i++) {
        int p = i < g_con.nparams ? g_con.params[i] : 0;
        if (p == 0) g_con.attr = CON_DEFAULT_ATTR;
        else if (p == 5) g_con.attr |= 0x02;            // blink
        else if (p == 7) g_con.attr |= 0x04;            // reverse
        else if (p == 4) g_con.attr |= 0x08;            // underline
        else if (p == 8 || p == 16) g_con.attr &= uint8_t(~0x01);   // secret
        else if (p >= 30 && p <= 37)
            g_con.attr = uint8_t((g_con.attr & 0x1F) | ANSI_TO_ATTR_COLOUR[p - 30]);
        else if (p >= 40 && p <= 47)   // background colours are reverse in that colour
            g_con.attr = uint8_t((g_con.attr & 0x1F) | 0x04 | ANSI_TO_ATTR_COLOUR[p - 40]);
    }
}

void csi_final(uint8_t f) {
    if (g_con.private_mode) return;   // ESC[>...h / l: line mode, key row, cursor
    int row = g_pc98.con_cursor_row, col = g_pc98.con_cursor_col;
    switch (f) {
    case 'm': set_graphic_rendition(); break;
    case 'J':
        if (param(0, 0) == 2) {
            clear_cells(0, TEXT_COLS * TEXT_ROWS);
            g_pc98.con_cursor_col = g_pc98.con_cursor_row = 0;
        } else if (param(0, 0) == 0) {
            clear_cells(cell_of(col < TEXT_COLS ? col : TEXT_COLS - 1, row),
                        TEXT_COLS * TEXT_ROWS);
        }
        break;
    case 'K':
        if (col < TEXT_COLS) clear_cells(cell_of(col, row), cell_of(0, row + 1));
        break;
    case 'H':
    case 'f': {
        int r = param(0, 1) - 1, c = param(1, 1) - 1;
        g_pc98.con_cursor_row = uint8_t(r > last_row() ? last_row() : r);
        g_pc98.con_cursor_col = uint8_t(c >= TEXT_COLS ? TEXT_COLS - 1 : c);
        break;
    }
    case 'A': g_pc98.con_cursor_row = uint8_t(row - param(0, 1) < 0 ? 0 : row - param(0, 1)); break;
    case 'B': g_pc98.con_cursor_row = uint8_t(row + param(0, 1) > last_row() ? last_row() : row + param(0, 1)); break;
    case 'C': g_pc98.con_cursor_col = uint8_t(col + param(0, 1) >= TEXT_COLS ? TEXT_COLS - 1 : col + param(0, 1)); break;
    case 'D': g_pc98.con_cursor_col = uint8_t(col - param(0, 1) < 0 ? 0 : col - param(0, 1)); break;
    case 's': g_con.saved_col = uint8_t(col); g_con.saved_row = uint8_t(row); break;
    case 'u': g_pc98.con_cursor_col = g_con.saved_col; g_pc98.con_cursor_row = g_con.saved_row; break;
    default: break;
    }
}

void screen_byte(uint8_t b) {
    switch (g_con.state) {
    case PS_LEAD:
        g_con.state = PS_TEXT;
        if (sjis_is_trail(b)) {
            put_double(g_con.lead, b);
            return;
        }
        break;   // a lead byte without its trail is dropped; b is taken on its own
    case PS_ESC:
        if (b == '[') {
            g_con.state = PS_CSI;
            g_con.private_mode = false;
            g_con.nparams = 0;
            g_con.param_started = false;
            for (int& p : g_con.params) p = 0;
        } else {
            g_con.state = PS_TEXT;
            if (b == '*') control(0x1A);   // ESC * clears the screen
        }
        return;
    case PS_CSI:
        if (b == '>' || b == '?' || b == '=') {
            g_con.private_mode = true;
        } else if (b >= '0' && b <= '9') {
            if (!g_con.param_started) {
                g_con.param_started = true;
                if (g_con.nparams < MAX_PARAMS) g_con.nparams++;
            }
            int& p = g_con.params[g_con.nparams - 1];
            if (p < 10000) p = p * 10 + (b - '0');
        } else if (b == ';') {
            if (!g_con.param_started && g_con.nparams < MAX_PARAMS) g_con.nparams++;
            g_con.param_started = false;
        } else {
            g_con.state = PS_TEXT;
            csi_final(b);
        }
        return;
    case PS_TEXT:
        break;
    }
    if (b == 0x1B) {
        g_con.state = PS_ESC;
    } else if (sjis_is_lead(b)) {
        g_con.lead = b;
        g_con.state = PS_LEAD;
    } else if (b < 0x20) {
        control(b);
    } else {
        put_cells(b, false);
    }
}

constexpr char HOST_CLEAR[] = "\x1b[2J\x1b[H";   // a host terminal's clear does not home the cursor
constexpr char HOST_RESET[] = "\x1b[0m";

// The text as a host terminal is to see it, leaving it as it was found: the
// console's own settings (ESC[>...) mean nothing there and are left out; the
// clears (ESC[2J, ESC *, 1Ah) also home the cursor, as on the console; and a
// text that set colours ends with their reset.
std::string for_host_terminal(const std::string& text) {
    std::string out;
    bool coloured = false;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (sjis_is_lead(c) && i + 1 < text.size()) {
            out.append(text, i, 2);
            i++;
            continue;
        }
        if (c == 0x1A || (c == 0x1B && i + 1 < text.size() && text[i + 1] == '*')) {
            out += HOST_CLEAR;
            if (c == 0x1B) i++;
            continue;
        }
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            bool settings = j < text.size() && text[j] == '>';
            if (settings) j++;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
            if (j >= text.size()) {   // cut short: passed on as it stands
                out.append(text, i, std::string::npos);
                break;
            }
            std::string seq = text.substr(i, j + 1 - i);
            i = j;   // the final byte goes with it
            if (settings) continue;
            if (text[j] == 'J' && seq == "\x1b[2J") {
                out += HOST_CLEAR;
                continue;
            }
            if (text[j] == 'm') coloured = seq != "\x1b[0m" && seq != "\x1b[m";
            out += seq;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    if (coloured) out += HOST_RESET;
    return out;
}

}  // namespace

void dos_console_write(const char* sjis) {
    if (!sjis) return;
    std::string text(sjis);
    std::string out = sjis_to_locale(for_host_terminal(text));
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    for (char c : text) screen_byte(uint8_t(c));
    // The console moves the text cursor along with its output.
    g_pc98.cursor_offset = uint16_t(g_pc98.con_cursor_row * 160 + g_pc98.con_cursor_col * 2);
    g_pc98.dirty++;
}

void dos_console_printf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        dos_console_write(small);
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    dos_console_write(big.data());
}

uint8_t dos_console_getch() {
    // A key without a character gives 0 here, as DOS gives it before the key code.
    return uint8_t(pc98_key_read() & 0xFF);
}
