// The window's first beep on a machine that may have no sound card: nothing
// from the audio libraries reaches standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"

namespace {

TEST(WindowBeep, FirstBeepSaysNothingOnStandardError) {
    char path[] = "/tmp/zep_beep_XXXXXX";
    int err_fd = mkstemp(path);
    ASSERT_GE(err_fd, 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_fd, STDERR_FILENO);
        setenv("ZEP_VIDEO", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("SDL_AUDIODRIVER");   // the audio drivers as a desktop would try them
        host_init();
        pc98_reset();
        host_wait_input();   // opens the window
        host_beep();
        host_beep();
        std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string err;
    char buf[512];
    ssize_t n;
    lseek(err_fd, 0, SEEK_SET);
    while ((n = read(err_fd, buf, sizeof buf)) > 0) err.append(buf, size_t(n));
    close(err_fd);
    unlink(path);
    EXPECT_EQ(err, "");
}

}  // namespace
