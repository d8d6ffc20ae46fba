// Key reading, one-key choices and the one-line editor, fed through the
// keyboard BIOS buffer. Every case queues all its keys first, so nothing waits.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "display/console.h"
#include "display/keyboard.h"
#include "display/text_screen.h"
#include "platform/pc98/pc98.h"

namespace {

// A KeyCode as the BIOS word that produces it.
void push(KeyCode k) { ASSERT_TRUE(pc98_key_push(k <= 0xFF ? k : uint16_t(k & 0xFF00))); }
// A failed ASSERT in push leaves only push itself, so with a full buffer the test is marked as
// failed but this loop goes on.
void push_all(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) push(k);
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        pc98_reset();
        last_row = 24;
        // insert_mode is a global that outlives an edit, so without this a test would inherit the
        // mode the previous one ended in.
        insert_mode = 1;
    }
    // A key that was queued but never read fails the test here, even if every result in its body
    // was right.
    void TearDown() override { EXPECT_EQ(g_pc98.key_count, 0) << "keys left unread"; }
};

TEST_F(Keyboard, KeyGetTurnsBiosWordsIntoKeyCodes) {
    // The high byte of a BIOS word is the key's scan code, the low byte its character. With a
    // character the scan code is dropped (1C0Dh gives 0Dh). Without one the low byte becomes FFh
    // (3B00h gives 3BFFh), which keeps such keys apart from characters.
    struct {
        uint16_t word;
        KeyCode code;
    } cases[] = {{0x3B00, 0x3BFF}, {0x1C0D, 0x000D}, {0x1E41, 0x0041}, {0x6200, 0x62FF},
                 {0xAE00, 0xAEFF}, {0x0088, 0x0088}, {0x009F, 0x009F}};
    for (const auto& c : cases) {
        ASSERT_TRUE(pc98_key_push(c.word));
        EXPECT_EQ(key_get(0), c.code) << std::hex << c.word;
    }
}

TEST_F(Keyboard, NonWaitingFormsLeaveTheKey) {
    EXPECT_EQ(key_get(1), KEY_NONE);
    EXPECT_EQ(input_pending(), 0);
    push(KEY_LEFT);
    // An argument of 1 only looks at the key. It stays queued, and the call with 0 at the end is
    // what removes it.
    EXPECT_EQ(key_get(1), KEY_LEFT);
    EXPECT_NE(input_pending(), 0);
    EXPECT_EQ(g_pc98.key_count, 1);
    EXPECT_EQ(key_get(0), KEY_LEFT);
}

TEST_F(Keyboard, ShiftState) {
    g_pc98.shift = SHIFT_SHIFT | SHIFT_CTRL;
    EXPECT_EQ(shift_state(), 0x11);
}

// A result of 0 has two meanings: a key of the dismiss list was taken, or a key of neither list
// was left in the buffer. Only key_count tells them apart, so a caller that loops on 0 must remove
// the unlisted key itself.
TEST_F(Keyboard, ChooseYesNo) {
    const char* yes = "Yy";
    const char* no = "\x1B\r";
    struct {
        KeyCode key, result;
        int left;   // keys still waiting afterwards
    } cases[] = {{'Y', 'Y', 0}, {'y', 'y', 0}, {KEY_ESC, 0, 0}, {KEY_RETURN, 0, 0},
                 {KEY_F1, 0, 1}, {'n', 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key);
        push(c.key);
        EXPECT_EQ(key_choose(yes, no), c.result);
        EXPECT_EQ(g_pc98.key_count, c.left);
        // The refused key has to be removed here, or the next case would read it before its own.
        if (c.left) {
            EXPECT_EQ(key_get(0), c.key);
        }
    }
}

