// zep-render as a user runs it: exit codes, the PNG sizes, pixels where the
// fit view puts a drawing's lines, and its options.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

    std::string file(const char* name) const { return dir + "/" + name; }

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

}  // namespace
