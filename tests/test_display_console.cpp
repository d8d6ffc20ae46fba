// Console take-over and give-back, the text cursor position and form.
#include <gtest/gtest.h>

#include <cstring>

#include "display/console.h"
#include "display/text_screen.h"
#include "platform/pc98/pc98.h"

namespace {

// The 20 entries of F1-F10 and SHIFT F1-F10 come first, 16 bytes apiece, which puts the editing
// keys at 20 * 16 = 320.
constexpr int EDIT_KEYS_AT = 320;   // the editing keys' 6-byte entries in the key table

class Console : public ::testing::Test {
protected:
    uint8_t table[KEY_STRING_TABLE_SIZE];

    void SetUp() override {
        pc98_reset();
        // Neighbouring bytes differ by 7 modulo 256, so a shifted, cleared or partly restored
        // table fails the comparison. The copy follows the reset so that text_init finds these
        // bytes.
        for (int i = 0; i < KEY_STRING_TABLE_SIZE; i++) table[i] = uint8_t(i * 7 + 3);
        std::memcpy(g_pc98.key_strings, table, sizeof table);
    }
};

TEST_F(Console, TakeOverAndGiveBackTwentyLinesWithKeyRow) {
    g_pc98.con_line_mode = 0;
    g_pc98.con_fkey_shown = 1;
    g_pc98.con_cursor_shown = true;
    g_pc98.con_cursor_col = 10;
    g_pc98.con_cursor_row = 5;
    // Starts at a value other than 24 so that the later check proves text_init sets it.
    last_row = 19;

    text_init(TEXT_INIT_25_LINES | TEXT_INIT_HIDE_FKEYS);
    EXPECT_NE(g_pc98.con_line_mode, 0);
    EXPECT_EQ(g_pc98.con_fkey_shown, 0);
    EXPECT_FALSE(g_pc98.con_cursor_shown);
    EXPECT_EQ(last_row, 24);
    // The record holds where the console's cursor stood before text_init moved it home, hence 10,5
    // here against 0,0 below.
    EXPECT_EQ(screen_output_pos.col, 10);
    EXPECT_EQ(screen_output_pos.row, 5);
    EXPECT_EQ(screen_output_pos.attr, 0x00E0);
    EXPECT_EQ(g_pc98.con_cursor_col, 0);
    EXPECT_EQ(g_pc98.con_cursor_row, 0);
    EXPECT_EQ(g_pc98.cursor_offset, 0);
    EXPECT_FALSE(g_pc98.cursor_visible);
    EXPECT_EQ(cursor_form.blink, 11);
    EXPECT_EQ(cursor_form.bottom, 15);

    // F1-F10 and SHIFT F1-F10 are kept; each editing key gets its one-byte string.
    EXPECT_EQ(std::memcmp(g_pc98.key_strings, table, EDIT_KEYS_AT), 0);
    const uint8_t strings[11] = {0x11, 0x1A, 0x12, 0x14, 0x1E, 0x1D, 0x1C, 0x1F, 0x0C, 0x01, 0x0B};
    for (int k = 0; k < 11; k++) {
        // All six bytes are compared, so a pattern byte left behind the one-byte string counts as
        // a failure.
        const uint8_t entry[6] = {strings[k], 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(g_pc98.key_strings + EDIT_KEYS_AT + 6 * k, entry, 6), 0) << k;
    }

    text_restore();
    EXPECT_EQ(g_pc98.con_line_mode, 0);
    EXPECT_NE(g_pc98.con_fkey_shown, 0);
    EXPECT_TRUE(g_pc98.con_cursor_shown);
    EXPECT_TRUE(g_pc98.cursor_visible);
    EXPECT_EQ(std::memcmp(g_pc98.key_strings, table, sizeof table), 0);
    // The line mode goes back to 0, but last_row keeps the value text_init gave it and does not
    // return to 19.
    EXPECT_EQ(last_row, 24);
}

// The reverse starting state: giving back returns to what was found at take-over, not to a fixed
// mode.
TEST_F(Console, GiveBackKeepsTwentyFiveLinesWithoutKeyRow) {
    g_pc98.con_line_mode = 1;
    g_pc98.con_fkey_shown = 0;
    text_init(0x0A);
    text_restore();
    EXPECT_NE(g_pc98.con_line_mode, 0);
    EXPECT_EQ(g_pc98.con_fkey_shown, 0);
}

TEST_F(Console, GiveBackShowsTheCursorWhereTheConsoleGoesOn) {
    text_init(0x0A);
    text_set_cursor(44, 0);   // the line editor's field
    // Only the console's own position changes here; cursor_offset still holds 44 * 2 = 88, so
    // text_restore has to work it out again.
    g_pc98.con_cursor_col = 0;   // the console's output goes on at row 3
    g_pc98.con_cursor_row = 3;
    text_restore();
    EXPECT_EQ(g_pc98.cursor_offset, 3 * 160);
}

TEST_F(Console, CursorOutsideScreenStartsRecordAtHome) {
    // One coordinate out of range drops both: row 3 would be valid, yet the record starts at 0,0.
    g_pc98.con_cursor_col = 120;
    g_pc98.con_cursor_row = 3;
    text_init(0x0A);
    EXPECT_EQ(screen_output_pos.col, 0);
    EXPECT_EQ(screen_output_pos.row, 0);
}

TEST_F(Console, SetCursorBounds) {
    last_row = 19;   // the bound is the screen's, whatever the output area
    struct {
        // Only the low byte of the column counts: 259 becomes 3 and is accepted, giving offset 2 *
        // 160 + 3 * 2 = 326.
        int col, row, result;
    } cases[] = {{79, 24, 0}, {0, 0, 0}, {80, 0, -1}, {0, 25, -1}, {256 + 3, 2, 0}};
    for (const auto& c : cases) {
        // Values no case asks for, so a refused call must leave all three untouched.
        g_pc98.con_cursor_col = 50;
        g_pc98.con_cursor_row = 7;
        g_pc98.cursor_offset = 1234;
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(text_set_cursor(c.col, c.row), c.result);
        int col = c.result == 0 ? (c.col & 0xFF) : 50;
        int row = c.result == 0 ? c.row : 7;
        EXPECT_EQ(g_pc98.con_cursor_col, col);
        EXPECT_EQ(g_pc98.con_cursor_row, row);
        EXPECT_EQ(g_pc98.cursor_offset, c.result == 0 ? row * 160 + col * 2 : 1234);
    }
}

TEST_F(Console, CursorFormParameterBytes) {
    struct {
        uint16_t visible, blink, top, bottom;
        uint8_t p[3];
    } cases[] = {
        {1, 11, 0, 15, {0x8F, 0xC0, 0x7A}},
        {1, 11, 14, 15, {0x8F, 0xCE, 0x7A}},
        {1, 0, 14, 15, {0x8F, 0x6E, 0x78}},
        {1, 32, 0, 15, {0x8F, 0x60, 0x78}},   // only the low five bits: steady
        {0, 31, 3, 9, {0x8F, 0xC3, 0x4F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blink << " " << c.top << "-" << c.bottom);
        text_set_cursor_form(c.visible, c.blink, c.top, c.bottom);
        EXPECT_EQ(gdc_cursor_params[0], c.p[0]);
        EXPECT_EQ(gdc_cursor_params[1], c.p[1]);
        EXPECT_EQ(gdc_cursor_params[2], c.p[2]);
        EXPECT_EQ(cursor_form.visible, c.visible);
        // The form keeps the caller's value whole, 32 included, while the machine's state below
        // gets only the low five bits.
        EXPECT_EQ(cursor_form.blink, c.blink);
        EXPECT_EQ(cursor_form.top, c.top);
        EXPECT_EQ(cursor_form.bottom, c.bottom);
        EXPECT_EQ(g_pc98.cursor_visible, c.visible != 0);
        EXPECT_EQ(g_pc98.cursor_blink, c.blink & 0x1F);
    }
}

}  // namespace
