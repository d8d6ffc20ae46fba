// End-to-end: the program run headless with mouse lines in its script; the
// bottom-row buttons, the list column and the drawing area's gestures as the
// snaps show them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/png_image.h"

namespace {

constexpr uint32_t BLACK = 0x000000, WHITE = 0xFFFFFF, YELLOW = 0xFFFF00;

using Image = PngImage;

// Screen columns of the drawing area (on rows 17-382) where a vertical line of
// the drawing shows: a column with more than 100 lit pixels.
std::vector<int> line_columns(const Image& img) {
    std::vector<int> cols;
    for (int x = 121; x <= 638; x++) {
        int lit = 0;
        for (int y = 17; y <= 382; y++) lit += img.at(x, y) != BLACK && img.at(x, y) != YELLOW;
        if (lit > 100) cols.push_back(x);
    }
    return cols;
}

// The pixel under the glyphs of a text cell (its lowest row): the text colour
// for a reversed cell, black otherwise.
uint32_t cell_ground(const Image& img, int col, int row) { return img.at(col * 8 + 4, row * 16 + 15); }

std::string mouse(int x, int y, int l, int r) {
    return "mouse " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(l) + " " +
           std::to_string(r) + "\n";
}
// A press of the buttons given and their release, at one point.
std::string click(int x, int y, int l, int r) { return mouse(x, y, l, r) + mouse(x, y, 0, 0); }

// The list of C:\DATA: rows 9 ".", 10 "..", 11 SUB, 12 B.JWC, 13 LINES.JWC.
constexpr int ROW_SUB = 11, ROW_B = 12, ROW_LINES = 13;
int row_y(int row) { return row * 16 + 8; }

class MouseRun : public ::testing::Test {
protected:
    std::string root, shots;
    E2eSetup setup;

