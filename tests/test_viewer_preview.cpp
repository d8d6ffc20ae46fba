// The preview driver: opening with the name suffixes, recognition, the panel
// values and messages on the text screen, the layer rule, the result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "viewer/drawing_format.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"
#include "viewer/viewer_screen.h"
#include "display/text_screen.h"
#include "display/gfx.h"
#include "display/mouse.h"

namespace {

std::string g_dir;   // host folder of drive T:
// Storage that dot_map points at from Environment::SetUp on. It is static so that it outlives
// every preview of the run.
uint8_t g_dot_map[DOT_MAP_SIZE];

// Runs once around the whole test program: SetUp before the first test, TearDown after the last.
// The tests therefore share one folder, one screen and one viewer state, and see what earlier
// tests left there unless they reset it themselves.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/zep_preview_XXXXXX";
        g_dir = mkdtemp(tmpl);
        // The list pairs a drive letter with a host folder and separates the pairs with a
        // semicolon, so a test that opens T:\TIME.JWC reaches TIME.JWC in the temporary folder.
        std::string drives = "C=/;T=" + g_dir;
        setenv("ZEP_DRIVES", drives.c_str(), 1);
        setenv("ZEP_VIDEO", "headless", 1);
        setenv("ZEP_KEYS", "/dev/null", 1);
        // The environment variables are set ahead of both init calls, and viewer_setup comes last
        // because it draws on the machine those calls have prepared.
        host_init();
        dos_init();
        dot_map = g_dot_map;
        viewer_setup();
    }
    void TearDown() override { std::system(("rm -rf '" + g_dir + "'").c_str()); }
};
// The constant exists only for its initialiser, which registers the environment before main starts
// the tests. GoogleTest owns the object from then on and deletes it, so it must not be deleted
// here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// A failed ASSERT returns from this helper only. The calling test is marked as failed but still
// runs on to its next line.
void put_file(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(fixture_write(g_dir + "/" + name, bytes));
}

// The result is ignored, so this also serves to make sure that a name is absent when it may never
// have been written.
void remove_file(const char* name) { std::remove((g_dir + "/" + name).c_str()); }

// Returns the driver's code: 0 for a drawing shown, 1 for a file that cannot be opened, 2 for a
// file not recognised or for input already waiting. The driver may put a suffix on target_path, so
// tests read that buffer afterwards to learn which file was opened.
uint16_t preview(const char* dos_path, int keep_view = 0) {
    std::strncpy(target_path, dos_path, PATH_SIZE - 1);
    // strncpy writes no terminator when the source fills the count, so the last byte is set by
    // hand.
    target_path[PATH_SIZE - 1] = 0;
    return preview_drawing(keep_view);
}

// One position of the text screen as read back from text memory: the 16-bit character code and its
// attribute byte.
struct Cell { uint16_t code; uint8_t attr; };

Cell cell(int col, int row) {
    int i = row * TEXT_COLS + col;
    return {pc98_text_code(i), pc98_text_attr(i)};
}

// Compares the cells at (col, row) with what text_put writes for `expected`
// in `attr` on an otherwise untouched screen.
::testing::AssertionResult shows(int col, int row, uint16_t attr, const char* expected) {
    // The expected text is rendered by text_put itself into the real text memory, copied out, and
    // the saved screen put back before anything is compared. A test can so give plain strings and
    // leave the conversion to screen codes to text_put.
    std::vector<uint8_t> saved(g_pc98.text_vram, g_pc98.text_vram + sizeof g_pc98.text_vram);
    // 0xEE marks cells that text_put does not touch. A cell that still has code 0xEEEE and
    // attribute 0xEE afterwards is skipped, so only the cells covered by the expected text count.
    std::memset(g_pc98.text_vram, 0xEE, sizeof g_pc98.text_vram);
    text_put(col, row, attr, expected);
    std::vector<uint8_t> want(g_pc98.text_vram, g_pc98.text_vram + sizeof g_pc98.text_vram);
    std::memcpy(g_pc98.text_vram, saved.data(), saved.size());
    int compared = 0;
    // Only the given row is compared. Whatever text_put might write on another row goes unnoticed.
    for (int c = 0; c < TEXT_COLS; ++c) {
        int i = row * TEXT_COLS + c;
        uint16_t code = uint16_t(want[i * 2] | (want[i * 2 + 1] << 8));
        uint8_t a = want[TEXT_ATTR_PLANE + i * 2];
        if (code == 0xEEEE && a == 0xEE) continue;
        ++compared;
        Cell got = cell(c, row);
        if (got.code != code || got.attr != a)
            return ::testing::AssertionFailure() << "cell (" << c << ", " << row << "): code " << std::hex
                                                 << got.code << " attr " << int(got.attr) << ", want code "
                                                 << code << " attr " << int(a);
    }
    // Without this an expected text that writes no cell, such as an empty string, would match any
    // screen.
    if (compared == 0) return ::testing::AssertionFailure() << "nothing to compare";
    return ::testing::AssertionSuccess();
}

