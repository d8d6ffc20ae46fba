// End-to-end in the real window: the program runs under Xvfb and xdotool works
// the pointer and the keys as a hand does (a quick click, a two-button drag and
// the wheel sent in one burst, a held key); the screen is read back with xwd.
// Without Xvfb, xdotool or xwd each test skips and says which is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"

namespace {

constexpr uint32_t BLACK = 0x000000;
constexpr int SCALE = 2;   // the window opens at twice the screen's size

// The list of C:\DATA: rows 9 ".", 10 "..", 11 SUB, 12 B.JWC, 13 LINES.JWC.
constexpr int ROW_DOT = 9, ROW_B = 12, ROW_LINES = 13;
int row_y(int row) { return row * 16 + 8; }

// A 640 x 400 picture of the program's screen, read out of the window.
struct Screen {
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * 640 + size_t(x)]; }
};

std::string run_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

uint32_t be32(const std::string& d, size_t off) {
    return uint32_t(uint8_t(d[off])) << 24 | uint32_t(uint8_t(d[off + 1])) << 16 |
           uint32_t(uint8_t(d[off + 2])) << 8 | uint32_t(uint8_t(d[off + 3]));
}

class Window : public ::testing::Test {
protected:
    std::string root, display;
    pid_t xvfb = -1, zep = -1;
    int zep_status = -1;
    std::string window;
    int win_x = 0, win_y = 0;

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!e2e_have_program(tool)) GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        if (!start_xvfb()) GTEST_SKIP() << "Xvfb did not start a display";
        FixtureDrawing lines;
        lines.comment1 = "LINES";
        lines.lines.push_back(FixLine{100, 40, 100, 320});   // screen columns 220 and 520 at the fit
        lines.lines.push_back(FixLine{400, 40, 400, 320});
        std::vector<uint8_t> bytes = fixture_drawing_bytes(lines);
        e2e_write_file(root + "/c/DATA/LINES.JWC", std::string(bytes.begin(), bytes.end()));
        bytes = fixture_drawing_bytes(FixtureDrawing());
        e2e_write_file(root + "/c/DATA/B.JWC", std::string(bytes.begin(), bytes.end()));
        e2e_write_file(root + "/c/DATA/SUB/INNER.JWC", std::string(bytes.begin(), bytes.end()));
        e2e_write_file(root + "/bin/ZEP.CFG", e2e_read_file(ZEP_SOURCE_DIR "/samples/ZEP.CFG"));
    }
    void TearDown() override {
        if (zep > 0 && zep_status == -1) {
            kill(zep, SIGKILL);
            waitpid(zep, nullptr, 0);
        }
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        if (!root.empty() && !HasFailure()) e2e_remove_dir(root);
    }

    // Xvfb picks a free display itself and writes its number to the pipe.
    bool start_xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        xvfb = fork();
        if (xvfb == 0) {
            close(fds[0]);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }

    std::string x_env() const { return "DISPLAY=" + display + " "; }

    // Runs zep in a window on C:\DATA (the program copied beside the sample ZEP.CFG).
    void start_zep(const std::vector<std::string>& args, const std::string& drives) {
        std::string program = root + "/bin/zep";
        e2e_write_file(program, e2e_read_file(ZEP_BINARY_DIR "/zep"));
        chmod(program.c_str(), 0755);
        zep = fork();
        if (zep == 0) {
            if (chdir((root + "/c/DATA").c_str()) != 0) _exit(120);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("ZEP_VIDEO", "sdl", 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("ZEP_DRIVES", drives.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            // Under the sanitizer build the window's libraries (D-Bus, the
            // drivers loaded at run time) keep memory at exit that the leak
            // check would report as the program's; ZEP's own code is leak
            // checked by the headless runs.
            std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
            setenv("ASAN_OPTIONS", (asan.empty() ? "detect_leaks=0" : asan + ":detect_leaks=0").c_str(), 1);
            int out = open((root + "/zep.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(121);
        }
        window = run_output(x_env() + "xdotool search --sync --onlyvisible --name '^ZEP$' 2>/dev/null | head -n 1");
        while (!window.empty() && window.back() == '\n') window.pop_back();
        std::string geo = run_output(x_env() + "xdotool getwindowgeometry --shell " + window);
        sscanf(geo.c_str() + geo.find("X="), "X=%d", &win_x);
        sscanf(geo.c_str() + geo.find("Y="), "Y=%d", &win_y);
    }

    // xdotool commands; positions are the program's pixels, in the window.
    void xdo(const std::string& commands) {
        ASSERT_EQ(std::system((x_env() + "xdotool " + commands).c_str()), 0) << commands;
    }
    std::string move(int x, int y) const {
        return "mousemove --window " + window + " " + std::to_string(x * SCALE) + " " + std::to_string(y * SCALE) + " ";
    }

    Screen screen() {
        Screen s;
        s.px.assign(640 * 400, BLACK);
        std::string d = run_output(x_env() + "xwd -root -silent");
        if (d.size() < 100) return s;
        // The header's fields: its size, the byte order, bits a pixel, bytes a
        // row, and the colour map entries that come before the pixels.
        uint32_t header = be32(d, 0), lsb = be32(d, 28) == 0, bits = be32(d, 44), bpl = be32(d, 48),
                 colours = be32(d, 76);
        size_t base = header + size_t(colours) * 12;
        const size_t bytes = bits / 8;
        for (int y = 0; y < 400; y++)
            for (int x = 0; x < 640; x++) {
                size_t o = base + size_t(win_y + y * SCALE) * bpl + size_t(win_x + x * SCALE) * bytes;
                if (o + 3 > d.size()) continue;
                uint8_t b0 = uint8_t(d[o]), b1 = uint8_t(d[o + 1]), b2 = uint8_t(d[o + 2]);
                s.px[size_t(y) * 640 + size_t(x)] = lsb ? uint32_t(b2) << 16 | uint32_t(b1) << 8 | b0
                                                        : uint32_t(b0) << 16 | uint32_t(b1) << 8 | b2;
            }
        return s;
    }

    // Waits until the screen shows what pred looks for (a few seconds at most).
    bool wait_for(const std::function<bool(const Screen&)>& pred, Screen* last = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        Screen s;
        do {
            s = screen();
            if (pred(s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < until);
        bool ok = pred(s);
        if (last) *last = s;
        if (!ok) keep_for_reading(s);
        return ok;
    }

    // A screen the test did not expect, kept beside the run as a PPM picture.
    void keep_for_reading(const Screen& s) {
        std::string ppm = "P6 640 400 255\n";
        for (uint32_t p : s.px) ppm += {char(p >> 16), char(p >> 8), char(p)};
        e2e_write_file(root + "/unexpected-" + std::to_string(++kept) + ".ppm", ppm);
        ADD_FAILURE() << "the screen is in " << root << "/unexpected-" << kept << ".ppm";
    }
    int kept = 0;

    // The program's exit code once it has ended (-1 when it is still running
    // after a few seconds).
    int exit_code() {
        for (int i = 0; i < 80 && zep_status == -1; i++) {
            int st;
            if (waitpid(zep, &st, WNOHANG) == zep) zep_status = WIFEXITED(st) ? WEXITSTATUS(st) : 256;
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return zep_status;
    }
};

// Columns of the drawing area where a vertical line of the drawing shows.
std::vector<int> line_columns(const Screen& s) {
    std::vector<int> cols;
    for (int x = 121; x <= 638; x++) {
        int lit = 0;
        for (int y = 17; y <= 382; y++) lit += s.at(x, y) != BLACK && s.at(x, y) != 0xFFFF00;
        if (lit > 100) cols.push_back(x);
    }
    return cols;
}

bool columns_near(const Screen& s, std::vector<int> want) {
    std::vector<int> got = line_columns(s);
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); i++)
        if (std::abs(got[i] - want[i]) > 2) return false;
    return true;
}

// The list cursor is the reversed row: its cells have a lit ground.
bool cursor_on(const Screen& s, int row) { return s.at(3 * 8 + 4, row * 16 + 15) != BLACK; }

TEST_F(Window, ClicksDragsAndTheWheelDoWhatTheHandMeant) {
    start_zep({"C:\\DATA\\"}, "C=" + root + "/c");
    ASSERT_FALSE(window.empty()) << e2e_read_file(root + "/zep.out");
    Screen s;
    ASSERT_TRUE(wait_for([](const Screen& sc) { return cursor_on(sc, ROW_DOT); }, &s)) << "no list shown";

    // The wheel over the list: a notch towards the user is three entries down.
    xdo(move(40, 200) + "click 5");
    EXPECT_TRUE(wait_for([](const Screen& sc) { return cursor_on(sc, ROW_B) && !cursor_on(sc, ROW_DOT); }));

    // A quick click (press and release together) on a row selects it.
    xdo(move(40, row_y(ROW_LINES)) + "click 1");
    EXPECT_TRUE(wait_for([](const Screen& sc) { return columns_near(sc, {220, 520}); }, &s))
        << line_columns(s).size();

    // The wheel over the drawing zooms about the pointer: in, then out again.
    xdo(move(220, 200) + "click 4");
    EXPECT_TRUE(wait_for([](const Screen& sc) { return columns_near(sc, {220}); }));
    xdo("click 5");
    EXPECT_TRUE(wait_for([](const Screen& sc) { return columns_near(sc, {220, 520}); }));

    // A two-button drag sent in one burst is a zoom, not a pan.
    xdo(move(169, 150) + "mousedown 1 mousedown 3 " + move(269, 230) + "mouseup 1 mouseup 3 " + move(600, 300));
    EXPECT_TRUE(wait_for([](const Screen& sc) { return columns_near(sc, {380}); }, &s))
        << (line_columns(s).empty() ? -1 : line_columns(s)[0]);

    // After a drag in the list the bottom row is reachable: a quick click on
    // |ESC| ends the program.
    xdo(move(40, row_y(ROW_B)) + "mousedown 1 " + move(40, row_y(ROW_LINES)) + "mouseup 1 sleep 0.3 " + move(2, 392) +
        "click 1");
    EXPECT_EQ(exit_code(), 0) << e2e_read_file(root + "/zep.out");
}

TEST_F(Window, AHeldKeyAnswersTheDrivePromptOnce) {
    // A backup to E:, whose folder is missing: the drive prompt. The folder is
    // made, then R is held: the retry succeeds, and the repeats neither dismiss
    // the result nor start a rename. Then ESC takes the result away, ESC ends.
    start_zep({"-BE:\\", "C:\\DATA\\"}, "C=" + root + "/c;E=" + root + "/gone");
    ASSERT_FALSE(window.empty()) << e2e_read_file(root + "/zep.out");
    ASSERT_TRUE(wait_for([](const Screen& sc) { return cursor_on(sc, ROW_DOT); }));
    xdo(move(600, 300) + "key Down Down Down b");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(mkdir((root + "/gone").c_str(), 0755), 0);
    xdo("keydown r sleep 1.2 keyup r sleep 0.5 key Escape sleep 0.3 key Escape");
    EXPECT_EQ(exit_code(), 0) << e2e_read_file(root + "/zep.out");
    std::string copied = run_output("ls " + root + "/gone");
    EXPECT_NE(copied.find("B"), std::string::npos) << copied;
}

}  // namespace
