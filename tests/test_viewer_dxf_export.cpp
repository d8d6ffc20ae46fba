// zep-render --dxf checked by a reader no one here wrote: ezdxf reads each
// sample and drawings of every element kind, and tests/dxf_check.py (with a
// drawing reader of its own) compares the entities with the records: kinds
// and counts, coordinates at real size, layers and their visibility, line
// types. The texts' characters and the command line's forms are checked here.
#include <gtest/gtest.h>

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

namespace {

const std::string RENDER = ZEP_BINARY_DIR "/zep-render";
const std::string PYTHON = "/usr/bin/python3";
const std::string CHECK = ZEP_SOURCE_DIR "/tests/dxf_check.py";
const std::string SAMPLES = ZEP_SOURCE_DIR "/samples";

constexpr uint8_t TURNED = 0x20;

int run(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool have_ezdxf() { return access(PYTHON.c_str(), X_OK) == 0 && run("'" + PYTHON + "' -c 'import ezdxf' 2>/dev/null") == 0; }

FixLine line(float x1, float y1, float x2, float y2, uint8_t type, uint8_t colour, uint8_t layer) {
    FixLine l;
    l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2, l.line_type = type, l.colour = colour, l.layer = layer;
    return l;
}

FixArc arc(float cx, float cy, float r, uint16_t flatness, double from, double to, double tilt, uint8_t type = 1) {
    FixArc a;
    a.cx = cx, a.cy = cy, a.radius = r, a.flatness = flatness;
    a.start_angle = fix_degrees(from), a.end_angle = fix_degrees(to), a.tilt = fix_degrees(tilt);
    a.line_type = type, a.colour = 2, a.layer = 0x01;
    return a;
}

FixText text(float x1, float y1, float x2, float y2, const std::string& s, uint8_t type, uint8_t flags = 0) {
    FixText t;
    t.x1 = x1, t.y1 = y1, t.x2 = x2, t.y2 = y2, t.text = s, t.text_type = type, t.text_flags = flags, t.layer = 0x04;
    return t;
}

// Lines of every type (and one above 18), every pen, on shown and hidden
// layers and groups; a line shrunk to a dot; one beyond the coordinate range.
FixtureDrawing every_line() {
    FixtureDrawing d;
    d.scale_denominator = 100, d.paper_code = 3;
    for (int t = 0; t <= 18; ++t)
        d.lines.push_back(line(10, 10 + t * 15.0f, 300, 20 + t * 15.0f, uint8_t(t), uint8_t(t % 7), uint8_t(t % 3)));
    d.lines.push_back(line(20, 300, 400, 300, 0x23, 9, 0x15));
    d.lines.push_back(line(50, 50, 50, 50, 1, 1, 0x2F));
    d.lines.push_back(line(60, 60, 200, 60, 2, 3, 0x31));
    d.lines.push_back(line(1e9f, 0, 0, 0, 1, 1, 0));
    d.layer_flags[0x2F] = 0;
    d.group_flags[3] = 0;
    return d;
}

FixtureDrawing every_arc() {
    FixtureDrawing d;
    d.scale_denominator = 50, d.paper_code = 2;
    d.arcs = {
        arc(100, 100, 40, 10000, 0, 0, 0),          // a full circle
        arc(100, 100, 30, 10000, 30, 120, 0, 2),    // an arc, dashed
        arc(200, 100, 30, 9950, 10, 100, 10),       // a circle by the tolerance, its tilt folded
        arc(300, 100, 40, 5000, 10, 200, 30),       // a tilted elliptic arc
        arc(300, 200, 40, 5000, 0, 0, -45),         // a whole ellipse turned clockwise
        arc(400, 200, 30, 15000, 20, 300, 45, 3),   // y semi-axis the longer one
        arc(100, 250, 20, 10000, 360, 0, 0),        // angles a turn apart: whole
        arc(200, 250, 20, 6000, 0, 360, 0),         // the same for an ellipse
        arc(300, 300, 20, 10000, 400, 10, 0),       // 40 to 10 degrees across 0
        arc(400, 300, 20, 7000, 350, 20, 90.5),     // near a quarter turn
        arc(450, 50, 0.2f, 10000, 0, 0, 0),         // smaller than a pixel: a dot in the preview
    };
    return d;
}

// Texts in four directions, turned glyphs, sub- and superscripts, the
// preview's trailing middle dots, characters DXF readers take as codes, every
// text type; one text without a string and one of an unknown type.
FixtureDrawing every_text() {
    FixtureDrawing d;
    d.scale_denominator = 50, d.paper_code = 3;
    d.texts = {
        text(50, 50, 150, 50, "m^u2 AREA", 1),
        text(300, 80, 200, 80, "H^d2O", 2),
        text(100, 300, 100, 200, "\x89\xBA\x8C\xFC", 3),            // 下向 (down)
        text(150, 200, 150, 300, "\x8F\xE3\x8C\xFC", 4, TURNED),    // 上向 (up)
        text(200, 200, 260, 260, "SLOPE", 5),
        text(20, 20, 80, 20, "AB\x81\x45\x81\x45", 6),              // AB・・
        text(20, 40, 80, 40, "a^b 50%%", 7),
        text(20, 60, 20, 60, "P", 10),                              // a base line of no length
        text(20, 80, 80, 80, "no type", 0),
    };
    FixText far = text(20, 100, 80, 100, "far", 1);
    far.raw_address = true, far.text_segment = 0x1000, far.text_offset = 0;   // below the string base
    d.texts.push_back(far);
    for (int t = 8; t <= 9; ++t) d.texts.push_back(text(300, 300 + t, 400, 300 + t, "T" + std::to_string(t), uint8_t(t)));
    return d;
}

FixtureDrawing points_and_papers(unsigned paper, float scale) {
    FixtureDrawing d;
    d.paper_code = paper, d.scale_denominator = scale;
    d.second_point_count = 2;
    for (int i = 0; i < 5; ++i) {
        FixPoint p;
        p.x = 10.5f + i * 40, p.y = 20.25f + i * 30, p.layer = uint8_t(i), p.colour = uint8_t(i + 1);
        d.points.push_back(p);
    }
    d.lines.push_back(line(0, 0, 518, 368, 1, 2, 0));
    d.texts.push_back(text(10, 10, 60, 10, "SCALE", 4));
    return d;
}

// More lines than one thread makes (the line section is made by several in
// batches, written in order), one beyond the range among them.
FixtureDrawing many_lines() {
    FixtureDrawing d;
    d.scale_denominator = 200, d.paper_code = 1;
    for (int i = 0; i < 40000; ++i) {
        float x = float(i % 500), y = float(i % 360);
        d.lines.push_back(line(x, y, x + 7.5f, y + float(i % 13), uint8_t(i % 19), uint8_t(i % 7), uint8_t(i % 32)));
    }
    d.lines[20000].x1 = 9e8f;
    return d;
}

FixtureFigure figure() {
    FixtureFigure f;
    f.scale_denominator = 20;
    f.window_x = 10, f.window_y = 5, f.window_factor = 2;
    f.lines = {line(-10, -10, 30, 40, 1, 1, 0), line(0, 0, 25, 0, 3, 4, 0)};
    FixArc a = arc(5, 5, 8, 6000, 0, 270, 20);
    a.layer = 0;
    f.arcs = {a, arc(0, 0, 3, 10000, 0, 0, 0)};
    FixPoint p;
    p.x = 1.5f, p.y = -2.5f;
    f.points = {p};
    FixText t = text(0, -20, 30, -20, "\x95\xD6\x8A\xED", 3);   // 便器
    t.layer = 0;
    f.texts = {t};
    return f;
}

class DxfExport : public ::testing::Test {
protected:
    std::string dir = temp_dir_removed_at_exit("zep_dxf_");
    std::string file(const std::string& name) const { return dir + "/" + name; }

    int render(const std::string& words) {
        return run("'" + RENDER + "' " + words + " >'" + file("out.txt") + "' 2>&1 </dev/null");
    }
};

TEST_F(DxfExport, EzdxfReadsEveryElementKindAtRealSize) {
    if (!have_ezdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (tools/install-deps.sh installs it)";
    ASSERT_TRUE(fixture_write(file("LINES.JWC"), fixture_drawing_bytes(every_line())));
    ASSERT_TRUE(fixture_write(file("ARCS.JWC"), fixture_drawing_bytes(every_arc())));
    ASSERT_TRUE(fixture_write(file("TEXTS.JWC"), fixture_drawing_bytes(every_text())));
    ASSERT_TRUE(fixture_write(file("NOFACTOR.JWC"), fixture_drawing_bytes(points_and_papers(6, 0.0f))));
    ASSERT_TRUE(fixture_write(file("ENLARGE.JWC"), fixture_drawing_bytes(points_and_papers(4, 0.5f))));
    ASSERT_TRUE(fixture_write(file("LARGE.JWC"), fixture_drawing_bytes(points_and_papers(11, 1000.0f))));
    ASSERT_TRUE(fixture_write(file("FIG.JWK"), fixture_figure_bytes(figure())));
    ASSERT_TRUE(fixture_write(file("MANY.JWC"), fixture_drawing_bytes(many_lines())));
    std::vector<std::string> drawings = {file("LINES.JWC"),    file("ARCS.JWC"),    file("TEXTS.JWC"),
                                         file("NOFACTOR.JWC"), file("ENLARGE.JWC"), file("LARGE.JWC"),
                                         file("FIG.JWK"),      file("MANY.JWC")};
    for (const char* s : {"HOUSE.JWC", "HOUSE.BAK", "PART.JWC", "SITE.JWC", "TOILET.JWK", "PARTS/FLANGE.JWC",
                          "PARTS/HEXBOLT.JWK", "ARCHIVE/HOUSE_V1.BAK"})
        drawings.push_back(SAMPLES + "/" + s);
    std::string pairs;
    for (size_t i = 0; i < drawings.size(); ++i) {
        std::string out = file("out" + std::to_string(i) + ".dxf");
        ASSERT_EQ(render("--dxf '" + drawings[i] + "' '" + out + "'"), 0) << drawings[i] << slurp(file("out.txt"));
        pairs += " '" + drawings[i] + "' '" + out + "'";
    }
    EXPECT_EQ(run("'" + PYTHON + "' '" + CHECK + "'" + pairs + " >'" + file("check.txt") + "' 2>&1"), 0)
        << slurp(file("check.txt"));
    // The audit of ezdxf's own command line, as a user runs it.
    EXPECT_EQ(run("'" + PYTHON + "' -m ezdxf audit '" + file("out2.dxf") + "' >'" + file("audit.txt") + "' 2>&1"), 0);
    EXPECT_NE(slurp(file("audit.txt")).find("No errors found"), std::string::npos) << slurp(file("audit.txt"));
}

TEST_F(DxfExport, TextsKeepTheirCharactersAndScripts) {
    ASSERT_TRUE(fixture_write(file("TEXTS.JWC"), fixture_drawing_bytes(every_text())));
    ASSERT_EQ(render("'" + file("TEXTS.JWC") + "' '" + file("texts.dxf") + "'"), 0) << slurp(file("out.txt"));
    std::string dxf = slurp(file("texts.dxf"));
    struct Case { const char* what; const char* line; };
    const Case cases[] = {
        {"superscript", u8"\n1\nm\u00B2 AREA\n"},
        {"subscript", u8"\n1\nH\u2082O\n"},
        {"kanji", u8"\n1\n下向\n"},
        {"trailing middle dots left out", "\n1\nAB\n"},
        {"caret and percent signs", "\n1\na^ b 50%%%%%%\n"},
        {"fitted to the base line's end", "\n72\n5\n11\n"},
        {"the text style's font", "\n3\nipag.ttf\n"},
    };
    for (const Case& c : cases) EXPECT_NE(dxf.find(c.line), std::string::npos) << c.what;
    EXPECT_EQ(dxf.find("no type"), std::string::npos);
    EXPECT_EQ(dxf.find("\nfar\n"), std::string::npos);
    EXPECT_NE(dxf.find("$INSUNITS\n70\n4\n"), std::string::npos);
}

TEST_F(DxfExport, BatchFormSuffixAndFailures) {
    ASSERT_TRUE(fixture_write(file("A.JWC"), fixture_drawing_bytes(every_line())));
    ASSERT_TRUE(fixture_write(file("B.JWK"), fixture_figure_bytes(figure())));
    ASSERT_EQ(render("--dxf -o '" + file("dxf") + "' '" + file("A.JWC") + "' '" + file("B.JWK") + "'"), 0)
        << slurp(file("out.txt"));
    for (const char* name : {"dxf/A.dxf", "dxf/B.dxf"}) {
        std::string d = slurp(file(name));
        EXPECT_EQ(d.rfind("0\nSECTION\n2\nHEADER\n", 0), 0u) << name;
        EXPECT_NE(d.find("\n0\nEOF\n"), std::string::npos) << name;
    }
    // An output named .dxf is a DXF; with another format's option it is refused.
    ASSERT_EQ(render("'" + file("A.JWC") + "' '" + file("plan.DXF") + "'"), 0);
    EXPECT_EQ(slurp(file("plan.DXF")).rfind("0\nSECTION\n", 0), 0u);
    EXPECT_EQ(render("--pdf '" + file("A.JWC") + "' '" + file("plan2.dxf") + "'"), 1);
    // A folder that is not there: nothing written, exit code 1.
    EXPECT_EQ(render("--dxf '" + file("A.JWC") + "' '" + file("none/plan.dxf") + "'"), 1);
    struct stat st;
    EXPECT_NE(stat(file("none").c_str(), &st), 0);
}

TEST_F(DxfExport, AFullDiskLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string mnt = file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (run("mount -t tmpfs -o size=256k tmpfs '" + mnt + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    FixtureDrawing d;
    for (int i = 0; i < 20000; ++i) d.lines.push_back(line(i % 500, 10, 300, i % 360, 1, 1, 0));
    ASSERT_TRUE(fixture_write(file("BIG.JWC"), fixture_drawing_bytes(d)));
    std::ofstream(mnt + "/plan.dxf") << "old";
    EXPECT_EQ(render("--dxf '" + file("BIG.JWC") + "' '" + mnt + "/plan.dxf'"), 1);
    EXPECT_EQ(slurp(mnt + "/plan.dxf"), "old");
    EXPECT_NE(slurp(file("out.txt")).find("cannot write"), std::string::npos) << slurp(file("out.txt"));
    run("umount '" + mnt + "'");
}

}  // namespace