TEST_F(Keyboard, ChooseListEscapeForm) {
    // In a list, FFh announces a key without a character and the next byte is its scan code, so
    // FFh 62h stands for the code 62FFh.
    const char accept[] = {'1', '\xFF', '\x62', 0};
    push(KEY_F1);
    EXPECT_EQ(key_choose(accept, ""), KEY_F1);
    push('1');
    EXPECT_EQ(key_choose(accept, ""), '1');
    // 0xFF followed by 0x00 ends the list: the 'Y' after it is not part of it.
    const char ended[] = {'\xFF', 0, 'Y', 0};
    push('Y');
    EXPECT_EQ(key_choose(ended, ""), 0);
    EXPECT_EQ(key_get(0), 'Y');
    // The dismiss list takes the escape form as well.
    const char dismiss[] = {'\xFF', '\x3F', 0};
    push(KEY_HELP);
    EXPECT_EQ(key_choose("", dismiss), 0);
    EXPECT_EQ(g_pc98.key_count, 0);
}

// One edit from start to finish: the field and modes beforehand, the keys typed, and the result
// and bytes expected afterwards.
struct EditCase {
    const char* name;
    const char* start;     // caller's text (the field holds it, then '!' bytes)
    int maxlen;
    int insert;            // insert_mode before the edit
    uint8_t shift;         // shift status during the edit
    // The list does not own its elements. They live as long as the array that is brace-initialised
    // in the test, so a copy of a case must not outlive that array.
    std::initializer_list<KeyCode> keys;
    int result;
    // Expected fields hold NUL bytes, so they are built with an explicit length. A plain literal
    // would stop at the first NUL.
    std::string field;     // the maxlen bytes of the field afterwards
};

