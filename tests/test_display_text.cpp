// Text-screen output: cell words, wrap and scroll, control codes, the own
// format set, fields, the output record and saved rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/text_screen.h"
#include "platform/pc98/pc98.h"

namespace {

// Cells are addressed by a linear index, row * 80 + col. SetUp zeroes text memory, so a word of 0
// read here means that nothing was written or that the cell was cleared.
uint16_t word_at(int col, int row) { return pc98_text_code(row * TEXT_COLS + col); }
uint8_t attr_at(int col, int row) { return pc98_text_attr(row * TEXT_COLS + col); }

// The low bytes of the cells col..col+n-1 of a row as text.
std::string row_text(int row, int col, int n) {
    // Dropping the high byte suits single-byte characters only; a full-width cell would give half
    // of its code. A cell still 0 adds a NUL, so an unwritten cell makes the comparison fail.
    std::string s;
    for (int c = col; c < col + n; c++) s += char(word_at(c, row) & 0xFF);
    return s;
}

// The looping tests call SetUp again for each case, so it has to restore all the state a case may
// change: machine, text cells, last_row and the output record.
class TextScreen : public ::testing::Test {
protected:
    void SetUp() override {
        pc98_reset();
        std::memset(g_pc98.text_vram, 0, sizeof g_pc98.text_vram);
        // Some tests lower this global to 20 to shrink the output area, and without the reset that
        // would carry over into later tests.
        last_row = 24;
        screen_output_pos = {0, 0, 0x00E0};
    }
};

// The low byte of a double-byte cell word is the first JIS byte less 20h and the high byte is the
// second JIS byte. For 0x889F, JIS 3021, that is 30h - 20h = 10h and 21h, giving 0x2110 on the
// left and 0x2190 on the right.
struct CellCase {
    uint16_t code;
    uint16_t left;   // word of the first cell
    int cells;       // 1, or 2 for a full-width character (right cell = left | 80h)
};

TEST_F(TextScreen, CellWordsOfCodes) {
    const CellCase cases[] = {
        {0x0041, 0x0041, 1},   // single byte
        {0x00B1, 0x00B1, 1},   // half-width katakana
        {0x0000, 0x0000, 1},   // code 0 is written, not a control code
        {0x8140, 0x2101, 2},   // full-width space, JIS 2121
        {0x889F, 0x2110, 2},   // JIS 3021
        {0x88A0, 0x2210, 2},   // JIS 3022
        {0x8880, 0x600F, 2},   // trail 80h: JIS 2F60
        {0xE040, 0x213F, 2},   // lead E0h: JIS 5F21
        {0xEA9F, 0x2154, 2},   // lead EAh: JIS 7421
        {0xF040, 0x215F, 2},   // lead F0h: JIS 7F21
        {0xF09F, 0x2160, 2},   // lead F0h, j1 80h masked to 00h
        {0xF140, 0x2161, 2},   // lead F1h, j1 81h masked to 01h
        {0x8540, 0x2109, 1},   // half-width double-byte, JIS 2921
        {0x869E, 0x7E0B, 1},   // last of the half-width range, JIS 2B7E
        {0x869F, 0x210C, 2},   // JIS 2C21, just past it
        {0x84FC, 0x7E08, 1},   // JIS 287E: one cell here, two in a field
    };
    for (const CellCase& c : cases) {
        SetUp();
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        ASSERT_EQ(text_put_char(10, 5, 0xE1, c.code), 0);
        EXPECT_EQ(word_at(10, 5), c.left);
        EXPECT_EQ(attr_at(10, 5), 0xE1);
        if (c.cells == 2) {
            EXPECT_EQ(word_at(11, 5), uint16_t(c.left | 0x80));
            EXPECT_EQ(attr_at(11, 5), 0xE1);
        } else {
            // The neighbour must stay untouched: this is what tells a half-width double-byte code
            // such as 0x8540 from a full-width one.
            EXPECT_EQ(word_at(11, 5), 0);
        }
        EXPECT_EQ(g_pc98.con_cursor_col, 10 + c.cells);
        EXPECT_EQ(g_pc98.con_cursor_row, 5);
    }
}

TEST_F(TextScreen, StringJoinsLeadAndTrailAndDropsCutLead) {
    // The expected 0x2110 is the word of code 0x889F, so the literal has to be compiled to the
    // Shift-JIS bytes 88 9F.
    ASSERT_EQ(text_put(0, 0, 0xE1, "A亜B"), 0);
    EXPECT_EQ(word_at(0, 0), 0x0041);
    EXPECT_EQ(word_at(1, 0), 0x2110);
    EXPECT_EQ(word_at(2, 0), 0x2190);
    EXPECT_EQ(word_at(3, 0), 0x0042);

    // A lead byte with the string's end behind it has no trail to join. It writes no cell and
    // takes no column, so the cursor stops at 1, just after the C.
    ASSERT_EQ(text_put(0, 1, 0xE1, "C\x88"), 0);
    EXPECT_EQ(word_at(0, 1), 0x0043);
    EXPECT_EQ(word_at(1, 1), 0);
    EXPECT_EQ(g_pc98.con_cursor_col, 1);
}

// A full-width character is never split over two rows here: column 79 is filled with a blank in
// the call's attribute and both halves go to columns 0 and 1 below.
TEST_F(TextScreen, FullWidthAtColumn79MovesToNextRow) {
    ASSERT_EQ(text_put_char(79, 3, 0xE1, 0x889F), 0);
    EXPECT_EQ(word_at(79, 3), 0x0020);
    EXPECT_EQ(attr_at(79, 3), 0xE1);
    EXPECT_EQ(word_at(0, 4), 0x2110);
    EXPECT_EQ(word_at(1, 4), 0x2190);
    EXPECT_EQ(g_pc98.con_cursor_col, 2);
    EXPECT_EQ(g_pc98.con_cursor_row, 4);
}

// Writing the last cell scrolls at once, without waiting for another character. The 80 blanks
// overwrite the Z, then move up to row 23, while the B goes from row 1 to row 0 with its
// attribute. The fresh row 24 gets word and attribute 0, not the fill's.
TEST_F(TextScreen, FillOfLastRowScrolls) {
    pc98_text_set(1 * TEXT_COLS + 7, 'B', 0xC1);
    pc98_text_set(24 * TEXT_COLS + 7, 'Z', 0x41);
    ASSERT_EQ(text_fill(0, 24, 0xE1, 0x20, 80), 0);
    EXPECT_EQ(word_at(7, 0), 'B');
    EXPECT_EQ(attr_at(7, 0), 0xC1);
    for (int c = 0; c < TEXT_COLS; c++) {
        EXPECT_EQ(word_at(c, 23), 0x20);
        EXPECT_EQ(attr_at(c, 23), 0xE1);
        EXPECT_EQ(word_at(c, 24), 0);
        EXPECT_EQ(attr_at(c, 24), 0);
    }
    EXPECT_EQ(g_pc98.con_cursor_col, 0);
    EXPECT_EQ(g_pc98.con_cursor_row, 24);
}

TEST_F(TextScreen, ScrollStaysInsideLastRow) {
    // With the output area ending at row 20, filling column 79 of that row scrolls rows 0 to 20
    // only, so the X ends up in row 19.
    last_row = 20;
    pc98_text_set(22 * TEXT_COLS, 'K', 0xE1);
    ASSERT_EQ(text_put_char(79, 20, 0xE1, 'X'), 0);
    EXPECT_EQ(word_at(79, 19), 'X');
    EXPECT_EQ(word_at(0, 22), 'K');   // rows below the output area are not touched
    EXPECT_EQ(g_pc98.con_cursor_row, 20);
}

// Position before the code and the cursor expected after it. Edges matter: backspace at (0, 0)
// goes to column 79 but stays in row 0, a tab from 75 reaches 80 and so wraps to the next row, and
// 0Bh stops at row 0.
struct MoveCase {
    int col, row;
    uint16_t code;
    int end_col, end_row;
};

TEST_F(TextScreen, ControlCodesMoveThePosition) {
    const MoveCase cases[] = {
        {0, 0, 0x08, 79, 0},  {0, 5, 0x08, 79, 4},   {5, 5, 0x08, 4, 5},
        {3, 2, 0x09, 8, 2},   {8, 2, 0x09, 16, 2},   {75, 2, 0x09, 0, 3},
        {5, 3, 0x0A, 0, 4},   {5, 0, 0x0B, 5, 0},    {5, 3, 0x0B, 5, 2},
        {79, 3, 0x0C, 0, 4},  {40, 3, 0x0D, 0, 3},   {40, 3, 0x1E, 0, 0},
        {40, 3, 0x01, 40, 3}, {40, 3, 0x1B, 40, 3},  {40, 3, 0x07, 40, 3},
    };
    for (const MoveCase& m : cases) {
        SetUp();
        SCOPED_TRACE(testing::Message() << "code " << m.code << " at " << m.col << "," << m.row);
        ASSERT_EQ(text_put_char(m.col, m.row, 0xE1, m.code), 0);
        EXPECT_EQ(g_pc98.con_cursor_col, m.end_col);
        EXPECT_EQ(g_pc98.con_cursor_row, m.end_row);
        // SetUp left every attribute 0 and the call passes 0xE1, so any cell written by a control
        // code would show up here.
        for (int cell = 0; cell < TEXT_COLS * TEXT_ROWS; cell++) ASSERT_EQ(pc98_text_attr(cell), 0);
    }
}

TEST_F(TextScreen, BeepDoesNotMove) {
    unsigned before = g_pc98.beep_count;
    // The literal is split because a hex escape takes all the hex digits that follow: "\x07A"
    // would be the single character 7Ah.
    ASSERT_EQ(text_put(3, 3, 0xC1, "\x07" "A"), 0);
    EXPECT_EQ(g_pc98.beep_count, before + 1);
    EXPECT_EQ(word_at(3, 3), 'A');
}

TEST_F(TextScreen, NewLineAtBottomScrolls) {
    pc98_text_set(24 * TEXT_COLS, 'Z', 0xE1);
    ASSERT_EQ(text_put_char(5, 24, 0xE1, 0x0A), 0);
    EXPECT_EQ(word_at(0, 23), 'Z');
    EXPECT_EQ(word_at(0, 24), 0);
    EXPECT_EQ(g_pc98.con_cursor_col, 0);
    EXPECT_EQ(g_pc98.con_cursor_row, 24);
}

TEST_F(TextScreen, ClearRowAndClearScreen) {
    text_put(0, 3, 0xE1, "HELLO");
    text_put(0, 4, 0xE1, "KEEP");
    // Code 15h blanks the whole row, not just from column 40 on, and gives it the attribute of
    // this call, 0xC1, in place of the 0xE1 the text had.
    ASSERT_EQ(text_put_char(40, 3, 0xC1, 0x15), 0);
    for (int c = 0; c < TEXT_COLS; c++) {
        EXPECT_EQ(word_at(c, 3), 0);
        EXPECT_EQ(attr_at(c, 3), 0xC1);
    }
    EXPECT_EQ(word_at(0, 4), 'K');
    EXPECT_EQ(g_pc98.con_cursor_col, 0);
    EXPECT_EQ(g_pc98.con_cursor_row, 3);

    // The attribute passed is 0xE1, but the cleared cells get 0xE1 ^ 01h = 0xE0.
    ASSERT_EQ(text_put_char(40, 10, 0xE1, 0x1A), 0);
    for (int cell = 0; cell < TEXT_COLS * TEXT_ROWS; cell++) {
        ASSERT_EQ(pc98_text_code(cell), 0);
        ASSERT_EQ(pc98_text_attr(cell), 0xE0);   // visible bit inverted
    }
    EXPECT_EQ(g_pc98.con_cursor_col, 0);
    EXPECT_EQ(g_pc98.con_cursor_row, 0);
}

TEST_F(TextScreen, AttributeOnlyCode) {
    text_put_char(3, 3, 0xE1, 'A');
    // 0xFFFF recolours the cell and steps one column on, leaving the character there as it was.
    ASSERT_EQ(text_put_char(3, 3, 0x85, 0xFFFF), 0);
    EXPECT_EQ(word_at(3, 3), 'A');
    EXPECT_EQ(attr_at(3, 3), 0x85);
    EXPECT_EQ(g_pc98.con_cursor_col, 4);
}

TEST_F(TextScreen, StartOutsideOutputAreaIsRefused) {
    // Odd values in the record and the cursor column reveal whether a refused call touched them.
    // The calls carry TEXT_ABS, which would update the record if they were accepted, and even an
    // empty string is refused.
    screen_output_pos = {7, 7, 0x8001};
    g_pc98.con_cursor_col = 9;
    EXPECT_EQ(text_put_char(80, 0, 0xE1 | TEXT_ABS, 'A'), -1);
    EXPECT_EQ(text_put_char(0, 25, 0xE1 | TEXT_ABS, 'A'), -1);
    EXPECT_EQ(text_put(0, 25, 0xE1 | TEXT_ABS, ""), -1);
    last_row = 20;
    EXPECT_EQ(text_fill(0, 21, 0xE1 | TEXT_ABS, 'A', 3), -1);
    for (int cell = 0; cell < TEXT_COLS * TEXT_ROWS; cell++) ASSERT_EQ(pc98_text_code(cell), 0);
    EXPECT_EQ(screen_output_pos.col, 7);
    EXPECT_EQ(screen_output_pos.row, 7);
    EXPECT_EQ(g_pc98.con_cursor_col, 9);
    // Only the low byte of a position counts.
    EXPECT_EQ(text_put_char(256 + 5, 0, 0xE1, 'A'), 0);
    // 256 + 5 is 105h, so the column used is 05h and the start passes the check that column 80
    // failed.
    EXPECT_EQ(word_at(5, 0), 'A');
}

struct FormatCase {
    const char* fmt;
    int arg;
    const char* out;
};

// Rules that differ from the C library's: %d keeps a place for the sign, so 5 gives " 5" and -42
// with %05d gives a sign plus five digits. A number too long loses its leading digits (123 in %2u
// is "23"), a width of 12 yields 9 digits, values are 16 bits wide, and an unknown letter prints
// itself without its width.
TEST_F(TextScreen, OwnFormatSet) {
    const FormatCase cases[] = {
        {"%02X", 7, "07"},          {"%4u", 12, "  12"},      {"%2u", 123, "23"},
        {"%d", 5, " 5"},            {"%+d", 5, "+5"},         {"%d", -5, "-5"},
        {"%+d", 0, " 0"},           {"%d", -32768, "-32768"}, {"%u", -1, "65535"},
        {"%x", 0xBEEF, "beef"},     {"%X", 0xBEEF, "BEEF"},   {"%05d", -42, "-00042"},
        {"%012u", 42, "000000042"}, {"%c", 'A', "A"},         {"%q", 0, "q"},
        {"%%", 0, "%"},             {"a%5qb", 0, "aqb"},
    };
    for (const FormatCase& f : cases) {
        SetUp();
        SCOPED_TRACE(f.fmt);
        ASSERT_EQ(text_format(0, 0, 0xE1, f.fmt, f.arg, 0), 0);
        int n = int(std::strlen(f.out));
        EXPECT_EQ(row_text(0, 0, n), f.out);
        // The cursor standing right after the expected text shows that nothing more was output.
        EXPECT_EQ(g_pc98.con_cursor_col, n);
    }
}

// A width on %s both cuts and pads on the right. A full-width character does not fit in one cell,
// so %1s gives a blank in its place.
TEST_F(TextScreen, FormatStringDirective) {
    ASSERT_EQ(text_format(0, 0, 0xE1, "[%s][%3s][%5s]", "AB", "ABCDE", "AB"), 0);
    EXPECT_EQ(row_text(0, 0, 16), "[AB][ABC][AB   ]");
    ASSERT_EQ(text_format(0, 1, 0xE1, "[%1s]", "亜"), 0);
    EXPECT_EQ(row_text(1, 0, 3), "[ ]");
}

TEST_F(TextScreen, FormatAttributeDirective) {
    // %a takes an argument but no cell, so the B lands in column 1 and the record ends at column
    // 2.
    ASSERT_EQ(text_format(0, 0, 0xE1 | TEXT_ABS, "A%aB", 0x45), 0);
    EXPECT_EQ(attr_at(0, 0), 0xE1);
    EXPECT_EQ(attr_at(1, 0), 0x45);
    EXPECT_EQ(screen_output_pos.col, 2);
    EXPECT_EQ(screen_output_pos.attr, 0x45);

    // The record follows the attribute word of the call, not the one of %a.
    screen_output_pos = {9, 9, 0};
    // The argument 0x8045 has the TEXT_ABS bit set, yet the call's own attribute lacks it, so the
    // record must stay at column 9.
    ASSERT_EQ(text_format(0, 1, 0xE1, "%aB", 0x8045), 0);
    EXPECT_EQ(screen_output_pos.col, 9);
}

// A field fills exactly its width: a character that would be cut, or a lead byte without a trail,
// becomes blanks. 0x84FC counts as two cells here, so width 1 shows only a blank. Expected words
// of 0 check that nothing is written beyond the field.
TEST_F(TextScreen, FieldCutsAtCharacterBoundary) {
    struct {
        const char* s;
        int width;
        uint16_t words[4];
    } cases[] = {
        {"亜", 1, {0x20, 0, 0, 0}},
        {"亜", 3, {0x2110, 0x2190, 0x20, 0}},
        {"A亜", 2, {'A', 0x20, 0, 0}},
        {"\x85\x40", 1, {0x2109, 0, 0, 0}},
        {"\x84\xFC", 1, {0x20, 0, 0, 0}},
        {"ABCDE", 3, {'A', 'B', 'C', 0}},
        {"", 2, {0x20, 0x20, 0, 0}},
        {"AB\x88", 4, {'A', 'B', 0x20, 0x20}},
    };
    for (const auto& c : cases) {
        SetUp();
        SCOPED_TRACE(testing::Message() << c.s << " width " << c.width);
        ASSERT_EQ(text_put_field(10, 2, 0xA1, c.s, c.width), 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(word_at(10 + i, 2), c.words[i]) << i;
        EXPECT_EQ(g_pc98.con_cursor_col, 10 + c.width);
    }
}

TEST_F(TextScreen, AbsoluteRecord) {
    ASSERT_EQ(text_put(5, 6, 0xE1 | TEXT_ABS, "AB"), 0);
    EXPECT_EQ(screen_output_pos.col, 7);
    EXPECT_EQ(screen_output_pos.row, 6);
    EXPECT_EQ(screen_output_pos.attr, 0x80E1);

    // An empty string writes no cell but still records its start position.
    ASSERT_EQ(text_put(30, 9, 0xC1 | TEXT_ABS, ""), 0);
    EXPECT_EQ(screen_output_pos.col, 30);
    EXPECT_EQ(screen_output_pos.row, 9);

    // Without TEXT_ABS the cursor follows the text while the record keeps the previous call's
    // column.
    ASSERT_EQ(text_put(50, 10, 0xC1, "XY"), 0);
    EXPECT_EQ(screen_output_pos.col, 30);
    EXPECT_EQ(g_pc98.con_cursor_col, 52);
    EXPECT_EQ(g_pc98.con_cursor_row, 10);
}

TEST_F(TextScreen, PrintfNeverOverrunsItsBuffer) {
    // This takes the C library's formats, unlike text_format: %02d gives "09" with no place for a
    // sign.
    ASSERT_EQ(text_printf(0, 0, 0xE1, "%7lu|%02d:%02d", 1234567ul, 9, 5), 0);
    EXPECT_EQ(row_text(0, 0, 13), "1234567|09:05");

    std::string longer(300, 'W');
    ASSERT_EQ(text_printf(0, 2, 0xE1, "%s", longer.c_str()), 0);
    // Of the 300 characters 103 come out, from the start of row 2 to row 3, column 23.
    EXPECT_EQ(g_pc98.con_cursor_row * 80 + g_pc98.con_cursor_col, 2 * 80 + 103);
}

TEST_F(TextScreen, SaveAndRestoreOverCutFullWidth) {
    text_put(9, 0, 0xE1, "亜亜");   // columns 9-10 and 11-12
    uint8_t buf[4 + 3 * 2];
    // The corners are given right to left and the header comes out ordered: left, top, right,
    // bottom. Three bytes per cell follow, the word with its low byte first, then the attribute.
    // The rectangle cuts both characters, so clearing also blanks their outer halves in columns 9
    // and 12, which keep their attributes.
    text_save_rect(11, 0, 10, 0, 1, buf);
    const uint8_t header[] = {10, 0, 11, 0, 0x90, 0x21, 0xE1, 0x10, 0x21, 0xE1};
    EXPECT_EQ(std::memcmp(buf, header, sizeof header), 0);
    for (int c = 9; c <= 12; c++) EXPECT_EQ(word_at(c, 0), 0) << c;
    EXPECT_EQ(attr_at(9, 0), 0xE1);
    EXPECT_EQ(attr_at(10, 0), 0);
    EXPECT_EQ(attr_at(11, 0), 0);
    EXPECT_EQ(attr_at(12, 0), 0xE1);

    // The buffer holds only columns 10 and 11, so restoring must also rebuild the outer halves:
    // the right half 0x2190 in column 10 puts 0x2110 back in column 9.
    text_restore_rect(buf);
    const uint16_t words[] = {0x2110, 0x2190, 0x2110, 0x2190};
    for (int c = 9; c <= 12; c++) {
        EXPECT_EQ(word_at(c, 0), words[c - 9]) << c;
        EXPECT_EQ(attr_at(c, 0), 0xE1) << c;
    }
}

TEST_F(TextScreen, SaveWithoutClearKeepsScreen) {
    text_put(0, 1, 0xC1, "ABC");
    text_put(0, 2, 0xC1, "DEF");
    uint8_t buf[4 + 3 * 4];
    // Here the rows are the swapped pair. Cells are stored row by row, B C E F, so the fourth one
    // starts at 4 + 3 * 3 = 13.
    text_save_rect(1, 2, 2, 1, 0, buf);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[4], 'B');
    EXPECT_EQ(buf[4 + 3 * 3], 'F');
    EXPECT_EQ(row_text(1, 0, 3), "ABC");
    text_put(0, 1, 0xE1, "xyz");
    text_restore_rect(buf);
    EXPECT_EQ(row_text(1, 0, 3), "xBC");
    EXPECT_EQ(attr_at(1, 1), 0xC1);
    EXPECT_EQ(attr_at(0, 1), 0xE1);
}

}  // namespace
