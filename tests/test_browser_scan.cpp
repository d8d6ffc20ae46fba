// The directory scan over the host folders: classes and their attributes, the
// table's size, the trash view, the file test, and unreadable paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "core/options.h"
#include "platform/dos/dos_file.h"

namespace {

std::string root;

void touch(const std::string& rel) {
    std::ofstream(root + "/" + rel) << "x";
}

std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (int p = 0; entry_at(p).name[0]; ++p) names.push_back(entry_at(p).name);
    return names;
}

class Scan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zep_scan_XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/D").c_str(), 0755);
        mkdir((root + "/D/SUB").c_str(), 0755);
        mkdir((root + "/D/OLD.JWC").c_str(), 0755);
        mkdir((root + "/MANY").c_str(), 0755);
        // A folder whose name ends in a 5Ch trail byte (UTF-8 on the host), and
        // a sibling that the pattern "C:\<name>*.*" would also find.
        mkdir((root + "/\xE8\xA1\xA8").c_str(), 0755);
        touch("\xE8\xA1\xA8/IN.JWC");
        touch("\xE8\xA1\xA8.JWC");
        for (const char* f : {"D/A.JWC", "D/B.BAK", "D/C.JWK", "D/E.LZH", "D/F.TXT", "D/G.JWCX",
                              "D/.H.JWC", "D/I.BAK.JWC"})
            touch(f);
        for (int i = 0; i < 300; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "MANY/F%04d.JWC", i);
            touch(name);
        }
        setenv("ZEP_DRIVES", ("C=" + root).c_str(), 1);
        ASSERT_EQ(chdir(root.c_str()), 0);
        dos_init();
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + root + "'";
        (void)system(cmd.c_str());
    }
    void SetUp() override {
        const uint16_t ext[4] = {0xC1, 0x81, 0x61, 0xA1};
        std::memcpy(ext_attr, ext, sizeof ext);
        trash_view = 0;
    }
};

TEST_F(Scan, ClassesAndOrder) {
    std::strcpy(target_path, "C:\\D");
    scan_directory(1);
    EXPECT_STREQ(dir_path, "C:\\D\\");
    std::vector<std::string> want = {".           ", "..          ", "SUB         ", "OLD     .JWC",
                                     "B       .BAK", "A       .JWC", "I.BAK   .JWC", "C       .JWK",
                                     "E       .LZH"};
    // I.BAK.JWC does not fit 8.3 and is listed through its alias when that
    // keeps a class extension; compare only the classes that are certain.
    std::vector<std::string> got = listed();
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
    EXPECT_EQ(got[3], want[3]);
    EXPECT_EQ(got[4], want[4]);
    EXPECT_EQ(got[5], want[5]);
    EXPECT_EQ(got.back(), want.back());
    for (const std::string& n : got) {
        EXPECT_EQ(n.find(".TXT"), std::string::npos) << n;
        EXPECT_NE(n.rfind(".H", 0), 0u) << n;   // the dotfile is hidden
    }
    EXPECT_EQ(entry_count, got.size());
    EXPECT_EQ(entry_at(2).attr, 0x10);
    EXPECT_EQ(entry_at(3).attr, 0x10);   // OLD.JWC is a directory
    EXPECT_EQ(entry_at(4).attr, 0);
}

TEST_F(Scan, HiddenClassAndTrashView) {
    parse_option("-J6495");
    std::strcpy(target_path, "C:\\D\\");
    scan_directory(1);
    for (const std::string& n : listed()) EXPECT_EQ(n.find(".BAK"), std::string::npos) << n;
    EXPECT_EQ(ext_attr[0], 0xC1);
    EXPECT_EQ(ext_attr[1], 0x81);
    EXPECT_EQ(ext_attr[3], 0xA1);

    // The trash lists files of the classes only, and a directory whose name
    // has a class extension.
    trash_view = 1;
    std::strcpy(target_path, "C:\\D\\");
    scan_directory(1);
    std::vector<std::string> got = listed();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "OLD     .JWC");
    for (const std::string& n : got) {
        EXPECT_NE(n, ".           ");
        EXPECT_NE(n, "SUB         ");
    }
}