TEST_F(Keyboard, LineEditCases) {
    const KeyCode R = KEY_RETURN, E = KEY_ESC, RT = KEY_RIGHT, LT = KEY_LEFT;
    // The byte before the cursor cannot tell how wide a character is, so boundaries must be found
    // from the start of the text. In 88h 9Fh 'A', scanning gives a pair and then a single byte,
    // and BS removes one byte. For the restore case, 'X' turns "AB" into "XAB", ESC brings back
    // "AB" with the cursor at the start, and 'Y' gives "YAB". Overwriting half of a pair turns the
    // other half into a space, so "X" over 88h 9Fh 'B' gives "X B".
    const EditCase cases[] = {
        {"insert on a full text ignores letters", "ABCDEFGH", 8, 1, 0, {'X', R}, 0,
         "ABCDEFGH"},
        {"overwrite at 7 replaces H", "ABCDEFGH", 8, 0, 0,
         {RT, RT, RT, RT, RT, RT, RT, 'X', R}, 0, "ABCDEFGX"},
        {"overwrite at 8 does nothing", "ABCDEFGH", 8, 0, 0,
         {RT, RT, RT, RT, RT, RT, RT, RT, 'X', R}, 0, "ABCDEFGH"},
        {"double-byte with one byte free is dropped whole", "ABCDEFG", 8, 1, 0,
         {0x88, 0x9F, 'Z', R}, 0, std::string("ZABCDEFG")},
        // The trail byte 9Fh of this character is also a lead byte value.
        {"BS after double-byte and A removes A", "", 6, 1, 0, {0x88, 0x9F, 'A', KEY_BS, R}, 0,
         std::string("\x88\x9F\0\0\0\0", 6)},
        {"BS after double-byte removes both bytes", "", 6, 1, 0, {'B', 0x88, 0x9F, KEY_BS, R}, 0,
         std::string("B\0\0\0\0\0", 6)},
        {"ESC after changes restores and goes on", "AB", 4, 1, 0, {'X', E, 'Y', R}, 0,
         std::string("YAB\0", 4)},
        {"second ESC leaves the field alone", "AB", 4, 1, 0, {'X', E, E}, 1,
         std::string("AB\0!", 4)},
        {"ESC without change leaves at once", "AB", 4, 1, 0, {E}, 1, std::string("AB\0!", 4)},
        {"longer text is cut to maxlen", "ABCDEF", 4, 1, 0, {KEY_DEL, E, KEY_DEL, R}, 0,
         std::string("BCD\0", 4)},
        {"shorter text is padded with NULs", "AB", 6, 1, 0, {R}, 0,
         std::string("AB\0\0\0\0", 6)},
        {"SHIFT+RIGHT and SHIFT+LEFT jump to end and start", "ABCD", 8, 1, SHIFT_SHIFT,
         {RT, 'X', LT, 'Y', R}, 0, std::string("YABCDX\0\0", 8)},
        {"cursor keys step over double-byte characters", "\x88\x9F" "A", 4, 1, 0,
         {RT, RT, LT, LT, KEY_DEL, R}, 0, std::string("A\0\0\0", 4)},
        {"overwrite on a lead byte leaves no stray trail", "\x88\x9F" "B", 4, 0, 0, {'X', R}, 0,
         std::string("X B\0", 4)},
        {"overwrite of a double-byte over a letter and half a double-byte leaves no stray trail",
         "A\x88\x9F" "B", 6, 0, 0, {0x88, 0xA0, R}, 0, std::string("\x88\xA0 B\0\0", 6)},
        {"overwrite of a double-byte at maxlen-1 is refused", "ABC", 4, 0, 0,
         {RT, RT, RT, 0x88, 0x9F, R}, 0, std::string("ABC\0", 4)},
        {"overwrite appends a double-byte at maxlen-2", "AB", 4, 0, 0,
         {RT, RT, 0x88, 0x9F, R}, 0, std::string("AB\x88\x9F", 4)},
        {"keys without a character and TAB are ignored", "AB", 4, 1, 0,
         {KEY_F1, KEY_TAB, KEY_ROLLUP, 'X', R}, 0, std::string("XAB\0", 4)},
        {"DEL removes a lone lead byte at the end", "AB\x88\x9F", 3, 1, 0,
         {RT, RT, KEY_DEL, R}, 0, std::string("AB\0", 3)},
        {"RIGHT stops at the end after a lone lead byte", "A\x88", 4, 1, 0, {RT, RT, 'Z', R}, 0,
         std::string("A\x88Z\0", 4)},
        {"insert of a double-byte before the last letter keeps it", "AB", 4, 1, 0,
         {RT, 0x88, 0x9F, R}, 0, std::string("A\x88\x9F" "B", 4)},
        {"insert of a letter before the last letter keeps it", "AB", 4, 1, 0, {RT, 'X', R}, 0,
         std::string("AXB\0", 4)},
        {"BS at the start does nothing", "AB", 4, 1, 0, {KEY_BS, R}, 0, std::string("AB\0\0", 4)},
        {"half-width katakana is printable", "", 2, 1, 0, {0xB1, R}, 0, std::string("\xB1\0", 2)},
    };
    for (const EditCase& c : cases) {
        // Runs again for each case because the keys, the cursor and the shift state would carry
        // over. It also sets insert_mode to 1, so it must come before the case's own value.
        SetUp();
        SCOPED_TRACE(c.name);
        char field[16];
        // The '!' bytes tell an untouched byte from a NUL that was written. A cancelled edit
        // leaves "AB", NUL, '!', while RETURN pads the field with NULs up to maxlen.
        std::memset(field, '!', sizeof field);
        std::memcpy(field, c.start, std::strlen(c.start) + 1);
        insert_mode = c.insert;
        g_pc98.shift = c.shift;
        push_all(c.keys);
        EXPECT_EQ(line_edit(10, 2, 0xA1, field, c.maxlen), c.result);
        EXPECT_EQ(std::string(field, size_t(c.maxlen)), c.field);
        // Nothing beyond the field is touched (for cut texts: the caller's own bytes).
        if (size_t(c.maxlen) > std::strlen(c.start)) {
            EXPECT_EQ(field[c.maxlen], '!');
        }
        // Checked per case, since the reset at the start of the next one would hide keys left
        // over.
        EXPECT_EQ(g_pc98.key_count, 0);
        EXPECT_FALSE(g_pc98.cursor_visible);
    }
}

