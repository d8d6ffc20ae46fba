// Text-screen output straight into the PC-98 text VRAM, one cell at a time.
//
// Every put starts at a screen position, writes codes through put_code (which
// handles single-byte codes, Shift-JIS double-byte codes, the attribute-only
// code FFFFh and the control codes), wraps at column 79, scrolls rows
// 0..last_row at the bottom and, at its end, leaves the absolute end position
// in the console cursor variables (and in screen_output_pos with TEXT_ABS).
#include "display/text_screen.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

uint16_t last_row = 24;
OutputPos screen_output_pos = {0, 0, 0x00E0};

namespace {

constexpr int LAST_COL = TEXT_COLS - 1;
constexpr uint16_t CODE_ATTR_ONLY = 0xFFFF;
constexpr uint16_t JIS_HALF_FIRST = 0x287E;   // half-width double-byte range (JIS)
constexpr uint16_t JIS_HALF_LAST = 0x2B7E;
constexpr uint16_t SJIS_HALF_FIRST = 0x853F;  // the same range as text_put_field counts it
constexpr uint16_t SJIS_HALF_LAST = 0x869E;
constexpr int NUMBER_FIELD = 9;               // work field of the numeric directives
constexpr int PRINTF_BUFFER = 104;
constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Where output goes on and with which attribute word (%a may change it).
struct Pen {
    int col, row;
    uint16_t attr;
};

// The rows a put may use; last_row is kept inside the 25 rows of the VRAM.
int output_last_row() { return last_row < TEXT_ROWS ? last_row : TEXT_ROWS - 1; }

int cell_of(int col, int row) { return row * TEXT_COLS + col; }

bool jis_is_half(uint16_t jis) { return jis >= JIS_HALF_FIRST && jis <= JIS_HALF_LAST; }

// Code word of the left cell of a double-byte character; the right cell has bit 7 set.
uint16_t left_cell_word(uint16_t jis) {
    return uint16_t((((jis >> 8) - 0x20) & 0x7F) | ((jis & 0xFF) << 8));
}

// A cell word that is one half of a full-width character.
bool word_is_full_width(uint16_t word) {
    if ((word >> 8) == 0) return false;
    uint16_t jis = uint16_t(((((word & 0xFF) + 0x20) & 0x7F) << 8) | (word >> 8));
    return !jis_is_half(jis);
}

bool word_is_right_half(uint16_t word) { return (word & 0x80) != 0; }

void scroll_up() {
    int bottom = output_last_row();
    for (int r = 0; r < bottom; r++)
        for (int c = 0; c < TEXT_COLS; c++) {
            int from = cell_of(c, r + 1);
            pc98_text_set(cell_of(c, r), pc98_text_code(from), pc98_text_attr(from));
        }
    for (int c = 0; c < TEXT_COLS; c++) pc98_text_set(cell_of(c, bottom), 0, 0);
}

// Wrap past column 79 and scroll past the last row.
void normalise(Pen& p) {
    if (p.col > LAST_COL) {
        p.col = 0;
        p.row++;
    }
    if (p.row > output_last_row()) {
        scroll_up();
        p.row = output_last_row();
    }
}

void advance(Pen& p, int n) {
    p.col += n;
    normalise(p);
}

void control_code(Pen& p, uint8_t c) {
    uint8_t a = uint8_t(p.attr);
    switch (c) {
    case 0x07:
        pc98_beep();
        break;
    case 0x08:
        if (p.col > 0) {
            p.col--;
        } else {
            p.col = LAST_COL;
            if (p.row > 0) p.row--;
        }
        break;
    case 0x09:
        p.col = (p.col + 8) & ~7;
        normalise(p);
        break;
    case 0x0A:
        p.col = 0;
        p.row++;
        normalise(p);
        break;
    case 0x0B:
        if (p.row > 0) p.row--;
        break;
    case 0x0C:
        advance(p, 1);
        break;
    case 0x0D:
        p.col = 0;
        break;
    case 0x15:
        for (int c2 = 0; c2 < TEXT_COLS; c2++) pc98_text_set(cell_of(c2, p.row), 0, a);
        p.col = 0;
        break;
    case 0x1A:
        for (int cell = 0; cell < cell_of(0, output_last_row() + 1); cell++)
            pc98_text_set(cell, 0, uint8_t(a ^ 0x01));
        p.col = 0;
        p.row = 0;
        break;
    case 0x1E:
        p.col = 0;
        p.row = 0;
        break;
    default:
        break;
    }
}

// Writes one code: a byte, a Shift-JIS code (lead << 8) | trail, FFFFh for the
// attribute alone, or a control code 01h-1Fh.
void put_code(Pen& p, uint16_t code) {
    uint8_t a = uint8_t(p.attr);
    if (code >= 0x01 && code <= 0x1F) {
        control_code(p, uint8_t(code));
        return;
    }
    int cell = cell_of(p.col, p.row);
    if (code == CODE_ATTR_ONLY) {
        pc98_text_set(cell, pc98_text_code(cell), a);
        advance(p, 1);
        return;
    }
    if (code <= 0xFF) {
        pc98_text_set(cell, code, a);
        advance(p, 1);
        return;
    }
    uint16_t jis = sjis_to_jis(code);   // both bytes masked: leads F0h-FCh fold back
    uint16_t word = left_cell_word(jis);
    if (jis_is_half(jis)) {
        pc98_text_set(cell, word, a);
        advance(p, 1);
        return;
    }
    if (p.col == LAST_COL) {
        pc98_text_set(cell, 0x0020, a);
        advance(p, 1);
        cell = cell_of(p.col, p.row);
    }
    pc98_text_set(cell, word, a);
    pc98_text_set(cell + 1, uint16_t(word | 0x80), a);
    advance(p, 2);
}

// Splits the next character off a Shift-JIS string. Returns false at the end
// (the terminator, or a lead byte whose trail is the terminator).
bool next_char(const char*& s, uint16_t* code) {
    uint8_t b = uint8_t(*s);
    if (b == 0) return false;
    s++;
    if (!sjis_is_lead(b)) {
        *code = b;
        return true;
    }
    uint8_t t = uint8_t(*s);
    if (t == 0) return false;
    s++;
    *code = uint16_t((b << 8) | t);
    return true;
}

void put_string(Pen& p, const char* s) {
    uint16_t code;
    while (next_char(s, &code)) put_code(p, code);
}

// Exactly width cells: the string cut at a character boundary, then blanks.
void put_field(Pen& p, const char* s, int width) {
    int r = width;
    while (r > 0) {
        uint16_t code;
        if (!next_char(s, &code)) break;
        int cells = 1;
        if (code > 0xFF && !(code >= SJIS_HALF_FIRST && code <= SJIS_HALF_LAST)) cells = 2;
        if (cells > r) break;
        put_code(p, code);
        r -= cells;
    }
    for (; r > 0; r--) put_code(p, 0x20);
}

// The digits of value right-aligned in the 9-character field, of which the
// last `width` characters are written (all digits when width is 0).
void put_number(Pen& p, uint16_t value, int base, const char* digits, bool zero, int width) {
    char field[NUMBER_FIELD + 1];
    for (int i = 0; i < NUMBER_FIELD; i++) field[i] = zero ? '0' : ' ';
    field[NUMBER_FIELD] = 0;
    int at = NUMBER_FIELD;
    do {
        field[--at] = digits[value % base];
        value = uint16_t(value / base);
    } while (value != 0 && at > 0);
    int first = at;
    if (width > 0) first = NUMBER_FIELD - (width > NUMBER_FIELD ? NUMBER_FIELD : width);
    for (int i = first; i < NUMBER_FIELD; i++) put_code(p, uint8_t(field[i]));
}

// Runs the own directive set over fmt. Returns at the terminator.
void run_format(Pen& p, const char* f, va_list ap) {
    for (;;) {
        if (*f != '%') {
            uint16_t code;
            if (!next_char(f, &code)) return;
            put_code(p, code);
            continue;
        }
        f++;
        bool sign = false, zero = false, digits = false;
        uint8_t width = 0;
        for (;;) {
            char c = *f;
            if (c == '+') {
                sign = true;
            } else if (c == '0' && !digits) {
                zero = true;
                digits = true;
            } else if (c >= '0' && c <= '9') {
                width = uint8_t(width * 10 + (c - '0'));
                digits = true;
            } else {
                break;
            }
            f++;
        }
        char c = *f;
        if (c == 0) return;
        // Any character that is no directive is left for the plain-text path.
        if (c != '%' && c != 'a' && c != 'c' && c != 's' && c != 'd' && c != 'u' && c != 'x' &&
            c != 'X')
            continue;
        f++;
        switch (c) {
        case '%':
            put_code(p, '%');
            break;
        case 'a':
            p.attr = uint16_t(va_arg(ap, int));
            break;
        case 'c':
            put_code(p, uint16_t(va_arg(ap, int)));
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (width == 0)
                put_string(p, s);
            else
                put_field(p, s, width);
            break;
        }
        case 'd': {
            int16_t v = int16_t(va_arg(ap, int));
            put_code(p, v < 0 ? '-' : (v > 0 && sign) ? '+' : ' ');
            uint16_t magnitude = v < 0 ? uint16_t(-int32_t(v)) : uint16_t(v);
            put_number(p, magnitude, 10, HEX_UPPER, zero, width);
            break;
        }
        case 'u':
            put_number(p, uint16_t(va_arg(ap, int)), 10, HEX_UPPER, zero, width);
            break;
        case 'x':
            put_number(p, uint16_t(va_arg(ap, int)), 16, HEX_LOWER, zero, width);
            break;
        case 'X':
            put_number(p, uint16_t(va_arg(ap, int)), 16, HEX_UPPER, zero, width);
            break;
        }
    }
}