// Blanks with attribute 0 differ from the attributes the viewer writes, so a cell left alone can
// be told from one cleared by the viewer.
void clear_text() {
    for (int i = 0; i < TEXT_COLS * TEXT_ROWS; ++i) pc98_text_set(i, 0x20, 0);
}

// Resets what would change the course of a preview. The view, drawing_header and the files on T:
// are carried over from test to test.
class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        // Mask 4 is the kana bit of the shift status. With the status at 0 no bit matches, and the
        // layer flags of the file decide what is visible.
        layer_override_mask = 4;
        g_pc98.shift = 0;
        // A key left in the queue would make the next preview return 2 at once.
        g_pc98.key_count = 0;
        g_pc98.key_head = 0;
        clear_text();
    }
};

// The smallest drawing with something in it: one line, with everything else at the defaults of
// FixtureDrawing. Tests change a single field of it.
FixtureDrawing plain_drawing() {
    FixtureDrawing d;
    FixLine l;
    l.x1 = 10, l.y1 = 10, l.x2 = 100, l.y2 = 50;
    d.lines.push_back(l);
    return d;
}

TEST_F(Preview, DrawingTimeShowsHoursAndMinutes) {
    struct Case { uint32_t seconds; const char* text; };
    // Seconds are dropped, not rounded: 90061 s is 25 h 1 min 1 s and shows as 25 and 1, and 3599
    // s stays at 0 h 59 min. The hours do not wrap at 24, and the last case fills three digits.
    const Case cases[] = {
        {25 * 3600 + 60 + 1, "  25時間 1分"},
        {59, "   0時間 0分"},
        {3600 - 1, "   0時間59分"},
        {100 * 3600 + 59 * 60, " 100時間59分"},
    };
    for (const Case& c : cases) {
        FixtureDrawing d = plain_drawing();
        d.drawing_seconds = c.seconds;
        put_file("TIME.JWC", fixture_drawing_bytes(d));
        ASSERT_EQ(preview("T:\\TIME.JWC"), 0);
        EXPECT_TRUE(shows(1, 6, 0x01, c.text)) << c.seconds;
    }
}

TEST_F(Preview, PaperCodeShowsItsName) {
    struct Case { unsigned code; const char* text; };
    // Codes 0, 3 and 7 take the form A-n, while 8, 9 and 11 count up from 2Ａ to 5Ａ. From 12 on the
    // name stays 10m, so a code far beyond the table, such as 400, must not index past it.
    const Case cases[] = {{0, "A-0"}, {3, "A-3"}, {7, "A-7"}, {8, "2Ａ"}, {9, "3Ａ"}, {11, "5Ａ"},
                          {12, "10m"}, {13, "10m"}, {400, "10m"}};
    for (const Case& c : cases) {
        FixtureDrawing d = plain_drawing();
        d.paper_code = c.code;
        put_file("PAPER.JWC", fixture_drawing_bytes(d));
        ASSERT_EQ(preview("T:\\PAPER.JWC"), 0);
        EXPECT_TRUE(shows(7, 7, 0x01, c.text)) << c.code;
    }
}