TEST_F(Keyboard, LineEditShowsTheFieldAndCursor) {
    char field[8] = "AB";
    push_all({KEY_RIGHT, KEY_RETURN});
    EXPECT_EQ(line_edit(10, 2, 0xA1, field, 5), 0);
    // The three positions after the text are NUL in the field but are shown as spaces, so the
    // whole field width is visible on the screen.
    const uint16_t words[] = {'A', 'B', 0x20, 0x20, 0x20};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(pc98_text_code(2 * TEXT_COLS + 10 + i), words[i]) << i;
        EXPECT_EQ(pc98_text_attr(2 * TEXT_COLS + 10 + i), 0xA1) << i;
    }
    // The cell just past maxlen keeps its 0: columns 10-14 are drawn and nothing more.
    EXPECT_EQ(pc98_text_code(2 * TEXT_COLS + 15), 0);
    EXPECT_EQ(g_pc98.cursor_offset, 2 * 160 + 11 * 2);   // after RIGHT: column 10 + 1
}

TEST_F(Keyboard, InsertModeCarriesToTheNextEdit) {
    char field[8] = "AB";
    insert_mode = 1;
    // INS changes the mode and RETURN keeps the text, so the second edit starts from "AB" again.
    push_all({KEY_INS, KEY_RETURN});
    ASSERT_EQ(line_edit(0, 0, 0xE1, field, 4), 0);
    EXPECT_EQ(insert_mode, 0);
    EXPECT_EQ(cursor_form.top, 0);   // block form of overwrite, hidden at the end
    EXPECT_EQ(cursor_form.visible, 0);

    // The next edit starts in overwrite mode: 'X' replaces 'A'.
    push_all({'X', KEY_INS, 'Y', KEY_RETURN});
    ASSERT_EQ(line_edit(0, 0, 0xE1, field, 4), 0);
    EXPECT_EQ(std::string(field, 4), std::string("XYB\0", 4));
    EXPECT_EQ(insert_mode, 1);
    EXPECT_EQ(cursor_form.top, 14);   // underline form of insert
    EXPECT_EQ(cursor_form.blink, 11);
}

}  // namespace

namespace {

// A held key as the window sends it: the press, then its own repeats.
void hold(uint16_t word, uint16_t source, int repeats) {
    ASSERT_TRUE(pc98_key_push_held(word, source, false));
    for (int i = 0; i < repeats; i++) ASSERT_TRUE(pc98_key_push_held(word, source, true));
}

TEST_F(Keyboard, RepeatsOfTheKeyThatAnsweredAreDroppedUntilItGoesUp) {
    constexpr uint16_t R = 19, X = 27;   // two host keys
    hold('r', R, 3);
    ASSERT_TRUE(pc98_key_push_held('x', X, false));
    ASSERT_TRUE(pc98_key_push_held('r', R, true));   // still held after x went down
    EXPECT_EQ(key_choose("Rr", ""), 'r');
    EXPECT_EQ(g_pc98.key_count, 1);                  // the queued repeats went, x stays
    ASSERT_TRUE(pc98_key_push_held('r', R, true));   // and the ones still to come
    EXPECT_EQ(g_pc98.key_count, 1);
    EXPECT_EQ(key_get(0), 'x');
    pc98_key_released(R);
    hold('r', R, 1);                                  // pressed again: it types
    EXPECT_EQ(key_get(0), 'r');
    EXPECT_EQ(key_get(0), 'r');

    // A held RETURN that ends a field does not answer what comes after.
    char text[9] = "AB";
    hold(KEY_RETURN, 28, 2);
    EXPECT_EQ(line_edit(10, 0, 0xA1, text, 8), 0);
    EXPECT_EQ(g_pc98.key_count, 0);

    // A key that comes with no host key (a script) is never dropped.
    push_all({'y', 'y'});
    EXPECT_EQ(key_choose("Yy", ""), 'y');
    EXPECT_EQ(key_get(0), 'y');
}

}  // namespace
