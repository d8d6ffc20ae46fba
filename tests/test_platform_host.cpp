// The headless front end's script, snaps, the composed screen and the DOS
// console's text-screen output.
//
// Every script runs in a child process: the script is read once per process,
// and its end ends the process as the program's exit does.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"
#include "platform/host/unifont.h"
#include "tests/support/temp_dirs.h"

namespace {

std::string make_temp_dir() { return temp_dir_removed_at_exit("zep-host-"); }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct ChildRun {
    int exit_code = -1;
    std::string out;   // what the body wrote to its report stream
    std::string dir;   // ZEP_SCREEN_DIR of the run
};

FILE* g_report = nullptr;

// Runs body in a child with the given script as ZEP_KEYS (headless). The body
// reports through g_report; the child ends with exit code 100 when the body
// returns, or with whatever ends it earlier (the end of the script).
ChildRun run_script(const std::string& script, const std::function<void()>& body) {
    ChildRun run;
    run.dir = make_temp_dir();
    std::string script_path = run.dir + "/keys.txt";
    {
        std::ofstream f(script_path, std::ios::binary);
        f << script;
    }
    int fds[2];
    if (pipe(fds) != 0) return run;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_report = fdopen(fds[1], "w");
        setvbuf(g_report, nullptr, _IONBF, 0);
        setenv("ZEP_VIDEO", "headless", 1);
        setenv("ZEP_KEYS", script_path.c_str(), 1);
        setenv("ZEP_SCREEN_DIR", run.dir.c_str(), 1);
        host_init();
        pc98_reset();
        body();
        fflush(nullptr);
        _exit(100);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(g_report, fmt, ap);
    va_end(ap);
}

// Cell words as the text screen stores a full-width Shift-JIS character.
uint16_t left_word(uint16_t sjis) {
    uint16_t jis = sjis_to_jis(sjis);
    return uint16_t((((jis >> 8) - 0x20) & 0x7F) | ((jis & 0xFF) << 8));
}

// ---- the script ----

struct KeyCase {
    const char* line;
    uint16_t word;
};

constexpr KeyCase KEY_CASES[] = {
    {"UP", 0x3A00},    {"DOWN", 0x3D00},   {"LEFT", 0x3B00},    {"RIGHT", 0x3C00},
    {"ROLLUP", 0x3600}, {"ROLLDOWN", 0x3700}, {"HOMECLR", 0x3E00}, {"SHOMECLR", 0xAE00},
    {"HELP", 0x3F00},  {"INS", 0x3800},    {"DEL", 0x3900},     {"XFER", 0x3500},
    {"NFER", 0x5100},  {"SPACE", 0x0020},  {"RETURN", 0x000D},  {"TAB", 0x0009},
    {"ESC", 0x001B},   {"BS", 0x0008},     {"F1", 0x6200},      {"F5", 0x6600},
    {"F10", 0x6B00},   {"VF1", 0x5200},    {"VF5", 0x5600},     {"y", 0x0079},
    {"Y", 0x0059},     {"/", 0x002F},      {"1", 0x0031},       {"~", 0x007E},
};

TEST(HeadlessScript, KeyNamesAndCharactersGiveTheirBiosWords) {
    std::string script = "# every key once\n\nDOWN  \n";
    for (const auto& k : KEY_CASES) script += std::string(k.line) + "\n";
    ChildRun run = run_script(script, [] {
        report("%04X\n", pc98_key_read());   // blanks after a key name are dropped
        for (size_t i = 0; i < sizeof KEY_CASES / sizeof *KEY_CASES; i++)
            report("%04X\n", pc98_key_read());
    });
    EXPECT_EQ(run.exit_code, 100);
    std::string expected = "3D00\n";
    char buf[8];
    for (const auto& k : KEY_CASES) {
        snprintf(buf, sizeof buf, "%04X\n", k.word);
        expected += buf;
    }
    EXPECT_EQ(run.out, expected);
}

TEST(HeadlessScript, TextTypesEveryShiftJisByteAtOnce) {
    ChildRun run = run_script("text \xEF\xBD\xB1\xE6\xBC\xA2" "a b\nDOWN\n", [] {
        host_wait_input();
        report("%d:", g_pc98.key_count);
        while (g_pc98.key_count) report(" %04X", pc98_key_read());
    });
    // ｱ B1h, 漢 8Ah BFh, a, blank, b
    EXPECT_EQ(run.out, "6: 00B1 008A 00BF 0061 0020 0062");
}

TEST(HeadlessScript, BurstFillsTheBufferOutsideOneKeyPerWait) {
    ChildRun run = run_script("burst\nDOWN\nsnap mid\nDOWN\nDOWN\nwait\nUP\nLEFT\n", [] {
        host_wait_input();
        report("burst %d", g_pc98.key_count);
        while (g_pc98.key_count) pc98_key_read();
        host_wait_input();
        report(", then %d %04X", g_pc98.key_count, g_pc98.key_buffer[g_pc98.key_head]);
        pc98_key_read();
        host_wait_input();
        report(", then %d %04X", g_pc98.key_count, g_pc98.key_buffer[g_pc98.key_head]);
    });
    EXPECT_EQ(run.out, "burst 3, then 1 3A00, then 1 3B00");
    EXPECT_FALSE(read_file(run.dir + "/mid.txt").empty());
}

TEST(HeadlessScript, KeysEnterTheBufferOnlyWhenTheProgramWaits) {
    ChildRun run = run_script("DOWN\nUP\n", [] {
        uint16_t w;
        report("%d", pc98_key_sense(&w) ? 1 : 0);   // a sense does not read the script
        report(" %04X", pc98_key_read());
        report(" %d", g_pc98.key_count);
    });
    EXPECT_EQ(run.out, "0 3D00 0");
}

TEST(HeadlessScript, ShiftAndMouseLines) {
    ChildRun run = run_script("shift 17\nDOWN\nmouse 100 200 1 0\nmouse 5 399 0 1\nUP\n", [] {
        uint16_t w = pc98_key_read();
        report("%04X shift %d;", w, pc98_shift_status());
        int x, y, l, r;
        // A mouse line ends a wait so that the program sees each state.
        host_wait_input();
        pc98_mouse_read(&x, &y, &l, &r);
        report(" %d %d %d %d port %02X;", x, y, l, r, pc98_mouse_port());
        host_wait_input();
        pc98_mouse_read(&x, &y, &l, &r);
        report(" %d %d %d %d port %02X keys %d;", x, y, l, r, pc98_mouse_port(), g_pc98.key_count);
        report(" %04X", pc98_key_read());
    });
    EXPECT_EQ(run.out, "3D00 shift 17; 100 200 1 0 port 7F; 5 399 0 1 port DF keys 0; 3A00");
}

// The driver's reset finds the script's pointing device also after the script's
// mouse lines have all been taken (a reset when the screen is taken back).
TEST(HeadlessScript, MouseStaysPresentAfterItsLinesAreTaken) {
    ChildRun run = run_script("mouse 10 20 0 0\nDOWN\nUP\n", [] {
        report("%d", pc98_mouse_reset());
        host_wait_input();
        host_wait_input();
        report(" %04X", pc98_key_read());
        report(" %d", pc98_mouse_reset());
    });
    EXPECT_EQ(run.out, "2 3D00 2");
}

struct StartMouseCase {
    const char* script;
    uint8_t port;
};

constexpr StartMouseCase START_MOUSE_CASES[] = {
    {"DOWN\n", 0xFF},                                           // none held by default
    {"mouse 1 1 1 1\nDOWN\n", 0x5F},                            // both held
    {"# start\nmouse 1 1 1 1\nsnap a\nmouse 1 1 1 0\nESC\n", 0x7F},   // the last one counts
    {"mouse 1 1 0 0\nDOWN\nmouse 1 1 1 1\n", 0xFF},             // lines after a key do not
    {"mouse 1 1 0 0\ntext x\nmouse 1 1 1 1\n", 0xFF},           // text is a key
    {"mouse 1 1 0 0\nDOWN  \nmouse 1 1 1 1\n", 0xFF},          // blanks after a key name
    {"mouse 1 1 0 0\nburst\t\nmouse 1 1 1 1\nUP\nwait\n", 0xFF},   // and after burst
    {"mouse 1 1 1 1  \nDOWN\n", 0x5F},
};

TEST(HeadlessScript, MouseAtStartIsTheLastMouseLineBeforeTheFirstKey) {
    for (const auto& c : START_MOUSE_CASES) {
        ChildRun run = run_script(c.script, [] {
            report("%02X", pc98_mouse_port());
            report(" %04X", pc98_key_read());
        });
        char expected[8];
        snprintf(expected, sizeof expected, "%02X", c.port);
        EXPECT_EQ(run.out.substr(0, 2), expected) << c.script;
        EXPECT_EQ(run.out.size(), 7u) << c.script;   // the key is still read afterwards
    }
}

void quit_handler() {
    report("quit handler");
    host_exit(0);
}

TEST(HeadlessScript, EndOfScriptWritesFinalSnapAndRunsTheQuitHandler) {
    ChildRun run = run_script("bogus event\nDOWN\n", [] {
        host_set_quit_handler(quit_handler);
        report("%04X; ", pc98_key_read());
        pc98_text_set(0, 'Z', 0xE1);
        pc98_key_read();
        report("not reached");
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "3D00; quit handler");
    EXPECT_EQ(read_file(run.dir + "/final.txt").substr(0, 2), "Z ");
    EXPECT_FALSE(read_file(run.dir + "/final.png").empty());
}

TEST(HeadlessScript, EndOfScriptWithoutHandlerExitsZero) {
    ChildRun run = run_script("", [] {
        pc98_key_read();
        report("not reached");
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(read_file(run.dir + "/final.txt").empty());
}

TEST(HeadlessScript, UnfinishedBurstIsReadBeforeTheEnd) {
    ChildRun run = run_script("burst\nUP\nDOWN\n", [] {
        report("%04X", pc98_key_read());
        report(" %04X", pc98_key_read());
        pc98_key_read();
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "3A00 3D00");
}

// ---- snaps ----

int utf8_columns(const std::string& line) {
    int cols = 0;
    for (size_t i = 0; i < line.size();) {
        uint8_t b = uint8_t(line[i]);
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = b;
        if (len == 3) cp = (b & 0x0F) << 12 | (uint8_t(line[i + 1]) & 0x3F) << 6 | (uint8_t(line[i + 2]) & 0x3F);
        bool half_kana = cp >= 0xFF61 && cp <= 0xFF9F;
        cols += (len == 3 && !half_kana) ? 2 : 1;
        i += len;
    }
    return cols;
}

bool png_size(const std::string& path, unsigned* w, unsigned* h, unsigned* colour_type) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *w = image.width;
    *h = image.height;
    *colour_type = image.format;
    png_image_free(&image);
    return true;
}

TEST(Snap, TextIsTwentyFiveLinesOfEightyColumns) {
    std::string dir = make_temp_dir();
    setenv("ZEP_SCREEN_DIR", dir.c_str(), 1);
    pc98_reset();
    const char* abc = "C:\\A~";
    for (int i = 0; abc[i]; i++) pc98_text_set(i, uint8_t(abc[i]), 0xE1);
    pc98_text_set(6, 0x07, 0xE1);                       // a control code
    pc98_text_set(7, 0xB1, 0xE1);                       // ｱ
    uint16_t kan = left_word(0x8ABF);                   // 漢
    pc98_text_set(10, kan, 0xE1);
    pc98_text_set(11, uint16_t(kan | 0x80), 0xE1);
    pc98_text_set(20, uint16_t(kan | 0x80), 0xE1);       // a right half alone
    pc98_text_set(79, kan, 0xE1);                        // a left half alone at the edge
    pc98_text_set(TEXT_COLS * 24 + 79, 'x', 0xE1);
    ASSERT_TRUE(host_snap("s"));
    std::string txt = read_file(dir + "/s.txt");
    std::vector<std::string> lines;
    std::stringstream ss(txt);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 25u);
    for (const auto& l : lines) EXPECT_EQ(utf8_columns(l), 80) << l;
    std::string row0 = std::string("C:\\A~ ") + " " + "\xEF\xBD\xB1" + "  " + "\xE6\xBC\xA2";
    row0 += std::string(80 - 12, ' ');
    EXPECT_EQ(lines[0], row0);
    EXPECT_EQ(lines[24], std::string(79, ' ') + "x");
    EXPECT_EQ(txt.back(), '\n');
    unsigned w = 0, h = 0, fmt = 0;
    ASSERT_TRUE(png_size(dir + "/s.png", &w, &h, &fmt));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 400u);
    EXPECT_EQ(fmt, unsigned(PNG_FORMAT_RGB));
}

struct WideCase {
    uint16_t sjis;
    const char* utf8;
};

// Full-width on the text screen whatever width a terminal gives them.
constexpr WideCase WIDE_CASES[] = {
    {0x8740, "\xE2\x91\xA0"},   // ①
    {0x81A8, "\xE2\x86\x92"},   // →
    {0x81DF, "\xE2\x89\xA1"},   // ≡
    {0x817E, "\xC3\x97"},        // ×
    {0x83BF, "\xCE\xB1"},        // α
    {0x8260, "\xEF\xBC\xA1"},   // Ａ
    {0x8ABF, "\xE6\xBC\xA2"},   // 漢
};

TEST(Snap, FullWidthCharacterComesOutOnceForItsTwoCells) {
    for (const auto& c : WIDE_CASES) {
        pc98_reset();
        uint16_t left = left_word(c.sjis);
        pc98_text_set(0, 'a', 0xE1);
        pc98_text_set(1, left, 0xE1);
        pc98_text_set(2, uint16_t(left | 0x80), 0xE1);
        pc98_text_set(3, 'b', 0xE1);
        pc98_text_set(78, left, 0xE1);
        pc98_text_set(79, uint16_t(left | 0x80), 0xE1);
        std::string expected = std::string("a") + c.utf8 + "b" + std::string(74, ' ') + c.utf8;
        EXPECT_EQ(host_text_line_utf8(0), expected) << std::hex << c.sjis;
    }
}

// ---- the composed screen ----

struct Screen {
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(GFX_WIDTH) * GFX_HEIGHT);
    uint32_t at(int x, int y) const { return px[size_t(y) * GFX_WIDTH + size_t(x)]; }
};

Screen compose() {
    Screen s;
    host_compose(s.px.data());
    return s;
}

void fill_plane(int page, int plane) {
    memset(g_pc98.gvram[page][plane], 0xFF, GFX_PLANE_BYTES);
}

TEST(Compose, GraphicsThroughThePaletteOnTheVisualPage) {
    pc98_reset();
    fill_plane(1, 0);
    fill_plane(1, 2);                  // colour 5 on page 1
    g_pc98.gvram[1][3][0] = 0x80;      // colour 13 at (0, 0)
    pc98_palette_select(5);
    pc98_palette_green(3);
    pc98_palette_red(15);
    pc98_palette_blue(1);
    g_pc98.graphics_on = true;
    g_pc98.visual_page = 0;
    EXPECT_EQ(compose().at(100, 100), 0x000000u);
    g_pc98.visual_page = 1;
    Screen s = compose();
    EXPECT_EQ(s.at(100, 100), 0xFF3311u);
    EXPECT_EQ(s.at(1, 0), 0xFF3311u);
    EXPECT_EQ(s.at(0, 0), 0xAA00AAu);   // entry 13 by default: blue and red at the lower level
    g_pc98.graphics_on = false;
    EXPECT_EQ(compose().at(100, 100), 0x000000u);
}

TEST(Compose, DefaultPaletteHasTheColoursOfTheirBits) {
    pc98_reset();
    constexpr uint32_t expected[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                      0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    for (int i = 0; i < 8; i++) {
        const Pc98Palette& p = g_pc98.palette[i];
        uint32_t rgb = uint32_t(p.red * 17) << 16 | uint32_t(p.green * 17) << 8 | uint32_t(p.blue * 17);
        EXPECT_EQ(rgb, expected[i]) << i;
    }
}

struct AttrCase {
    uint8_t attr;
    bool blink_hidden;
    uint32_t top_left, bottom_row, left_column;   // pixels of a blank cell over blue graphics
};

constexpr uint32_t BG = 0x888888;   // palette entry 1 set to grey
constexpr AttrCase ATTR_CASES[] = {
    {0xE1, false, BG, BG, BG},                          // a blank shows the graphics
    {0xC5, false, 0xFFFF00, 0xFFFF00, 0xFFFF00},        // reverse yellow fills the cell
    {0xC4, false, BG, BG, BG},                          // secret: nothing, even reversed
    {0x29, false, BG, 0x0000FF, BG},                    // underline in blue
    {0x49, false, BG, 0xFF0000, BG},                    // underline in red
    {0x91, false, BG, BG, 0x00FF00},                    // vertical line in green
    {0xA7, false, 0x00FFFF, 0x00FFFF, 0x00FFFF},        // blinking reverse cyan, lit phase
    {0xA7, true, BG, BG, BG},                           // and its dark phase
    {0x2D, false, 0x0000FF, BG, 0x0000FF},              // reverse underline: the last row clear
};

TEST(Compose, TextAttributesOverGraphics) {
    for (const auto& c : ATTR_CASES) {
        pc98_reset();
        g_pc98.graphics_on = true;
        fill_plane(0, 0);
        pc98_palette_select(1);
        pc98_palette_green(8);
        pc98_palette_red(8);
        pc98_palette_blue(8);
        pc98_text_set(TEXT_COLS * 2 + 3, 0x20, c.attr);
        compose_blink_hidden = c.blink_hidden;
        Screen s = compose();
        compose_blink_hidden = false;
        int x0 = 3 * 8, y0 = 2 * 16;
        EXPECT_EQ(s.at(x0 + 4, y0), c.top_left) << std::hex << int(c.attr);
        EXPECT_EQ(s.at(x0 + 4, y0 + 15), c.bottom_row) << std::hex << int(c.attr);
        EXPECT_EQ(s.at(x0, y0 + 7), c.left_column) << std::hex << int(c.attr);
        EXPECT_EQ(s.at(x0 + 8, y0 + 15), BG);   // the next cell stays clear
    }
}

TEST(Compose, GlyphsInTheirCellsAndHalves) {
    if (!unifont_load()) GTEST_SKIP() << "no unifont";
    pc98_reset();
    uint16_t kan = left_word(0x8ABF);   // 漢 U+6F22
    pc98_text_set(0, 'A', 0x81);        // green
    pc98_text_set(1, kan, 0xE1);
    pc98_text_set(2, uint16_t(kan | 0x80), 0xC5);   // right half, yellow reverse
    Screen s = compose();
    uint8_t a[32], k[32];
    ASSERT_EQ(unifont_glyph('A', a), 8);
    ASSERT_EQ(unifont_glyph(0x6F22, k), 16);
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < 8; x++) {
            uint8_t bit = uint8_t(0x80 >> x);
            EXPECT_EQ(s.at(x, r), (a[r * 2] & bit) ? 0x00FF00u : 0u);
            EXPECT_EQ(s.at(8 + x, r), (k[r * 2] & bit) ? 0xFFFFFFu : 0u);
            EXPECT_EQ(s.at(16 + x, r), (k[r * 2 + 1] & bit) ? 0u : 0xFFFF00u);
        }
}

TEST(Compose, HardwareCursorLines) {
    pc98_reset();
    g_pc98.cursor_visible = true;
    g_pc98.cursor_offset = uint16_t(1 * 160 + 5 * 2);
    g_pc98.cursor_top = 14;
    g_pc98.cursor_bottom = 15;
    Screen s = compose();
    EXPECT_EQ(s.at(5 * 8 + 3, 16 + 14), 0xFFFFFFu);
    EXPECT_EQ(s.at(5 * 8 + 3, 16 + 13), 0u);
    g_pc98.cursor_visible = false;
    EXPECT_EQ(compose().at(5 * 8 + 3, 16 + 14), 0u);
}

// ---- the DOS console on the text screen ----

std::string row_text(int row) { return host_text_line_utf8(row); }

TEST(DosConsole, WritesAtTheConsoleCursorWithColour) {
    pc98_reset();
    g_pc98.con_cursor_col = 78;
    g_pc98.con_cursor_row = 3;
    // "\e[2J" clears and homes; yellow; "AB漢" then white "C"
    dos_console_write("\x1b[>1h\x1b[2J\x1b[33mAB\x8a\xbf\n\x1b[37mC");
    EXPECT_EQ(pc98_text_code(0), 'A');
    EXPECT_EQ(pc98_text_attr(0), 0xC1);
    EXPECT_EQ(pc98_text_code(2), left_word(0x8ABF));
    EXPECT_EQ(pc98_text_code(3), left_word(0x8ABF) | 0x80);
    EXPECT_EQ(pc98_text_attr(3), 0xC1);
    EXPECT_EQ(pc98_text_code(TEXT_COLS), 'C');
    EXPECT_EQ(pc98_text_attr(TEXT_COLS), 0xE1);
    EXPECT_EQ(g_pc98.con_cursor_col, 1);
    EXPECT_EQ(g_pc98.con_cursor_row, 1);
    EXPECT_EQ(g_pc98.cursor_offset, 1 * 160 + 1 * 2);   // the text cursor goes along
    EXPECT_EQ(row_text(3), std::string(80, ' '));   // cleared
}

TEST(DosConsole, WrapsFullWidthAtTheEdgeAndScrollsAtTheBottom) {
    pc98_reset();
    g_pc98.con_fkey_shown = 0;
    g_pc98.con_line_mode = 1;
    dos_console_write("\x1b[2Jtop\n");
    g_pc98.con_cursor_row = 24;
    g_pc98.con_cursor_col = 79;
    dos_console_printf("%s", "\x8a\xbf");   // no room at column 79: next row, which scrolls
    EXPECT_EQ(row_text(0).substr(0, 3), "   ");   // "top" scrolled away
    EXPECT_EQ(pc98_text_code(TEXT_COLS * 24), left_word(0x8ABF));
    EXPECT_EQ(g_pc98.con_cursor_row, 24);
    EXPECT_EQ(g_pc98.con_cursor_col, 2);
    // With the function-key row shown the console ends one row higher.
    g_pc98.con_fkey_shown = 1;
    dos_console_write("\x1b[2J");
    g_pc98.con_cursor_row = 23;
    dos_console_write("a\nb");
    EXPECT_EQ(g_pc98.con_cursor_row, 23);
    EXPECT_EQ(pc98_text_code(TEXT_COLS * 22), 'a');
    EXPECT_EQ(pc98_text_code(TEXT_COLS * 23), 'b');
}

}  // namespace

