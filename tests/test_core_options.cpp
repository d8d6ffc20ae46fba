// Command-line options: the values each word sets, and the words that end the
// process (run in a child, checking exit code and console output).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/options.h"
#include "platform/pc98/pc98.h"

namespace {

void reset_options() {
    target_path[0] = backup_path[0] = dust_path[0] = batch_file[0] = 0;
    layer_override_mask = 4;
    const uint16_t pens[7] = {0, 3, 7, 2, 6, 5, 1};
    std::memcpy(pen_colour, pens, sizeof pens);
    const uint16_t ext[4] = {0xC1, 0x81, 0x61, 0xA1};
    std::memcpy(ext_attr, ext, sizeof ext);
    launch_mode = 0;
    no_ems = 0;
    g_pc98.mouse_left = g_pc98.mouse_right = false;
}

struct ChildResult {
    int exit_code;   // -1 when parse_option returned instead of ending the process
    std::string out;
};

ChildResult run_in_child(const char* word) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        parse_option(word);
        fflush(stdout);
        _exit(100);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return {code == 100 ? -1 : code, out};
}

TEST(Options, LayerMaskForms) {
    struct Case { const char* word; uint16_t mask; } cases[] = {
        {"-l255", 255}, {"/L255", 255}, {"-L0xff", 255}, {"-L017", 15}, {"-L12abc", 12},
        {"-L", 0}, {"-Lx", 0}, {"-L70000", uint16_t(70000)}, {"-L16", 16},
    };
    for (const Case& c : cases) {
        reset_options();
        parse_option(c.word);
        EXPECT_EQ(layer_override_mask, c.mask) << c.word;
    }
}

TEST(Options, ColourDigits) {
    reset_options();
    parse_option("-C12");
    const uint16_t pens_c12[7] = {0, 1, 4, 2, 6, 5, 1};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pen_colour[k], pens_c12[k]) << "pen " << k;

    reset_options();
    parse_option("-c76543210");   // digits after the sixth are ignored
    const uint16_t pens_all[7] = {0, 7, 6, 3, 2, 5, 4};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pen_colour[k], pens_all[k]) << "pen " << k;

    reset_options();
    parse_option("-J649");   // LZH keeps its colour, BAK hidden
    EXPECT_EQ(ext_attr[0], 0xC1);
    EXPECT_EQ(ext_attr[1], 0x81);
    EXPECT_EQ(ext_attr[2], 0);
    EXPECT_EQ(ext_attr[3], 0xA1);

    reset_options();
    parse_option("-J0178");
    EXPECT_EQ(ext_attr[0], 0x01);
    EXPECT_EQ(ext_attr[1], 0x21);
    EXPECT_EQ(ext_attr[2], 0xE1);
    EXPECT_EQ(ext_attr[3], 0);
}

TEST(Options, PathOptions) {
    struct Case { const char* word; const char* backup; const char* dust; const char* batch; } cases[] = {
        {"-Da:\\dust", "", "a:\\dust\\", ""},
        {"-Da:\\dust\\", "", "a:\\dust\\", ""},
        {"-D", "", "", ""},
        {"-bA:\\SAVE", "A:\\SAVE\\", "", ""},
        {"-Ga:\\jwc.bat", "", "", "a:\\jwc.bat"},
        // A path ending in a double-byte character whose trail byte is 5Ch
        // still gets its separator.
        {"-DC:\\\x83\x5C", "", "C:\\\x83\x5C\\", ""},
    };
    for (const Case& c : cases) {
        reset_options();
        parse_option(c.word);
        EXPECT_STREQ(backup_path, c.backup) << c.word;
        EXPECT_STREQ(dust_path, c.dust) << c.word;
        EXPECT_STREQ(batch_file, c.batch) << c.word;
    }
}

TEST(Options, ModesAndEms) {
    struct Case { const char* word; uint16_t launch; uint16_t no_ems; } cases[] = {
        {"-P", 1, 0}, {"-PRE", 1, 0}, {"-prebootx", 1, 0}, {"-E0", 0, 1}, {"-E1", 0, 0}, {"-E", 0, 0},
    };
    for (const Case& c : cases) {
        reset_options();
        parse_option(c.word);
        EXPECT_EQ(launch_mode, c.launch) << c.word;
        EXPECT_EQ(no_ems, c.no_ems) << c.word;
    }
    // Both buttons held: the hand-off mode.
    reset_options();
    g_pc98.mouse_left = g_pc98.mouse_right = true;
    parse_option("-Preboot");
    EXPECT_EQ(launch_mode, 2);
}

