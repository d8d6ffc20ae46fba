// End-to-end: LHA archives that jlha made, walked as folders in the headless
// program: entering and leaving (the cursor back on the archive), the list
// inside (folders from the members' paths, aliases of long names, other
// extensions left out), previews identical to the unpacked files for every
// header level and method, damaged members, the backup of members with their
// times, the refused commands, and the private copy handed to the batch file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/lzh_maker.h"
#include "tests/support/png_image.h"

namespace {

constexpr time_t STAMP = 981173106;   // 2001-02-03 04:05:06 UTC, an even second
const char* const DEEP_NAME = u8"部品の長い名前.jwc";

// Writes what it was given and a copy of the file ZEP_HOST_PATH names.
constexpr char RECORDER[] =
    "#!/bin/sh\n"
    "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; printf 'host=%s\\n' \"$ZEP_HOST_PATH\"; } > \"$REC_OUT\"\n"
    "cp \"$ZEP_HOST_PATH\" \"$REC_OUT.copy\"\n";

std::string g_archives;   // folder of the archives made once for all tests

struct Variant {
    const char* name;      // archive name
    const char* options;   // jlha's
};
const Variant VARIANTS[] = {
    {"L0.LZH", "0"}, {"L1.LZH", "1"}, {"L2.LZH", "2"}, {"L6.LZH", "2o6"}, {"L7.LZH", "1o7"}, {"ST.LZH", "2z"},
};

std::string sample(const char* name) { return e2e_read_file(std::string(ZEP_SOURCE_DIR "/samples/") + name); }

void stamp(const std::string& path) {
    utimbuf t{STAMP, STAMP};
    utime(path.c_str(), &t);
}

class Archive : public ::testing::Test {
protected:
    std::string root, shots, data, rec;
    E2eSetup setup;
    std::string saved_path;

    static void SetUpTestSuite() {
        std::string why;
        if (!lzh_have_tools(&why)) return;
        g_archives = e2e_temp_dir();
        std::string src = g_archives + "/src";
        e2e_write_file(src + "/HOUSE.JWC", sample("HOUSE.JWC"));
        e2e_write_file(src + "/PLANS/SITE.JWC", sample("SITE.JWC"));
        e2e_write_file(src + "/PLANS/DEEP/" + DEEP_NAME, sample("PART.JWC"));
        e2e_write_file(src + "/README.TXT", "not listed\n");
        for (const char* f : {"HOUSE.JWC", "PLANS/SITE.JWC", "README.TXT"}) stamp(src + "/" + f);
        stamp(src + "/PLANS/DEEP/" + DEEP_NAME);
        lzh_make(src, src + "/IN.LZH", "2", {"HOUSE.JWC"});
        lzh_make(src, g_archives + "/OLD.LZH", "2",
                 {"HOUSE.JWC", "PLANS/SITE.JWC", std::string("PLANS/DEEP/") + DEEP_NAME, "README.TXT", "IN.LZH"});
        for (const Variant& v : VARIANTS) lzh_make(src, g_archives + "/" + v.name, v.options, {"HOUSE.JWC"});
    }
    static void TearDownTestSuite() {
        if (!g_archives.empty()) e2e_remove_dir(g_archives);
    }

