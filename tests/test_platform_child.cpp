// A batch file run as a child while the window is open (SDL's dummy driver):
// its output lands on the console screen, keys typed reach it, the window
// refuses to close until it has ended, and its exit code comes back.
#include "platform/host/host_launch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "tests/support/e2e.h"

namespace {

// Closing was not refused: the program would end here, so the test does.
void closed_while_child_runs() {
    fprintf(stderr, "the window closed while the child ran\n");
    std::_Exit(3);
}

void push_quit() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

std::string console_text() {
    std::string all;
    for (int row = 0; row < TEXT_ROWS; ++row) all += host_text_line_utf8(row) + "\n";
    return all;
}

void open_dummy_window(void (*quit_handler)()) {
    setenv("ZEP_VIDEO", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);   // the refused close beeps
    host_init();
    pc98_reset();
    host_set_quit_handler(quit_handler);
    host_wait_input();   // opens the window
}

TEST(ChildInWindow, OutputKeysRefusedCloseAndExitCode) {
    open_dummy_window(closed_while_child_runs);
    const std::string dir = e2e_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string script = dir + "/child.sh";
    e2e_write_file(script,
                   "#!/bin/sh\n"
                   "echo \"first $1 $ZEP_HOST_PATH\"\n"
                   "read answer\n"
                   "sleep 0.3\n"
                   "echo \"answer [$answer]\"\n"
                   "exit 6\n");
    chmod(script.c_str(), 0755);
    for (char c : std::string("yes\r")) pc98_key_push(uint16_t(uint8_t(c)));
    // The window's close button while the child runs: the window's close
    // event, then the quit that SDL sends for the last window.
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&close);
        push_quit();
    });
    int code = host_run_child(script, "-FC:\\A.JWC", "/host/a.jwc");
    closer.join();
    EXPECT_EQ(code, 6);
    EXPECT_FALSE(host_child_running);
    const std::string text = console_text();
    EXPECT_NE(text.find("first -FC:\\A.JWC /host/a.jwc"), std::string::npos) << text;
    EXPECT_NE(text.find("answer [yes]"), std::string::npos) << text;
    // The cursor shows where the console's next output goes.
    EXPECT_EQ(g_pc98.cursor_offset, g_pc98.con_cursor_row * 160 + g_pc98.con_cursor_col * 2);
    EXPECT_GT(g_pc98.con_cursor_row, 0);
    EXPECT_EQ(host_run_child(dir + "/missing.sh", nullptr, ""), -1);
    ASSERT_TRUE(e2e_remove_dir(dir));
}

// A quit that is no close of the window (SIGTERM, which SDL turns into a quit)
// waits for the child and then ends the program. All of it runs in the death
// test's own process, which cleans up after itself.
std::string g_dir;
void quit_after_child() {
    const bool done = access((g_dir + "/done").c_str(), F_OK) == 0;
    std::_Exit(e2e_remove_dir(g_dir) && done ? 5 : 6);
}

void run_child_and_quit_meanwhile() {
    g_dir = e2e_temp_dir();
    const std::string script = g_dir + "/child.sh";
    e2e_write_file(script, "#!/bin/sh\nsleep 0.3\n: > \"$1\"\n");
    chmod(script.c_str(), 0755);
    open_dummy_window(quit_after_child);
    std::thread quitter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        push_quit();
    });
    host_run_child(script, (g_dir + "/done").c_str(), "");
    quitter.join();
}

TEST(ChildInWindowDeathTest, AQuitFromASignalWaitsForTheChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 7: the quit was dropped; 6: it did not wait for the child.
    EXPECT_EXIT({ run_child_and_quit_meanwhile(); std::_Exit(7); }, ::testing::ExitedWithCode(5), "");
}

}  // namespace