    void SetUp() override {
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        const std::string data = root + "/c/DATA";
        // Vertical lines at drawing x 100 and 400: screen columns 220 and 520
        // at the fit view.
        FixtureDrawing lines;
        lines.comment1 = "LINES";
        lines.lines.push_back(FixLine{100, 40, 100, 320});
        lines.lines.push_back(FixLine{400, 40, 400, 320});
        std::vector<uint8_t> bytes = fixture_drawing_bytes(lines);
        e2e_write_file(data + "/LINES.JWC", std::string(bytes.begin(), bytes.end()));
        bytes = fixture_drawing_bytes(FixtureDrawing());
        e2e_write_file(data + "/B.JWC", std::string(bytes.begin(), bytes.end()));
        e2e_write_file(data + "/SUB/INNER.JWC", std::string(bytes.begin(), bytes.end()));
        setup = e2e_sample_setup(root + "/bin", root + "/c", data, shots);
    }
    void TearDown() override {
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }
    E2eResult run(const std::string& script) {
        setup.script = script;
        return e2e_run(setup);
    }
    std::vector<std::string> snap(const std::string& name) { return e2e_snap_lines(shots, name); }
    bool has_snap(const std::string& name) { return !snap(name).empty(); }
    Image image(const std::string& name) {
        Image img;
        EXPECT_TRUE(png_image_read(shots + "/" + name + ".png", &img)) << name;
        return img;
    }
    std::string text_row(const std::string& name, int row) {
        std::vector<std::string> lines = snap(name);
        return row < int(lines.size()) ? lines[row] : std::string();
    }
    // Opens LINES.JWC with a press on its row, the pointer then moved away.
    static std::string open_lines() { return click(40, row_y(ROW_LINES), 1, 0) + mouse(600, 300, 0, 0); }
};

TEST_F(MouseRun, EscButtonEndsTheProgram) {
    E2eResult r = run("snap before\n" + click(2, 392, 1, 0) + "snap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_snap("before"));
    EXPECT_FALSE(has_snap("never"));
    // With no mouse line the script runs by keys alone, and no pointer shows.
    r = run("snap keys\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image img = image("keys");
    for (int y = 17; y < 383; y++)
        for (int x = 121; x < 639; x++) ASSERT_NE(img.at(x, y), YELLOW) << x << "," << y;
}

TEST_F(MouseRun, EscButtonFollowsTheBindingOfExit) {
    setup.config += "exit Q\nhelp ESC\n";
    E2eResult r = run("ESC\nsnap help\nRETURN\nsnap list\n" + click(3, 395, 0, 1) + "snap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("help", 2).find(u8"キーボード操作説明"), std::string::npos);
    EXPECT_TRUE(has_snap("list"));
    EXPECT_FALSE(has_snap("never"));
}

TEST_F(MouseRun, HelpButtonShowsTheHelpPage) {
    E2eResult r = run(mouse(600, 200, 0, 0) + "snap pointer\n" + click(600, 392, 1, 0) + "snap help\n" +
                      "ESC\nsnap back\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("help", 2).find(u8"キーボード操作説明"), std::string::npos);
    EXPECT_EQ(text_row("back", 2).find(u8"キーボード操作説明"), std::string::npos);
    // The yellow arrow: its hot spot and the rows below it.
    Image img = image("pointer");
    EXPECT_EQ(img.at(600, 200), YELLOW);
    EXPECT_EQ(img.at(600, 210), YELLOW);
    EXPECT_EQ(img.at(605, 207), YELLOW);
    EXPECT_NE(img.at(599, 200), YELLOW);
    EXPECT_NE(img.at(601, 200), YELLOW);
}

TEST_F(MouseRun, ListPressPreviewsAndASecondPressOpensTheFolder) {
    E2eResult r = run(click(40, row_y(ROW_LINES), 1, 0) + "snap lines\n" + click(40, row_y(ROW_SUB), 1, 0) +
                      "snap sub\n" + click(40, row_y(ROW_SUB), 1, 0) + "snap inside\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("lines", 0).find("LINES"), std::string::npos);
    EXPECT_NE(text_row("lines", 24).find("LINES"), std::string::npos);
    EXPECT_EQ(line_columns(image("lines")), (std::vector<int>{220, 520}));
    EXPECT_NE(text_row("sub", 24).find("SUB"), std::string::npos);
    EXPECT_NE(text_row("inside", 24).find("SUB"), std::string::npos);
    EXPECT_NE(text_row("inside", 11).find("INNER"), std::string::npos);
}

TEST_F(MouseRun, RightDragMarksEveryRowPassed) {
    E2eResult r = run("snap before\n" + mouse(40, row_y(ROW_B), 0, 1) + mouse(40, row_y(ROW_LINES), 0, 1) +
                      mouse(40, row_y(ROW_LINES), 0, 0) + mouse(300, 300, 0, 0) + "snap marked\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image before = image("before"), marked = image("marked");
    EXPECT_EQ(cell_ground(before, 3, ROW_B), BLACK);
    EXPECT_EQ(cell_ground(before, 3, ROW_LINES), BLACK);
    uint32_t b = cell_ground(marked, 3, ROW_B), lines = cell_ground(marked, 3, ROW_LINES);
    EXPECT_NE(b, BLACK);          // marked: reversed in the mark colour
    EXPECT_NE(b, WHITE);
    EXPECT_NE(lines, WHITE);      // the cursor row of a marked file
    EXPECT_NE(lines, BLACK);
    EXPECT_NE(text_row("marked", 24).find("LINES"), std::string::npos);
}

TEST_F(MouseRun, ZoomInDragShowsItsBandThenTheRectangle) {
    // A rectangle 100 pixels wide centred on the line at column 220.
    E2eResult r = run(open_lines() + mouse(169, 150, 1, 1) + mouse(269, 230, 1, 1) + "snap drag\n" +
                      mouse(269, 230, 0, 1) + mouse(269, 230, 0, 0) + mouse(600, 300, 0, 0) + "snap zoomed\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("drag", 0).find(u8"■ 拡  大 ■"), std::string::npos);
    Image drag = image("drag");
    for (int x = 175; x <= 260; x += 5) {
        if (x == 220) continue;
        EXPECT_EQ(drag.at(x, 151), YELLOW) << x;   // the outer outline, one pixel in from the pointer
        EXPECT_EQ(drag.at(x, 152), YELLOW) << x;   // and the inner one
        EXPECT_EQ(drag.at(x, 231), YELLOW) << x;
    }
    EXPECT_EQ(drag.at(200, 190), BLACK);
    std::vector<int> cols = line_columns(image("zoomed"));
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_NEAR(cols[0], 121 + 259, 3);   // the area's centre
}

TEST_F(MouseRun, PreviousZoomShowsTheFitAgainPixelForPixel) {
    E2eResult r = run(open_lines() + "snap fit\n" + mouse(169, 150, 1, 1) + mouse(269, 230, 1, 1) +
                      mouse(269, 230, 0, 0) + mouse(600, 300, 0, 0) + "snap zoomed\n" +
                      mouse(400, 200, 1, 1) + mouse(390, 203, 1, 1) + "snap label\n" + mouse(390, 203, 0, 0) +
                      mouse(600, 300, 0, 0) + "snap back\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("label", 0).find(u8"□ 前倍率 □"), std::string::npos);
    Image fit = image("fit"), zoomed = image("zoomed"), back = image("back");
    int differ_zoomed = 0;
    for (int y = 17; y <= 382; y++)
        for (int x = 121; x <= 638; x++) {
            ASSERT_EQ(back.at(x, y), fit.at(x, y)) << x << "," << y;
            differ_zoomed += zoomed.at(x, y) != fit.at(x, y);
        }
    EXPECT_GT(differ_zoomed, 100);
}

TEST_F(MouseRun, PanCentresTheClickedPoint) {
    E2eResult r = run(open_lines() + mouse(520, 100, 1, 0) + mouse(520, 100, 1, 1) + "snap pan\n" +
                      mouse(520, 100, 0, 1) + mouse(520, 100, 0, 0) + mouse(600, 300, 0, 0) + "snap panned\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("pan", 0).find(u8"← 移動 →"), std::string::npos);
    std::vector<int> cols = line_columns(image("panned"));
    ASSERT_EQ(cols.size(), 1u);   // the line at 220 went off to the left
    EXPECT_NEAR(cols[0], 379, 1);
}

TEST_F(MouseRun, ZoomOutByTheMiddleHalfShowsOneAndAHalfTimesAsMuch) {
    E2eResult r = run(open_lines() + mouse(508, 290, 1, 1) + mouse(250, 107, 1, 1) + "snap drag\n" +
                      mouse(250, 107, 0, 0) + mouse(600, 300, 0, 0) + "snap out\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("drag", 0).find(u8"■ 縮  小 ■"), std::string::npos);
    std::vector<int> cols = line_columns(image("out"));
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_NEAR(cols[1] - cols[0], 200, 2);
    EXPECT_NEAR((cols[0] + cols[1]) / 2.0, 370, 3);   // around the same centre
}

}  // namespace

namespace {

// What a hand does that the plain mouse lines above do not: events that come
// together, releases in other places, the wheel.
std::string burst(const std::string& lines) { return "burst\n" + lines + "wait\n"; }

TEST_F(MouseRun, QuickClicksInOneBurstCount) {
    // Press and release reach the program together, as a tap does.
    E2eResult r = run(burst(click(40, row_y(ROW_LINES), 1, 0)) + "snap lines\n" + burst(click(2, 392, 1, 0)) +
                      "snap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("lines", 24).find("LINES"), std::string::npos);
    EXPECT_FALSE(has_snap("never"));
}

TEST_F(MouseRun, ABurstTwoButtonDragZooms) {
    E2eResult r = run(open_lines() + burst(mouse(169, 150, 1, 0) + mouse(169, 150, 1, 1) + mouse(269, 230, 1, 1) +
                                           mouse(269, 230, 0, 1) + mouse(269, 230, 0, 0)) +
                      mouse(600, 300, 0, 0) + "snap zoomed\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<int> cols = line_columns(image("zoomed"));
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_NEAR(cols[0], 121 + 259, 3);
}

TEST_F(MouseRun, AGestureReleasedOutsideTheAreaEndsAtItsEdge) {
    // A pan let go over the list: the pointer was held to the area, so the
    // point at its left edge (x 128) comes to the centre, and no label stays.
    E2eResult r = run(open_lines() + mouse(130, 100, 1, 1) + mouse(50, 100, 1, 1) + "snap held\n" +
                      mouse(50, 100, 0, 0) + mouse(600, 300, 0, 0) + "snap panned\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image held = image("held");
    EXPECT_EQ(held.at(128, 100), YELLOW);   // the pointer stopped at the area's edge
    EXPECT_EQ(text_row("panned", 0).find(u8"移動"), std::string::npos);
    std::vector<int> cols = line_columns(image("panned"));
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_NEAR(cols[0], 379 + (220 - 128), 1);
}

TEST_F(MouseRun, PressesBelowTheLastEntryOpenNothing) {
    // Row 15 is empty: two presses there neither move the cursor nor open the
    // last entry (which would end the run through the launcher).
    E2eResult r = run("snap before\n" + click(40, row_y(15), 1, 0) + click(40, row_y(15), 1, 0) +
                      "snap after\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(text_row("after", 24), text_row("before", 24));
    EXPECT_EQ(text_row("after", 24).find("LINES"), std::string::npos);
}

TEST_F(MouseRun, ADragFromTheDrawingAreaMarksNothing) {
    E2eResult r = run(mouse(300, row_y(ROW_B), 0, 1) + mouse(40, row_y(ROW_B), 0, 1) +
                      mouse(40, row_y(ROW_LINES), 0, 1) + mouse(40, row_y(ROW_LINES), 0, 0) +
                      mouse(300, 300, 0, 0) + "snap after\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image img = image("after");
    EXPECT_EQ(cell_ground(img, 3, ROW_B), BLACK);
    EXPECT_EQ(cell_ground(img, 3, ROW_LINES), BLACK);
}

TEST_F(MouseRun, TheListDragGivesTheBottomButtonsBack) {
    // After a drag in the list the pointer reaches row 24 again: |ESC| ends.
    E2eResult r = run(mouse(40, row_y(ROW_B), 1, 0) + mouse(40, row_y(ROW_LINES), 1, 0) +
                      mouse(40, row_y(ROW_LINES), 0, 0) + click(2, 392, 1, 0) + "snap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has_snap("never"));
    // Also when the way to |ESC| comes before the program has seen the release.
    r = run(mouse(40, row_y(ROW_B), 1, 0) + burst(mouse(40, row_y(ROW_LINES), 1, 0) +
                                                  mouse(40, row_y(ROW_LINES), 0, 0) + click(2, 392, 1, 0)) +
            "snap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has_snap("never"));
}

TEST_F(MouseRun, TheWheelMovesTheListAndZoomsAboutThePointer) {
    // Over the list a notch towards the user is three entries down (from "."
    // to B.JWC), and back up; over the drawing a notch away zooms in by the
    // zoom-out factor's inverse about the pointer, one towards the user out.
    E2eResult r = run(mouse(40, 200, 0, 0) + "wheel -1\nsnap down\nwheel 1\nsnap up\n" + open_lines() +
                      mouse(220, 200, 0, 0) + "wheel 1\nsnap in\nwheel -1\nwheel -1\nsnap out\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(text_row("down", 24).find("DATA\\B "), std::string::npos);
    EXPECT_EQ(text_row("up", 24).find(".JWC"), std::string::npos);
    EXPECT_EQ(line_columns(image("in")), (std::vector<int>{220}));   // 520 went to 670
    std::vector<int> out = line_columns(image("out"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0], 220, 1);
    EXPECT_NEAR(out[1], 420, 2);   // 300 pixels away at the fit, now 300 / 1.5
}

TEST_F(MouseRun, GestureLabelSymbolsFillBothCells) {
    // The label "■ 拡  大 ■" starts at column 39: the square takes columns 39
    // and 40, and shows lit pixels in each.
    E2eResult r = run(open_lines() + mouse(169, 150, 1, 1) + mouse(269, 230, 1, 1) + "snap drag\n" +
                      mouse(269, 230, 0, 0));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Image img = image("drag");
    for (int col : {39, 40, 49, 50}) {
        int lit = 0;
        for (int y = 0; y < 16; y++)
            for (int x = col * 8; x < col * 8 + 8; x++) lit += img.at(x, y) != BLACK;
        EXPECT_GT(lit, 4) << "column " << col;
    }
}

}  // namespace

namespace {

// A script from a FIFO has no mouse until its first mouse line comes; from
// then on the pointer shows and the buttons work.
TEST_F(MouseRun, AFifoScriptGetsTheMouseWithItsFirstMouseLine) {
    std::string fifo = root + "/keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setup.keys_path = fifo;
    bool keys_snap = false;
    std::thread feeder([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::string first = "DOWN\nsnap keys\n";
        if (write(fd, first.data(), first.size()) < 0) {}
        for (int i = 0; i < 2000 && !keys_snap; ++i) {
            keys_snap = !e2e_read_file(shots + "/keys.txt").empty();
            if (!keys_snap) usleep(10000);
        }
        std::string rest = mouse(600, 200, 0, 0) + "snap pointer\n" + click(2, 392, 1, 0) + "snap never\n";
        if (write(fd, rest.data(), rest.size()) < 0) {}
        close(fd);
    });
    E2eResult r = e2e_run(setup);
    feeder.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(keys_snap);
    EXPECT_NE(image("keys").at(375, 200), YELLOW);   // no pointer before the mouse line
    EXPECT_EQ(image("pointer").at(600, 200), YELLOW);
    EXPECT_FALSE(has_snap("never"));                  // |ESC| ended the run
}

}  // namespace