    void SetUp() override {
        std::string why;
        if (!lzh_have_tools(&why)) GTEST_SKIP() << why;
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        data = root + "/c/DATA";
        rec = root + "/rec.txt";
        e2e_write_file(data + "/OLD.LZH", e2e_read_file(g_archives + "/OLD.LZH"));
        e2e_write_file(data + "/PART.JWC", sample("PART.JWC"));
        e2e_write_file(root + "/c/PLAIN/HOUSE.JWC", sample("HOUSE.JWC"));
        for (const Variant& v : VARIANTS)
            e2e_write_file(root + "/c/V/" + v.name, e2e_read_file(g_archives + "/" + v.name));
        e2e_write_file(root + "/bin/rec.sh", RECORDER);
        chmod((root + "/bin/rec.sh").c_str(), 0755);
        mkdir((root + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("REC_OUT", rec.c_str(), 1);
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (root + "/bin:" + saved_path).c_str(), 1);
        setup = e2e_sample_setup(root + "/prog", root + "/c", data, shots);
    }
    void TearDown() override {
        if (!saved_path.empty()) setenv("PATH", saved_path.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("REC_OUT");
        if (!HasFailure() && !root.empty()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }
    E2eResult run(const std::string& script, const std::vector<std::string>& args = {}) {
        setup.script = script;
        setup.args = args;
        return e2e_run(setup);
    }
    std::vector<std::string> snap(const std::string& name) { return e2e_snap_lines(shots, name); }
    // The list rows of a snap (columns 0-12) with their blanks removed; the
    // rows below the last entry are left out.
    std::vector<std::string> rows(const std::string& name) {
        std::vector<std::string> lines = snap(name), out;
        for (int r = 9; r <= 21 && r < int(lines.size()); ++r) {
            std::string n;
            int col = 0;
            for (size_t i = 0; i < lines[r].size() && col < 13;) {
                uint8_t c = uint8_t(lines[r][i]);
                size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                // Half-width katakana (EF BD A1 - EF BE 9F) take one cell, other
                // characters of three bytes two.
                bool half = len == 3 && c == 0xEF && (uint8_t(lines[r][i + 1]) == 0xBD || uint8_t(lines[r][i + 1]) == 0xBE);
                col += len == 3 && !half ? 2 : 1;
                if (c != ' ') n.append(lines[r], i, len);
                i += len;
            }
            out.push_back(n);
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }
    std::string message(const std::string& name) {
        std::vector<std::string> lines = snap(name);
        return lines.empty() ? std::string() : lines[0];
    }
    std::string path_line(const std::string& name) {
        std::vector<std::string> lines = snap(name);
        return lines.size() > 24 ? lines[24] : std::string();
    }
};

// From the start in DATA (".", "..", PART.JWC, OLD.LZH), into the archive.
constexpr char INTO_ARCHIVE[] = "DOWN\nDOWN\nDOWN\nRETURN\n";

TEST_F(Archive, EnterWalkAndLeaveWithTheCursorOnTheArchive) {
    E2eResult r = run(std::string(INTO_ARCHIVE) + "snap top\nDOWN\nDOWN\nRETURN\nsnap plans\nDOWN\nDOWN\nRETURN\n"
                      "DOWN\nDOWN\nsnap deep\nUP\nRETURN\nDOWN\nRETURN\nsnap back_top\nDOWN\nRETURN\nsnap out\nESC\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> top = {">.", ">..", ">PLANS", "HOUSE.JWC", "IN.LZH"};
    EXPECT_EQ(rows("top"), top);   // README.TXT is not a class of the list
    EXPECT_NE(path_line("top").find("C:\\DATA\\OLD.LZH\\."), std::string::npos) << path_line("top");
    std::vector<std::string> plans = {">.", ">..", ">DEEP", "SITE.JWC"};
    EXPECT_EQ(rows("plans"), plans);
    std::vector<std::string> deep = {">.", ">..", u8"部品の~1.JWC"};
    EXPECT_EQ(rows("deep"), deep);
    EXPECT_NE(path_line("deep").find(u8"C:\\DATA\\OLD.LZH\\PLANS\\DEEP\\部品の~1.JWC"), std::string::npos)
        << path_line("deep");
    EXPECT_NE(message("deep").find(u8"ﾌﾗﾝｼﾞﾌﾟﾚｰﾄ"), std::string::npos) << message("deep");   // its comment
    EXPECT_EQ(snap("deep")[22].substr(0, 13), "     5243byte");
    EXPECT_EQ(snap("deep")[23].substr(0, 14), "01/02/03  4:05");
    EXPECT_EQ(rows("back_top"), top);
    // ".." at the top: the folder that holds the archive, the cursor on it.
    EXPECT_NE(path_line("out").find("C:\\DATA\\OLD     .LZH"), std::string::npos) << path_line("out");
}

TEST_F(Archive, NestedArchiveListedNotEntered) {
    E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nDOWN\nDOWN\nRETURN\nsnap nested\nESC\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("nested").find(u8"書庫の中の書庫は開けません"), std::string::npos) << message("nested");
    EXPECT_NE(path_line("nested").find("OLD.LZH\\IN      .LZH"), std::string::npos) << path_line("nested");
}

// The drawing area of a member's preview is the same, pixel for pixel, as that
// of the unpacked file, for each header level and method.
TEST_F(Archive, PreviewSameAsTheUnpackedFile) {
    setup.cwd = root + "/c";
    ASSERT_EQ(run("snap plain\nESC\n", {"C:\\PLAIN\\HOUSE.JWC"}).exit_code, 0);
    PngImage plain;
    ASSERT_TRUE(png_image_read(shots + "/plain.png", &plain));
    for (const Variant& v : VARIANTS) {
        std::string name = std::string("m") + v.options;
        E2eResult r = run("snap " + name + "\nESC\n", {std::string("C:\\V\\") + v.name + "\\HOUSE.JWC"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        PngImage member;
        ASSERT_TRUE(png_image_read(shots + "/" + name + ".png", &member)) << v.name;
        ASSERT_EQ(member.width, plain.width);
        int differ = 0;
        for (int y = 16; y < 384; ++y)
            for (int x = 120; x < 640; ++x) differ += member.at(x, y) != plain.at(x, y);
        EXPECT_EQ(differ, 0) << v.name;
        EXPECT_EQ(message(name), message("plain")) << v.name;
    }
}

TEST_F(Archive, DamagedMemberShowsItsMessage) {
    std::string bytes = e2e_read_file(root + "/c/V/L2.LZH");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 32; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    e2e_write_file(data + "/BAD.LZH", bytes);
    e2e_write_file(data + "/CUT.LZH", bytes.substr(0, bytes.size() / 2));
    // ".", "..", PART.JWC, BAD.LZH, CUT.LZH, OLD.LZH.
    E2eResult r = run("DOWN\nDOWN\nDOWN\nRETURN\nDOWN\nDOWN\nsnap bad\nUP\nRETURN\nDOWN\nRETURN\nsnap cut_list\n"
                      "DOWN\nDOWN\nsnap cut\nESC\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string bad = message("bad"), cut = message("cut");
    EXPECT_TRUE(bad.find(u8"CRCｴﾗｰ") != std::string::npos || bad.find(u8"書庫が壊れています") != std::string::npos)
        << bad;
    EXPECT_NE(cut.find(u8"書庫が壊れています"), std::string::npos) << cut;
    EXPECT_NE(message("cut_list").find(u8"書庫が壊れています"), std::string::npos) << message("cut_list");
    std::vector<std::string> listed = {">.", ">..", "HOUSE.JWC"};
    EXPECT_EQ(rows("cut_list"), listed);
    // A file named .LZH that is no archive: "." and ".." to leave it by.
    e2e_write_file(data + "/JUNK.LZH", "not an archive\n");
    ASSERT_EQ(run("snap junk\nESC\n", {"C:\\DATA\\JUNK.LZH\\"}).exit_code, 0);
    EXPECT_NE(message("junk").find(u8"LHAの書庫ではありません"), std::string::npos) << message("junk");
    std::vector<std::string> dots = {">.", ">.."};
    EXPECT_EQ(rows("junk"), dots);
}

TEST_F(Archive, BackupCopiesMembersWithTheirTimes) {
    std::string backup = root + "/c/BK";
    mkdir(backup.c_str(), 0755);
    // HOUSE.JWC and, in PLANS, SITE.JWC; then HOUSE.JWC again: the question, yes.
    E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nDOWN\nB\nsnap done\nRETURN\nB\nsnap ask\ny\nsnap again\n"
                      "RETURN\nESC\n",
                      {"-BC:\\BK"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("done").find(u8"1個 のファイルをバックアップしました."), std::string::npos) << message("done");
    EXPECT_NE(message("ask").find(u8"上書きしてよろしいですか"), std::string::npos) << message("ask");
    EXPECT_NE(message("again").find(u8"1個 のファイルをバックアップしました."), std::string::npos);
    EXPECT_EQ(e2e_read_file(backup + "/HOUSE.JWC"), sample("HOUSE.JWC"));
    struct stat st;
    ASSERT_EQ(stat((backup + "/HOUSE.JWC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, STAMP);
    // Nothing else was left there (no temporary name).
    int files = 0;
    if (DIR* d = opendir(backup.c_str())) {
        while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(files, 1);
}

TEST_F(Archive, BackupOfALongNameKeepsItOnTheHost) {
    std::string backup = root + "/c/BK";
    mkdir(backup.c_str(), 0755);
    E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nRETURN\nDOWN\nDOWN\nRETURN\nDOWN\nDOWN\nB\nRETURN\nESC\n",
                      {"-BC:\\BK"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e_read_file(backup + "/" + DEEP_NAME), sample("PART.JWC"));
}

struct Refused {
    const char* key;
    const char* after;   // keys that would carry the command on
};
const Refused REFUSED[] = {{"G", "y\n"}, {"D", "y\n"}, {"R", "X.JWC\nRETURN\n"}, {"T", "RETURN\nRETURN\n"},
                           {"A", "NEW\nRETURN\n"}};

TEST_F(Archive, CommandsThatChangeFilesAreRefusedInside) {
    mkdir((root + "/c/TRASH").c_str(), 0755);
    std::string before = e2e_read_file(data + "/OLD.LZH");
    for (const Refused& c : REFUSED) {
        std::string name = std::string("refused_") + c.key;
        E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nDOWN\n" + c.key + "\nsnap " + name + "\n" +
                              c.after + "ESC\nESC\n",
                          {"-DC:\\TRASH"});
        ASSERT_EQ(r.exit_code, 0) << c.key << r.err;
        EXPECT_NE(message(name).find(u8"書庫の中は変更できません"), std::string::npos) << c.key << message(name);
        EXPECT_EQ(e2e_read_file(data + "/OLD.LZH"), before) << c.key;
    }
    // Nothing came into the trash or beside the archive.
    int entries = 0;
    for (const std::string& dir : {root + "/c/TRASH", data})
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
            closedir(d);
        }
    EXPECT_EQ(entries, 2);   // OLD.LZH and PART.JWC
}

// A copy that the batch file's program changed is kept, and the user told.
TEST_F(Archive, LaunchKeepsACopyTheChildChanged) {
    e2e_write_file(root + "/bin/edit.sh", "#!/bin/sh\necho edited >> \"$ZEP_HOST_PATH\"\n");
    chmod((root + "/bin/edit.sh").c_str(), 0755);
    std::string before = e2e_read_file(data + "/OLD.LZH");
    E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nDOWN\nRETURN\nSPACE\nsnap back\nESC\n", {"-P", "-Gedit.sh"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string copy = root + "/run/zep/";
    std::vector<std::string> found;
    if (DIR* d = opendir(copy.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') found.push_back(copy + e->d_name + "/HOUSE.JWC");
        closedir(d);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(e2e_read_file(found[0]), sample("HOUSE.JWC") + "edited\n");
    EXPECT_NE(r.out.find(found[0]), std::string::npos) << r.out;
    EXPECT_EQ(e2e_read_file(data + "/OLD.LZH"), before);
}

TEST_F(Archive, LaunchHandsAPrivateCopyRemovedAfterTheChild) {
    E2eResult r = run(std::string(INTO_ARCHIVE) + "DOWN\nDOWN\nDOWN\nRETURN\nsnap back\nESC\n", {"-P", "-Grec.sh"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(e2e_read_file(rec + ".copy"), sample("HOUSE.JWC"));
    std::string text = e2e_read_file(rec);
    std::string host = text.substr(text.find("host=") + 5);
    host = host.substr(0, host.find('\n'));
    EXPECT_EQ(host.rfind(root + "/run/zep/", 0), 0u) << host;
    EXPECT_EQ(host.substr(host.size() - 10), "/HOUSE.JWC");
    EXPECT_NE(text.find("arg=-F"), std::string::npos) << text;
    struct stat st;
    EXPECT_NE(stat(host.c_str(), &st), 0) << "the copy is still there";
    ASSERT_EQ(stat((root + "/run/zep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The run's own folder went with the program.
    int left = 0;
    if (DIR* d = opendir((root + "/run/zep").c_str())) {
        while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(left, 0);
}

// zep-render draws a member, named either way, as it draws the unpacked file.
TEST_F(Archive, RenderToolDrawsAMember) {
    const std::string tool = ZEP_BINARY_DIR "/zep-render";
    auto render = [&](const std::string& args) {
        return std::system((tool + " " + args + " 2>" + root + "/err.txt").c_str());
    };
    ASSERT_EQ(render("'" + root + "/c/PLAIN/HOUSE.JWC' '" + root + "/plain.png'"), 0);
    std::string plain = e2e_read_file(root + "/plain.png");
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(render("'" + data + "/OLD.LZH' HOUSE.JWC '" + root + "/three.png'"), 0);
    EXPECT_EQ(e2e_read_file(root + "/three.png"), plain);
    ASSERT_EQ(render("'" + data + "/OLD.LZH/house.jwc' '" + root + "/joined.png'"), 0);
    EXPECT_EQ(e2e_read_file(root + "/joined.png"), plain);
    ASSERT_EQ(render("'" + data + "/OLD.LZH/PLANS/DEEP/" + DEEP_NAME + "' '" + root + "/deep.png'"), 0);
    EXPECT_NE(render("'" + data + "/OLD.LZH/PLANS/NONE.JWC' '" + root + "/none.png'"), 0);
    EXPECT_NE(e2e_read_file(root + "/err.txt").find("no such member"), std::string::npos);
}

// The catalogue's walk goes into archives: a member's object is the unpacked
// file's, named by the archive's path and the member's path.
TEST_F(Archive, CatalogueWalksIntoArchives) {
    const std::string tool = ZEP_BINARY_DIR "/zep-render";
    std::string out = root + "/info.jsonl";
    ASSERT_EQ(std::system((tool + " --info -r '" + data + "' >'" + out + "'").c_str()), 0);
    std::string lines = e2e_read_file(out);
    auto object_of = [&](const std::string& path) {
        size_t at = lines.find("{\"path\":\"" + path + "\"");
        if (at == std::string::npos) return std::string();
        std::string o = lines.substr(at, lines.find('\n', at) - at);
        // Without the path and the time, which differ from the unpacked file's.
        o.erase(0, o.find(',') + 1);
        size_t t = o.find("\"mtime\":");
        if (t != std::string::npos) o.erase(t, o.find(',', t) + 1 - t);
        return o;
    };
    std::string member = object_of(data + "/OLD.LZH/PLANS/DEEP/" + DEEP_NAME);
    ASSERT_FALSE(member.empty()) << lines;
    std::string plain = object_of(data + "/PART.JWC");
    ASSERT_FALSE(plain.empty()) << lines;
    EXPECT_EQ(member.substr(member.find(",\"kind\"")), plain.substr(plain.find(",\"kind\"")));
    EXPECT_NE(member.find(u8"\"dos_name\":\"部品の~1.JWC\""), std::string::npos) << member;
    EXPECT_NE(lines.find("\"path\":\"" + data + "/OLD.LZH/HOUSE.JWC\""), std::string::npos);
    EXPECT_NE(lines.find("\"path\":\"" + data + "/OLD.LZH/PLANS/SITE.JWC\""), std::string::npos);
    EXPECT_EQ(lines.find("README"), std::string::npos);
    EXPECT_EQ(lines.find("IN.LZH/"), std::string::npos);   // an archive inside is not walked
}

}  // namespace
