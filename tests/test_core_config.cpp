// ZEP.CFG: the words of a line, the bindings a line makes, and the reading of
// the file (line ends, long lines, a last line without a line feed).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/config_keys.h"
#include "core/options.h"
#include "platform/dos/dos_file.h"

namespace {

// Snapshot of the table before a test has changed it. The extra row is for the end row with the
// empty command name, because the whole table is copied by its own size in both directions.
CommandBinding initial_bindings[CMD_COUNT + 1];
bool saved = false;

// The first call takes the snapshot and later calls copy it back, so it has to run before a test
// applies its first line. A snapshot taken after that would make the changed binding the baseline.
void reset_bindings() {
    if (!saved) {
        std::memcpy(initial_bindings, command_bindings, sizeof command_bindings);
        saved = true;
    }
    std::memcpy(command_bindings, initial_bindings, sizeof command_bindings);
    layer_override_mask = 4;
}

// True when every row but `except` still has its initial binding.
bool others_unchanged(int except) {
    // An `except` of -1 matches no row, so the whole table is compared. The end row is left out.
    for (int i = 0; i < CMD_COUNT; ++i) {
        if (i == except) continue;
        if (command_bindings[i].code != initial_bindings[i].code ||
            std::strcmp(command_bindings[i].key_name, initial_bindings[i].key_name) != 0)
            return false;
    }
    return true;
}

TEST(Config, Tables) {
    int keys = 0;
    while (key_names[keys].name[0]) ++keys;
    EXPECT_EQ(keys, 33);
    EXPECT_EQ(std::string(key_names[5].name), "SHOMECLR");
    // Named keys such as this one and F1 (62FFh) carry FFh in the low byte, while TAB is plain
    // 0009h.
    EXPECT_EQ(key_names[5].code, 0xAEFF);
    int cmds = 0;
    while (command_bindings[cmds].command[0]) ++cmds;
    EXPECT_EQ(cmds, CMD_COUNT);
    EXPECT_STREQ(command_bindings[CMD_DRIVECHANGE].command, "drivechange");
    EXPECT_EQ(binding_key(CMD_DRIVECHANGE), 0x002F);
    EXPECT_EQ(binding_key(CMD_HELP), 0x3FFF);
}

TEST(Config, LineBindings) {
    struct Case {
        const char* line;
        int command;           // -1: nothing may change
        const char* key_name;
        // For a one-character name the code is the byte itself: "X" gives 58h and "x" gives 78h,
        // so case matters here.
        uint16_t code;
    } cases[] = {
        {"file_delete X", CMD_FILE_DELETE, "X", 0x58},
        {"file_delete x", CMD_FILE_DELETE, "x", 0x78},
        {"help F1", CMD_HELP, "F1", 0x62FF},
        {"exit TAB#quit", CMD_EXIT, "TAB", 0x0009},
        {"  exit\tQ   # comment", CMD_EXIT, "Q", 0x51},
        {"exit Q more words", CMD_EXIT, "Q", 0x51},
        {"exit Q\r\n", CMD_EXIT, "Q", 0x51},
        {"drivechange ROLLUP", CMD_DRIVECHANGE, "ROLLUP", 0x36FF},
        {"dust_swap VF5", CMD_DUST_SWAP, "VF5", 0x56FF},
        {"fileselect \xB1", CMD_FILESELECT, "\xB1", 0xB1},   // one byte, unsigned
        {"fileselect space", -1, nullptr, 0},
        {"FILESELECT SPACE", -1, nullptr, 0},
        {"fileselect_up NOSUCH", -1, nullptr, 0},
        {"exit \x83\x5C", -1, nullptr, 0},   // a double-byte character is no key
        {"# exit Q", -1, nullptr, 0},
        {"exit", -1, nullptr, 0},
        {"exit #Q", -1, nullptr, 0},
        {"", -1, nullptr, 0},
        {"nosuchcommand Q", -1, nullptr, 0},
        {"exitxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx Q", -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Without this, the X bound to file_delete by the first case would count as a foreign
        // change in the "help F1" case.
        reset_bindings();
        config_apply_line(c.line);
        EXPECT_TRUE(others_unchanged(c.command)) << c.line;
        if (c.command >= 0) {
            EXPECT_STREQ(command_bindings[c.command].key_name, c.key_name) << c.line;
            EXPECT_EQ(command_bindings[c.command].code, c.code) << c.line;
        }
    }
    // ROLLUP is then bound twice: the page command keeps it too.
    reset_bindings();
    config_apply_line("drivechange ROLLUP");
    EXPECT_EQ(binding_key(CMD_FILESELECT_PAGEUP), 0x36FF);
}

TEST(Config, OptionLines) {
    // A mask of 4 is the reset value, so it means that no option was applied. The first word only
    // marks the line as an option line: "-L255" alone leaves 4, while "- -L255" sets 255.
    struct Case { const char* line; uint16_t mask; } cases[] = {
        {"- -L255", 255}, {"-opt -L255", 255}, {"-L255", 4}, {"  -x\t/l16 # c", 16}, {"-x #-L255", 4},
    };
    for (const Case& c : cases) {
        reset_bindings();
        config_apply_line(c.line);
        EXPECT_EQ(layer_override_mask, c.mask) << c.line;
        EXPECT_TRUE(others_unchanged(-1)) << c.line;
    }
}

TEST(Config, NextWord) {
    // The empty strings at the end are expected results: once the line or its comment is reached,
    // further calls keep giving an empty word. "\x81\x23" is split from "ab" because a and b would
    // otherwise be read as more hex digits.
    struct Case { const char* line; std::vector<std::string> words; } cases[] = {
        {"  abc def\tghi", {"abc", "def", "ghi", ""}},
        {"abc#def ghi", {"abc", "", ""}},
        {"a\tb\r\n", {"a", "b", ""}},
        {"", {""}},
        {"# all comment", {"", ""}},
        // The byte after a lead byte is never a stop character.
        {"\x83\x20x y", {"\x83\x20x", "y", ""}},
        {"\x81\x23" "ab c", {"\x81\x23" "ab", "c"}},
        {"\x95\x5C#z", {"\x95\x5C", "", ""}},
    };
    for (const Case& c : cases) {
        char out[300];
        for (size_t i = 0; i < c.words.size(); ++i) {
            // Only the first call passes the line. A null pointer continues where the previous
            // call stopped, so two lines cannot be read in turns.
            next_word(i == 0 ? c.line : nullptr, out);
            EXPECT_EQ(std::string(out), c.words[i]) << "line '" << c.line << "' word " << i;
        }
    }
}

class ConfigFile : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zep_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        reset_bindings();
    }
    void TearDown() override {
        unlink((dir + "/zep.cfg").c_str());
        rmdir(dir.c_str());
    }
    void read(const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before it is opened below. Binary mode keeps CR LF and 1Ah as given.
        std::ofstream(dir + "/zep.cfg", std::ios::binary) << content;
        int h = dos_open_host_ci(dir.c_str(), "ZEP.CFG");   // found whatever its case
        ASSERT_GE(h, 0);
        config_read(h);
        dos_close(h);
    }
};