TEST(Options, FileArgument) {
    reset_options();
    parse_option("c:\\data\\plan.jwc");
    EXPECT_STREQ(target_path, "C:\\DATA\\PLAN.JWC");

    // 83h 61h: the trail byte is an 'a' and stays as it is.
    reset_options();
    parse_option("c:\\\x83\x61x\\plan.jwc");
    EXPECT_STREQ(target_path, "C:\\\x83\x61X\\PLAN.JWC");

    reset_options();
    parse_option("first.jwc");
    parse_option("second.jwc");
    EXPECT_STREQ(target_path, "SECOND.JWC");
}

TEST(Options, WordsThatEndTheProcess) {
    struct Case { const char* word; int code; const char* out_has; } cases[] = {
        {"-?", 1, u8"Ver0.35s for PC98ｼﾘｰｽﾞ"},
        {"-H", 1, u8" -Bﾊﾞｯｸｱｯﾌﾟﾊﾟｽ: ﾌﾛｯﾋﾟｰﾃﾞｨｽｸﾄﾞﾗｲﾌﾞ等を指定することにより ﾌｧｲﾙのｺﾋﾟｰが出来ます\n"},
        {"/h", 1, u8"（例: '-Ga:\\jwc.bat' ）\n"},
        {"-Q", 1, u8"無効なｵﾌﾟｼｮﾝです> -Q"},
        {"-", 1, u8"無効なｵﾌﾟｼｮﾝです> -"},
        {"/", 1, u8"無効なｵﾌﾟｼｮﾝです> /"},
        {"-PREBOOT", 9, ""},
    };
    for (const Case& c : cases) {
        reset_options();
        ChildResult r = run_in_child(c.word);
        EXPECT_EQ(r.exit_code, c.code) << c.word;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.word << " printed: " << r.out;
    }
    // The invalid-option message has no line feed after the word.
    reset_options();
    EXPECT_EQ(run_in_child("-Q").out, u8"無効なｵﾌﾟｼｮﾝです> -Q");
    // The usage text starts by clearing the console (the cursor home, as the
    // console does it), ends with the colours reset, and never mentions -E.
    reset_options();
    std::string usage = run_in_child("-?").out;
    EXPECT_EQ(usage.rfind("\x1b[2J\x1b[H\x1b[37m", 0), 0u);
    EXPECT_EQ(usage.size() - usage.rfind("\x1b[0m"), 4u);
    EXPECT_EQ(usage.find("-E"), std::string::npos);
    // One of the two buttons held is not enough for the hand-off start.
    reset_options();
    g_pc98.mouse_left = true;
    EXPECT_EQ(run_in_child("-PREBOOT").exit_code, 9);
}


// A path that does not fit its 260-byte buffer is refused whole, never cut
// into the name of another file; one that fits is kept whole.
TEST(Options, PathsThatDoNotFitAreRefused) {
    auto path = [](size_t n) {   // "C:\" and then n - 3 more characters
        std::string p = "C:\\";
        while (p.size() < n) p += (p.size() % 9 == 0) ? '\\' : 'D';
        return p;
    };
    struct Case {
        std::string word;
        bool refused;
    } cases[] = {
        {path(259), false},
        {path(260), true},
        {path(263) + "\\PLAN.JWC", true},
        {"-G" + path(259), false},
        {"-G" + path(260), true},
        {"-D" + path(258), false},   // with its backslash: 259
        {"-D" + path(259), true},    // the backslash would not fit
        {"-B" + path(258) + "\\", false},
        {"-B" + path(260), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.size());
        reset_options();
        ChildResult r = run_in_child(c.word.c_str());
        if (c.refused) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, u8"パス名が長すぎます> " + c.word + "\n");
        } else {
            EXPECT_EQ(r.exit_code, -1) << r.out;
            parse_option(c.word.c_str());
            const char* kept = c.word[0] != '-' ? target_path : c.word[1] == 'G' ? batch_file
                               : c.word[1] == 'D' ? dust_path : backup_path;
            EXPECT_EQ(std::string(kept).substr(0, c.word.size() - (c.word[0] == '-' ? 2 : 0)),
                      c.word.substr(c.word[0] == '-' ? 2 : 0));
        }
    }
}

}  // namespace