TEST_F(Preview, ScaleShowsAsFraction) {
    struct Case { float scale; const char* text; };
    // A denominator of 100 shows as 1/100, while 0.5 is inverted to 2/1. Values too small to
    // invert usefully, 0 and 0.0005, give dashes. The printed number is cut to 16 bits, so 70000
    // becomes 70000 - 65536 = 4464, and fractions are truncated, so 5.5 shows as 5.
    const Case cases[] = {{100.0f, " 1/100  "}, {1.0f, " 1/1    "}, {0.5f, "   2/1"},
                          {0.0f, " -----"},     {0.0005f, " -----"}, {70000.0f, " 1/4464 "},
                          // The thresholds and the quotient are taken in double: the
                          // float 0.999 lies above 0.999, and 1.0 / (float 1/1.5) is
                          // just below 1.5.
                          {0.999f, " 1/0    "}, {1.0f / 1.5f, "   1/1"}, {1.0f / 5.5f, "   5/1"}};
    for (const Case& c : cases) {
        FixtureDrawing d = plain_drawing();
        d.scale_denominator = c.scale;
        put_file("SCALE.JWC", fixture_drawing_bytes(d));
        ASSERT_EQ(preview("T:\\SCALE.JWC"), 0);
        EXPECT_TRUE(shows(6, 8, 0x01, c.text)) << c.scale;
    }
}

TEST_F(Preview, HugeAndNonFiniteScalesAreShownWithoutFault) {
    // The scale is the tenth field of the summary text, and writing that text directly lets values
    // such as nan reach the parser. Only the result code is checked, since the point is that the
    // conversion to an integer does not stop the program.
    for (const char* s : {"1e30", "inf", "nan", "-inf"}) {
        FixtureDrawing d = plain_drawing();
        d.summary = std::string("1,0,0,0,0,0,0,0,0,") + s + ",0,3,0,0,0,0,0,0,10";
        put_file("HUGE.JWC", fixture_drawing_bytes(d));
        EXPECT_EQ(preview("T:\\HUGE.JWC"), 0) << s;
    }
}

TEST_F(Preview, CountsGoToThePanel) {
    FixtureDrawing d = plain_drawing();
    // resize adds default entries. Only their number matters here.
    d.lines.resize(1234);
    d.arcs.resize(5);
    d.points.resize(7);
    d.second_point_count = 3;
    put_file("COUNTS.JWC", fixture_drawing_bytes(d));
    ASSERT_EQ(preview("T:\\COUNTS.JWC"), 0);
    EXPECT_TRUE(shows(7, 1, 0x01, "   1234"));
    EXPECT_TRUE(shows(7, 2, 0x01, "      5"));
    EXPECT_TRUE(shows(7, 3, 0x01, "      0"));
    EXPECT_TRUE(shows(7, 4, 0x01, "     10"));   // points plus the second point count
}

// A figure file has no drawing time or paper to show, so those fields get dashes, while the scale
// reads 1/1.
TEST_F(Preview, FigureFileShowsDashesForTimeAndPaper) {
    FixtureFigure f;
    f.lines.resize(2);
    put_file("FIG.JWK", fixture_figure_bytes(f));
    ASSERT_EQ(preview("T:\\FIG.JWK"), 0);
    EXPECT_EQ(drawing_header.kind, 2);
    EXPECT_TRUE(shows(1, 6, 0x01, "  --------- "));
    EXPECT_TRUE(shows(7, 7, 0x01, "---"));
    EXPECT_TRUE(shows(6, 8, 0x01, " 1/1    "));
}

TEST_F(Preview, MissingFileShowsMessageAndPlaceholders) {
    // An earlier file of this name would turn the failure into a success.
    remove_file("NOPE.JWC");
    EXPECT_EQ(preview("T:\\NOPE"), 1);
    EXPECT_STREQ(target_path, "T:\\NOPE");   // the name is put back as given
    EXPECT_TRUE(shows(15, 0, 0xC1, "ﾌｧｲﾙが開けません"));
    // The message ends well before column 79, so the attribute there can only come from clearing
    // the row.
    EXPECT_EQ(cell(79, 0).attr, 0xC1);      // the whole message row was cleared in yellow
    for (int row = 1; row <= 4; ++row) EXPECT_TRUE(shows(7, row, 0x01, "   ----"));
    EXPECT_TRUE(shows(1, 6, 0x01, "  --------- "));
    EXPECT_TRUE(shows(7, 7, 0x01, "---"));
    EXPECT_TRUE(shows(7, 8, 0x01, "-----  "));
    // -1 means no file is open. A failed preview must not leave a handle behind.
    EXPECT_EQ(drawing_file, -1);
}

