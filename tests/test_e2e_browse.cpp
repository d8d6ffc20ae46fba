// End-to-end: the program run headless in a prepared folder with a key script;
// the list, the cursor, the commands and the start-up messages as a user sees
// them in the snaps and on the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"

namespace {


// Adapter between the fixture builders, which return byte vectors, and e2e_write_file, which takes
// a string. The iterator constructor copies the full length, so zero bytes inside a drawing
// survive.
void put(const std::string& path, const std::vector<uint8_t>& bytes) {
    e2e_write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Each test gets a host folder of its own, whose c/DATA is the C:\DATA the snaps show. A test
// adjusts setup first, then calls run(), then reads the snaps by name. Changes to the files or to
// setup have to come before run(), since the program is started there.
class Browse : public ::testing::Test {
protected:
    std::string root, shots;
    E2eSetup setup;

    void SetUp() override {
        root = e2e_temp_dir();
        // A fatal failure here makes gtest skip the test body. Going on with an empty root would
        // put the paths below at /shots and /c, at the top of the host's file system.
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        const std::string c = root + "/c";
        const std::string data = c + "/DATA";
        FixtureDrawing plan;
        plan.comment1 = "PLAN-COMMENT";
        plan.comment2 = "SECOND";
        plan.lines.push_back(FixLine{-100, -100, 100, 100});
        put(data + "/PLAN.JWC", fixture_drawing_bytes(plan));
        FixtureDrawing other;
        // The comment goes through fixture_sjis into the drawing, and the test
        // CursorPreviewAndEdges expects the same characters back in the UTF-8 snap.
        other.comment1 = fixture_sjis(u8"図面のコメント");
        put(data + u8"/図面.jwc", fixture_drawing_bytes(other));
        FixtureDrawing longer;
        longer.comment1 = "LONG-NAME";
        // The base name has 12 characters, more than the 8 of a DOS name, so the list shows it
        // under the alias LONGFI~1.JWC.
        put(data + "/longfilename.jwc", fixture_drawing_bytes(longer));
        FixtureFigure fig;
        fig.comment1 = "FIGURE";
        put(data + "/A.JWK", fixture_figure_bytes(fig));
        e2e_write_file(data + "/B.BAK", "backup");
        e2e_write_file(data + "/Z.LZH", "archive");
        // This file and the four after it must stay out of DATA_LIST: a foreign extension, JWC
        // only inside the base name, an extension one letter short, one a letter too long, and a
        // name with a leading dot.
        e2e_write_file(data + "/NOTE.TXT", "text");
        e2e_write_file(data + "/PLANJWC.TXT", "x");
        e2e_write_file(data + "/PLAN.JW", "x");
        e2e_write_file(data + "/PLAN.JWCX", "x");
        e2e_write_file(data + "/.hidden.jwc", "x");
        e2e_write_file(data + "/SUB1/X.JWC", "x");
        // The .keep file is there only to bring the folder into being. The same is done below for
        // OLD.JWC, a folder with a drawing's extension that must still be listed as a folder.
        e2e_write_file(data + "/ASUB/.keep", "");
        e2e_write_file(data + "/OLD.JWC/.keep", "");
        // TRASH lies beside DATA, not in it, so it adds no row to DATA_LIST. Its subfolder TD is
        // there to be left out of the trash view.
        e2e_write_file(c + "/TRASH/T.JWC", "t");
        e2e_write_file(c + "/TRASH/TD/.keep", "");
        setup = e2e_sample_setup(root + "/bin", c, data, shots);
    }
    void TearDown() override {
        // A failed test keeps its folder, with the snaps and the prepared files, for a look
        // afterwards.
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }

    // Replaces only the script. Arguments, configuration and drive map stay as the test last set
    // them, so a second run in the same test inherits those of the first unless they are set
    // again.
    E2eResult run(const std::string& script) {
        setup.script = script;
        return e2e_run(setup);
    }
    // An empty result stands for a snap that was not written. The tests use this with a snap named
    // "never" to show that the program ended before it got that far in the script.
    std::vector<std::string> snap(const std::string& name) { return e2e_snap_lines(shots, name); }
    // The 13 list rows (columns 0-12) of a snap, trailing blanks kept.
    std::vector<std::string> list_rows(const std::string& name) {
        std::vector<std::string> lines = snap(name), rows;
        // Rows 9 to 21 make the 13 list rows. A short or missing snap gives fewer, so a test that
        // indexes the result either checks the size first or relies on the snap being there.
        for (int r = 9; r <= 21 && r < int(lines.size()); ++r) rows.push_back(cells(lines[r], 0, 13));
        return rows;
    }
    // Columns [from, from + n) of a UTF-8 snap line; a full-width character takes two.
    static std::string cells(const std::string& line, int from, int n) {
        std::string out;
        int col = 0;
        for (size_t i = 0; i < line.size();) {
            unsigned char b = (unsigned char)line[i];
            // The lead byte gives the length of the UTF-8 sequence. Only three-byte sequences are
            // decoded below: E5 9B B3 gives 5000 + 6C0 + 33 = U+56F3 (hex), the first character of
            // the kanji file name.
            size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            uint32_t cp = b < 0x80 ? b : 0;
            if (len == 3) cp = ((b & 0x0F) << 12) | ((line[i + 1] & 0x3F) << 6) | (line[i + 2] & 0x3F);
            // Three-byte characters take two columns, except the half-width katakana block U+FF61
            // to U+FF9F, which takes one. Everything else counts as one column.
            int w = (len == 3 && !(cp >= 0xFF61 && cp <= 0xFF9F)) ? 2 : 1;
            // A character is taken only if it lies wholly inside the range; a full-width one cut
            // by either edge is dropped. From column 0 with n = 1, a leading kanji therefore gives
            // an empty string.
            if (col >= from && col + w <= from + n) out += line.substr(i, len);
            col += w;
            i += len;
        }
        return out;
    }
    std::string row(const std::string& name, int r) {
        std::vector<std::string> lines = snap(name);
        // A row beyond the snap comes back as an empty string, so a search for expected text fails
        // as an ordinary expectation instead of reading past the end.
        return r < int(lines.size()) ? lines[r] : std::string();
    }
};

// Column 0 holds ">" for a folder, then come eight columns of base name and the extension. After
// "." and ".." the folders precede the files, and both groups run by extension first, then by
// name: OLD.JWC follows SUB1, and A.JWK follows the JWC files. Eleven entries leave two blank
// rows. Cursor positions in the tests count from 0 at ".", so SUB1 is 3 and PLAN.JWC is 7; a new
// fixture file that is listed shifts them.
const std::vector<std::string> DATA_LIST = {
    ">.           ", ">..          ", ">ASUB        ", ">SUB1        ", ">OLD     .JWC",
    " B       .BAK", " LONGFI~1.JWC", " PLAN    .JWC", u8" 図面    .JWC", " A       .JWK",
    " Z       .LZH", "             ", "             ",
};

TEST_F(Browse, ListOrderFormAndFinalSnap) {
    E2eResult r = run("snap list\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(list_rows("list"), DATA_LIST);
    // Row 24 shows the full path of the entry under the cursor, which the other tests use to find
    // out where the cursor stands.
    EXPECT_NE(row("list", 24).find("C:\\DATA\\.           "), std::string::npos) << row("list", 24);
    // The script's end writes "final": 25 lines of text and a 640 x 400 image.
    EXPECT_EQ(snap("final").size(), 25u);
    std::string png = e2e_read_file(shots + "/final.png");
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type, so
    // the width is at 16 and the height at 20. Both fields end at byte 24.
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](size_t at) {
        // The cast to unsigned char matters for these very sizes: 640 is 00 00 02 80, and 80 taken
        // as a signed char would be widened with ones and spoil the upper bytes.
        return (uint32_t((unsigned char)png[at]) << 24) | (uint32_t((unsigned char)png[at + 1]) << 16) |
               (uint32_t((unsigned char)png[at + 2]) << 8) | uint32_t((unsigned char)png[at + 3]);
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 400u);
}

TEST_F(Browse, CursorPreviewAndEdges) {
    // UP on the first entry stays there. Seven DOWN then reach position 7, PLAN.JWC, and one more
    // the kanji name. ROLLUP goes to the last entry, 10, where DOWN has no effect; LEFT goes back
    // to 7 and ROLLDOWN to the first.
    E2eResult r = run(
        "UP\nsnap top\n"
        "DOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nsnap plan\n"
        "DOWN\nsnap kanji\n"
        "ROLLUP\nsnap last\nDOWN\nsnap still_last\n"
        "LEFT\nsnap left\nROLLDOWN\nsnap first\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("top", 24).find("C:\\DATA\\.  "), std::string::npos);
    EXPECT_NE(row("plan", 24).find("C:\\DATA\\PLAN    .JWC"), std::string::npos) << row("plan", 24);
    // The preview's first comment starts at column 15 of row 0, right of the list, and the second
    // comment shares that row.
    EXPECT_EQ(cells(row("plan", 0), 15, 12), "PLAN-COMMENT");
    EXPECT_NE(row("plan", 0).find("SECOND"), std::string::npos);
    EXPECT_NE(row("plan", 22).find("byte"), std::string::npos);
    EXPECT_NE(row("kanji", 0).find(u8"図面のコメント"), std::string::npos) << row("kanji", 0);
    EXPECT_NE(row("last", 24).find("Z       .LZH"), std::string::npos);
    EXPECT_NE(row("still_last", 24).find("Z       .LZH"), std::string::npos);
    EXPECT_NE(row("left", 24).find("PLAN    .JWC"), std::string::npos);
    EXPECT_NE(row("first", 24).find("C:\\DATA\\.  "), std::string::npos);
}

TEST_F(Browse, BurstEndsOnTheRightEntry) {
    // Eight DOWN and one UP end at 8 - 1 = 7, PLAN.JWC. The wait comes before the snap, which must
    // show the drawing of the final entry and not that of one passed on the way.
    E2eResult r = run("burst\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nUP\nwait\nsnap after\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("after", 24).find("PLAN    .JWC"), std::string::npos) << row("after", 24);
    EXPECT_EQ(cells(row("after", 0), 15, 12), "PLAN-COMMENT");
}

TEST_F(Browse, EnterDirectoryAndUp) {
    // SUB1 is at position 3. Inside it one DOWN reaches "..", and RETURN there goes back with the
    // cursor on ".", not on SUB1. RETURN on "." then lists the same folder again.
    E2eResult r = run("DOWN\nDOWN\nDOWN\nRETURN\nsnap sub\nDOWN\nRETURN\nsnap up\n"
                      "RETURN\nsnap same\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> sub = list_rows("sub");
    ASSERT_GE(sub.size(), 4u);
    EXPECT_EQ(sub[0], ">.           ");
    EXPECT_EQ(sub[1], ">..          ");
    EXPECT_EQ(sub[2], " X       .JWC");
    EXPECT_EQ(sub[3], "             ");
    EXPECT_NE(row("sub", 24).find("C:\\DATA\\SUB1\\.  "), std::string::npos) << row("sub", 24);
    EXPECT_EQ(list_rows("up"), DATA_LIST);
    EXPECT_NE(row("up", 24).find("C:\\DATA\\.  "), std::string::npos) << row("up", 24);
    EXPECT_EQ(list_rows("same"), DATA_LIST);
}

TEST_F(Browse, MarksMoveDownAndHomeClr) {
    // SPACE on position 7 leaves the cursor at 8. HOMECLR does not move it, so the second SPACE
    // ends at 9, A.JWK.
    E2eResult r = run("DOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nDOWN\nSPACE\nsnap marked\n"
                      "HOMECLR\nsnap cleared\nSPACE\nsnap next\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // SPACE marks and moves down one.
    EXPECT_NE(row("marked", 24).find(u8"図面    .JWC"), std::string::npos) << row("marked", 24);
    EXPECT_NE(row("next", 24).find("\\A       .JWK"), std::string::npos) << row("next", 24);
}

TEST_F(Browse, TrashWithoutAndWithOption) {
    E2eResult r = run("TAB\nsnap refused\nESC\nsnap after_esc\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("refused", 0).find(u8"ゴミ箱無効：原因→ｵﾌﾟｼｮﾝ -D(ゴミ箱パス)の指示がありませんでした"),
              std::string::npos) << row("refused", 0);
    EXPECT_EQ(list_rows("after_esc"), DATA_LIST);   // ESC was swallowed, not run as exit

    // Only the second run gets a trash folder; the first has to be refused for lack of one.
    setup.args = {"-DC:\\TRASH"};
    r = run("DOWN\nTAB\nsnap trash\nTAB\nsnap back\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> trash = list_rows("trash");
    ASSERT_GE(trash.size(), 2u);
    EXPECT_EQ(trash[0], " T       .JWC");   // files only: no ".", "..", or TD
    EXPECT_EQ(trash[1], "             ");
    // The label is one blank, six full-width characters and one blank: 1 + 12 + 1 = 14 columns,
    // from 66 to the right edge at 80.
    EXPECT_EQ(cells(row("trash", 1), 66, 14), u8" ゴミ箱閲覧中 ");
    EXPECT_EQ(list_rows("back"), DATA_LIST);
    EXPECT_EQ(cells(row("back", 1), 66, 14), std::string(14, ' '));
    // The cursor stood on ".." when TAB opened the trash, yet it is on "." after the return: the
    // folder is listed afresh.
    EXPECT_NE(row("back", 24).find("C:\\DATA\\.  "), std::string::npos);
}

TEST_F(Browse, DrivePrompt) {
    // One session, because the later steps need what the earlier ones leave behind: choice 8 takes
    // a typed path, and choice 9 then offers that path again.
    E2eResult r = run("/\nsnap prompt\nESC\nsnap esc\n"
                      "/\n3\nsnap root\n"
                      "/\n8\nDEL\nDEL\ntext C:\\DATA\\SUB1\nRETURN\nsnap typed\n"
                      "/\nsnap prompt9\n9\nsnap nine\n"
                      "/\n8\ntext C:\\DATA\nRETURN\nsnap replaced\n"
                      "/\n8\ntext C:\\X\nESC\nESC\nsnap kept\n"
                      "/\n1\nsnap unmapped\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("prompt", 0).find(u8"ドライブ変更：①A:|②B:|③C:|④D:|⑤E:|⑥F:|⑦G:|⑧任意|⑨H:"),
              std::string::npos) << row("prompt", 0);
    EXPECT_EQ(row("esc", 0).find(u8"ドライブ変更"), std::string::npos);
    // "C:" is the current directory of drive C.
    EXPECT_EQ(list_rows("root"), DATA_LIST);
    EXPECT_NE(row("root", 24).find("C:\\DATA\\.  "), std::string::npos) << row("root", 24);
    EXPECT_EQ(list_rows("typed")[2], " X       .JWC");
    // Choice 9, which read H: at the first prompt, now holds the typed path. Only the 7 columns
    // from 73 to 79 are left for it, so C:\DATA\SUB1 shows as C:\DATA.
    EXPECT_NE(cells(row("prompt9", 0), 73, 7).find("C:\\DATA"), std::string::npos) << row("prompt9", 0);
    EXPECT_EQ(list_rows("nine")[2], " X       .JWC");
    // A name typed straight away replaces the remembered one; ESC keeps it.
    EXPECT_NE(row("replaced", 24).find("C:\\DATA\\.  "), std::string::npos) << row("replaced", 24);
    EXPECT_NE(row("kept", 24).find("C:\\DATA\\.  "), std::string::npos) << row("kept", 24);
    // A drive that is not mapped lists nothing.
    EXPECT_EQ(list_rows("unmapped")[0], "             ");
}

TEST_F(Browse, HelpWithBindingsAsConfigured) {
    // Appended to the sample configuration, so its other lines stay in force. The HELP key no
    // longer opens the page once help is bound to F1.
    setup.config += "exit Q\nhelp F1\n";
    setup.args = {"-L255"};
    E2eResult r = run("HELP\nsnap nohelp\nF1\nsnap help\nDOWN\nsnap closed\nQ\nsnap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("help", 3).find("UP,DOWN,LEFT,RIGHT,ROLLUP,ROLLDOWN"), std::string::npos) << row("help", 3);
    EXPECT_NE(row("help", 4).find("SPACE,HOMECLR"), std::string::npos);
    EXPECT_NE(row("help", 10).find(u8"ＺＥＰの終了    : Q"), std::string::npos) << row("help", 10);
    EXPECT_NE(row("help", 9).find(u8"全ﾚｲﾔｰ表示      : 無条件"), std::string::npos) << row("help", 9);
    EXPECT_NE(row("help", 20).find("-L255"), std::string::npos) << row("help", 20);
    // The key that opens the page is not named on it, so F1 must be missing from rows 0 to 23.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(row("help", i).find("F1"), std::string::npos) << i;
    EXPECT_EQ(row("nohelp", 2).find(u8"キーボード操作説明"), std::string::npos);
    // DOWN closed the page and then moved the cursor.
    EXPECT_EQ(row("closed", 2).find(u8"キーボード操作説明"), std::string::npos);
    EXPECT_NE(row("closed", 24).find("C:\\DATA\\..  "), std::string::npos) << row("closed", 24);
    EXPECT_TRUE(snap("never").empty());   // Q ended the program
}

TEST_F(Browse, HelpWrapsTheCommandLineAndNamesTheLayerKey) {
    // With its 50 columns this word cannot follow the program path and -L3 on a row that starts at
    // column 16, so it has to move whole to row 21.
    const std::string batch = "-Gc:\\tools\\cad\\batch\\start_the_drawing_program.bat";
    setup.args = {"-L3", batch, "-P"};
    E2eResult r = run("HELP\nsnap help\nRETURN\nsnap closed\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("help", 9).find(u8"全ﾚｲﾔｰ表示      : 不明"), std::string::npos) << row("help", 9);
    std::string r20 = row("help", 20), r21 = row("help", 21);
    // The 4 extra columns are for "/zep". The program path is ASCII here, so its size in bytes
    // equals its width in columns.
    EXPECT_EQ(cells(r20, 16, setup.program_dir.size() + 4), setup.program_dir + "/zep") << r20;
    EXPECT_NE(r20.find(" -L3 "), std::string::npos) << r20;
    EXPECT_EQ(r20.find("-Gc:"), std::string::npos) << r20;   // did not fit: next row, not split
    EXPECT_EQ(cells(r21, 16, batch.size() + 3), batch + " -P") << r21;
    // RETURN is swallowed: the page closes and nothing is opened.
    EXPECT_EQ(row("closed", 2).find(u8"キーボード操作説明"), std::string::npos);
    // Row 21 held the wrapped command line; once the page is closed nothing of it may remain.
    EXPECT_EQ(cells(row("closed", 21), 16, 10), std::string(10, ' '));
}

TEST_F(Browse, ConfigRebindsExit) {
    // The whole configuration is replaced. ESC then no longer ends the program, and the lower-case
    // q in the script matches the Q of the binding.
    setup.config = "exit Q\n";
    E2eResult r = run("ESC\nsnap esc_beeps\nq\nsnap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(list_rows("esc_beeps"), DATA_LIST);
    EXPECT_TRUE(snap("never").empty());
}

TEST_F(Browse, BadOptionLineInConfig) {
    setup.config = "fileselect SPACE\n-x -Q\n";
    E2eResult r = run("snap never\n");
    EXPECT_EQ(r.exit_code, 1);
    // The whole output is compared: the message names -Q, not the -x before it on the same line,
    // and no line end follows.
    EXPECT_EQ(r.out, u8"無効なｵﾌﾟｼｮﾝです> -Q");
    EXPECT_TRUE(snap("never").empty());
}

TEST_F(Browse, MissingConfigWaitsForOneKey) {
    setup.with_config = false;
    E2eResult r = run("DOWN\nsnap start\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(u8"ZEP.CFG（ZEP環境ﾌｧｲﾙ）が見つかりませんでした.\nZEP.CFGを無視した状態で起動します.\n\n"
                         u8"何かキーを押して下さい.\n"),
              std::string::npos) << r.out;
    // The DOWN went to the key wait: the cursor is still on the first entry.
    EXPECT_NE(row("start", 24).find("C:\\DATA\\.  "), std::string::npos) << row("start", 24);
}

TEST_F(Browse, ConfigFoundWhateverItsCase) {
    setup.with_config = false;
    // The name is in lower case, while the program's own message calls the file ZEP.CFG. That Q
    // ends the program shows the file was read and not merely found.
    e2e_write_file(setup.program_dir + "/zep.cfg", "exit Q\n");
    E2eResult r = run("Q\nsnap never\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find(u8"見つかりませんでした"), std::string::npos) << r.out;
    EXPECT_TRUE(snap("never").empty());
}

TEST_F(Browse, NamedFileOnTheCommandLine) {
    // The name is given without an extension and still finds PLAN.JWC. The cursor starts on that
    // entry, with the list complete around it.
    setup.args = {"C:\\DATA\\PLAN"};
    E2eResult r = run("snap named\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("named", 24).find("C:\\DATA\\PLAN    .JWC"), std::string::npos) << row("named", 24);
    EXPECT_EQ(cells(row("named", 0), 15, 12), "PLAN-COMMENT");
    EXPECT_EQ(list_rows("named"), DATA_LIST);

    setup.args = {"c:\\data\\sub1"};   // a directory: listed from its first entry
    r = run("snap dir\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("dir", 24).find("C:\\DATA\\SUB1\\.  "), std::string::npos) << row("dir", 24);
}

TEST_F(Browse, NamedFileBeyondTheFirstPageOrNotListed) {
    for (int i = 1; i <= 20; ++i) {
        FixtureDrawing d;
        // A comment of its own for each drawing lets the preview tell which one was drawn.
        d.comment1 = "BIG-" + std::to_string(i);
        char name[16];
        std::snprintf(name, sizeof name, "/F%02d.JWC", i);
        put(setup.cwd + "/BIG" + name, fixture_drawing_bytes(d));
    }
    // ".", "..", F01 ... F20: F17 is at display position 18, so the page starts
    // at F05 and the cursor stands on the last row; it is not drawn twice.
    setup.args = {"c:\\data\\big\\f17.jwc"};
    E2eResult r = run("snap named\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("named", 24).find("C:\\DATA\\BIG\\F17     .JWC"), std::string::npos) << row("named", 24);
    std::vector<std::string> rows = list_rows("named");
    ASSERT_EQ(rows.size(), 13u);
    // The named entry at position 18 stands on the last of 13 rows, so the first row is 18 - 12 =
    // 6, and positions 0 to 5 are taken by ".", ".." and F01 to F04.
    EXPECT_EQ(rows[0], " F05     .JWC");
    EXPECT_EQ(rows[12], " F17     .JWC");
    EXPECT_EQ(cells(row("named", 0), 15, 6), "BIG-17");

    // A drawing whose class is hidden is drawn but not listed: the cursor stays
    // on the first entry.
    setup.args = {"-J9", "C:\\DATA\\PLAN.JWC"};
    r = run("snap hidden\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("hidden", 24).find("C:\\DATA\\.  "), std::string::npos) << row("hidden", 24);
    EXPECT_EQ(list_rows("hidden")[0], ">.           ");
}

TEST_F(Browse, WordsThatEndTheStart) {
    // Each word must end the program before the first line of the script is run, with its own exit
    // code.
    struct Case { const char* word; int code; const char* out_has; } cases[] = {
        {"-?", 1, u8"〔jw_cad jwc,jwk ﾋﾞｭｰﾜ & 起動〕"},
        {"-H", 1, u8" -Ln         : nのkeyがonの時,ﾚｲﾔｰ表示設定を無視し,全てのﾚｲﾔｰ(ｸﾞﾙｰﾌﾟ)を表示する\n"},
        {"-Q", 1, u8"無効なｵﾌﾟｼｮﾝです> -Q"},
        {"-", 1, u8"無効なｵﾌﾟｼｮﾝです> -"},
        {"-PREBOOT", 9, ""},
    };
    for (const Case& c : cases) {
        setup.args = {c.word};
        E2eResult r = run("snap never\n");
        EXPECT_EQ(r.exit_code, c.code) << c.word;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.word << ": " << r.out;
        EXPECT_TRUE(snap("never").empty()) << c.word;
    }
}

// --help and --version as on Linux: plain text on standard output, exit code
// 0, no screen clear, also where the drive map would end the start; -H keeps
// the DOS usage text that clears the console.
TEST_F(Browse, GnuHelpAndVersionPrintPlainly) {
    struct Case { std::vector<std::string> args; std::string drives; int code; std::string starts; bool clears; } cases[] = {
        {{"--help"}, "", 0, "Usage: zep [options] [drawing or folder]\n", false},
        {{"-L255", "--help", "C:\\DATA"}, "", 0, "Usage: zep", false},
        {{"--help"}, "C=relative", 0, "Usage: zep", false},
        {{"--version"}, "", 0, "zep (ZEP) 0.35s\n", false},
        {{"-H"}, "", 1, "\x1b[2J", true},
    };
    for (const Case& c : cases) {
        setup.args = c.args;
        setup.drives = c.drives;
        E2eResult r = run("snap never\n");
        EXPECT_EQ(r.exit_code, c.code) << c.args[0];
        // rfind with position 0 can match only at the very start, so this tests a prefix: nothing
        // may be printed ahead of the expected text.
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args[0] << ": " << r.out;
        // ESC [2J is the terminal sequence that clears the screen.
        EXPECT_EQ(r.out.find("\x1b[2J") != std::string::npos, c.clears) << c.args[0];
        EXPECT_TRUE(snap("never").empty()) << c.args[0];
        if (c.code == 0) {
            EXPECT_EQ(r.err, "") << c.args[0];
        }
    }
    setup.drives.clear();
}

TEST_F(Browse, RebootHandOffStartsWithBothButtonsHeld) {
    // With both buttons down at the start the program comes up as usual, in spite of -PREBOOT.
    // With only one down it ends with code 9, the same as with no mouse line in the script.
    setup.args = {"-PREBOOT"};
    E2eResult r = run("mouse 320 200 1 1\nsnap started\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(list_rows("started"), DATA_LIST);
    r = run("mouse 320 200 1 0\nsnap never\n");
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_TRUE(snap("never").empty());
}

}  // namespace
