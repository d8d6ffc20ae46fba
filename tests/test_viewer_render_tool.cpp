// zep-render as a user runs it: exit codes, the PNG sizes, pixels where the
// fit view puts a drawing's lines, and its options.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace {

const std::string RENDER = ZEP_BINARY_DIR "/zep-render";

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

bool read_png(const std::string& path, Image* img) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    img->width = int(image.width);
    img->height = int(image.height);
    img->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, img->rgb.data(), 0, nullptr) != 0;
}

class RenderTool : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zep_render_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string output() const { return slurp(file("out.txt")); }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs zep-render with the words given; its exit code, -1 when it did
    // not end normally. Its output goes to out.txt.
    int run(const std::string& words) {
        std::string cmd = "'" + RENDER + "' " + words + " >'" + file("out.txt") + "' 2>&1 </dev/null";
        int status = std::system(cmd.c_str());
        if (status == -1 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

// A drawing with a horizontal line of pen 2 and a vertical one of pen 1, and
// a line on a layer that the file switches off.
FixtureDrawing sample() {
    FixtureDrawing d;
    FixLine h;
    h.x1 = 100.5f, h.y1 = 200.7f, h.x2 = 300.2f, h.y2 = 200.7f, h.colour = 2;
    FixLine v;
    v.x1 = 50, v.y1 = 20, v.x2 = 50, v.y2 = 300, v.colour = 1;
    FixLine off;
    off.x1 = 400, off.y1 = 100, off.x2 = 400, off.y2 = 200, off.colour = 2, off.layer = 0x05;
    d.layer_flags[0x05] = 0;
    d.lines = {h, v, off};
    return d;
}

constexpr uint32_t WHITE = 0xFFFFFF, CYAN = 0x00FFFF, BLUE = 0x0000FF, BLACK = 0;

TEST_F(RenderTool, DrawsLinesWhereTheFitViewPutsThem) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    ASSERT_EQ(run("'" + file("PLAN.JWC") + "' '" + file("plan.png") + "'"), 0);
    Image img;
    ASSERT_TRUE(read_png(file("plan.png"), &img));
    ASSERT_EQ(img.width, 518);
    ASSERT_EQ(img.height, 366);
    // Fit of a drawing: S = 518/517 (unit scale), origin (-1, 366), so a
    // point (x, y) lands on pixel (trunc(x) - 1, 366 - trunc(y)).
    for (int x = 99; x <= 299; ++x) EXPECT_EQ(img.at(x, 166), WHITE) << x;
    EXPECT_EQ(img.at(98, 166), BLACK);
    EXPECT_EQ(img.at(300, 166), BLACK);
    EXPECT_EQ(img.at(150, 165), BLACK);
    EXPECT_EQ(img.at(150, 167), BLACK);
    for (int y = 66; y <= 346; ++y) EXPECT_EQ(img.at(49, y), CYAN) << y;
    EXPECT_EQ(img.at(48, 200), BLACK);
    EXPECT_EQ(img.at(399, 200), BLACK);   // its layer is off
}

TEST_F(RenderTool, OptionsChangePensAndLayers) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    ASSERT_EQ(run("-C1 -L255 -E0 '" + file("PLAN.JWC") + "' '" + file("plan.png") + "'"), 0);
    Image img;
    ASSERT_TRUE(read_png(file("plan.png"), &img));
    EXPECT_EQ(img.at(49, 200), BLUE);     // pen 1 is now colour 1
    EXPECT_EQ(img.at(150, 166), WHITE);   // pen 2 unchanged
    EXPECT_EQ(img.at(399, 200), WHITE);   // every layer shown
}

TEST_F(RenderTool, WholeScreenWithS) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    ASSERT_EQ(run("-S '" + file("PLAN.JWC") + "' '" + file("screen.png") + "'"), 0);
    Image img;
    ASSERT_TRUE(read_png(file("screen.png"), &img));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 400);
    EXPECT_NE(img.at(121 + 150, 17 + 166), BLACK);   // the horizontal line, in screen coordinates
}