TEST_F(Preview, EmptyNameCannotBeOpened) {
    put_file(".JWC", fixture_drawing_bytes(plain_drawing()));   // a host dotfile must not be reached
    // With an empty name, adding the first suffix would give just .JWC, which is the file written
    // above.
    target_path[0] = 0;
    EXPECT_EQ(preview_drawing(0), 1);
    EXPECT_TRUE(shows(15, 0, 0xC1, "ﾌｧｲﾙが開けません"));
    remove_file(".JWC");
}

TEST_F(Preview, OtherFilesAreNotJwCad) {
    const std::vector<uint8_t> good = fixture_drawing_bytes(plain_drawing());
    std::vector<std::vector<uint8_t>> files = {
        {},                                                   // empty
        std::vector<uint8_t>(good.begin(), good.begin() + 19),   // shorter than the magic
        std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'},
    };
    std::vector<uint8_t> wrong = good;
    // Only the byte at index 19 differs from a good file. A comparison that stopped one byte early
    // would accept it.
    wrong[19] = 'x';
    files.push_back(wrong);
    for (const auto& bytes : files) {
        put_file("BAD.JWC", bytes);
        // Each round starts from a blank screen, so the message of the round before cannot satisfy
        // the checks.
        clear_text();
        EXPECT_EQ(preview("T:\\BAD.JWC"), 2) << bytes.size();
        EXPECT_TRUE(shows(15, 0, 0xC1, "ＪＷ＿ＣＡＤの図面・図形ファイルではありません"));
        EXPECT_TRUE(shows(7, 1, 0x01, "   ----"));
        EXPECT_EQ(drawing_file, -1);
    }
}

// The header is replaced only after a file has been recognised. Both kinds of failure, code 2 and
// code 1, must leave the line count of 42 from the good file in place.
TEST_F(Preview, FailuresKeepThePreviousHeader) {
    FixtureDrawing d = plain_drawing();
    d.lines.resize(42);
    put_file("KEEP.JWC", fixture_drawing_bytes(d));
    ASSERT_EQ(preview("T:\\KEEP.JWC"), 0);
    put_file("BAD.JWC", {'x'});
    EXPECT_EQ(preview("T:\\BAD.JWC"), 2);
    EXPECT_EQ(preview("T:\\NOPE"), 1);
    EXPECT_EQ(drawing_header.kind, 1);
    EXPECT_EQ(drawing_header.line_count, 42u);
}

TEST_F(Preview, NameWithoutExtensionFindsTheFigureFile) {
    // .JWC is tried before .JWK, so a leftover drawing of that name would be opened instead.
    remove_file("ONLY.JWC");
    put_file("ONLY.JWK", fixture_figure_bytes(FixtureFigure()));
    EXPECT_EQ(preview("T:\\ONLY"), 0);
    EXPECT_STREQ(target_path, "T:\\ONLY.JWK");
    EXPECT_EQ(drawing_header.kind, 2);
}

TEST_F(Preview, SuffixesAreTriedInOrder) {
    // All three files exist at first and the winner is removed each time, which shows the order
    // .JWC, .JWK, .BAK. The files are written in another order, so neither age nor folder order
    // can explain the result.
    put_file("BOTH.JWK", fixture_figure_bytes(FixtureFigure()));
    put_file("BOTH.BAK", fixture_drawing_bytes(plain_drawing()));
    // target_path is given afresh without a suffix in each step below, because a successful open
    // leaves the full name in it.
    put_file("BOTH.JWC", fixture_drawing_bytes(plain_drawing()));
    EXPECT_EQ(preview("T:\\BOTH"), 0);
    EXPECT_STREQ(target_path, "T:\\BOTH.JWC");
    remove_file("BOTH.JWC");
    EXPECT_EQ(preview("T:\\BOTH"), 0);
    EXPECT_STREQ(target_path, "T:\\BOTH.JWK");
    remove_file("BOTH.JWK");
    EXPECT_EQ(preview("T:\\BOTH"), 0);
    EXPECT_STREQ(target_path, "T:\\BOTH.BAK");
}

TEST_F(Preview, LongNameNeverOverflowsThePathBuffer) {
    // The name has 3 + PATH_SIZE - 6 = PATH_SIZE - 3 characters. With its NUL it leaves two bytes
    // free, too few for a suffix of four, so each suffix has to be refused and the name left
    // unchanged.
    std::string name = "T:\\" + std::string(PATH_SIZE - 6, 'A');   // room for no suffix
    std::memcpy(target_path, name.c_str(), name.size() + 1);
    EXPECT_EQ(preview_drawing(0), 1);
    EXPECT_EQ(std::string(target_path), name);
}

