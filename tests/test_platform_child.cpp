// A batch file run as a child while the window is open (SDL's dummy driver):
// its output lands on the console screen, keys typed reach it, the window
// refuses to close until it has ended, and its exit code comes back.
#include "platform/host_launch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host.h"
#include "platform/host_front.h"
#include "platform/pc98.h"
#include "tests/support/e2e.h"

namespace {

// Closing was not refused: the program would end here, so the test does.
void closed_while_child_runs() {
    fprintf(stderr, "the window closed while the child ran\n");
    std::_Exit(3);
}

std::string console_text() {
    std::string all;
    for (int row = 0; row < TEXT_ROWS; ++row) all += host_text_line_utf8(row) + "\n";
    return all;
}

TEST(ChildInWindow, OutputKeysRefusedCloseAndExitCode) {
    setenv("ZEP_VIDEO", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);   // the refused close beeps
    host_init();
    pc98_reset();
    host_set_quit_handler(closed_while_child_runs);
    host_wait_input();   // opens the window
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
    // A close request while the child runs.
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_Event ev{};
        ev.type = SDL_QUIT;
        SDL_PushEvent(&ev);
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
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
