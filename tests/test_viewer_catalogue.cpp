// The catalogue of drawings (zep-render --info): JSON string literals of
// every byte a drawing can hold, the object of a drawing against its panel
// values, error objects, and the folder walk as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/temp_dirs.h"
#include "viewer/drawing_catalogue.h"

namespace {

// ZEP_BINARY_DIR is a string literal set by the build, so it joins with the next literal at
// compile time. The path names the program run as a separate process; the JSON helpers and
// catalogue_file are called in this process instead.
const std::string RENDER = ZEP_BINARY_DIR "/zep-render";
const std::string PYTHON = "/usr/bin/python3";

std::string sjis_json(const std::string& bytes) {
    std::string out;
    json_put_sjis(&out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

std::string bytes_json(const std::string& bytes) {
    std::string out;
    json_put_bytes(&out, bytes);
    return out;
}

// The input is a std::string so that it carries its own length, and the name is printed with a
// failure to tell which row broke.
struct JsonCase { const char* name; std::string in; std::string want; };

TEST(CatalogueJson, ShiftJisBytesBecomeValidJson) {
    // Each row pins one rule. A lead byte with no valid second byte becomes one U+FFFD and the
    // byte after it is kept: 98 20 42 gives U+FFFD, a blank and B. Half-width katakana are single
    // bytes, so B1 DF gives two characters, while 97 81 8E BA gives two kanji from four bytes.
    const JsonCase cases[] = {
        {"ascii", "PLAN 1/50", u8"\"PLAN 1/50\""},
        {"quote and backslash", "a\"b\\c", u8"\"a\\\"b\\\\c\""},
        {"controls", std::string("\x01\t\n\x1f", 4), u8"\"\\u0001\\t\\n\\u001f\""},
        {"delete", "\x7f", "\"\x7f\""},
        {"half-width katakana", "\xB1\xDF", u8"\"ｱﾟ\""},
        {"kanji", "\x97\x81\x8E\xBA", u8"\"浴室\""},
        {"lead byte at the end", "A\x98", u8"\"A\uFFFD\""},
        {"lead byte before a blank", "\x98 B", u8"\"\uFFFD B\""},
        {"bytes that are no character", "\x80\xA0\xFD\xFE\xFF", u8"\"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\""},
    };
    for (const JsonCase& c : cases) EXPECT_EQ(sjis_json(c.in), c.want) << c.name;
}

TEST(CatalogueJson, HostBytesAreTakenAsUtf8) {
    // Bad UTF-8 costs one U+FFFD for each byte, not one for each broken sequence: ED A0 80 gives
    // three and the cut E6 B5 gives two. Text around a bad byte stays as it is.
    const JsonCase cases[] = {
        {"utf-8 name", u8"配置図_第3次案.jwc", u8"\"配置図_第3次案.jwc\""},
        {"latin-1 byte", "caf\xE9.jwc", u8"\"caf\uFFFD.jwc\""},
        {"overlong slash", "\xC0\xAF", u8"\"\uFFFD\uFFFD\""},
        {"surrogate", "\xED\xA0\x80", u8"\"\uFFFD\uFFFD\uFFFD\""},
        {"four bytes", u8"\U0001F600", u8"\"\U0001F600\""},
        {"cut sequence", "\xE6\xB5", u8"\"\uFFFD\uFFFD\""},
    };
    for (const JsonCase& c : cases) EXPECT_EQ(bytes_json(c.in), c.want) << c.name;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a folder of its
// own and file names can be reused between tests.
class Catalogue : public ::testing::Test {
protected:
    std::string dir = temp_dir_removed_at_exit("zep_catalogue_");

    std::string file(const std::string& name) const { return dir + "/" + name; }

    // Calls catalogue_file in this process and returns the text it wrote. The result code is
    // handed back only when the caller passes a pointer for it.
    std::string object_of(const std::string& path, bool texts = false, int* code = nullptr) {
        CatalogueOptions o;
        o.texts = texts;
        std::string out;
        int c = catalogue_file(path, o, &out);
        if (code) *code = c;
        return out;
    }

    // Runs zep-render with the words given: its exit code; standard output
    // and standard error in out and err.
    int run(const std::string& words, std::string* out, std::string* err, const std::string& prefix = "") {
        // The shell parses this line, so callers must quote the paths inside words themselves. The
        // prefix comes before the program and wraps only it; the redirections are opened by the
        // shell.
        std::string cmd = prefix + " '" + RENDER + "' " + words + " >'" + file("out.txt") + "' 2>'" + file("err.txt") +
                          "' </dev/null";
        // Each run overwrites out.txt and err.txt, so a check that reads those files directly has
        // to come before the next run.
        int status = std::system(cmd.c_str());
        *out = slurp(file("out.txt"));
        *err = slurp(file("err.txt"));
        // std::system returns a wait status, not an exit code. A shell that could not be started
        // or was ended by a signal gives -1, which no test here expects.
        if (status == -1 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    // A file that cannot be opened gives an empty string, so a missing output shows up as a failed
    // comparison in the caller.
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// The drawing whose values the tests below spell out as JSON; a change here must be matched in the
// expected strings.
FixtureDrawing bathroom() {
    FixtureDrawing d;
    d.comment1 = "\x95\xBD\x96\xCA\x90\x7D \"S=1/50\"";   // 平面図 "S=1/50"
    // The length 10 counts the control byte, "tab", the tab character, "here" and the byte 80,
    // which is no Shift-JIS character and must come out as U+FFFD.
    d.comment2 = std::string("\x01tab\there\x80", 10);
    d.scale_denominator = 50;
    d.paper_code = 3;
    // 90000 + 61 = 90061 seconds, more than a day, so a value wrapped at 24 hours would not match.
    d.drawing_seconds = 25 * 3600 + 61;
    // These 3 add to the one point record below: the object must say 4 points but 1 point record.
    d.second_point_count = 3;
    FixLine l;
    // The high half of the layer byte is the group and the low half the layer, both shown in
    // hexadecimal: 0x21 is listed as "2-1" and 0x2F as "2-F".
    l.x1 = 10, l.y1 = 10, l.x2 = 100, l.y2 = 10, l.layer = 0x21;
    d.lines = {l, l};
    FixArc a;
    a.cx = 50, a.cy = 50, a.radius = 10, a.layer = 0x2F;
    d.arcs = {a};
    FixText t;
    t.x1 = 10, t.y1 = 100, t.x2 = 50, t.y2 = 100, t.text = "\x97\x81\x8E\xBA", t.layer = 0x03;   // 浴室
    FixText t2 = t;
    t2.text = "m^u2 \"x\"";
    d.texts = {t, t2};
    FixPoint p;
    p.x = 5, p.y = 5, p.layer = 0x03;
    d.points = {p};
    // The flags are indexed by the whole layer byte. Zero hides the layer: 2-F stays among the
    // layers, since the arc is on it, and is also listed as hidden.
    d.layer_flags[0x2F] = 0;
    return d;
}

TEST_F(Catalogue, ADrawingsObjectHoldsWhatItsPanelShows) {
    ASSERT_TRUE(fixture_write(file("BATH.JWC"), fixture_drawing_bytes(bathroom())));
    // Starts at a value that is not expected, so the check on 0 passes only if object_of really
    // set it.
    int code = -1;
    std::string o = object_of(file("BATH.JWC"), true, &code);
    EXPECT_EQ(code, 0);
    // Must stop the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(o.empty());
    EXPECT_EQ(o.back(), '\n');
    // The first newline being the last character proves that the whole object is on one line,
    // which the line-by-line reading of the output depends on.
    EXPECT_EQ(o.find('\n'), o.size() - 1);
    const char* want[] = {
        u8"\"kind\":\"drawing\"",
        u8"\"comment1\":\"平面図 \\\"S=1/50\\\"\"",
        u8"\"comment2\":\"\\u0001tab\\there\uFFFD\"",
        "\"counts\":{\"lines\":2,\"arcs\":1,\"texts\":2,\"points\":4,\"point_records\":1}",
        "\"scale\":\"1/50\"",
        "\"paper\":\"A3\"",
        "\"paper_code\":3",
        "\"drawing_seconds\":90061",
        "\"layers\":[\"0-3\",\"2-1\",\"2-F\"]",
        "\"hidden_layers\":[\"2-F\"]",
        u8"\"texts\":[\"浴室\",\"m^u2 \\\"x\\\"\"]",
    };
    for (const char* w : want) EXPECT_NE(o.find(w), std::string::npos) << w << "\n" << o;
    // The bracket is part of the search because the counts also hold a "texts" key, followed there
    // by a number.
    EXPECT_EQ(object_of(file("BATH.JWC")).find("\"texts\":["), std::string::npos) << "texts only when asked";
}

TEST_F(Catalogue, ScaleAndPaperAsThePanelNamesThem) {
    struct Case { float scale; unsigned paper; const char* scale_json; const char* paper_json; };
    // A factor below 1 is an enlargement, so 0.5 reads 2/1, and a factor of 0 has no scale and
    // gives null. Paper codes 12 and 40 both give "10m".
    const Case cases[] = {
        {100.0f, 3, "\"scale\":\"1/100\"", "\"paper\":\"A3\""},
        {0.5f, 4, "\"scale\":\"2/1\"", "\"paper\":\"A4\""},
        {0.0f, 9, "\"scale\":null", "\"paper\":\"3A\""},
        {1.0f, 12, "\"scale\":\"1/1\"", "\"paper\":\"10m\""},
        {500.0f, 40, "\"scale\":\"1/500\"", "\"paper\":\"10m\""},
        {50.0f, 6, "\"scale\":\"1/50\"", "\"paper\":\"A6\""},
    };
    for (const Case& c : cases) {
        FixtureDrawing d;
        d.scale_denominator = c.scale;
        d.paper_code = c.paper;
        ASSERT_TRUE(fixture_write(file("P.JWC"), fixture_drawing_bytes(d)));
        std::string o = object_of(file("P.JWC"));
        EXPECT_NE(o.find(c.scale_json), std::string::npos) << o;
        EXPECT_NE(o.find(c.paper_json), std::string::npos) << o;
    }
}

TEST_F(Catalogue, FigureFilesHaveNoPaperOrTime) {
    FixtureFigure f;
    f.scale_denominator = 20;
    FixLine l;
    l.x2 = 10;
    f.lines = {l};
    FixText t;
    t.x2 = 10, t.text = "WC";
    f.texts = {t};
    ASSERT_TRUE(fixture_write(file("WC.JWK"), fixture_figure_bytes(f)));
    std::string o = object_of(file("WC.JWK"), true);
    // The counts string stops after the points without a closing brace, so what follows them is
    // not fixed by this test.
    for (const char* w : {"\"kind\":\"figure\"", "\"paper\":null", "\"drawing_seconds\":null", "\"scale\":\"1/20\"",
                          "\"counts\":{\"lines\":1,\"arcs\":0,\"texts\":1,\"points\":0", "\"texts\":[\"WC\"]"})
        EXPECT_NE(o.find(w), std::string::npos) << w << "\n" << o;
}

TEST_F(Catalogue, FilesThatCannotBeReadGiveErrorObjects) {
    std::vector<uint8_t> whole = fixture_drawing_bytes(bathroom());
    // Dropping the last 10 bytes leaves the beginning intact, so the file is still recognised as a
    // drawing and reported as damaged, unlike the 3000 equal bytes below.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size()) - 10);
    ASSERT_TRUE(fixture_write(file("CUT.JWC"), cut));
    ASSERT_TRUE(fixture_write(file("NOT.JWC"), std::vector<uint8_t>(3000, 'x')));
    ASSERT_EQ(mkdir(file("DIR.JWC").c_str(), 0755), 0);
    struct Case { const char* name; const char* error; };
    // The text after "damaged: " is left open. MISSING.JWC is never created, and DIR.JWC is a
    // folder with a drawing's name.
    const Case cases[] = {
        {"CUT.JWC", "\"error\":\"damaged: "},
        {"NOT.JWC", "\"error\":\"not a jw_cad drawing\""},
        {"MISSING.JWC", "\"error\":\"cannot open: No such file or directory\""},
        {"DIR.JWC", "\"error\":\"cannot open: Is a directory\""},
    };
    for (const Case& c : cases) {
        int code = -1;
        std::string o = object_of(file(c.name), false, &code);
        EXPECT_EQ(code, 1) << c.name;
        EXPECT_NE(o.find(c.error), std::string::npos) << o;
        EXPECT_EQ(o.find("\"counts\""), std::string::npos) << o;
        // A failed file still has its path in the object, so a reader of the output can tell which
        // one it was.
        EXPECT_NE(o.find("\"path\":\"" + file(c.name) + "\""), std::string::npos) << o;
    }
}

TEST_F(Catalogue, WalksFoldersInNameOrderAndSaysWhatFailed) {
    FixtureDrawing d = bathroom();
    std::vector<uint8_t> drawing = fixture_drawing_bytes(d);
    ASSERT_EQ(mkdir(file("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(file("tree/b sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(file("tree/.hidden").c_str(), 0755), 0);
    ASSERT_TRUE(fixture_write(file(u8"tree/b sub/浴室 案.jwc"), drawing));
    ASSERT_TRUE(fixture_write(file("tree/A.JWC"), drawing));
    ASSERT_TRUE(fixture_write(file("tree/A.BAK"), drawing));
    ASSERT_TRUE(fixture_write(file("tree/OTHER.BAK"), std::vector<uint8_t>(100, 'z')));   // not ours: left out
    ASSERT_TRUE(fixture_write(file("tree/BAD.JWK"), std::vector<uint8_t>(100, 'z')));     // ours, broken
    // Holds a valid drawing, yet must be left out because of its suffix.
    ASSERT_TRUE(fixture_write(file("tree/NOTES.TXT"), drawing));
    ASSERT_TRUE(fixture_write(file("tree/.hidden/H.JWC"), drawing));
    // The link points back at the folder being walked; following it would list the same drawings
    // again.
    ASSERT_EQ(symlink(file("tree").c_str(), file("tree/loop").c_str()), 0);

    std::string out, err;
    // One broken file, BAD.JWK, is enough for exit code 1, though the other drawings are still
    // listed.
    EXPECT_EQ(run("--info --texts -r '" + file("tree") + "'", &out, &err), 1) << err;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Stops the test if the count differs, since the lines are indexed from 0 to 3 below.
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_NE(lines[0].find("\"path\":\"" + file("tree/A.BAK") + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("/tree/A.JWC\""), std::string::npos) << lines[1];
    // Searching across both keys also pins that dos_name comes directly after path.
    EXPECT_NE(lines[2].find("/tree/BAD.JWK\",\"dos_name\":\"BAD.JWK\""), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\"error\":\"not a jw_cad drawing\""), std::string::npos) << lines[2];
    // The DOS name drops the blank, adds ~1 and has its suffix in capitals.
    EXPECT_NE(lines[3].find(u8"/tree/b sub/浴室 案.jwc\",\"dos_name\":\"浴室案~1.JWC\""), std::string::npos) << lines[3];
    // The closing quote right after the two kanji keeps the path and the DOS name from matching,
    // so this must come from the texts asked for with --texts.
    EXPECT_NE(out.find(u8"\"浴室\""), std::string::npos);

    // Every line is JSON a reader no one here wrote takes.
    if (access(PYTHON.c_str(), X_OK) == 0) {
        std::string check = "'" + PYTHON + "' -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\")]' '" +
                            file("out.txt") + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
    }

    // Explicit files: one object each, in the order given.
    EXPECT_EQ(run("--info '" + file("tree/A.JWC") + "' '" + file("tree/A.BAK") + "'", &out, &err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(Catalogue, AFolderThatCannotBeReadIsNamed) {
    // Root is not held back by permission bits, so the program has to run as another user; only
    // root can switch to one this way.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run zep-render as a user a folder is closed to";
    // The other user must be able to pass through the test's folder to reach the tree.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(file("tree").c_str(), 0755), 0);
    // Mode 0700 closes this folder to everyone but its owner, root.
    ASSERT_EQ(mkdir(file("tree/closed").c_str(), 0700), 0);
    ASSERT_TRUE(fixture_write(file("tree/A.JWC"), fixture_drawing_bytes(bathroom())));
    ASSERT_TRUE(fixture_write(file("tree/closed/B.JWC"), fixture_drawing_bytes(bathroom())));
    chmod(file("tree/A.JWC").c_str(), 0644);
    std::string out, err;
    // Only zep-render runs as user 65534. The shell opens out.txt and err.txt while still root, so
    // the output can be written into a folder that user may not write to.
    int code = run("--info -r '" + file("tree") + "'", &out, &err,
                   "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("cannot read folder " + file("tree/closed") + ": Permission denied"), std::string::npos) << err;
    // The closed folder must not end the walk: the drawing beside it is still listed.
    EXPECT_NE(out.find("/tree/A.JWC\""), std::string::npos) << out;
    EXPECT_EQ(out.find("B.JWC"), std::string::npos) << out;
}

}  // namespace