TEST_F(Preview, WaitingInputReturnsAtOnce) {
    put_file("WAIT.JWC", fixture_drawing_bytes(plain_drawing()));
    ASSERT_TRUE(pc98_key_push(0x3DFF));
    // Here 2 stands for waiting input, not for a bad file: the file is good, and the blank cells
    // checked below show that no message was written.
    EXPECT_EQ(preview("T:\\WAIT.JWC"), 2);
    EXPECT_EQ(cell(15, 0).code, 0x20);   // nothing shown
    EXPECT_EQ(cell(7, 1).code, 0x20);
    EXPECT_EQ(drawing_file, -1);
    uint16_t word;
    // pc98_key_sense looks at the queue without taking the key out.
    EXPECT_TRUE(pc98_key_sense(&word));   // the key stays for the command loop
    EXPECT_EQ(word, 0x3DFF);
}

TEST_F(Preview, LayerRuleFollowsShiftStatusAndMask) {
    FixtureDrawing d = plain_drawing();
    // The index holds the group in its high digit and the layer in its low digit, so 0x35 is layer
    // 5 of group 3.
    d.layer_flags[0x01] = 0;      // layer 1 of group 0 off
    d.layer_flags[0x02] = -1;     // any non-zero byte is on
    d.group_flags[3] = 0;         // group 3 off whatever its layers say
    put_file("LAYERS.JWC", fixture_drawing_bytes(d));
    struct Case { uint16_t mask; uint8_t shift; bool all; };
    // One bit shared by mask and shift status is enough to show everything, as with 1 | 16 and
    // Ctrl. Mask 4 ignores Shift and Ctrl, mask 0 matches nothing even with five status bits set,
    // and 255 shows everything with no key held.
    const Case cases[] = {
        {4, 0, false}, {4, SHIFT_KANA, true}, {4, SHIFT_SHIFT | SHIFT_CTRL, false},
        {255, 0, true}, {0, 0x1F, false}, {1 | 16, SHIFT_CTRL, true},
    };
    for (const Case& c : cases) {
        layer_override_mask = c.mask;
        g_pc98.shift = c.shift;
        ASSERT_EQ(preview("T:\\LAYERS.JWC"), 0);
        std::string why = "mask " + std::to_string(c.mask) + " shift " + std::to_string(c.shift);
        EXPECT_EQ(layer_visible[0x00] != 0, true) << why;
        EXPECT_EQ(layer_visible[0x01] != 0, c.all) << why;
        EXPECT_EQ(layer_visible[0x02] != 0, true) << why;
        EXPECT_EQ(layer_visible[0x35] != 0, c.all) << why;
        // Group 4 has its flags untouched, so this layer is visible in each case and guards
        // against hiding too much.
        EXPECT_EQ(layer_visible[0x45] != 0, true) << why;
    }
}

TEST_F(Preview, FigureFilesShowEveryLayer) {
    // With mask 0 no shift state can override the layer flags, so full visibility has to come from
    // the file being a figure.
    layer_override_mask = 0;
    put_file("ALL.JWK", fixture_figure_bytes(FixtureFigure()));
    ASSERT_EQ(preview("T:\\ALL.JWK"), 0);
    for (int i = 0; i < 256; ++i) ASSERT_NE(layer_visible[i], 0) << i;
}

// The first comment takes columns 15 to 46 and the second 47 to 78. Without a cut at 32 bytes the
// first would run on into the bytes after it and upset the second.
TEST_F(Preview, CommentsAreCutWithoutLosingTheSecond) {
    FixtureDrawing d = plain_drawing();
    d.comment1 = std::string(32, 'A');   // fills its 32 bytes, no NUL of its own
    d.comment2 = "BCDEFGHIJKLMNOPQRSTUVWXYZ0123456";
    put_file("COMMENT.JWC", fixture_drawing_bytes(d));
    ASSERT_EQ(preview("T:\\COMMENT.JWC"), 0);
    EXPECT_TRUE(shows(15, 0, 0xE1, std::string(32, 'A').c_str()));
    EXPECT_TRUE(shows(47, 0, 0xE1, "BCDEFGHIJKLMNOPQRSTUVWXYZ0123456"));
}