TEST_F(Scan, FileTestAndModes) {
    std::strcpy(target_path, "C:\\D\\A.JWC");
    scan_directory(0);   // names a file: its directory is listed
    EXPECT_STREQ(dir_path, "C:\\D\\");
    std::strcpy(target_path, "C:\\D\\A       .JWC");   // list form with blanks
    scan_directory(2);
    EXPECT_STREQ(dir_path, "C:\\D\\");
    std::strcpy(target_path, "C:\\D\\SUB");
    scan_directory(1);
    EXPECT_STREQ(dir_path, "C:\\D\\SUB\\");
    EXPECT_EQ(entry_count, 2);
    target_path[0] = 0;   // the working directory
    scan_directory(1);
    EXPECT_STREQ(dir_path, "C:\\");
}

TEST_F(Scan, FolderNameEndingInA5CTrailByteGetsItsBackslash) {
    std::strcpy(target_path, "C:\\\x95\x5C");   // C:\ and a double-byte 95 5C
    scan_directory(1);
    EXPECT_STREQ(dir_path, "C:\\\x95\x5C\\");
    std::vector<std::string> want = {".           ", "..          ", "IN      .JWC"};
    EXPECT_EQ(listed(), want);
}

TEST_F(Scan, UnreadablePathsGiveAnEmptyList) {
    for (const char* path : {"C:\\NOSUCH\\", "Q:\\", "C:\\D\\NOSUCH\\DEEPER"}) {
        std::strcpy(target_path, path);
        scan_directory(1);
        EXPECT_EQ(entry_count, 0) << path;
        EXPECT_EQ(file_entries[0].name[0], 0) << path;
        EXPECT_EQ(file_entries[0].order, 0) << path;
    }
    // A drive that is not mapped: the path line shows the text as given.
    std::strcpy(target_path, "Q:\\DATA");
    scan_directory(1);
    EXPECT_STREQ(dir_path, "Q:\\DATA");
}

// Folders of 300 and 20 000 drawings are listed whole and in order; past the
// table's size the first entries are listed and the message row says so.
TEST_F(Scan, LargeFoldersAreListedWholeUpToTheTableSize) {
    int made = 300;   // MANY holds F0000.JWC .. F0299.JWC
    for (int want : {300, 20000, MAX_ENTRIES + 3}) {
        SCOPED_TRACE(want);
        for (; made < want; ++made) {
            char name[32];
            std::snprintf(name, sizeof name, "MANY/F%05d.JWC", made);
            touch(name);
        }
        std::strcpy(target_path, "C:\\MANY\\");
        scan_directory(1);
        int listed_entries = std::min(want + 2, MAX_ENTRIES);
        ASSERT_EQ(entry_count, listed_entries);
        std::vector<std::string> got = listed();
        ASSERT_EQ(got.size(), size_t(listed_entries));
        EXPECT_EQ(got[0], ".           ");
        EXPECT_EQ(got[1], "..          ");
        EXPECT_EQ(file_entries[listed_entries].order, listed_entries);
        for (size_t p = 3; p < got.size(); ++p) ASSERT_LT(got[p - 1], got[p]) << p;
        EXPECT_EQ(scan_note[0] != 0, want + 2 > MAX_ENTRIES) << scan_note;
    }
}

// A folder that cannot be read offers ".." and says why on the message row.
// Root reads every folder, so then the check runs in a child as "nobody".
TEST_F(Scan, UnreadableFolderShowsTheWayOutAndAMessage) {
    const std::string locked = root + "/LOCKED";
    mkdir(locked.c_str(), 0755);
    touch("LOCKED/IN.JWC");
    chmod(locked.c_str(), 0);
    auto check = [&]() -> int {
        std::strcpy(target_path, "C:\\LOCKED\\");
        scan_directory(1);
        if (entry_count != 1 || std::strcmp(entry_at(0).name, "..          ") != 0) return 1;
        if (!(entry_at(0).attr & 0x10) || scan_note[0] == 0) return 2;
        return 0;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), 0);
    } else {
        struct passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            chmod(locked.c_str(), 0755);
            GTEST_SKIP() << "running as root and there is no user nobody to drop to";
        }
        chmod(root.c_str(), 0755);
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
            _exit(check());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    chmod(locked.c_str(), 0755);
}

// A folder path with no room for its closing backslash lists nothing, never
// its parent filtered by the folder's name.
TEST_F(Scan, FolderPathWithoutRoomIsNotListed) {
    std::string path = "C:\\D";
    while (path.size() < size_t(PATH_SIZE - 1)) path += "\\SUB";
    path.resize(PATH_SIZE - 1);
    std::strcpy(target_path, path.c_str());
    scan_directory(1);
    EXPECT_EQ(entry_count, 0);
}

}  // namespace
