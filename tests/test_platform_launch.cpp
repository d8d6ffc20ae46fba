// The lookup of the batch file: a DOS path through the drive map, a bare name
// in the current folder and then in the folders of PATH.
#include "platform/host/host_launch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"

namespace fs = std::filesystem;

namespace {

class FindProgram : public ::testing::Test {
protected:
    fs::path root, saved_cwd;
    std::string saved_path;

    void SetUp() override {
        saved_cwd = fs::current_path();
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        char tmpl[] = "/tmp/zlXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* f : {"c/work/here.sh", "c/work/both.sh", "c/bin/jw.bat", "p1/both.sh",
                              "p1/only.sh", "p2/only.sh", "p2/later.sh", u8"p2/表.sh"}) {
            fs::create_directories((root / f).parent_path());
            std::ofstream(root / f) << "echo\n";
        }
        fs::create_directories(root / "p1/later.sh");   // a folder is no program
        setenv("ZEP_DRIVES", ("C=" + (root / "c").string()).c_str(), 1);
        fs::current_path(root / "c/work");
        dos_init();
        setenv("PATH", ((root / "p1").string() + ":" + (root / "p2").string()).c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("ZEP_DRIVES");
        dos_init();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(FindProgram, DosPathsAndBareNames) {
    std::string hyo;
    utf8_to_sjis(u8"表.sh", &hyo);   // 95h 5Ch: the trail byte is no backslash
    struct Case { std::string name; const char* found; };
    std::vector<Case> cases = {
        {"C:\\BIN\\JW.BAT", "c/bin/jw.bat"},
        {"c:\\bin\\jw.bat", "c/bin/jw.bat"},
        {"\\BIN\\JW.BAT", "c/bin/jw.bat"},
        {"..\\BIN\\JW.BAT", "c/bin/jw.bat"},
        {"HERE.SH", "c/work/here.sh"},        // the current folder by its DOS name
        {"here.sh", "c/work/here.sh"},
        {"both.sh", "c/work/both.sh"},        // the current folder before PATH
        {"only.sh", "p1/only.sh"},            // PATH folders in order
        {"later.sh", "p2/later.sh"},          // a folder of that name is passed over
        {hyo, u8"p2/表.sh"},
        {"jw.bat", nullptr},                  // a bare name is not looked for in other folders
        {"C:\\BIN\\NONE.BAT", nullptr},
        {"C:\\BIN", nullptr},                 // a folder
        {"Q:\\JW.BAT", nullptr},              // a drive that is not mapped
        {"", nullptr},
        {"/BIN/JW.BAT", "c/bin/jw.bat"},      // a DOS path on the current drive first
        // Outside the drives, a host path that starts with / still names the file.
        {(root / "p2/later.sh").string(), "p2/later.sh"},
        {(root / "p2/none.sh").string(), nullptr},
    };
    for (const Case& c : cases) {
        std::string host = "unchanged";
        bool found = host_find_program(c.name.c_str(), &host);
        EXPECT_EQ(found, c.found != nullptr) << c.name << " -> " << host;
        if (c.found && found) {
            EXPECT_EQ(fs::canonical(host), fs::canonical(root / c.found)) << c.name;
        }
    }
}

}  // namespace
