// End-to-end: the program reaches the file the user named and only files inside
// the mapped drives; what it cannot do it says, with a non-zero exit code where
// a script or the start fails.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/mounts.h"

namespace {


void put_drawing(const std::string& path, const std::string& comment) {
    FixtureDrawing d;
    d.comment1 = comment;
    d.lines.push_back(FixLine{-100, -100, 100, 100});
    std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    e2e_write_file(path, std::string(bytes.begin(), bytes.end()));
}

class Trust : public ::testing::Test {
protected:
    std::string root, c, shots;
    TestMounts mounts;
    E2eSetup setup;

    void SetUp() override {
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        c = root + "/c";
        shots = root + "/shots";
        put_drawing(c + "/samples/HOUSE.JWC", "HOUSE-COMMENT");
        put_drawing(c + "/samples/site_plan_final.jwc", "SITE-COMMENT");
        put_drawing(c + u8"/samples/配置図_第3次案.jwc", "JAPANESE-COMMENT");
        e2e_write_file(c + "/samples/sub/.keep", "");
        setup = e2e_sample_setup(root + "/bin", c, c, shots);
    }
    void TearDown() override {
        mounts.unmount_all();
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }
    E2eResult run(const std::string& script) {
        setup.script = script;
        return e2e_run(setup);
    }
    std::string row(const std::string& name, int r) {
        std::vector<std::string> lines = e2e_snap_lines(shots, name);
        return r < int(lines.size()) ? lines[r] : std::string();
    }
};

// Host paths on the command line reach the file, and the cursor lands on its
// entry (the path row names it); other words keep their old meaning.
TEST_F(Trust, CommandLineHostPathsReachTheFileAndPutTheCursorOnIt) {
    struct Case {
        std::string word;
        const char* path_row;   // expected in row 24
        const char* comment;    // expected in row 0, "" none
    };
    const std::vector<Case> cases = {
        {"samples/HOUSE.JWC", "C:\\SAMPLES\\HOUSE   .JWC", "HOUSE-COMMENT"},
        {"./samples/site_plan_final.jwc", "C:\\SAMPLES\\SITE_P~1.JWC", "SITE-COMMENT"},
        {u8"samples/配置図_第3次案.jwc", u8"C:\\SAMPLES\\配置図~1.JWC", "JAPANESE-COMMENT"},
        {c + "/samples/site_plan_final.jwc", "C:\\SAMPLES\\SITE_P~1.JWC", "SITE-COMMENT"},
        {c + "/samples", "C:\\SAMPLES\\.  ", ""},
        {c + "/samples/sub/", "C:\\SAMPLES\\SUB\\.  ", ""},
        {"c:\\samples\\house.jwc", "C:\\SAMPLES\\HOUSE   .JWC", "HOUSE-COMMENT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word);
        setup.args = {k.word};
        E2eResult r = run("snap s\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(row("s", 24).find(k.path_row), std::string::npos) << row("s", 24);
        if (*k.comment) {
            EXPECT_NE(row("s", 0).find(k.comment), std::string::npos) << row("s", 0);
        }
    }
    // A word starting with '/' that names nothing inside a drive is an option.
    for (const std::string& word : {std::string("/X"), root + "/bin", std::string("/nonexistent/plan.jwc")}) {
        setup.args = {word};
        E2eResult r = run("snap s\n");
        EXPECT_EQ(r.exit_code, 1) << word;
        EXPECT_NE(r.out.find(word), std::string::npos) << r.out;
    }
}

// Each bad ZEP_DRIVES ends the start with one line naming the item, exit code 1.
TEST_F(Trust, BadDriveMapEndsTheStartWithOneLine) {
    const std::vector<std::string> bad = {"C:" + c, " C=" + c, "C = " + c, "1=" + c, "C=" + c + ";X"};
    for (const std::string& map : bad) {
        SCOPED_TRACE(map);
        setup.drives = map;
        E2eResult r = run("snap s\n");
        EXPECT_EQ(r.exit_code, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        std::string item = map.find(';') != std::string::npos ? "\"X\"" : "\"" + map + "\"";
        EXPECT_NE(r.err.find(item), std::string::npos) << r.err;
        EXPECT_EQ(e2e_read_file(shots + "/s.txt"), "");   // nothing ran
    }
}

// Near the 259-character limit the list-form path of an entry does not fit:
// the entry opens by its plain name; deeper, where that does not fit either,
// it cannot be opened, and an unlisted file named like its base is never shown.
TEST_F(Trust, LongPathsOpenTheListedFileOrNone) {
    std::string host = c, dos = "C:";
    for (int i = 0; i < 27; ++i) {
        std::string part = "DIR" + std::to_string(10000 + i);   // 8 characters
        host += "/" + part;
        dos += "\\" + part;
    }
    // dir_path "C:\...\AB\" is 249 characters: "PLAN    .JWC" passes 259, "PLAN.JWC" fits.
    struct Case {
        std::string folder;
        const char* expect_row0;
    };
    const std::vector<Case> cases = {{"AB", "PLAN-COMMENT"}, {"ABCDEF", u8"ﾌｧｲﾙが開けません"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder);
        const std::string dir = host + "/" + k.folder;
        put_drawing(dir + "/PLAN.JWC", "PLAN-COMMENT");
        e2e_write_file(dir + "/PLAN", "not a drawing");
        setup.args = {dos + "\\" + k.folder};
        E2eResult r = run("DOWN\nDOWN\nsnap s\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(row("s", 0).find(k.expect_row0), std::string::npos) << row("s", 0);
    }
}

// An empty list leaves no size or time of the entry shown before it.
TEST_F(Trust, SizeAndTimeAreClearedWhenNothingIsUnderTheCursor) {
    e2e_write_file(c + "/EMPTY/.keep", "");
    setup.args = {"-DC:\\EMPTY", "C:\\SAMPLES\\HOUSE.JWC"};
    E2eResult r = run("snap before\nTAB\nsnap trash\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("before", 22).find("byte"), std::string::npos) << row("before", 22);
    EXPECT_EQ(row("trash", 22).substr(0, 14), std::string(14, ' '));
    EXPECT_EQ(row("trash", 23).substr(0, 14), std::string(14, ' '));
}

// A script that cannot be read, or a snap that cannot be written where it was
// asked for, is reported and ends the run with a non-zero exit code; a snap is
// written whole into the screen folder and never through a link.
TEST_F(Trust, ScriptAndSnapFailuresAreReportedAndFailTheRun) {
    e2e_write_file(root + "/outside/keep.txt", "keep");
    struct Case {
        std::string keys_path;
        std::string script;
        std::string screen_dir;
        int exit_code;
        const char* err_has;
    };
    const std::vector<Case> cases = {
        {"", "snap good\n", shots, 0, ""},
        {root + "/no-such-script", "", shots, 3, "cannot read the key script"},
        {root, "", shots, 3, "cannot read the key script"},
        {"", "snap ../outside/x\n", shots, 3, "plain file name"},
        {"", "snap a/b\n", shots, 3, "plain file name"},
        {"", "snap ..\n", shots, 3, "plain file name"},
        // The screen folder is a file: nothing can be written there (nor the
        // runner's copy of standard error, so only the exit code tells).
        {root + "/keys-snap.txt", "", root + "/outside/keep.txt", 3, ""},
    };
    e2e_write_file(root + "/keys-snap.txt", "snap s\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script + k.keys_path + k.screen_dir);
        setup.keys_path = k.keys_path;
        setup.screen_dir = k.screen_dir;
        E2eResult r = run(k.script);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.err;
        if (*k.err_has) {
            EXPECT_NE(r.err.find(k.err_has), std::string::npos) << r.err;
        }
    }
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(lines(e2e_read_file(shots + "/good.txt")), 25);
    EXPECT_EQ(e2e_read_file(root + "/outside/x.txt"), "");
    // A link at the snap's name is replaced by the snap; its target is kept.
    setup.keys_path.clear();
    setup.screen_dir = shots;
    ASSERT_EQ(symlink((root + "/outside/keep.txt").c_str(), (shots + "/linked.txt").c_str()), 0);
    E2eResult r = run("snap linked\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e_read_file(root + "/outside/keep.txt"), "keep");
    EXPECT_EQ(lines(e2e_read_file(shots + "/linked.txt")), 25);
}

// On a full disk a snap fails, is reported, and the snap written before under
// that name stays whole.
TEST_F(Trust, SnapOnAFullDiskKeepsTheOldOne) {
    const std::string full = root + "/full";
    std::string why;
    if (!mounts.tmpfs(full, "64k", &why)) GTEST_SKIP() << why;
    setup.snap_dir = full;
    E2eResult r = run("snap s\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string png = e2e_read_file(full + "/s.png"), txt = e2e_read_file(full + "/s.txt");
    ASSERT_GT(png.size(), 1000u);
    // Fill what is left, then snap again under the same name.
    std::string filler(4096, 'x');
    std::FILE* f = std::fopen((full + "/filler").c_str(), "wb");
    if (f) {
        while (std::fwrite(filler.data(), 1, filler.size(), f) == filler.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    r = run("DOWN\nsnap s\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("cannot write the snap"), std::string::npos) << r.err;
    EXPECT_EQ(e2e_read_file(full + "/s.png"), png);
    EXPECT_EQ(e2e_read_file(full + "/s.txt"), txt);
}

// A folder the user cannot read lists ".." to leave by and says so on row 0;
// run as an unprivileged user ("nobody" when the tests run as root).
TEST_F(Trust, UnreadableFolderOffersTheWayOut) {
    if (geteuid() == 0) {
        struct passwd* nobody = getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "running as root and there is no user nobody to run as";
        setup.run_as_uid = int(nobody->pw_uid);
        setup.run_as_gid = int(nobody->pw_gid);
        chmod(root.c_str(), 0755);
        mkdir(shots.c_str(), 0777);
        chmod(shots.c_str(), 0777);
    }
    const std::string locked = c + "/samples/locked";
    put_drawing(locked + "/IN.JWC", "IN-COMMENT");
    chmod(locked.c_str(), 0);
    setup.args = {"C:\\SAMPLES\\LOCKED"};
    E2eResult r = run("snap in\nRETURN\nsnap up\n");
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(row("in", 0).find(u8"ﾃﾞｨﾚｸﾄﾘが読めません"), std::string::npos) << row("in", 0);
    EXPECT_EQ(row("in", 9).substr(0, 13), ">..          ");
    EXPECT_EQ(row("in", 10).substr(0, 13), std::string(13, ' '));
    EXPECT_NE(row("up", 24).find("C:\\SAMPLES\\.  "), std::string::npos) << row("up", 24);   // left by ".."
}

}  // namespace