TEST_F(Preview, ControlBytesInCommentsShowAsBlanks) {
    FixtureDrawing d = plain_drawing();
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, C and D would become part of the \x1a escape.
    d.comment1 = "AB\x1a" "CD\x0a";   // clear-screen and line-feed codes
    d.comment2 = "\x07XY";
    put_file("CTRL.JWC", fixture_drawing_bytes(d));
    // Serves as a witness: a clear-screen code that reached the text output would wipe this row.
    text_put(0, 9, 0xE1, "LIST");
    ASSERT_EQ(preview("T:\\CTRL.JWC"), 0);
    EXPECT_TRUE(shows(15, 0, 0xE1, "AB CD "));
    EXPECT_TRUE(shows(47, 0, 0xE1, " XY"));
    EXPECT_TRUE(shows(0, 9, 0xE1, "LIST"));   // the rest of the screen is untouched
}

TEST_F(Preview, ShortCommentsLeaveTheRowBlankInWhite) {
    FixtureDrawing d = plain_drawing();
    d.comment1 = "平面図";
    d.comment2 = "";
    put_file("SHORT.JWC", fixture_drawing_bytes(d));
    // The old text covers columns 15 to 38, while the new comment needs only 15 to 20. Column 30,
    // checked below, held a letter and must now be blank in the new attribute.
    text_put(15, 0, 0xC1, "old message that is long");
    ASSERT_EQ(preview("T:\\SHORT.JWC"), 0);
    EXPECT_TRUE(shows(15, 0, 0xE1, "平面図"));
    EXPECT_EQ(cell(30, 0).code, 0x20);
    EXPECT_EQ(cell(30, 0).attr, 0xE1);
}

TEST_F(Preview, KeepViewLeavesViewAndPages) {
    put_file("VIEW.JWC", fixture_drawing_bytes(plain_drawing()));
    ASSERT_EQ(preview("T:\\VIEW.JWC"), 0);
    // Moves away from the fit window, so that a preview which fitted the view again would change
    // the values compared below.
    set_view(100, 100, 200, 150, 0);
    ViewState before = view;
    ASSERT_EQ(preview("T:\\VIEW.JWC", 1), 0);
    EXPECT_EQ(view.view_x_min, before.view_x_min);
    EXPECT_EQ(view.view_scale, before.view_scale);
    EXPECT_EQ(view.show_page, before.show_page);
    EXPECT_EQ(view.draw_page, before.draw_page);
}

TEST_F(Preview, UnitScaleIsStrictlyBetweenTheBounds) {
    put_file("UNIT.JWC", fixture_drawing_bytes(plain_drawing()));
    ASSERT_EQ(preview("T:\\UNIT.JWC"), 0);
    struct Case { float scale; bool unit; };
    // The floats nearest 0.998 and 1.002 lie inside the bounds.
    const Case cases[] = {{0.998f, true}, {1.002f, true}, {1.0f, true},
                          {std::nextafter(0.998f, 0.0f), false}, {std::nextafter(1.002f, 2.0f), false}};
    for (const Case& c : cases) {
        // The scale is set directly and the preview called with keep_view 1. It would otherwise
        // fit the window and overwrite the scale before unit_scale is worked out from it.
        view.view_scale = c.scale;
        ASSERT_EQ(preview("T:\\UNIT.JWC", 1), 0);
        EXPECT_EQ(view.unit_scale, c.unit) << c.scale;
    }
}

// Highest x of the drawing area holding colour 4 (the paper frame) on the page on show.
int frame_right_edge() {
    // The scan covers the inside of the area only, as the border around it has colour 7, which
    // also sets this plane. A drawing without lines is needed for the same reason. With no dot
    // found the result is -1 - 121 = -122; otherwise it is a column counted from the area's left
    // edge.
    int page = g_pc98.visual_page, right = -1;
    for (int y = 17; y <= 382; ++y)
        for (int x = 121; x <= 638; ++x)
            if (g_pc98.gvram[page][2][y * GFX_ROW_BYTES + x / 8] & (0x80 >> (x & 7))) right = std::max(right, x);
    return right - 121;
}