// Start of a put: the position must lie in the output area.
bool begin(Pen& p, int col, int row, uint16_t attr) {
    p.col = col & 0xFF;
    p.row = row & 0xFF;
    p.attr = attr;
    return p.col <= LAST_COL && p.row <= output_last_row();
}

// End of a put: the end position goes to the console cursor, and with
// TEXT_ABS in the caller's attribute word into screen_output_pos.
int finish(const Pen& p, uint16_t call_attr) {
    g_pc98.con_cursor_col = uint8_t(p.col);
    g_pc98.con_cursor_row = uint8_t(p.row);
    if (call_attr & TEXT_ABS)
        screen_output_pos = {uint16_t(p.col), uint16_t(p.row), p.attr};
    return 0;
}

bool in_screen(int col, int row) {
    return col >= 0 && col < TEXT_COLS && row >= 0 && row < TEXT_ROWS;
}

void set_code_keep_attr(int col, int row, uint16_t word) {
    if (!in_screen(col, row)) return;
    int cell = cell_of(col, row);
    pc98_text_set(cell, word, pc98_text_attr(cell));
}

}  // namespace

int text_put_char(int col, int row, uint16_t attr, uint16_t code) {
    Pen p;
    if (!begin(p, col, row, attr)) return -1;
    put_code(p, code);
    return finish(p, attr);
}

