// The installed program as a Linux user gets it: `make install` into a
// DESTDIR, the installed zep run from another folder finds its configuration
// (beside the program, then the user's, then the installed default), the
// file types of the shared-mime-info database built there, and the thumbnailer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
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
    for (const char* f : {"bin/zep", "bin/zep-render", "lib/zep/zep-sdl.so", "lib/zep/zep-vector.so",
                          "share/zep/ZEP.CFG", "share/man/man1/zep.1",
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

// The installed zep loads its window module from ../lib/zep when the window
// is asked for: without a display the module itself says there is none (a
// module not found would be named in the message instead).
TEST_F(Installed, LoadsItsWindowModule) {
    std::string out = root + "/window.txt";
    int code = shell("env -u DISPLAY -u WAYLAND_DISPLAY -u ZEP_VIDEO '" + prefix + "/bin/zep' >'" + out + "' 2>&1 </dev/null");
    EXPECT_EQ(code, 1);
    std::string text = e2e_read_file(out);
    EXPECT_NE(text.find("cannot open a window (no display)"), std::string::npos) << text;
}

// The installed zep-render loads its PDF and SVG module from ../lib/zep (the
// loader's own record of the files it opened shows which one).
TEST_F(Installed, RenderLoadsItsVectorModule) {
    std::string out = root + "/vector.txt", pdf = root + "/house.pdf";
    int code = shell("LD_DEBUG=files '" + prefix + "/bin/zep-render' '" ZEP_SOURCE_DIR "/samples/HOUSE.JWC' '" + pdf +
                     "' >'" + out + "' 2>&1 </dev/null");
    EXPECT_EQ(code, 0) << e2e_read_file(out);
    EXPECT_NE(e2e_read_file(out).find("file=" + prefix + "/bin/../lib/zep/zep-vector.so"), std::string::npos)
        << e2e_read_file(out);
    EXPECT_EQ(e2e_read_file(pdf).compare(0, 5, "%PDF-"), 0);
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

// The desktop entry claims the drawing types only: installed, it becomes the
// default of drawings and figure files and never of folders, which stay with
// the file manager (xdg-open FOLDER).
TEST_F(Installed, DesktopEntryClaimsOnlyDrawings) {
    std::string entry = e2e_read_file(prefix + "/share/applications/zep.desktop");
    EXPECT_NE(entry.find("\nMimeType=application/x-jw-cad-drawing;application/x-jw-cad-figure;\n"), std::string::npos)
        << entry;
    EXPECT_EQ(entry.find("inode/"), std::string::npos) << entry;
    if (!e2e_have_program("update-desktop-database") || !e2e_have_program("xdg-mime"))
        GTEST_SKIP() << "desktop-file-utils or xdg-utils not installed";
    std::string apps = root + "/apps";
    shell("rm -rf '" + apps + "' && mkdir -p '" + apps + "/share' && cp -r '" + prefix + "/share/applications' '" + apps +
          "/share/'");
    ASSERT_EQ(shell("update-desktop-database '" + apps + "/share/applications'"), 0);
    struct Case { const char* type; bool zep; } cases[] = {
        {"application/x-jw-cad-drawing", true}, {"application/x-jw-cad-figure", true}, {"inode/directory", false},
    };
    for (const Case& c : cases) {
        std::string out = root + "/default.txt";
        shell("env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_DIRS='" + apps + "/share' XDG_DATA_HOME='" + root +
              "/nohome' XDG_CONFIG_HOME='" + root + "/nohome' XDG_CONFIG_DIRS='" + root + "/nohome' xdg-mime query default " +
              c.type + " >'" + out + "' 2>/dev/null");
        EXPECT_EQ(e2e_read_file(out) == "zep.desktop\n", c.zep) << c.type << ": " << e2e_read_file(out);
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

// The installed thumbnailer's Exec line, its %s %i %o filled in as a file
// manager fills them (each one word, whatever blanks or Japanese the name
// holds): the size, the drawing's path, and an output file that the caller
// made itself and reads back through the descriptor it keeps open, as
// tumbler does; or a name that does not exist yet, as GNOME's factory gives.
TEST_F(Installed, ThumbnailerRuns) {
    std::string entry = e2e_read_file(prefix + "/share/thumbnailers/zep.thumbnailer");
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << entry;
    std::string exec = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    std::string files = root + "/thumbs";
    shell("mkdir -p '" + files + "/site plans' && cd '" + files + "' && cp '" ZEP_SOURCE_DIR "/samples/HOUSE.JWC' . && cp '"
          ZEP_SOURCE_DIR u8"/samples/HOUSE.JWC' 'site plans/配置図 第3次案.jwc' && cp '" ZEP_SOURCE_DIR
          "/samples/TOILET.JWK' \"it's a symbol\" && cp '" ZEP_SOURCE_DIR "/samples/HOUSE.BAK' house.bak");
    auto quoted = [](const std::string& w) {
        std::string q = "'";
        for (char ch : w) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return q + "'";
    };
    auto be32 = [](const std::string& png, size_t p) {
        return uint32_t(uint8_t(png[p])) << 24 | uint32_t(uint8_t(png[p + 1])) << 16 | uint32_t(uint8_t(png[p + 2])) << 8 |
               uint8_t(png[p + 3]);
    };
    struct Case { std::string input; bool held; } cases[] = {
        {files + "/HOUSE.JWC", true}, {files + u8"/site plans/配置図 第3次案.jwc", true},
        {files + "/it's a symbol", true}, {files + "/house.bak", true}, {files + "/HOUSE.JWC", false},
    };
    for (const Case& c : cases) {
        char tmpl[] = "/tmp/tumbler-XXXXXX.png";
        int fd = -1;
        std::string out;
        if (c.held) {
            fd = mkstemps(tmpl, 4);
            ASSERT_GE(fd, 0);
            out = tmpl;
        } else {
            out = root + "/new-thumb-dir/thumb.png";
            shell("rm -rf '" + root + "/new-thumb-dir' && mkdir '" + root + "/new-thumb-dir'");
        }
        std::string cmd;
        size_t from = 0;
        while (from < exec.size()) {
            size_t end = exec.find(' ', from);
            std::string word = exec.substr(from, end == std::string::npos ? std::string::npos : end - from);
            from = end == std::string::npos ? exec.size() : end + 1;
            if (word.empty()) continue;
            if (word == "%s") word = "128";
            else if (word == "%i") word = c.input;
            else if (word == "%o") word = out;
            cmd += (cmd.empty() ? "" : " ") + quoted(word);
        }
        EXPECT_EQ(shell("cd / && PATH='" + prefix + "/bin':\"$PATH\" " + cmd + " >/dev/null 2>&1 </dev/null"), 0) << cmd;
        std::string png;
        if (c.held) {
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) png.append(buf, size_t(n));
            close(fd);
            unlink(out.c_str());
        } else {
            png = e2e_read_file(out);
        }
        ASSERT_GE(png.size(), 24u) << c.input;
        EXPECT_EQ(png.substr(1, 3), "PNG") << c.input;
        EXPECT_EQ(be32(png, 16), 128u) << c.input;   // IHDR width
        EXPECT_GT(be32(png, 20), 0u) << c.input;
    }
}

// make install builds and installs files, never system packages; uninstall
// takes away everything install made: into a fresh DESTDIR it leaves it
// empty, and into a PREFIX with the desktop's caches and other programs'
// entries it makes the caches again without ZEP's, keeps the others' files and
// the folders that were there, and removes the folders it made.
TEST_F(Installed, UninstallLeavesNothingItMade) {
    std::string plan = root + "/plan.txt";
    ASSERT_EQ(shell("make -n -C '" ZEP_SOURCE_DIR "' install >'" + plan + "' 2>&1"), 0);
    std::string dry = e2e_read_file(plan);
    EXPECT_EQ(dry.find("apt-get"), std::string::npos) << dry;
    EXPECT_EQ(dry.find("install-deps"), std::string::npos) << dry;
    EXPECT_EQ(dry.find("sudo"), std::string::npos) << dry;

    const std::string make = "make -s -C '" ZEP_SOURCE_DIR "' BUILD='" ZEP_BINARY_DIR "' ";
    // A fresh DESTDIR, installed twice: empty again afterwards.
    std::string fresh = root + "/fresh";
    shell("mkdir -p '" + fresh + "'");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(shell(make + "install-files PREFIX=/usr DESTDIR='" + fresh + "' >/dev/null 2>&1"), 0);
    shell("update-mime-database '" + fresh + "/usr/share/mime' >/dev/null 2>&1");   // as a packager's tools may
    ASSERT_EQ(shell(make + "uninstall PREFIX=/usr DESTDIR='" + fresh + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(shell("[ -z \"$(ls -A '" + fresh + "')\" ]"), 0) << shell("find '" + fresh + "' >&2");

    // A staging folder's files put elsewhere (a package): its record names the
    // staging folder, so the files go but the folders there are not taken for
    // ZEP's, except its own.
    std::string stage = root + "/stage", moved = root + "/moved";
    ASSERT_EQ(shell(make + "install-files PREFIX=/usr DESTDIR='" + stage + "' >/dev/null 2>&1"), 0);
    shell("rm -rf '" + moved + "' && mkdir -p '" + moved + "' && cp -a '" + stage + "/usr' '" + moved + "/'");
    ASSERT_EQ(shell(make + "uninstall PREFIX=/usr DESTDIR='" + moved + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(shell("[ -z \"$(find '" + moved + "' ! -type d)\" ]"), 0) << shell("find '" + moved + "' >&2");
    EXPECT_NE(access((moved + "/usr/share/zep").c_str(), F_OK), 0);
    EXPECT_EQ(access((moved + "/usr/share/man/man1").c_str(), F_OK), 0);

    // A system-like PREFIX: no DESTDIR, so the caches are made at install.
    if (!e2e_have_program("update-mime-database") || !e2e_have_program("update-desktop-database"))
        GTEST_SKIP() << "shared-mime-info or desktop-file-utils not installed";
    std::string pre = root + "/system";
    shell("rm -rf '" + pre + "' && mkdir -p '" + pre + "/share/mime/packages' '" + pre + "/share/applications' '" + pre +
          "/share/man/man1' && cp /usr/share/mime/packages/freedesktop.org.xml '" + pre + "/share/mime/packages/' && "
          "printf '[Desktop Entry]\\nType=Application\\nName=Other\\nExec=other %f\\nMimeType=text/plain;\\n' >'" +
          pre + "/share/applications/other.desktop' && update-mime-database '" + pre + "/share/mime' 2>/dev/null && "
          "update-desktop-database '" + pre + "/share/applications' && touch '" + pre + "/share/man/man1/other.1' 2>/dev/null");
    ASSERT_EQ(shell(make + "install-files PREFIX='" + pre + "' >/dev/null 2>&1"), 0);
    auto has = [&](const std::string& path, const std::string& text) {
        return e2e_read_file(pre + "/" + path).find(text) != std::string::npos;
    };
    EXPECT_TRUE(has("share/applications/mimeinfo.cache", "zep.desktop"));
    EXPECT_TRUE(has("share/mime/globs2", "x-jw-cad-drawing"));
    EXPECT_TRUE(has("share/icons/hicolor/icon-theme.cache", "zep"));
    ASSERT_EQ(shell(make + "uninstall PREFIX='" + pre + "' >/dev/null 2>&1"), 0);
    EXPECT_FALSE(has("share/applications/mimeinfo.cache", "zep.desktop"));
    EXPECT_TRUE(has("share/applications/mimeinfo.cache", "other.desktop"));
    EXPECT_FALSE(has("share/mime/globs2", "x-jw-cad"));
    EXPECT_TRUE(has("share/mime/globs2", "text/plain"));
    std::string listing = root + "/left.txt";
    shell("cd '" + pre + "' && find . | sort >'" + listing + "'");
    std::string left = e2e_read_file(listing);
    for (const char* gone : {"./bin\n", "./share/zep", "./share/icons", "./share/thumbnailers", "./share/bash-completion",
                             "zep.1", "zep-render.1", "jw-cad"})
        EXPECT_EQ(left.find(gone), std::string::npos) << gone << "\n" << left;
    for (const char* kept : {"./share/man/man1/other.1\n", "./share/applications/other.desktop\n",
                             "./share/mime/packages/freedesktop.org.xml\n"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << "\n" << left;
}

// The installed man pages: clean for mandoc's and groff's checks, and a DOS
// path shows its backslashes.
TEST_F(Installed, ManPagesAreClean) {
    std::string out = root + "/man.txt";
    for (const char* page : {"zep.1", "zep-render.1"}) {
        std::string path = prefix + "/share/man/man1/" + page;
        if (e2e_have_program("mandoc")) {
            EXPECT_EQ(shell("mandoc -Tlint '" + path + "' >'" + out + "' 2>&1"), 0) << page;
            EXPECT_EQ(e2e_read_file(out), "") << page;
        } else {
            std::printf("skipped: mandoc -Tlint of %s (mandoc not installed)\n", page);
        }
        if (e2e_have_program("groff")) {
            EXPECT_EQ(shell("groff -man -Tutf8 -ww -z '" + path + "' >'" + out + "' 2>&1"), 0) << page;
            EXPECT_EQ(e2e_read_file(out), "") << page;
        }
    }
    if (!e2e_have_program("mandoc")) GTEST_SKIP() << "mandoc not installed";
    ASSERT_EQ(shell("mandoc -Tascii -O width=200 '" + prefix + "/share/man/man1/zep.1' | sed 's/.\\x08//g' >'" + out + "'"), 0);
    EXPECT_NE(e2e_read_file(out).find("C:\\DATA\\PLAN.JWC,"), std::string::npos) << e2e_read_file(out);
}

// A file: URI of an absolute path, every byte outside the unreserved set
// percent-encoded, as file managers give them.
std::string file_uri(const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || std::strchr("/-._~", ch)) {
            uri += char(ch);
        } else {
            uri += '%';
            uri += HEX[ch >> 4];
            uri += HEX[ch & 15];
        }
    }
    return uri;
}

// Thunar's thumbnail service, tumbler, on a session bus of its own with the
// installed thumbnailer: the samples queued as Thunar queues them end in
// Ready for each (none in Error), and the PNGs are in the thumbnail cache
// under the names of their URIs.
TEST_F(Installed, TumblerMakesThumbnails) {
    std::string tumblerd;
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd", "/usr/lib/aarch64-linux-gnu/tumbler-1/tumblerd",
                          "/usr/lib/tumbler-1/tumblerd", "/usr/libexec/tumbler-1/tumblerd"})
        if (access(p, X_OK) == 0) tumblerd = p;
    if (tumblerd.empty() || access("/usr/share/dbus-1/services/org.xfce.Tumbler.Thumbnailer1.service", R_OK) != 0)
        GTEST_SKIP() << "tumbler not installed (Debian: tumbler)";
    if (!e2e_have_program("dbus-run-session") || !e2e_have_program("dbus-monitor") || !e2e_have_program("gdbus"))
        GTEST_SKIP() << "dbus-run-session, dbus-monitor or gdbus not installed";
    if (!e2e_have_program("md5sum")) GTEST_SKIP() << "md5sum not installed";
    std::string t = root + "/tumbler", files = t + "/drawings";
    shell("rm -rf '" + t + "' && mkdir -p '" + files + "/site plans' '" + t + "/home' && cp -r '" ZEP_SOURCE_DIR
          "/samples/.' '" + files + "/' && cp '" ZEP_SOURCE_DIR "/samples/HOUSE.JWC' '" + files +
          u8"/site plans/配置図 第3次案.jwc'");
    const std::string drawing = "application/x-jw-cad-drawing", figure = "application/x-jw-cad-figure";
    struct Item { const char* name; const std::string& type; } items[] = {
        {"HOUSE.JWC", drawing}, {"SITE.JWC", drawing}, {"PART.JWC", drawing}, {"PARTS/FLANGE.JWC", drawing},
        {"HOUSE.BAK", drawing}, {"ARCHIVE/HOUSE_V1.BAK", drawing}, {"TOILET.JWK", figure},
        {"PARTS/HEXBOLT.JWK", figure}, {u8"site plans/配置図 第3次案.jwc", drawing},
    };
    std::string uris, types;
    for (const Item& it : items) {
        uris += std::string(uris.empty() ? "" : ", ") + "'" + file_uri(files + "/" + it.name) + "'";
        types += std::string(types.empty() ? "" : ", ") + "'" + it.type + "'";
    }
    const std::string call = "gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 --object-path "
                             "/org/freedesktop/thumbnails/Thumbnailer1 --method org.freedesktop.thumbnails.Thumbnailer1.";
    // The bus starts the service on the first call, as it does for a file
    // manager, with the session's environment: the installed programs and
    // data first, the caches and settings in the test's folder.
    std::string env = "env HOME='" + t + "/home' XDG_CACHE_HOME='" + t + "/cache' XDG_CONFIG_HOME='" + t +
                      "/config' XDG_DATA_HOME='" + t + "/data' XDG_DATA_DIRS='" + prefix + "/share:/usr/share' PATH='" +
                      prefix + "/bin':\"$PATH\" ";
    std::string script =
        "set -u\n"
        "dbus-monitor --session \"type='signal',interface='org.freedesktop.thumbnails.Thumbnailer1'\" >'" + t +
        "/signals.txt' 2>&1 &\n"
        "monitor=$!\n"
        // Asked until the service names the drawing type (10 s at most).
        "for i in $(seq 100); do " + call + "GetSupported >'" + t + "/supported.txt' 2>/dev/null && grep -q '" + drawing +
        "' '" + t + "/supported.txt' && break; sleep 0.1; done\n" +
        call + "Queue \"[" + uris + "]\" \"[" + types + "]\" normal default 0 >'" + t + "/queued.txt'\n"
        "for i in $(seq 600); do grep -q 'member=Finished' '" + t + "/signals.txt' && break; sleep 0.1; done\n"
        "sleep 0.2\n"
        "kill $monitor\n";
    e2e_write_file(t + "/run.sh", script);
    ASSERT_EQ(shell(env + "timeout 120 dbus-run-session -- bash '" + t + "/run.sh' >'" + t + "/session.txt' 2>&1"), 0)
        << e2e_read_file(t + "/session.txt");
    std::string supported = e2e_read_file(t + "/supported.txt");
    EXPECT_NE(supported.find("'" + drawing + "'"), std::string::npos) << supported;
    EXPECT_NE(supported.find("'" + figure + "'"), std::string::npos) << supported;
    std::string signals = e2e_read_file(t + "/signals.txt");
    EXPECT_NE(signals.find("member=Finished"), std::string::npos) << signals;
    EXPECT_EQ(signals.find("member=Error"), std::string::npos) << signals << e2e_read_file(t + "/session.txt");
    for (const Item& it : items) {
        std::string uri = file_uri(files + "/" + it.name);
        EXPECT_NE(signals.find("\"" + uri + "\""), std::string::npos) << it.name << " not Ready\n" << signals;
        std::string sum = t + "/md5.txt";
        shell("printf '%s' '" + uri + "' | md5sum | cut -c1-32 >'" + sum + "'");
        std::string md5 = e2e_read_file(sum).substr(0, 32);
        std::string png = e2e_read_file(t + "/cache/thumbnails/normal/" + md5 + ".png");
        ASSERT_GE(png.size(), 24u) << it.name;
        EXPECT_EQ(png.substr(1, 3), "PNG") << it.name;
        EXPECT_EQ(uint8_t(png[18]) << 8 | uint8_t(png[19]), 128) << it.name;   // IHDR width: the normal size
    }
    // Each URI is named only by Ready, once the thumbnail is in place.
    size_t ready = 0;
    for (size_t at = signals.find("member=Ready"); at != std::string::npos; at = signals.find("member=Ready", at + 1)) ++ready;
    EXPECT_GE(ready, 1u) << signals;
}

// Everything an interactive bash in a terminal of its own prints while it
// reads `typed` (ending with "exit"), started in folder cwd; "" when it could
// not be started or did not end in time.
std::string interactive_bash(const std::string& cwd, const std::string& typed) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "";
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        setenv("PS1", "$ ", 1);
        setenv("INPUTRC", "/dev/null", 1);
        setenv("TERM", "dumb", 1);
        setenv("HOME", cwd.c_str(), 1);
        unsetenv("BASH_COMPLETION_USER_DIR");
        execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    if (write(master, typed.data(), typed.size()) != ssize_t(typed.size())) out = "";
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 30) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;   // EIO once bash has ended
        out.append(buf, size_t(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? out : "";
}

// Completion in an interactive bash as a user types it, with the installed
// file sourced from ~/.bashrc and with the bash-completion package loading it
// on demand: a name with blanks, quotes or Japanese becomes one word, quoted
// as the shell needs it, and zep is offered its drawings and folders only.
TEST_F(Installed, BashCompletesNamesAsOneWord) {
    if (!e2e_have_program("bash")) GTEST_SKIP() << "bash not installed";
    std::string work = root + "/complete";
    shell("rm -rf '" + work + "' && mkdir -p '" + work + "/my dir' && cd '" + work + "' && touch 'my plan.jwc' 'my pig.txt' "
          u8"\"it's.JWC\" '配置図 第3次案.jwc' 'say \"hi\".jwk' x.pdf");
    // zep and zep-render print the words they are given, one per line.
    const std::string show = "zep() { printf '<%s>\\n' \"$@\"; }; zep-render() { printf '[%s]\\n' \"$@\"; }\n";
    struct Typed { const char* keys; const char* words; } typed[] = {
        {"zep my\\ p\t", "<my plan.jwc>"},
        {"zep 'my p\t", "<my plan.jwc>"},
        {"zep \"my p\t", "<my plan.jwc>"},
        {u8"zep 配\t", u8"<配置図 第3次案.jwc>"},
        {"zep it\t", "<it's.JWC>"},
        {"zep say\t", "<say \"hi\".jwk>"},
        {"zep-render -s 64 my\\ pl\t x.png", "[my plan.jwc]"},
        {"zep-render --pdf 'my pi\t -", "[my pig.txt]"},
    };
    std::string keys = show;
    for (const Typed& t : typed) keys += std::string(t.keys) + "\n";
    keys += "exit\n";
    const std::string package = "/usr/share/bash-completion/bash_completion";
    struct Mode { const char* name; std::string setup; bool needs_package; } modes[] = {
        {"sourced", "source '" + prefix + "/share/bash-completion/completions/zep'\n", false},
        {"bash-completion", "source " + package + "\nexport XDG_DATA_DIRS='" + prefix + "/share'\n", true},
    };
    for (const Mode& m : modes) {
        if (m.needs_package && access(package.c_str(), R_OK) != 0) {
            std::printf("skipped: %s (the bash-completion package is not installed)\n", m.name);
            continue;
        }
        std::string out = interactive_bash(work, m.setup + keys);
        ASSERT_NE(out, "") << m.name;
        for (const Typed& t : typed)
            EXPECT_NE(out.find(std::string(t.words) + "\r\n"), std::string::npos) << m.name << ": " << t.keys << "\n" << out;
    }
}

}  // namespace