TEST_F(Preview, PaperFrameTruncatesTheExactProduct) {
    put_file("FRAME.JWC", fixture_drawing_bytes(FixtureDrawing()));
    ASSERT_EQ(preview("T:\\FRAME.JWC"), 0);
    // S x 518.0 is 516.99998 for the float just below 517/518; a float
    // product would round it up to 517.
    view.origin_x = 0;
    view.view_scale = std::nextafter(517.0f / 518.0f, 0.0f);
    // With origin_x at 0 the frame starts at column 0 of the area, so its right edge is the
    // truncated product itself. keep_view 1 preserves both altered values.
    ASSERT_EQ(preview("T:\\FRAME.JWC", 1), 0);
    EXPECT_EQ(frame_right_edge(), 516);
}

TEST_F(Preview, FrameFarFromTheOriginStaysOffTheArea) {
    // At S = 160 around x = 600 the paper (0..518) lies some 13000 pixels to
    // the left: its bottom edge, on row origin_y inside the area, must not cross it.
    put_file("FAR.JWC", fixture_drawing_bytes(FixtureDrawing()));
    ASSERT_EQ(preview("T:\\FAR.JWC"), 0);
    set_view(600.0f, -0.5f, 601.0f, 0.5f, 0);
    ASSERT_EQ(preview("T:\\FAR.JWC", 1), 0);
    // Both bounds make sure that the bottom edge lies on a row of the area. Were it above or
    // below, the final check would pass without testing the clipping to the left.
    ASSERT_GT(view.origin_y, 0);
    ASSERT_LT(view.origin_y, 366);
    EXPECT_EQ(frame_right_edge(), -122);   // no dot of the frame at all
}

TEST_F(Preview, FitKeepsPageAndRemembersTheFit) {
    put_file("FIT.JWC", fixture_drawing_bytes(plain_drawing()));
    // The page on show depends on the tests run before, so it is read and not assumed to be 0.
    int page = view.show_page;
    ASSERT_EQ(preview("T:\\FIT.JWC"), 0);
    EXPECT_EQ(view.show_page, page);   // two toggles
    // The fit is stored as the previous view too, and not the window that was on show before it.
    EXPECT_EQ(view.previous_view[0], view.view_x_min);
    EXPECT_EQ(view.previous_view[3], view.view_y_max);
    EXPECT_TRUE(view.unit_scale);
    EXPECT_EQ(g_pc98.visual_page, view.show_page);
}

}  // namespace