TEST_F(RenderTool, FindsTheFileWithoutItsExtensionAndFigureFiles) {
    FixtureFigure f;
    FixLine l;
    l.x2 = 50, l.y2 = 50;
    f.lines.push_back(l);
    ASSERT_TRUE(fixture_write(file("symbol.jwk"), fixture_figure_bytes(f)));
    EXPECT_EQ(run("'" + file("symbol") + "' '" + file("s.png") + "'"), 0);
    Image img;
    EXPECT_TRUE(read_png(file("s.png"), &img));
}

TEST_F(RenderTool, ExitCodesForMissingAndForeignFiles) {
    EXPECT_EQ(run("'" + file("NONE.JWC") + "' '" + file("x.png") + "'"), 1);
    EXPECT_EQ(run("'/nonexistent/dir/NONE.JWC' '" + file("x.png") + "'"), 1);
    ASSERT_TRUE(fixture_write(file("TEXT.JWC"), {'j', 'w', '_', 'c', 'a', 'd', '\n'}));
    EXPECT_EQ(run("'" + file("TEXT.JWC") + "' '" + file("x.png") + "'"), 2);
    std::vector<uint8_t> cut = fixture_drawing_bytes(sample());
    cut.resize(30);   // the magic and nothing else: still a drawing, drawn empty
    ASSERT_TRUE(fixture_write(file("CUT.JWC"), cut));
    EXPECT_EQ(run("'" + file("CUT.JWC") + "' '" + file("x.png") + "'"), 0);
}

TEST_F(RenderTool, RefusesOtherOptions) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    for (const char* opt : {"-J6435", "-B/tmp", "-P", "-X", "-?"}) {
        EXPECT_EQ(run(std::string("'") + opt + "' '" + file("PLAN.JWC") + "' '" + file("x.png") + "'"), 1) << opt;
        FILE* fp = std::fopen(file("out.txt").c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        char buf[256] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
        std::fclose(fp);
        EXPECT_NE(std::string(buf, n).find(opt), std::string::npos) << opt;   // the word is named
    }
    EXPECT_EQ(run("'" + file("PLAN.JWC") + "'"), 1);   // no output name
}

// Each failure says on standard error which file failed and why.
TEST_F(RenderTool, FailuresAreNamedWithTheirReason) {
    ASSERT_TRUE(fixture_write(file("TEXT.JWC"), {'j', 'w', '_', 'c', 'a', 'd', '\n'}));
    struct Case {
        std::string in;
        int code;
        const char* reason;
    } cases[] = {
        {file("NONE.JWC"), 1, "cannot open"},
        {"/nonexistent/dir/NONE.JWC", 1, "cannot open"},
        {file("TEXT.JWC"), 2, "not a jw_cad drawing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run("'" + c.in + "' '" + file("x.png") + "'"), c.code) << c.in;
        EXPECT_NE(output().find("zep-render: " + c.in + ": " + c.reason), std::string::npos) << output();
    }
}

// Folders whose names the drive map cannot hold (';' separates its items),
// hidden folders, and long and Japanese names are all reached.
TEST_F(RenderTool, DrawsFilesInAnyFolder) {
    for (const std::string sub : {"plans;2024", "a;b/c;d", ".hidden", u8"配置図 第3次;案"}) {
        std::string folder = file(sub);
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        ASSERT_TRUE(fixture_write(folder + "/site_plan_final.jwc", fixture_drawing_bytes(sample())));
        ASSERT_EQ(run("'" + folder + "/site_plan_final.jwc' '" + file("p.png") + "'"), 0) << sub << output();
        Image img;
        ASSERT_TRUE(read_png(file("p.png"), &img));
        EXPECT_EQ(img.at(150, 166), WHITE) << sub;
    }
}

// -s SIZE: the longer side is at most SIZE, in the area's own aspect, the
// lines still in their pen colours.
TEST_F(RenderTool, ThumbnailSizes) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    struct Case { const char* size; int width, height; } cases[] = {
        {"128", 128, 90}, {"256", 256, 181}, {"48", 48, 34}, {"1024", 518, 366},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("-s ") + c.size + " '" + file("PLAN.JWC") + "' '" + file("t.png") + "'"), 0);
        Image img;
        ASSERT_TRUE(read_png(file("t.png"), &img));
        EXPECT_EQ(img.width, c.width) << c.size;
        EXPECT_EQ(img.height, c.height) << c.size;
        // The pixel that covers area pixel (x, y); the vertical cyan line is at
        // x = 49 of 518, the white one at row 166 of 366.
        auto at = [&](int x, int y) { return img.at(((x + 1) * c.width - 1) / 518, ((y + 1) * c.height - 1) / 366); };
        EXPECT_EQ(at(49, 200), CYAN) << c.size;
        EXPECT_EQ(at(150, 166), WHITE) << c.size;
    }
    for (const char* bad : {"0", "-5", "12x", ""})
        EXPECT_EQ(run(std::string("-s '") + bad + "' '" + file("PLAN.JWC") + "' '" + file("t.png") + "'"), 1) << bad;
}