namespace {

// What the child reports within a few seconds ("" when nothing came: a child
// that waits for the rest of the script before it takes its first lines).
std::string report_within(int fd, size_t want) {
    std::string got;
    for (int tries = 0; tries < 50 && got.size() < want; tries++) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// A script from a FIFO is taken line by line as the writer sends it: the first
// key before the writer has sent more, the mouse from its first mouse line on,
// a wheel line as its notches.
TEST(HeadlessScript, AFifoIsReadAsItsLinesArrive) {
    std::string dir = make_temp_dir();
    std::string fifo = dir + "/keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_report = fdopen(fds[1], "w");
        setvbuf(g_report, nullptr, _IONBF, 0);
        setenv("ZEP_VIDEO", "headless", 1);
        setenv("ZEP_KEYS", fifo.c_str(), 1);
        setenv("ZEP_SCREEN_DIR", dir.c_str(), 1);
        unsetenv("ZEP_MOUSE");
        host_init();
        pc98_reset();
        report("%d;", pc98_mouse_reset());
        report("%04X;", pc98_key_read());
        host_wait_input();
        int x, y, l, r, w;
        pc98_mouse_next(&x, &y, &l, &r, &w);
        report("%d %d,%d %d%d %d;", g_pc98.mouse_present ? 1 : 0, x, y, l, r, w);
        host_wait_input();
        pc98_mouse_next(&x, &y, &l, &r, &w);
        report("%d,%d %d%d %d;", x, y, l, r, w);
        fflush(nullptr);
        _exit(100);
    }
    close(fds[1]);
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(report_within(fds[0], 2), "0;");   // no mouse line yet: no device
    ASSERT_EQ(write(writer, "DOWN\n", 5), 5);
    EXPECT_EQ(report_within(fds[0], 5), "3D00;");
    const char more[] = "mouse 5 6 1 0\nwheel -2\n";
    ASSERT_EQ(write(writer, more, sizeof more - 1), ssize_t(sizeof more - 1));
    EXPECT_EQ(report_within(fds[0], 11), "1 5,6 10 0;");
    EXPECT_EQ(report_within(fds[0], 10), "5,6 10 -2;");
    close(writer);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        usleep(500000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100);
}

TEST(HeadlessScript, ZepMouseGivesAScriptWithoutMouseLinesTheDevice) {
    ChildRun run = run_script("DOWN\nwheel 2\nwheel many\n", [] {
        report("%d", pc98_mouse_reset());
        setenv("ZEP_MOUSE", "1", 1);
    });
    EXPECT_EQ(run.out, "2");   // a wheel line is the mouse too
    run = run_script("DOWN\n", [] {
        setenv("ZEP_MOUSE", "1", 1);
        report("%d", pc98_mouse_reset());
    });
    EXPECT_EQ(run.out, "2");
}

}  // namespace