namespace {

// Colour number of a pixel of a graphics page, without the pointer plane.
int pixel_colour(int page, int x, int y) {
    int c = 0;
    // Planes 0 to 2 supply the bits 1, 2 and 4 of the colour. The leftmost pixel is the highest
    // bit of its byte, so x = 50 is byte 6 with mask 0x80 >> 2 = 0x20.
    for (int plane = 0; plane < 3; ++plane)
        if (g_pc98.gvram[page][plane][y * GFX_ROW_BYTES + x / 8] & (0x80 >> (x & 7))) c |= 1 << plane;
    return c;
}

TEST(ViewerSetup, FixedTextsInTheirPlaces) {
    // Builds the panel again, since earlier previews may have changed the screen.
    viewer_setup();
    struct Case { const char* text; int col, row; uint16_t attr; };
    const Case cases[] = {
        {" ZEP Ver0.35s  ", 0, 0, 0xE5}, {"|HELP|", 73, 24, 0xE5}, {"|ESC|", 0, 24, 0xE5},
        {"|JW_CAD|", 7, 24, 0xA5},       {"線  数", 1, 1, 0x01},  {"円  数", 1, 2, 0x01},
        {"文字数", 1, 3, 0x01},          {"仮実点", 1, 4, 0x01},  {"作 図 時 間", 2, 5, 0x01},
        {"用紙", 1, 7, 0x01},            {"ｽｹｰﾙ", 1, 8, 0x01},
    };
    for (const Case& c : cases) EXPECT_TRUE(shows(c.col, c.row, c.attr, c.text)) << c.text;
}

TEST(ViewerSetup, PaletteAndMouseRegions) {
    viewer_setup();
    // Colour 8 is a dot in plane 3 alone, here full yellow. The entries 9 to 15 are what such a
    // dot gives on top of a drawn pixel, so the pointer turns black there and stays visible.
    EXPECT_EQ(g_pc98.palette[8].green, 15);
    EXPECT_EQ(g_pc98.palette[8].red, 15);
    EXPECT_EQ(g_pc98.palette[8].blue, 0);
    for (int i = 9; i < 16; ++i)
        EXPECT_TRUE(g_pc98.palette[i].green == 0 && g_pc98.palette[i].red == 0 && g_pc98.palette[i].blue == 0) << i;
    struct Cell { int col, row; uint16_t word; };
    // The cells lie on either side of the region edges: column 4 of the bottom row belongs to a
    // region and 5 does not, 72 does not and 73 does. Column 15 is a gap between the two large
    // regions, and 0 means no region.
    const Cell cells[] = {
        {16, 1, 0x013F}, {79, 23, 0x013F}, {73, 24, 0x020A}, {79, 24, 0x020A}, {0, 24, 0x030A},
        {4, 24, 0x030A}, {7, 24, 0x040A},  {15, 24, 0x040A}, {0, 1, 0x053F},   {14, 23, 0x053F},
        {15, 1, 0},      {15, 23, 0},      {5, 24, 0},       {16, 24, 0},      {72, 24, 0},
        {0, 0, 0},       {79, 0, 0},
    };
    for (const Cell& c : cells) EXPECT_EQ(hit_map[c.row * 80 + c.col], c.word) << c.col << "," << c.row;
}

// The panel on both pages, also when the screen is built again after a
// drawing left the viewport on the drawing area and a dashed line style.
TEST(ViewerSetup, PanelOnBothPagesEveryTime) {
    struct Dot { int x, y, colour; };
    // Colour 0 is expected inside the drawing area, between the coloured fields, and on rows 15
    // and 384, just outside the panel.
    const Dot dots[] = {
        {50, 40, 2},   {118, 79, 2},  {50, 90, 3},   {50, 120, 6},  {50, 360, 1},  {119, 17, 7},
        {119, 382, 7}, {120, 201, 7}, {2, 80, 7},    {3, 112, 7},   {5, 143, 7},   {7, 352, 7},
        {0, 16, 7},    {301, 16, 7},  {639, 203, 7}, {302, 383, 7}, {0, 201, 7},   {300, 200, 0},
        {50, 15, 0},   {50, 384, 0},  {50, 200, 0},
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Spoils the graphics state before each build, the first included. If viewer_setup kept
        // this viewport the panel left of x = 121 would be clipped away, and with this style only
        // one dot in four of its lines would be drawn.
        gfx_set_viewport(121, 17, 638, 382);
        gfx_set_line_style(0x8888);
        viewer_setup();
        for (int page = 0; page < 2; ++page)
            for (const Dot& d : dots) EXPECT_EQ(pixel_colour(page, d.x, d.y), d.colour) << page << ": " << d.x << "," << d.y;
    }
}

TEST(ViewerSetup, FitWindowOnPageZero) {
    // Built again after a view change left page 1 drawn and shown.
    set_view(10.0f, 10.0f, 100.0f, 100.0f, 0);
    // The graphics pages are brought in line with the view by hand, as the command loop would
    // leave them after a view change.
    gfx_set_visual_page(view.show_page);
    gfx_set_active_page(view.draw_page);
    // Without page 1 on show beforehand, the checks for page 0 below would prove nothing.
    ASSERT_EQ(view.show_page, 1);
    viewer_setup();
    EXPECT_EQ(g_pc98.visual_page, 0);
    EXPECT_EQ(gfx_active_page(), 0);
    // The area runs from x 121 to 638 and from y 17 to 382, both ends included, which gives 518 by
    // 366 pixels.
    EXPECT_EQ(view.area_width, 518);
    EXPECT_EQ(view.area_height, 366);
    EXPECT_EQ(view.aspect, 518.0f / 366.0f);
    EXPECT_EQ(view.show_page, 0);
    EXPECT_EQ(view.draw_page, 0);
    // This is about 1.0019, just below the bound of 1.002, so the fit view still counts as unit
    // scale.
    EXPECT_EQ(view.view_scale, 518.0f / 517.0f);
    // The previous view starts out equal to the fit, so it holds a valid window before any zoom
    // has been made.
    EXPECT_EQ(view.previous_view[0], view.view_x_min);
    EXPECT_EQ(view.previous_view[1], view.view_y_min);
    EXPECT_EQ(view.previous_view[2], view.view_x_max);
    EXPECT_EQ(view.previous_view[3], view.view_y_max);
}

}  // namespace