// The batch form: every file done, the failures named, exit code 1.
TEST_F(RenderTool, BatchGoesOnPastFailures) {
    ASSERT_TRUE(fixture_write(file("A.JWC"), fixture_drawing_bytes(sample())));
    ASSERT_TRUE(fixture_write(file("B.jwc"), fixture_drawing_bytes(sample())));
    ASSERT_TRUE(fixture_write(file("A.BAK"), fixture_drawing_bytes(sample())));
    ASSERT_EQ(std::system(("mkdir '" + file("out") + "'").c_str()), 0);
    std::string words = "-s 64 -o '" + file("out") + "' '" + file("A.JWC") + "' '" + file("GONE.JWC") + "' '" +
                        file("B.jwc") + "' '" + file("A.BAK") + "'";
    EXPECT_EQ(run(words), 1);
    Image img;
    EXPECT_TRUE(read_png(file("out/A.png"), &img));
    EXPECT_EQ(img.width, 64);
    EXPECT_TRUE(read_png(file("out/B.png"), &img));
    EXPECT_NE(output().find(file("GONE.JWC") + ": cannot open"), std::string::npos) << output();
    EXPECT_NE(output().find(file("A.BAK") + ":"), std::string::npos) << output();   // its name is taken
    EXPECT_EQ(run("-o '" + file("out") + "' '" + file("A.JWC") + "' '" + file("B.jwc") + "'"), 0);
}

// A full disk: the output is written beside the old file and renamed into
// place, so the good file stays whole and no temporary file is left.
TEST_F(RenderTool, FullDiskKeepsTheOldFile) {
    std::string mnt = file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
    FixtureDrawing big = sample();
    for (int i = 0; i < 400; ++i) {   // many short lines of all pens: a PNG far larger than what is left
        FixLine l;
        l.x1 = float(i % 20) * 25, l.y1 = float(i / 20) * 18, l.x2 = l.x1 + 13, l.y2 = l.y1 + 9;
        l.colour = uint8_t(1 + i % 6);
        big.lines.push_back(l);
    }
    ASSERT_TRUE(fixture_write(file("BIG.JWC"), fixture_drawing_bytes(big)));
    std::string good(20000, 'g');
    ASSERT_TRUE(fixture_write(mnt + "/out.png", std::vector<uint8_t>(good.begin(), good.end())));
    ASSERT_TRUE(fixture_write(mnt + "/filler", std::vector<uint8_t>(36 * 1024, 0)));
    EXPECT_EQ(run("'" + file("BIG.JWC") + "' '" + mnt + "/out.png'"), 1);
    EXPECT_NE(output().find("cannot write"), std::string::npos) << output();
    EXPECT_EQ(slurp(mnt + "/out.png"), good);
    std::string listing = "ls -A '" + mnt + "' >'" + file("ls.txt") + "'";
    ASSERT_EQ(std::system(listing.c_str()), 0);
    EXPECT_EQ(slurp(file("ls.txt")), "filler\nout.png\n");
    umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