int text_fill(int col, int row, uint16_t attr, uint16_t code, int count) {
    Pen p;
    if (!begin(p, col, row, attr)) return -1;
    for (int i = 0; i < count; i++) put_code(p, code);
    return finish(p, attr);
}

int text_put(int col, int row, uint16_t attr, const char* s) {
    Pen p;
    if (!begin(p, col, row, attr)) return -1;
    put_string(p, s);
    return finish(p, attr);
}

int text_put_field(int col, int row, uint16_t attr, const char* s, int width) {
    Pen p;
    if (!begin(p, col, row, attr)) return -1;
    put_field(p, s, width);
    return finish(p, attr);
}

int text_format(int col, int row, uint16_t attr, const char* fmt, ...) {
    Pen p;
    if (!begin(p, col, row, attr)) return -1;
    va_list ap;
    va_start(ap, fmt);
    run_format(p, fmt, ap);
    va_end(ap);
    return finish(p, attr);
}

int text_printf(int col, int row, uint16_t attr, const char* fmt, ...) {
    char buf[PRINTF_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    // Cut rather than overrun: a cut lead byte is dropped by the string writer.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return text_put(col, row, attr, buf);
}

void text_save_rect(int left, int top, int right, int bottom, int clear, uint8_t* buf) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    buf[0] = uint8_t(left);
    buf[1] = uint8_t(top);
    buf[2] = uint8_t(right);
    buf[3] = uint8_t(bottom);
    uint8_t* out = buf + 4;
    for (int row = top; row <= bottom; row++)
        for (int col = left; col <= right; col++) {
            uint16_t word = 0;
            uint8_t attr = 0;
            if (in_screen(col, row)) {
                int cell = cell_of(col, row);
                word = pc98_text_code(cell);
                attr = pc98_text_attr(cell);
            }
            *out++ = uint8_t(word);
            *out++ = uint8_t(word >> 8);
            *out++ = attr;
            if (!clear || !in_screen(col, row)) continue;
            pc98_text_set(cell_of(col, row), 0, 0);
            // A full-width character cut by the edge loses its outside half too.
            if (word_is_full_width(word)) {
                if (col == left && word_is_right_half(word)) set_code_keep_attr(col - 1, row, 0);
                if (col == right && !word_is_right_half(word)) set_code_keep_attr(col + 1, row, 0);
            }
        }
}

void text_restore_rect(const uint8_t* buf) {
    int left = buf[0], top = buf[1], right = buf[2], bottom = buf[3];
    const uint8_t* in = buf + 4;
    for (int row = top; row <= bottom; row++)
        for (int col = left; col <= right; col++) {
            uint16_t word = uint16_t(in[0] | (in[1] << 8));
            uint8_t attr = in[2];
            in += 3;
            if (in_screen(col, row)) pc98_text_set(cell_of(col, row), word, attr);
            if (!word_is_full_width(word)) continue;
            if (col == left && word_is_right_half(word))
                set_code_keep_attr(col - 1, row, uint16_t(word & ~0x0080));
            if (col == right && !word_is_right_half(word))
                set_code_keep_attr(col + 1, row, uint16_t(word | 0x0080));
        }
}
