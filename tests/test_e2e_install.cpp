// The installed program as a Linux user gets it: `make install` into a
// DESTDIR, the installed zep run from another folder finds its configuration
// (beside the program, then the user's, then the installed default), the
// file types of the shared-mime-info database built there, and the thumbnailer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/e2e.h"

namespace {

int shell(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

// One install for the whole program, into a fresh DESTDIR with PREFIX /usr.
class Installed : public ::testing::Test {
protected:
    static std::string root, dest, prefix;
    static int install_code;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zep_install_XXXXXX";
        root = mkdtemp(tmpl);
        dest = root + "/dest";
        prefix = dest + "/usr";
        install_code = shell("make -s -C '" ZEP_SOURCE_DIR "' install-files BUILD='" ZEP_BINARY_DIR "' PREFIX=/usr DESTDIR='" +
                             dest + "' >'" + root + "/install.log' 2>&1");
    }
    static void TearDownTestSuite() { shell("rm -rf '" + root + "'"); }

    void SetUp() override { ASSERT_EQ(install_code, 0) << e2e_read_file(root + "/install.log"); }

    // Runs the installed zep headless from a folder of its own with HOME and
    // XDG_CONFIG_HOME as given; its exit code, its output in *out.
    int run_zep(const std::string& home, const std::string& xdg, std::string* out) {
        std::string work = root + "/work";
        shell("mkdir -p '" + work + "' '" + home + "'");
        e2e_write_file(work + "/keys", "ESC\nESC\n");
        std::string env = "env -u XDG_CONFIG_HOME HOME='" + home + "' ";
        if (!xdg.empty()) env += "XDG_CONFIG_HOME='" + xdg + "' ";
        env += "ZEP_VIDEO=headless ZEP_KEYS='" + work + "/keys' ZEP_SCREEN_DIR='" + work + "' ZEP_DRIVES='C=/' ";
        int code = shell("cd '" + work + "' && " + env + "'" + prefix + "/bin/zep' >'" + work + "/out.txt' 2>&1 </dev/null");
        *out = e2e_read_file(work + "/out.txt");
        return code;
    }
};
std::string Installed::root, Installed::dest, Installed::prefix;
int Installed::install_code = -1;

TEST_F(Installed, FilesInPlace) {
    for (const char* f : {"bin/zep", "bin/zep-render", "share/zep/ZEP.CFG", "share/man/man1/zep.1",
                          "share/man/man1/zep-render.1", "share/applications/zep.desktop",
                          "share/mime/packages/zep.xml", "share/thumbnailers/zep.thumbnailer",
                          "share/icons/hicolor/scalable/apps/zep.svg", "share/bash-completion/completions/zep",
                          "share/bash-completion/completions/zep-render"})
        EXPECT_EQ(access((prefix + "/" + f).c_str(), R_OK), 0) << f;
    EXPECT_EQ(access((prefix + "/bin/zep").c_str(), X_OK), 0);
    if (e2e_have_program("desktop-file-validate")) {
        EXPECT_EQ(shell("desktop-file-validate '" + prefix + "/share/applications/zep.desktop'"), 0);
    }
    EXPECT_NE(e2e_read_file(prefix + "/share/thumbnailers/zep.thumbnailer").find("Exec=zep-render -s %s %i %o"), std::string::npos);
}

// Which ZEP.CFG an installed zep reads: a marker file with an option line that
// the program refuses by name shows which one it took.
TEST_F(Installed, FindsItsConfiguration) {
    const std::string bad_xdg = "-opt -Xxdg\n", bad_home = "-opt -Xhome\n", bad_beside = "-opt -Xbeside\n";
    std::string out;
    // Only the installed default: no complaint, a normal end.
    EXPECT_EQ(run_zep(root + "/home1", "", &out), 0) << out;
    EXPECT_EQ(out.find("ZEP.CFG"), std::string::npos) << out;

    e2e_write_file(root + "/xdg/zep/ZEP.CFG", bad_xdg);
    e2e_write_file(root + "/home2/.config/zep/ZEP.CFG", bad_home);
    EXPECT_EQ(run_zep(root + "/home2", root + "/xdg", &out), 1);
    EXPECT_NE(out.find("-Xxdg"), std::string::npos) << out;
    EXPECT_EQ(run_zep(root + "/home2", "", &out), 1);          // ~/.config when XDG_CONFIG_HOME is unset
    EXPECT_NE(out.find("-Xhome"), std::string::npos) << out;
    EXPECT_EQ(run_zep(root + "/home2", "relative/dir", &out), 1);   // a relative XDG_CONFIG_HOME does not count
    EXPECT_NE(out.find("-Xhome"), std::string::npos) << out;

    e2e_write_file(prefix + "/bin/zep.cfg", bad_beside);   // the program's own folder comes first, its name in any case
    EXPECT_EQ(run_zep(root + "/home2", root + "/xdg", &out), 1);
    EXPECT_NE(out.find("-Xbeside"), std::string::npos) << out;
    shell("rm -f '" + prefix + "/bin/zep.cfg'");

    // None at all: the program says so.
    shell("mv '" + prefix + "/share/zep/ZEP.CFG' '" + root + "/saved.cfg'");
    run_zep(root + "/home1", "", &out);
    shell("mv '" + root + "/saved.cfg' '" + prefix + "/share/zep/ZEP.CFG'");
    EXPECT_NE(out.find("ZEP.CFG"), std::string::npos) << out;
}

// The types that the shared-mime-info database built in the DESTDIR gives,
// asked of GIO as a file manager asks it: by name in either case, and by
// content where the name says nothing or a .bak could be anything.
TEST_F(Installed, FileTypes) {
    if (!e2e_have_program("update-mime-database") || !e2e_have_program("gio")) GTEST_SKIP() << "shared-mime-info or gio not installed";
    ASSERT_EQ(shell("update-mime-database '" + prefix + "/share/mime' >/dev/null 2>&1"), 0);
    std::string files = root + "/types";
    shell("mkdir -p '" + files + "' && cp -r '" ZEP_SOURCE_DIR "/samples/.' '" + files + "/'");
    shell("cd '" + files + "' && cp HOUSE.JWC house.jwc && cp TOILET.JWK toilet.jwk && cp HOUSE.BAK house.bak && "
          "cp HOUSE.JWC plan_without_suffix && cp TOILET.JWK symbol_without_suffix && echo notes >notes.bak");
    const std::string drawing = "application/x-jw-cad-drawing", figure = "application/x-jw-cad-figure";
    struct Case { const char* name; std::string type; bool is; } cases[] = {
        {"HOUSE.JWC", drawing, true}, {"house.jwc", drawing, true}, {"SITE.JWC", drawing, true},
        {"PARTS/FLANGE.JWC", drawing, true}, {"TOILET.JWK", figure, true}, {"toilet.jwk", figure, true},
        {"PARTS/HEXBOLT.JWK", figure, true}, {"HOUSE.BAK", drawing, true}, {"house.bak", drawing, true},
        {"ARCHIVE/HOUSE_V1.BAK", drawing, true}, {"plan_without_suffix", drawing, true},
        {"symbol_without_suffix", figure, true}, {"notes.bak", drawing, false}, {"OLD.LZH", drawing, false},
    };
    // Asked of GIO as file managers ask it, and of xdg-mime as a user asks it;
    // the DESTDIR's database alone, and in front of the system's own.
    struct Tool { const char* program; std::string words; } tools[] = {
        {"gio", "gio info -a standard::content-type"},
        {"xdg-mime", "xdg-mime query filetype"},
    };
    for (const Tool& tool : tools) {
        if (!e2e_have_program(tool.program)) continue;
        for (const std::string& dirs : {prefix + "/share", prefix + "/share:/usr/share"}) {
            for (const Case& c : cases) {
                std::string out = root + "/type.txt";
                ASSERT_EQ(shell("XDG_DATA_DIRS='" + dirs + "' XDG_DATA_HOME='" + root + "/nohome' " + tool.words + " '" +
                                files + "/" + c.name + "' >'" + out + "' 2>/dev/null"), 0) << tool.program;
                std::string text = e2e_read_file(out);
                size_t at = text.find("content-type:");
                std::string type = at == std::string::npos ? text : text.substr(at + 14);
                type = type.substr(0, type.find('\n'));
                if (c.is) {
                    EXPECT_EQ(type, c.type) << tool.program << " " << c.name << " in " << dirs;
                } else {
                    EXPECT_NE(type.rfind("application/x-jw-cad", 0), 0u) << tool.program << " " << c.name << " " << type;
                }
            }
        }
    }
}

// The desktop entry's command, %f filled in with an absolute path as a file
// manager fills it, opens the drawing (and a folder) in the installed zep.
TEST_F(Installed, DesktopEntryOpensDrawingsAndFolders) {
    std::string entry = e2e_read_file(prefix + "/share/applications/zep.desktop");
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    std::string exec = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    ASSERT_EQ(exec.substr(0, 4), "zep ");
    std::string work = root + "/desk", folder = work + "/site plans";
    shell("mkdir -p '" + folder + "' && cp '" ZEP_SOURCE_DIR "/samples/HOUSE.JWC' '" + folder + "/house_plan.jwc'");
    e2e_write_file(work + "/keys", "snap s\nESC\n");
    struct Case { std::string arg, path_line; } cases[] = {
        {folder + "/house_plan.jwc", "HOUSE_~1.JWC"},
        {folder, "SITEPL~1"},
    };
    for (const Case& c : cases) {
        std::string cmd = exec;
        cmd.replace(cmd.find("%f"), 2, "'" + c.arg + "'");
        shell("rm -f '" + work + "/s.txt'");
        EXPECT_EQ(shell("cd / && PATH='" + prefix + "/bin':\"$PATH\" ZEP_VIDEO=headless ZEP_KEYS='" + work +
                        "/keys' ZEP_SCREEN_DIR='" + work + "' " + cmd + " >/dev/null 2>&1 </dev/null"), 0) << cmd;
        std::string snap = e2e_read_file(work + "/s.txt");
        size_t bottom = snap.find("|ESC|");   // the path line
        ASSERT_NE(bottom, std::string::npos) << snap;
        EXPECT_NE(snap.find(c.path_line, bottom), std::string::npos) << c.arg << "\n" << snap;
    }
}

// The thumbnailer's command line, with its %s %i %o filled in as a file
// manager fills them, gives a PNG of at most that size.
TEST_F(Installed, ThumbnailerRuns) {
    std::string out = root + "/thumb.png";
    ASSERT_EQ(shell("'" + prefix + "/bin/zep-render' -s 128 '" ZEP_SOURCE_DIR "/samples/HOUSE.JWC' '" + out + "'"), 0);
    std::string png = e2e_read_file(out);
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), 128u);   // IHDR width and height
    EXPECT_EQ(be32(20), 90u);
}

}  // namespace