TEST_F(ConfigFile, LastLineWithoutLineFeed) {
    read("exit Q\r\nfile_delete X");
    EXPECT_EQ(binding_key(CMD_EXIT), 0x51);
    EXPECT_EQ(binding_key(CMD_FILE_DELETE), 0x58);
}

TEST_F(ConfigFile, LaterLineWins) {
    // The bare "exit" at the end has no key and leaves W (57h) bound, as do the empty line and the
    // comment.
    read("exit Q\nexit W\n\n# x\nexit\n");
    EXPECT_EQ(binding_key(CMD_EXIT), 0x57);
}

TEST_F(ConfigFile, LongLineContinuesAsNextLine) {
    // 255 characters of comment, then the rest of the physical line is read as
    // a line of its own.
    read("#" + std::string(254, 'x') + "exit Q\nhelp F2\n");
    EXPECT_EQ(binding_key(CMD_EXIT), 0x51);
    EXPECT_EQ(binding_key(CMD_HELP), 0x63FF);
}

TEST_F(ConfigFile, OptionLineAndTextEnd) {
    read("-opt -L255\r\nexit Q\r\n\x1a" "help F1\r\n");
    EXPECT_EQ(layer_override_mask, 255);
    EXPECT_EQ(binding_key(CMD_EXIT), 0x51);
    // Still the initial code, not the 62FFh of F1: reading stops at the 1Ah byte.
    EXPECT_EQ(binding_key(CMD_HELP), 0x3FFF);
}


// An option line longer than a line of ZEP.CFG would hand on a shortened path:
// the start ends with the message instead. A bound key's long comment line
// still goes on as the next line, and an option line of exactly a line's
// length (its line end next) is whole.
TEST_F(ConfigFile, AnOptionLineCutByTheLineLengthIsRefused) {
    const std::string path = "C:\\" + std::string(290, 'D');
    struct Case {
        std::string text;
        int code;   // -1: read on
    } cases[] = {
        {"-opt -D" + path + "\nexit Q\n", 1},
        {"-opt -G" + std::string(248 - 1, 'G') + "\r\n", -1},   // 255 with the line end's CR
        {"#" + std::string(300, 'x') + "\nexit Q\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            read(c.text);
            fflush(stdout);
            _exit(100);
        }
        close(fds[1]);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code < 0 ? 100 : c.code) << out;
        if (c.code == 1) {
            EXPECT_EQ(out.rfind(u8"パス名が長すぎます> -D", 0), 0u) << out;
        }
    }
}

}  // namespace
