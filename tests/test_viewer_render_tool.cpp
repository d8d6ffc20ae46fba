// zep-render as a user runs it: exit codes, the PNG sizes, pixels where the
// fit view puts a drawing's lines, and its options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/mounts.h"
#include "tests/support/png_image.h"

namespace {

const std::string RENDER = ZEP_BINARY_DIR "/zep-render";

using Image = PngImage;

bool read_png(const std::string& path, Image* img) { return png_image_read(path, img); }

class RenderTool : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zep_render_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    TestMounts mounts;   // taken down before the folder goes
    void TearDown() override {
        mounts.unmount_all();
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string output() const { return slurp(file("out.txt")); }

    static void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Runs zep-render with the words given; its exit code, -1 when it did
    // not end normally. Its output goes to out.txt.
    // env: assignments put before the command.
    int run(const std::string& words, const std::string& env = "") {
        std::string cmd = env + " '" + RENDER + "' " + words + " >'" + file("out.txt") + "' 2>&1 </dev/null";
        int status = std::system(cmd.c_str());
        if (status == -1 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
};

// Neither program names Cairo, fontconfig, FreeType or pixman among the
// libraries it needs: only the module zep-vector.so does, so that a PNG or
// a thumbnail starts without loading them.
TEST_F(RenderTool, NeedsNoVectorLibraries) {
    if (!e2e_have_program("readelf")) GTEST_SKIP() << "binutils not installed";
    auto needed = [&](const std::string& program) {
        std::system(("readelf -d '" + program + "' | grep NEEDED >'" + file("needed.txt") + "'").c_str());
        return slurp(file("needed.txt"));
    };
    for (const std::string& program : {RENDER, std::string(ZEP_BINARY_DIR "/zep")}) {
        std::string text = needed(program);
        EXPECT_NE(text.find("libc.so"), std::string::npos) << program;
        for (const char* lib : {"libcairo", "libfontconfig", "libfreetype", "libpixman"})
            EXPECT_EQ(text.find(lib), std::string::npos) << program << " needs " << lib << "\n" << text;
    }
    EXPECT_NE(needed(ZEP_BINARY_DIR "/zep-vector.so").find("libcairo"), std::string::npos);
}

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

// A command line that cannot be used: exit code 1, the reason (the word, the
// value) on standard error, nothing on standard output and nothing written.
TEST_F(RenderTool, RefusedCommandLines) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    const std::string plan = "'" + file("PLAN.JWC") + "' ";
    struct Case { std::string words, says; } cases[] = {
        {"-J6435 " + plan + "x.png", "unknown option -J6435"},
        {"-B/tmp " + plan + "x.png", "unknown option -B/tmp"},
        {"-P " + plan + "x.png", "unknown option -P"},
        {"-X " + plan + "x.png", "unknown option -X"},
        {"'-?' " + plan + "x.png", "unknown option -?"},
        {"-s 0 " + plan + "x.png", "-s 0: the size is a number of pixels from 1 to 4096"},
        {"-s abc " + plan + "x.png", "-s abc: the size"},
        {"-s 99999999999999999999 " + plan + "x.png", "-s 99999999999999999999: the size"},
        {plan + "x.png -s", "-s needs a SIZE"},
        {"--widths 1,2 " + plan + "x.pdf", "--widths 1,2: six pen widths"},
        {"--widths=1,2,3,4,5,x " + plan + "x.pdf", "--widths 1,2,3,4,5,x: six pen widths"},
        {"--svg " + plan + "x.pdf", "--svg writes SVG, but x.pdf names a PDF file"},
        {"-s 64 " + plan + "x.PDF", "-s writes PNG, but x.PDF names a PDF file"},
        {"--pdf " + plan + "x.png", "--pdf writes PDF, but x.png names a PNG file"},
        {"-S --pdf " + plan + "x.pdf", "-S and --pdf choose two outputs"},
        {plan, "no OUT given for " + file("PLAN.JWC")},
        {"", "no FILE and OUT given"},
        {plan + "a.png b.png", "b.png: one FILE and one OUT"},
        {"-o out", "-o: no FILE to draw"},
    };
    for (const Case& c : cases) {
        std::string cmd = "cd '" + dir + "' && '" + RENDER + "' " + c.words + " >stdout.txt 2>stderr.txt </dev/null";
        EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1) << c.words;
        std::string err = slurp(file("stderr.txt"));
        EXPECT_NE(err.find("zep-render: " + c.says), std::string::npos) << c.words << "\n" << err;
        EXPECT_NE(err.find("zep-render --help"), std::string::npos) << err;
        EXPECT_EQ(slurp(file("stdout.txt")), "") << c.words;
        for (const char* out : {"x.png", "x.pdf", "x.PDF", "a.png", "b.png", "out"})
            EXPECT_NE(access(file(out).c_str(), F_OK), 0) << c.words << ": " << out;
    }
}

// The forms a Linux user expects: --help and --version on standard output
// with exit code 0, options after the files, "--" before a name that starts
// with "-", "-" for standard output, the format from OUT's suffix, and -o
// making its folder.
TEST_F(RenderTool, CommandLineForms) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    auto run_here = [&](const std::string& words) {
        std::string cmd = "cd '" + dir + "' && '" + RENDER + "' " + words + " >stdout.bin 2>stderr.txt </dev/null";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Text { const char* words; const char* starts; } texts[] = {
        {"--help", "Usage: zep-render [options] FILE OUT\n"},
        {"PLAN.JWC --help x.png", "Usage: zep-render"},
        {"--version", "zep-render (ZEP) 0.35s\n"},
    };
    for (const Text& t : texts) {
        EXPECT_EQ(run_here(t.words), 0) << t.words;
        std::string out = slurp(file("stdout.bin"));
        EXPECT_EQ(out.rfind(t.starts, 0), 0u) << t.words << "\n" << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << t.words;
        EXPECT_EQ(slurp(file("stderr.txt")), "") << t.words;
    }

    ASSERT_EQ(run_here("PLAN.JWC ref.png"), 0);
    const std::string png = slurp(file("ref.png"));
    struct Form { const char* words; const char* out; std::string starts; } forms[] = {
        {"PLAN.JWC late.png -C574631 -L4", "late.png", png},
        {"-- PLAN.JWC -dash.png", "-dash.png", png},
        {"PLAN.JWC -", "stdout.bin", png},
        {"PLAN.JWC plan.pdf", "plan.pdf", "%PDF-"},
        {"PLAN.JWC PLAN.SVG", "PLAN.SVG", "<?xml"},
        {"--pdf PLAN.JWC -", "stdout.bin", "%PDF-"},
        {"-s 64 -o new/thumbs PLAN.JWC", "new/thumbs/PLAN.png", "\x89PNG"},
    };
    for (const Form& f : forms) {
        ASSERT_EQ(run_here(f.words), 0) << f.words << slurp(file("stderr.txt"));
        std::string got = slurp(file(f.out));
        EXPECT_EQ(got.substr(0, f.starts.size()), f.starts) << f.words;
        if (std::string(f.words).find(".pdf") != std::string::npos) {
            EXPECT_EQ(slurp(file("stdout.bin")), "") << f.words;   // nothing but the file's bytes on stdout
        }
    }
    EXPECT_EQ(slurp(file("late.png")), png);
    // Names of the process's own descriptors and a named pipe are written,
    // not replaced by a file. (/dev/stdout takes the same way; it is not
    // named here, where a fault would replace the machine's own link.)
    for (const char* own : {"/dev/fd/1", "/proc/self/fd/1"}) {
        ASSERT_EQ(run_here(std::string("PLAN.JWC ") + own), 0) << own << slurp(file("stderr.txt"));
        EXPECT_EQ(slurp(file("stdout.bin")), png) << own;
    }
    ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(std::system(("cd '" + dir + "' && { timeout 20 '" + RENDER + "' PLAN.JWC pipe & timeout 20 cat pipe >piped.png; wait $!; }")
                              .c_str()),
              0);
    EXPECT_EQ(slurp(file("piped.png")), png);
    struct stat st;
    ASSERT_EQ(lstat(file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // -o into something that is not a folder.
    EXPECT_EQ(run_here("-o PLAN.JWC ref.png"), 1);
    EXPECT_NE(slurp(file("stderr.txt")).find("cannot write into PLAN.JWC: Not a directory"), std::string::npos);
}

// A thumbnail service makes the output file, keeps it open and reads the
// thumbnail through that descriptor: the file is written, not replaced. A
// link at the name or a file with a second name is replaced instead, never
// written through; a full disk leaves the file as it was.
TEST_F(RenderTool, ThumbnailIntoTheCallersFile) {
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    ASSERT_TRUE(fixture_write(file("held.png"), std::vector<uint8_t>(9000, 'x')));   // longer than the thumbnail
    int held = open(file("held.png").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(run("-s 64 '" + file("PLAN.JWC") + "' '" + file("held.png") + "'"), 0) << output();
    std::string through;
    char buf[4096];
    for (ssize_t n; (n = read(held, buf, sizeof buf)) > 0;) through.append(buf, size_t(n));
    close(held);
    EXPECT_EQ(through.substr(0, 4), "\x89PNG");
    EXPECT_EQ(through, slurp(file("held.png")));
    Image img;
    ASSERT_TRUE(read_png(file("held.png"), &img));
    EXPECT_EQ(img.width, 64);

    ASSERT_TRUE(fixture_write(file("other.txt"), {'k', 'e', 'e', 'p'}));
    ASSERT_EQ(symlink(file("other.txt").c_str(), file("link.png").c_str()), 0);
    ASSERT_EQ(link(file("other.txt").c_str(), file("second.png").c_str()), 0);
    for (const char* name : {"link.png", "second.png"}) {
        ASSERT_EQ(run("-s 64 '" + file("PLAN.JWC") + "' '" + file(name) + "'"), 0) << name;
        EXPECT_EQ(slurp(file("other.txt")), "keep") << name;
        ASSERT_TRUE(read_png(file(name), &img)) << name;
        struct stat st;
        ASSERT_EQ(lstat(file(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }

    std::string mnt = file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    std::string why;
    if (!mounts.tmpfs(mnt, "64k", &why)) GTEST_SKIP() << why;
    std::string old(100, 'o');   // smaller than the thumbnail that does not fit
    ASSERT_TRUE(fixture_write(mnt + "/t.png", std::vector<uint8_t>(old.begin(), old.end())));
    std::vector<uint8_t> filler;
    for (size_t i = 0; i < 60 * 1024; ++i) filler.push_back(uint8_t(i * 7));
    fixture_write(mnt + "/filler", filler);   // as much as fits
    FixtureDrawing big = sample();
    for (int i = 0; i < 400; ++i) {
        FixLine l;
        l.x1 = float(i % 20) * 25, l.y1 = float(i / 20) * 18, l.x2 = l.x1 + 13, l.y2 = l.y1 + 9;
        l.colour = uint8_t(1 + i % 6);
        big.lines.push_back(l);
    }
    ASSERT_TRUE(fixture_write(file("BIG.JWC"), fixture_drawing_bytes(big)));
    EXPECT_EQ(run("-s 512 '" + file("BIG.JWC") + "' '" + mnt + "/t.png'"), 1);
    EXPECT_NE(output().find("No space left on device"), std::string::npos) << output();
    EXPECT_EQ(slurp(mnt + "/t.png"), old);
}

// Each failure says on standard error which file failed and why.
TEST_F(RenderTool, FailuresAreNamedWithTheirReason) {
    ASSERT_TRUE(fixture_write(file("TEXT.JWC"), {'j', 'w', '_', 'c', 'a', 'd', '\n'}));
    struct Case {
        std::string in;
        int code;
        std::string reason;
    } cases[] = {
        {file("NONE.JWC"), 1, "zep-render: cannot open " + file("NONE.JWC") + ": No such file or directory"},
        {"/nonexistent/dir/NONE.JWC", 1, "zep-render: cannot open /nonexistent/dir/NONE.JWC: No such file or directory"},
        {dir, 1, "zep-render: cannot open " + dir + ": Is a directory"},
        {file("TEXT.JWC"), 2, "zep-render: " + file("TEXT.JWC") + ": not a jw_cad drawing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run("'" + c.in + "' '" + file("x.png") + "'"), c.code) << c.in;
        EXPECT_NE(output().find(c.reason), std::string::npos) << output();
    }
    ASSERT_TRUE(fixture_write(file("PLAN.JWC"), fixture_drawing_bytes(sample())));
    std::vector<uint8_t> before = fixture_drawing_bytes(sample());
    struct Out { std::string out, reason; } outs[] = {
        {dir, "zep-render: cannot write " + dir + ": Is a directory"},
        {file("no/such/x.png"), "zep-render: cannot write " + file("no/such/x.png") + ": No such file or directory"},
        // The drawing named twice (or the output forgotten) is never written over.
        {file("PLAN.JWC"), "zep-render: cannot write " + file("PLAN.JWC") + ": it is a jw_cad drawing"},
    };
    for (const Out& o : outs) {
        EXPECT_EQ(run("'" + file("PLAN.JWC") + "' '" + o.out + "'"), 1) << o.out;
        EXPECT_NE(output().find(o.reason), std::string::npos) << output();
    }
    std::string kept = slurp(file("PLAN.JWC"));
    EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), before);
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
    EXPECT_NE(output().find("cannot open " + file("GONE.JWC") + ": No such file"), std::string::npos) << output();
    EXPECT_NE(output().find(file("A.BAK") + ":"), std::string::npos) << output();   // its name is taken
    EXPECT_EQ(run("-o '" + file("out") + "' '" + file("A.JWC") + "' '" + file("B.jwc") + "'"), 0);
    EXPECT_EQ(output().find("[1/2]"), std::string::npos);   // no progress lines into a file

    // On a terminal: one progress line a file.
    if (!e2e_have_program("script")) GTEST_SKIP() << "script (a terminal for the progress lines) not installed";
    std::string cmd = "script -qec \"'" + RENDER + "' -s 32 -o '" + file("out") + "' '" + file("A.JWC") + "' '" +
                      file("B.jwc") + "'\" /dev/null >'" + file("tty.txt") + "' 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string tty = slurp(file("tty.txt"));
    EXPECT_NE(tty.find("[1/2] " + file("A.JWC")), std::string::npos) << tty;
    EXPECT_NE(tty.find("[2/2] " + file("B.jwc")), std::string::npos) << tty;
}

// A full disk: the output is written beside the old file and renamed into
// place, so the good file stays whole and no temporary file is left.
TEST_F(RenderTool, FullDiskKeepsTheOldFile) {
    std::string mnt = file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    std::string why;
    if (!mounts.tmpfs(mnt, "64k", &why)) GTEST_SKIP() << why;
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
}

// ---- Vector output ----

// An A3 drawing: a line of each pen at its own height, a line of 259 paper
// units, and texts in Japanese and ASCII.
FixtureDrawing a3_drawing() {
    FixtureDrawing d;
    d.paper_code = 3;
    for (int pen = 1; pen <= 6; ++pen) {
        FixLine l;
        l.x1 = 20, l.x2 = 80, l.y1 = l.y2 = float(40 * pen), l.colour = uint8_t(pen);
        d.lines.push_back(l);
    }
    FixLine ruler;
    ruler.x1 = 100, ruler.x2 = 359, ruler.y1 = ruler.y2 = 300, ruler.colour = 2;
    d.lines.push_back(ruler);
    FixArc quarter;   // counter-clockwise from 0 to 90 degrees
    quarter.cx = 300, quarter.cy = 150, quarter.radius = 60, quarter.colour = 3;
    quarter.start_angle = 0, quarter.end_angle = fix_degrees(90);
    FixArc tilted;    // a whole ellipse 80 x 40, turned by 30 degrees
    tilted.cx = 420, tilted.cy = 150, tilted.radius = 80, tilted.flatness = 5000, tilted.colour = 4;
    tilted.tilt = fix_degrees(30);
    d.arcs = {quarter, tilted};
    FixText jp;   // type 3: 3 mm characters; three full-width ones on their own width
    jp.x1 = 150, jp.y1 = 100, jp.x2 = 150 + 3 * 30 * 0.1219f, jp.y2 = 100, jp.text = "配置図", jp.text_type = 3;
    FixLine hidden;   // on a layer the file switches off
    hidden.x1 = 20, hidden.x2 = 80, hidden.y1 = hidden.y2 = 20, hidden.colour = 2, hidden.layer = 0x21;
    d.layer_flags[0x21] = 0;
    d.lines.push_back(hidden);
    FixText en;
    en.x1 = 150, en.y1 = 60, en.x2 = 150 + 2 * 30 * 0.1219f, en.y2 = 60, en.text = "PLAN", en.text_type = 3;
    d.texts = {jp, en};
    return d;
}

// The page is the ISO sheet of the paper (A3: 420 x 297 mm) with the paper
// frame fitted to it, one scale for both axes and centred; lengths are true to
// that scale, and the texts are real text.
TEST_F(RenderTool, PdfOnThePapersSheet) {
    if (!e2e_have_program("pdftoppm") || !e2e_have_program("pdftotext")) GTEST_SKIP() << "poppler-utils not installed";
    ASSERT_TRUE(fixture_write(file("A3.JWC"), fixture_drawing_bytes(a3_drawing())));
    ASSERT_EQ(run("--pdf '" + file("A3.JWC") + "' '" + file("a3.pdf") + "'"), 0) << output();
    ASSERT_EQ(std::system(("pdftoppm -r 144 -png -singlefile '" + file("a3.pdf") + "' '" + file("a3") + "'").c_str()), 0);
    Image img;
    ASSERT_TRUE(read_png(file("a3.png"), &img));
    const double px_per_mm = 144.0 / 25.4, px_per_unit = px_per_mm * 297.0 / 368.0;   // the height fills the sheet
    const double left = (420.0 * px_per_mm - 518 * px_per_unit) / 2;
    EXPECT_NEAR(img.width, 420 * px_per_mm, 1.5);
    EXPECT_NEAR(img.height, 297 * px_per_mm, 1.5);
    int row = int((368 - 300) * px_per_unit), lit = 0;
    for (int x = 0; x < img.width; ++x) lit += img.at(x, row) != BLACK;
    EXPECT_NEAR(lit, 259 * px_per_unit, 4.0);
    for (int x = int(left + 100 * px_per_unit) + 2; x < int(left + 359 * px_per_unit) - 2; ++x)
        EXPECT_NE(img.at(x, row), BLACK) << x;   // the ruler where the centred frame puts it
    ASSERT_EQ(std::system(("pdftotext '" + file("a3.pdf") + "' '" + file("a3.txt") + "'").c_str()), 0);
    std::string text = slurp(file("a3.txt"));
    EXPECT_NE(text.find(u8"配置図"), std::string::npos) << text;
    EXPECT_NE(text.find("PLAN"), std::string::npos) << text;

    // Without any outline font the glyphs come from the bitmap font: ink where
    // the texts are, no text to extract.
    spit(file("nofonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig><dir>/nonexistent</dir><cachedir>" + file("fc") +
                                   "</cachedir></fontconfig>\n");
    ASSERT_EQ(run("--pdf '" + file("A3.JWC") + "' '" + file("nf.pdf") + "'", "FONTCONFIG_FILE='" + file("nofonts.conf") + "'"), 0);
    ASSERT_EQ(std::system(("pdftoppm -r 144 -png -singlefile '" + file("nf.pdf") + "' '" + file("nf") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("pdftotext '" + file("nf.pdf") + "' '" + file("nf.txt") + "'").c_str()), 0);
    EXPECT_EQ(slurp(file("nf.txt")).find("PLAN"), std::string::npos);
    Image nf;
    ASSERT_TRUE(read_png(file("nf.png"), &nf));
    int ink = 0;   // the box of the Japanese text: from x 150, 3.7 units high above y 100
    for (int y = int((368 - 103.5) * px_per_unit); y < int((368 - 100) * px_per_unit); ++y)
        for (int x = int(left + 150 * px_per_unit); x < int(left + 160 * px_per_unit); ++x) ink += nf.at(x, y) != BLACK;
    EXPECT_GT(ink, 50);
}

// Figure files, papers without a factor and --fit go on an A4 page; the
// SVG opens in a real renderer and puts each pen where and in the colour the
// PNG preview does; --print is black on white.
TEST_F(RenderTool, SvgMatchesThePreview) {
    if (!e2e_have_program("rsvg-convert")) GTEST_SKIP() << "librsvg2-bin not installed";
    FixtureDrawing d = a3_drawing();
    ASSERT_TRUE(fixture_write(file("A3.JWC"), fixture_drawing_bytes(d)));
    ASSERT_EQ(run("'" + file("A3.JWC") + "' '" + file("png.png") + "'"), 0);
    // Lines of 2 mm, so that their middles are the pure pen colours.
    ASSERT_EQ(run("--svg --fit --widths 2,2,2,2,2,2 '" + file("A3.JWC") + "' '" + file("fit.svg") + "'"), 0) << output();
    ASSERT_EQ(std::system(("rsvg-convert -w 518 -h 366 '" + file("fit.svg") + "' -o '" + file("svg.png") + "'").c_str()), 0);
    Image png, svg;
    ASSERT_TRUE(read_png(file("png.png"), &png));
    ASSERT_TRUE(read_png(file("svg.png"), &svg));
    for (int pen = 1; pen <= 6; ++pen) {
        int y = 366 - 40 * pen;   // the fit view: pixel 366 - y, as for the PNG
        uint32_t want = png.at(50, y), got = BLACK;
        for (int dy = -1; dy <= 1 && got == BLACK; ++dy) got = svg.at(50, y + dy);
        EXPECT_NE(want, BLACK) << pen;
        EXPECT_EQ(got, want) << pen;
        EXPECT_EQ(svg.at(50, y + 4), BLACK) << pen;
    }
    EXPECT_EQ(svg.at(50, 366 - 20), BLACK);   // the line on the layer that is off
    ASSERT_EQ(run("--svg --fit --widths 2,2,2,2,2,2 -L255 '" + file("A3.JWC") + "' '" + file("all.svg") + "'"), 0);
    ASSERT_EQ(std::system(("rsvg-convert -w 518 -h 366 '" + file("all.svg") + "' -o '" + file("all.png") + "'").c_str()), 0);
    Image all;
    ASSERT_TRUE(read_png(file("all.png"), &all));
    EXPECT_NE(all.at(50, 366 - 20), BLACK);   // -L255 shows every layer

    // Curves: points on the quarter arc and the tilted ellipse, and points
    // off them, lit or dark in both pictures.
    struct Spot { double x, y; bool lit; } spots[] = {
        {300 + 60 * 0.7071, 150 + 60 * 0.7071, true},    // the arc at 45 degrees
        {300 - 60 * 0.7071, 150 - 60 * 0.7071, false},   // the other side of its circle
        {420 + 80 * 0.8660, 150 + 80 * 0.5, true},       // the ellipse's long axis, turned by 30 degrees
        {420 - 40 * 0.5, 150 + 40 * 0.8660, true},       // its short axis
        {420 + 80, 150, false},                           // where the untilted ellipse would be
    };
    for (const Spot& sp : spots) {
        int x = int(sp.x) - 1, y = 366 - int(sp.y);
        bool png_lit = false, svg_lit = false;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                png_lit = png_lit || png.at(x + dx, y + dy) != BLACK;
                svg_lit = svg_lit || svg.at(x + dx, y + dy) != BLACK;
            }
        EXPECT_EQ(png_lit, sp.lit) << sp.x << "," << sp.y;
        EXPECT_EQ(svg_lit, sp.lit) << sp.x << "," << sp.y;
    }

    ASSERT_EQ(run("--svg --print '" + file("A3.JWC") + "' '" + file("print.svg") + "'"), 0);
    ASSERT_EQ(std::system(("rsvg-convert '" + file("print.svg") + "' -o '" + file("print.png") + "'").c_str()), 0);
    Image print;
    ASSERT_TRUE(read_png(file("print.png"), &print));
    int ink = 0, coloured = 0;
    for (int y = 0; y < print.height; ++y)
        for (int x = 0; x < print.width; ++x) {
            uint32_t p = print.at(x, y);
            ink += p != WHITE;
            coloured += ((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF);
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(coloured, 0);
}

// The SVG's texts are <text> elements, one a string (sub- and superscripts
// read in it), with the font family and size and the base line's place and
// direction; rendered, they look as the PDF's glyphs do.
TEST_F(RenderTool, SvgTextsAreTextElements) {
    if (!e2e_have_program("rsvg-convert") || !e2e_have_program("pdftoppm"))
        GTEST_SKIP() << "librsvg2-bin or poppler-utils not installed";
    if (std::system("fc-list :lang=ja | grep -q .") != 0) GTEST_SKIP() << "no Japanese outline font (fonts-ipafont)";
    FixtureDrawing d = a3_drawing();   // 配置図 and PLAN along the x axis
    d.lines.clear();                   // texts alone (and the frame): their pixels are compared
    d.arcs.clear();
    auto text = [&](float x1, float y1, float x2, float y2, const char* s, uint8_t flags = 0) {
        FixText t;
        t.x1 = x1, t.y1 = y1, t.x2 = x2, t.y2 = y2, t.text = s, t.text_type = 5, t.text_flags = flags;
        d.texts.push_back(t);
    };
    text(400, 200, 400, 260, "UP");
    text(470, 300, 470, 240, "DOWN");
    text(330, 330, 260, 330, "LEFT");
    text(100, 250, 160, 285, "斜め");
    text(210, 240, 210, 180, "縦書き", 0x20);
    text(250, 20, 290, 20, "m^u2");
    text(320, 20, 370, 20, "H^d2O");
    FixPoint on_text;   // drawn after the texts, as the file's order has it
    on_text.x = 152, on_text.y = 101, on_text.colour = 2;
    d.points.push_back(on_text);
    ASSERT_TRUE(fixture_write(file("T.JWC"), fixture_drawing_bytes(d)));
    ASSERT_EQ(run("'" + file("T.JWC") + "' '" + file("t.svg") + "'"), 0) << output();
    ASSERT_EQ(run("'" + file("T.JWC") + "' '" + file("t.pdf") + "'"), 0) << output();
    std::string svg = slurp(file("t.svg"));

    // The strings, each whole in one element (tags inside it left out).
    std::vector<std::string> strings;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        size_t end = svg.find("</text>", at);
        ASSERT_NE(end, std::string::npos);
        std::string element = svg.substr(at, end - at), plain;
        if (element.find("aria-hidden") != std::string::npos) continue;   // a script's visible glyph
        EXPECT_NE(element.find("font-family=\"'IPA"), std::string::npos) << element;
        EXPECT_NE(element.find("font-size=\""), std::string::npos) << element;
        EXPECT_NE(element.find("transform=\"matrix("), std::string::npos) << element;
        bool in_tag = false;
        for (size_t i = element.find('>') + 1; i < element.size(); ++i) {
            if (element[i] == '<') in_tag = true;
            else if (element[i] == '>') in_tag = false;
            else if (!in_tag) plain += element[i];
        }
        strings.push_back(plain);
    }
    for (const char* want : {u8"配置図", "PLAN", "UP", "DOWN", "LEFT", u8"斜め", u8"縦書き", "m2", "H2O"})
        EXPECT_NE(std::find(strings.begin(), strings.end(), want), strings.end()) << want << "\n" << svg;
    EXPECT_EQ(svg.find("<use"), std::string::npos);   // no glyph outlines left
    EXPECT_GT(svg.find("<circle"), svg.rfind("</text>"));

    // The same picture: every lit pixel of one has a lit pixel within one
    // pixel in the other, but for the rasterisers' own edges. The paper
    // frame on the sheet's edges is left out (the two cut it differently).
    ASSERT_EQ(std::system(("pdftoppm -r 144 -png -singlefile '" + file("t.pdf") + "' '" + file("pdf") + "'").c_str()), 0);
    ASSERT_EQ(std::system(("rsvg-convert -d 144 -p 144 '" + file("t.svg") + "' -o '" + file("svg.png") + "'").c_str()), 0);
    Image a, b;
    ASSERT_TRUE(read_png(file("pdf.png"), &a));
    ASSERT_TRUE(read_png(file("svg.png"), &b));
    EXPECT_NEAR(a.width, b.width, 1);
    EXPECT_NEAR(a.height, b.height, 1);
    int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    auto lit = [](const Image& img, int x, int y) {
        uint32_t p = img.at(x, y);
        return std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 128;
    };
    auto near = [&](const Image& img, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h && lit(img, x + dx, y + dy)) return true;
        return false;
    };
    long lit_a = 0, lit_b = 0, only_a = 0, only_b = 0;
    const int edge = 16;
    for (int y = edge; y < h - edge; ++y)
        for (int x = edge; x < w - edge; ++x) {
            if (lit(a, x, y)) {
                ++lit_a;
                only_a += !near(b, x, y);
            }
            if (lit(b, x, y)) {
                ++lit_b;
                only_b += !near(a, x, y);
            }
        }
    EXPECT_GT(lit_a, 1000);
    EXPECT_LT(only_a, lit_a / 50) << lit_a;   // glyphs in other places: some 15 %
    EXPECT_LT(only_b, lit_b / 50) << lit_b;
}

// A circle stored as an arc whose angles are a whole number of turns apart
// is the whole circle in the vector output, as in the preview.
TEST_F(RenderTool, FullTurnArcsAreWholeCircles) {
    if (!e2e_have_program("rsvg-convert")) GTEST_SKIP() << "librsvg2-bin not installed";
    const struct { double start, end; } turns[] = {{0, 360}, {360, 0}, {-360, 0}, {90, 90}};
    for (const auto& t : turns) {
        FixtureDrawing d = a3_drawing();
        d.arcs[0].start_angle = fix_degrees(t.start), d.arcs[0].end_angle = fix_degrees(t.end);
        ASSERT_TRUE(fixture_write(file("T.JWC"), fixture_drawing_bytes(d)));
        ASSERT_EQ(run("'" + file("T.JWC") + "' '" + file("t.png") + "'"), 0);
        ASSERT_EQ(run("--svg --fit --widths 2,2,2,2,2,2 '" + file("T.JWC") + "' '" + file("t.svg") + "'"), 0) << output();
        ASSERT_EQ(std::system(("rsvg-convert -w 518 -h 366 '" + file("t.svg") + "' -o '" + file("ts.png") + "'").c_str()), 0);
        Image png, svg;
        ASSERT_TRUE(read_png(file("t.png"), &png));
        ASSERT_TRUE(read_png(file("ts.png"), &svg));
        // The four points of the compass on the circle of radius 60 round (300, 150).
        const int spots[][2] = {{360, 150}, {300, 210}, {240, 150}, {300, 90}};
        for (const auto& sp : spots) {
            int x = sp[0] - 1, y = 366 - sp[1];
            bool png_lit = false, svg_lit = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    png_lit = png_lit || png.at(x + dx, y + dy) != BLACK;
                    svg_lit = svg_lit || svg.at(x + dx, y + dy) != BLACK;
                }
            EXPECT_TRUE(png_lit) << t.start << "/" << t.end << " at " << sp[0] << "," << sp[1];
            EXPECT_TRUE(svg_lit) << t.start << "/" << t.end << " at " << sp[0] << "," << sp[1];
        }
    }
}

// The PDF's Title is the comment lines (the file name when they are empty),
// its Creator the program, its dates the drawing's modification time.
TEST_F(RenderTool, PdfMetadata) {
    if (!e2e_have_program("pdfinfo")) GTEST_SKIP() << "poppler-utils not installed";
    FixtureDrawing d = a3_drawing();
    d.comment1 = "配置図 第3次案    ";   // blanks at the end go
    d.comment2 = "S=1/100";
    FixtureDrawing bare = a3_drawing();
    ASSERT_TRUE(fixture_write(file("SITE.JWC"), fixture_drawing_bytes(d)));
    ASSERT_TRUE(fixture_write(file("bare_plan.jwc"), fixture_drawing_bytes(bare)));
    struct Case { const char* name; const char* title; const char* tz; const char* date; } cases[] = {
        {"SITE.JWC", u8"配置図 第3次案 S=1/100", "UTC", "2020-05-06T07:08:09Z"},
        {"bare_plan.jwc", "bare_plan.jwc", "Asia/Tokyo", "2020-05-06T16:08:09+09"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system(("touch -d '2020-05-06 07:08:09 UTC' '" + file(c.name) + "'").c_str()), 0);
        ASSERT_EQ(run("'" + file(c.name) + "' '" + file("m.pdf") + "'", std::string("TZ=") + c.tz), 0) << output();
        ASSERT_EQ(std::system(("pdfinfo -isodates '" + file("m.pdf") + "' >'" + file("info.txt") + "'").c_str()), 0);
        std::string info = slurp(file("info.txt"));
        EXPECT_NE(info.find(std::string("Title:           ") + c.title + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Creator:         zep-render (ZEP) 0.35s\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("CreationDate:    ") + c.date + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("ModDate:         ") + c.date + "\n"), std::string::npos) << info;
    }
}

TEST_F(RenderTool, PageSizes) {
    if (!e2e_have_program("pdfinfo")) GTEST_SKIP() << "poppler-utils not installed";
    FixtureDrawing a5 = a3_drawing();
    a5.paper_code = 5;   // a paper whose factor is 0
    FixtureFigure fig;
    FixLine l;
    l.x2 = 50, l.y2 = 50;
    fig.lines.push_back(l);
    ASSERT_TRUE(fixture_write(file("A3.JWC"), fixture_drawing_bytes(a3_drawing())));
    ASSERT_TRUE(fixture_write(file("A5.JWC"), fixture_drawing_bytes(a5)));
    ASSERT_TRUE(fixture_write(file("FIG.JWK"), fixture_figure_bytes(fig)));
    // A0-A4: the ISO sheet; 2A (code 8): the frame at its real size, 518 units
    // of 1 / (10 x 0.0305) mm; --fit, a paper without a factor and figure
    // files: A4.
    const int iso_codes[] = {0, 1, 2, 4, 8};
    for (int code : iso_codes) {
        FixtureDrawing d = a3_drawing();
        d.paper_code = uint16_t(code);
        ASSERT_TRUE(fixture_write(file("P" + std::to_string(code) + ".JWC"), fixture_drawing_bytes(d)));
    }
    struct Case { const char* words; const char* size; } cases[] = {
        {"P0.JWC", "3370.39 x 2383.94"}, {"P1.JWC", "2383.94 x 1683.78"}, {"P2.JWC", "1683.78 x 1190.55"},
        {"A3.JWC", "1190.55 x 841.89"},  {"P4.JWC", "841.89 x 595.276"},  {"P8.JWC", "4814.25 x 3420.16"},
        {"--fit A3.JWC", "841.89 x 595.276"}, {"A5.JWC", "841.89 x 595.276"}, {"FIG.JWK", "841.89 x 595.276"},
    };
    for (const Case& c : cases) {
        std::string words = c.words, name = words.substr(words.rfind(' ') + 1);
        std::string opts = words.size() > name.size() ? words.substr(0, words.size() - name.size()) : "";
        ASSERT_EQ(run("--pdf " + opts + "'" + file(name) + "' '" + file("p.pdf") + "'"), 0) << c.words;
        ASSERT_EQ(std::system(("pdfinfo '" + file("p.pdf") + "' >'" + file("info.txt") + "'").c_str()), 0);
        EXPECT_NE(slurp(file("info.txt")).find(c.size), std::string::npos) << c.words << slurp(file("info.txt"));
    }
    EXPECT_EQ(run("--pdf '" + file("A3.JWC") + "' '" + file("no/such/dir/p.pdf") + "'"), 1);
    EXPECT_NE(output().find("cannot write"), std::string::npos);
    EXPECT_EQ(run("--widths 1,2,3 --pdf '" + file("A3.JWC") + "' '" + file("p.pdf") + "'"), 1);
}

}  // namespace
