// End-to-end: file operations as a user runs them headless with a key script,
// seen in the snaps (questions, the drive prompt, result messages), on disk,
// and in the exit code; packing with a stand-in archiver that records what it
// was given and with the real one, whose archives lhasa reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/png_image.h"
#include "tests/support/mounts.h"

namespace {

// The numbers of the messages have a sign place in front ("%d" of text_format).

std::string drawing(const char* comment) {
    // Gives the file as a string, for writing and for comparing alike. Tests call it again with
    // the same comment to check that a file on disk is unchanged, so equal comments must give
    // equal bytes.
    FixtureDrawing d;
    d.comment1 = comment;
    d.lines.push_back(FixLine{-10, -10, 10, 10});
    std::vector<uint8_t> b = fixture_drawing_bytes(d);
    return std::string(b.begin(), b.end());
}

// Each test starts with three drawings, A, B and C, in DATA. In the list they follow "." and "..",
// so two DOWNs from the start reach A.JWC. The environment, unlike the folder, is shared by all
// tests in the process and has to be put back.
class FileOpsE2e : public ::testing::Test {
protected:
    std::string root, shots, c, data;
    E2eSetup setup;

    void SetUp() override {
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        c = root + "/c";
        data = c + "/DATA";
        e2e_write_file(data + "/A.JWC", drawing("A"));
        e2e_write_file(data + "/B.JWC", drawing("B"));
        e2e_write_file(data + "/C.JWC", drawing("C"));
        setup = e2e_sample_setup(root + "/bin", c, data, shots);
    }
    void TearDown() override {
        // Done here as well as in the packing test, so the variable does not reach a later test if
        // that one stops early.
        unsetenv("ZEP_LHA");
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }
    E2eResult run(const std::string& script) {
        setup.script = script;
        return e2e_run(setup);
    }
    // Questions, the drive prompt and results all appear on row 0. A snap that was not written
    // gives an empty string, so a search for the message fails.
    std::string message(const std::string& snap) {
        std::vector<std::string> lines = e2e_snap_lines(shots, snap);
        return lines.empty() ? std::string() : lines[0];
    }
};

// E: is mapped to a folder that is not there. At the prompt x is no answer and the question stays;
// A then ends the program with 1, since this is the start-up preview. In the backup test below the
// same answer only counts the file as failed, and the program goes on.
TEST_F(FileOpsE2e, AbortAtTheFirstPreviewOnANotReadyDriveEndsWithExitCode1) {
    setup.drives = "C=" + c + ";E=" + root + "/gone";
    setup.args = {"E:\\PLAN.JWC"};
    E2eResult r = run("snap prompt\nx\nA\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(message("prompt").find(u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"), std::string::npos)
        << message("prompt");
}

// HOMECLR marks all three files. On POSIX systems, removing a file depends on the permissions of
// its directory, so mode 0444 would not stop it: the program itself has to respect the read-only
// state.
TEST_F(FileOpsE2e, DeletingThreeWithOneReadOnlyReportsOneOfThree) {
    chmod((data + "/C.JWC").c_str(), 0444);
    E2eResult r = run("HOMECLR\nD\nsnap ask\ny\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("ask").find(u8"選択した  3個のファイルを削除しますがよろしいですか y/[n] ?"), std::string::npos)
        << message("ask");
    EXPECT_NE(message("result").find(u8" 1／ 3個 のファイルの削除に失敗しました."), std::string::npos)
        << message("result");
    EXPECT_FALSE(access((data + "/A.JWC").c_str(), F_OK) == 0);
    EXPECT_FALSE(access((data + "/B.JWC").c_str(), F_OK) == 0);
    // Comparing inside EXPECT_TRUE keeps the binary content out of the failure text.
    EXPECT_TRUE(e2e_read_file(data + "/C.JWC") == drawing("C"));
}

TEST_F(FileOpsE2e, BackupToANotReadyDriveShowsThePromptAndAbortCountsTheFile) {
    setup.drives = "C=" + c + ";E=" + root + "/gone";
    setup.args = {"-BE:\\"};
    // No file is marked, so B works on the entry under the cursor, A.JWC, and the result counts 1
    // of 1.
    E2eResult r = run("DOWN\nDOWN\nB\nsnap prompt\nA\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("prompt").find(u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"), std::string::npos)
        << message("prompt");
    EXPECT_NE(message("result").find(u8" 1／ 1個のファイルのバックアップに失敗しました."), std::string::npos)
        << message("result");
}

TEST_F(FileOpsE2e, TrashOverwriteQuestionAndRenameToAnExistingName) {
    e2e_write_file(c + "/TRASH/A.JWC", "old");
    setup.args = {"-DC:\\TRASH\\"};
    std::string script = "DOWN\nDOWN\nG\nsnap ask\ny\nsnap moved\nESC\n";
    // Then B.JWC (now first) renamed to C.JWC: refused, the edit again, ESC.
    script += "R\n";
    // Twelve DELs are enough for the longest name the edit can start with: 8 characters, the dot
    // and 3 for the extension.
    for (int i = 0; i < 12; ++i) script += "DEL\n";
    script += "text C.JWC\nRETURN\nsnap refused\nx\nESC\nsnap renamed\nESC\n";
    E2eResult r = run(script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("ask").find(u8"同名ファイルが存在します。上書きしてよろしいですか y/[n] ?"), std::string::npos)
        << message("ask");
    EXPECT_NE(message("moved").find(u8" 1個 のファイルをゴミ箱へ移動しました."), std::string::npos) << message("moved");
    EXPECT_TRUE(e2e_read_file(c + "/TRASH/A.JWC") == drawing("A"));
    EXPECT_NE(message("refused").find(u8"ファイル名の変更に失敗しました！"), std::string::npos) << message("refused");
    // ESC after a refused name counts as a failed rename, unlike ESC on an untouched edit, which
    // the folder test below reports as cancelled.
    EXPECT_NE(message("renamed").find(u8" 1／ 1個 のファイルの名前の変更に失敗しました."), std::string::npos)
        << message("renamed");
    EXPECT_TRUE(e2e_read_file(data + "/B.JWC") == drawing("B"));
    EXPECT_TRUE(e2e_read_file(data + "/C.JWC") == drawing("C"));
}

TEST_F(FileOpsE2e, EscOnTheOnlyMarkedFolderCancelsItsRename) {
    // Directories are listed before files, so two DOWNs now reach SUB and not A.JWC.
    e2e_write_file(data + "/SUB/X.JWC", "x");
    E2eResult r = run("DOWN\nDOWN\nR\nsnap edit\nESC\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("edit").find(u8"ディレクトリ名変更：SUB"), std::string::npos) << message("edit");
    EXPECT_NE(message("result").find(u8"ディレクトリの名前変更を中止しました."), std::string::npos) << message("result");
    EXPECT_EQ(e2e_read_file(data + "/SUB/X.JWC"), "x");
}

// How the stand-in is found: by ZEP_LHA, or as lha or jlha on PATH.
struct FindCase {
    const char* name;
    bool by_variable;
};
const FindCase FIND_CASES[] = {{"lha", true}, {"lha", false}, {"jlha", false}};

TEST_F(FileOpsE2e, PackingRunsTheArchiverPerFileWithAnArgumentVector) {
    std::string odd = data + "/a b;$'x.jwc";   // listed under an alias; its host name is passed
    e2e_write_file(odd, drawing("D"));
    const char* path = getenv("PATH");
    std::string saved_path = path ? path : "/usr/bin:/bin";
    for (const FindCase& fc : FIND_CASES) {
        SCOPED_TRACE(std::string(fc.name) + (fc.by_variable ? " by ZEP_LHA" : " on PATH"));
        std::string log = root + "/argv.log";
        std::remove(log.c_str());
        std::string tools = root + "/tools-" + fc.name;
        std::string stand_in = tools + "/" + fc.name;
        // It records its words and adds a header to the archive it is given.
        e2e_write_file(stand_in, "#!/bin/sh\n{ printf 'cwd=%s\\n' \"$PWD\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                                     log + "'\nprintf '\\025\\000-lh0-' >> \"$2\"\necho packing \"$3\"\nexit 0\n");
        chmod(stand_in.c_str(), 0755);
        if (fc.by_variable)
            setenv("ZEP_LHA", stand_in.c_str(), 1);
        else
            setenv("PATH", (tools + ":" + saved_path).c_str(), 1);
        E2eResult r = run("HOMECLR\nA\nsnap name\ntext pl an\nRETURN\nsnap result\nESC\n");
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("ZEP_LHA");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(message("name").find(u8"パックファイル名入力(*.lzh)："), std::string::npos) << message("name");
        std::string got = e2e_read_file(log);
        // Each run is given a copy of the archive beside it, which then takes its place.
        std::vector<std::string> lines, packed;
        for (size_t at = 0; at < got.size();) {
            size_t nl = got.find('\n', at);
            lines.push_back(got.substr(at, nl - at));
            at = nl + 1;
        }
        ASSERT_EQ(lines.size(), 16u) << got;
        for (size_t i = 0; i < lines.size(); i += 4) {
            EXPECT_EQ(lines[i], "cwd=" + data);
            EXPECT_EQ(lines[i + 1], "[a1y]");
            const std::string& archive = lines[i + 2];
            EXPECT_EQ(archive.rfind("[" + data + "/.zep-tmp-", 0), 0u) << archive;
            EXPECT_EQ(archive.substr(archive.size() - 5), ".LZH]") << archive;
            packed.push_back(lines[i + 3]);
        }
        std::sort(packed.begin(), packed.end());
        EXPECT_EQ(packed, std::vector<std::string>({"[A.JWC]", "[B.JWC]", "[C.JWC]", "[a b;$'x.jwc]"}));
        EXPECT_EQ(e2e_read_file(data + "/PLAN.LZH").size(), 4 * 7u) << "four headers, one a file";
        std::remove((data + "/PLAN.LZH").c_str());
        for (const auto& e : std::filesystem::directory_iterator(data))
            EXPECT_EQ(e.path().filename().string().find(".zep-"), std::string::npos) << e.path();
        EXPECT_NE(message("result").find(u8" 4個 のファイルを追加パックしました。"), std::string::npos)
            << message("result");
        EXPECT_NE(r.out.find("packing"), std::string::npos) << "the archiver's output on the console";
    }
}


bool process_alive(pid_t pid) {
    std::string stat = e2e_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')');
    return p != std::string::npos && stat.size() > p + 2 && stat[p + 2] != 'Z';
}

// Waits up to seconds for the pid a stand-in wrote to a file; 0 when none came.
pid_t wait_for_pid(const std::string& file, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        std::string t = e2e_read_file(file);
        if (!t.empty() && t.back() == '\n') return pid_t(std::atoi(t.c_str()));
        usleep(10000);
    }
    return 0;
}

bool gone_within(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (!process_alive(pid)) return true;
        usleep(10000);
    }
    return false;
}

std::vector<std::string> hidden_names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".zep-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// An archiver that never ends: ESC while it runs ends it (and what it started),
// the file counts as not packed and the archive stays as it was; kill -9 of
// ZEP ends it too, and the copy it was given goes at the next write there.
class HangingArchiver : public FileOpsE2e {
protected:
    std::string stand_in, pids, archive_bytes;
    void SetUp() override {
        FileOpsE2e::SetUp();
        std::remove((data + "/B.JWC").c_str());
        std::remove((data + "/C.JWC").c_str());
        archive_bytes = std::string("\x15\x00-lh0-", 7) + "an archive of the user";
        e2e_write_file(data + "/X.LZH", archive_bytes);
        pids = root + "/pids";
        stand_in = root + "/hang";
        // It scribbles on the copy it is given, starts a second process and waits.
        e2e_write_file(stand_in, "#!/bin/sh\necho broken > \"$2\"\nsleep 1000 &\necho $! > '" + pids +
                                     "'\nwait\n");
        chmod(stand_in.c_str(), 0755);
        setenv("ZEP_LHA", stand_in.c_str(), 1);
    }
};

TEST_F(HangingArchiver, EscWhileItRunsEndsItAndCountsTheFileAsNotPacked) {
    std::string fifo = root + "/keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setup.keys_path = fifo;
    pid_t sleeper = 0;
    std::thread feeder([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        // A.JWC and X.LZH itself are marked: one ESC for each run.
        std::string first = "HOMECLR\nA\ntext X\nRETURN\n";
        if (write(fd, first.data(), first.size()) < 0) {}
        for (int run = 0; run < 2; ++run) {
            pid_t p = wait_for_pid(pids, 20);   // the archiver is running
            if (run == 0) sleeper = p;
            std::remove(pids.c_str());
            if (write(fd, "ESC\n", 4) < 0) {}
        }
        std::string rest = "snap result\nESC\n";
        if (write(fd, rest.data(), rest.size()) < 0) {}
        close(fd);
    });
    E2eResult r = run("");
    feeder.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GT(sleeper, 0) << "the archiver did not start";
    EXPECT_TRUE(gone_within(sleeper, 5)) << "what the archiver started ends with it";
    EXPECT_NE(message("result").find(u8" 2／ 2個 のファイルのパックに失敗しました."), std::string::npos)
        << message("result");
    EXPECT_EQ(e2e_read_file(data + "/X.LZH"), archive_bytes);
    EXPECT_EQ(hidden_names(data), std::vector<std::string>()) << "the copy it was given is gone";
}

TEST_F(HangingArchiver, KillingZepEndsItAndTheNextWriteThereRemovesItsCopy) {
    setup.timeout_seconds = 3;   // then e2e_run kills the program with SIGKILL
    E2eResult r = run("HOMECLR\nA\ntext X\nRETURN\n");
    EXPECT_EQ(r.exit_code, -1) << "killed while it waited";
    pid_t sleeper = wait_for_pid(pids, 1);
    ASSERT_GT(sleeper, 0) << "the archiver did not start";
    EXPECT_TRUE(gone_within(sleeper, 5)) << "the archiver outlived ZEP";
    EXPECT_EQ(e2e_read_file(data + "/X.LZH"), archive_bytes);
    ASSERT_EQ(hidden_names(data).size(), 1u) << "the copy of the killed run";
    // The next run's first write into the folder (a backup into it) cleans it.
    unsetenv("ZEP_LHA");
    setup.timeout_seconds = 60;
    std::filesystem::create_directories(data + "/SUB");
    std::rename((data + "/A.JWC").c_str(), (data + "/SUB/A.JWC").c_str());
    setup.args = {"-BC:\\DATA\\"};
    setup.cwd = data + "/SUB";
    r = run("HOMECLR\nB\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("result").find(u8" 1個 のファイルをバックアップしました."), std::string::npos) << message("result");
    EXPECT_EQ(hidden_names(data), std::vector<std::string>());
    EXPECT_EQ(e2e_read_file(data + "/X.LZH"), archive_bytes);
}


// Whether two host files hold the same bytes and modification time.
bool same_file_and_time(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_size != sb.st_size || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return true;
}

std::vector<std::string> visible_names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] != '.') out.push_back(e.path().filename().string());
    return out;
}

// A drawing whose every 4 KB block differs (a piece of it cannot pass for it).
void write_big(const std::string& path, size_t mb) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint32_t> block(1024);
    for (size_t b = 0; b < mb * 256; ++b) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint32_t(b * 2654435761u + i);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
    }
    out.close();
    timespec t[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// kill -9 at random moments of a backup and of a trash move to another file
// system: every file under a drawing's name equals the drawing byte for byte
// and time for time, the drawing is always under one of its names, and what a
// killed run leaves is hidden and gone after the next run's write there.
TEST_F(FileOpsE2e, KilledAtAnyMomentNoNameStandsForPartOfAFile) {
    constexpr size_t MB = 64;
    constexpr int KILLS = 10;
    TestMounts mounts;
    std::string src = root + "/src", dst = root + "/dst", why;
    if (!mounts.tmpfs(src, "80m", &why) || !mounts.tmpfs(dst, "80m", &why)) {
        mounts.unmount_all();
        GTEST_SKIP() << why << " (both rows copy between two tmpfs mounts)";
    }
    const std::string original = root + "/BIG.ORIG";
    write_big(original, MB);
    setup.drives = "C=" + src + ";D=" + dst;
    setup.cwd = src;
    std::mt19937 random(20270103);
    struct Case {
        const char* what;
        const char* option;
        const char* key;
        bool move;
    } cases[] = {{"backup", "-BD:\\", "B", false}, {"trash move to another file system", "-DD:\\", "G", true}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        setup.args = {cs.option};
        setup.script = std::string("HOMECLR\n") + cs.key + "\nESC\n";
        auto reset = [&] {
            std::filesystem::remove(dst + "/BIG.JWC");
            std::filesystem::copy_file(original, src + "/BIG.JWC", std::filesystem::copy_options::overwrite_existing);
            timespec t[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
            utimensat(AT_FDCWD, (src + "/BIG.JWC").c_str(), t, 0);
        };
        // One whole run gives the time to kill within.
        reset();
        auto start = std::chrono::steady_clock::now();
        E2eResult whole = e2e_run(setup);
        long whole_us = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        ASSERT_TRUE(same_file_and_time(dst + "/BIG.JWC", original));
        int cut = 0, midway = 0;
        for (int k = 0; k < KILLS; ++k) {
            reset();
            std::string err;
            pid_t pid = e2e_start(setup, &err);
            ASSERT_GT(pid, 0) << err;
            usleep(useconds_t(std::uniform_int_distribution<long>(0, whole_us)(random)));
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
            bool in_src = same_file_and_time(src + "/BIG.JWC", original);
            bool in_dst = same_file_and_time(dst + "/BIG.JWC", original);
            cut += WIFSIGNALED(status) ? 1 : 0;
            midway += hidden_names(dst).empty() ? 0 : 1;
            for (const std::string& n : visible_names(dst)) EXPECT_EQ(n, "BIG.JWC") << "kill " << k;
            for (const std::string& n : visible_names(src)) EXPECT_EQ(n, "BIG.JWC") << "kill " << k;
            if (std::filesystem::exists(dst + "/BIG.JWC")) {
                EXPECT_TRUE(in_dst) << "kill " << k << ": a part under the name";
            }
            if (std::filesystem::exists(src + "/BIG.JWC")) {
                EXPECT_TRUE(in_src) << "kill " << k;
            }
            if (!cs.move) {
                EXPECT_TRUE(in_src) << "kill " << k << ": the backup's source";
            }
            EXPECT_TRUE(in_src || in_dst) << "kill " << k << ": the drawing is under neither name";
            EXPECT_LE(hidden_names(dst).size(), 1u) << "the leftovers of earlier kills are cleaned";
        }
        EXPECT_GT(cut, 0) << "no run was killed before it ended";
        std::printf("%s: %d of %d runs killed, %d of them while the copy was written\n", cs.what, cut, KILLS, midway);
    }
    mounts.unmount_all();
}

}  // namespace

namespace {

// -D and -B as a host user writes them: a folder with a long name, by its host
// name in a DOS path or by its host path; a folder that is not there is named.
TEST_F(FileOpsE2e, TrashAndBackupFoldersByTheirHostNames) {
    struct Case {
        std::string option;   // what follows -D
        std::string folder;   // the host folder the files go to
        bool in_config;       // an option line of ZEP.CFG, not the command line
    } cases[] = {
        {"C:\\HOME\\U\\OLD PLANS\\TRASH\\", c + "/home/u/Old Plans/TRASH", false},
        {c + u8"/home/u/Old Plans/ゴミ箱", c + u8"/home/u/Old Plans/ゴミ箱", false},
        // The words of a ZEP.CFG line are parted by blanks: a long name without them.
        {"C:\\HOME\\U\\PLANS-ARCHIVE", c + "/home/u/plans-archive", true},
    };
    const std::string config = setup.config;
    for (const Case& k : cases) {
        ASSERT_EQ(std::system(("mkdir -p '" + k.folder + "'").c_str()), 0);
        e2e_write_file(data + "/A.JWC", drawing("A"));
        setup.args.clear();
        setup.config = config;
        if (k.in_config) setup.config += "-opt -D" + k.option + "\n";
        else setup.args = {"-D" + k.option};
        E2eResult r = run("DOWN\nDOWN\nG\nsnap moved\nESC\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(message("moved").find(u8" 1個 のファイルをゴミ箱へ移動しました."), std::string::npos)
            << k.option << ": " << message("moved");
        EXPECT_TRUE(e2e_read_file(k.folder + "/A.JWC") == drawing("A")) << k.option;
    }
    // A folder that does not exist is named once, before the usual failure.
    e2e_write_file(data + "/A.JWC", drawing("A"));
    setup.args = {"-BC:\\HOME\\U\\NO SUCH\\"};
    E2eResult r = run("DOWN\nDOWN\nB\nsnap missing\nESC\nsnap result\nESC\nB\nsnap again\nESC\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("missing").find("C:\\HOME\\U\\NO SUCH\\: folder not found"), std::string::npos)
        << message("missing");
    EXPECT_NE(message("result").find(u8"バックアップに失敗しました."), std::string::npos) << message("result");
    EXPECT_NE(message("again").find(u8"バックアップに失敗しました."), std::string::npos) << message("again");
}

}  // namespace

namespace {

// Lit pixels of the drawing area (the pointer's yellow left out).
int drawing_pixels(const PngImage& img) {
    int lit = 0;
    for (int y = 17; y <= 382; y++)
        for (int x = 121; x <= 638; x++) lit += img.at(x, y) != 0 && img.at(x, y) != 0xFFFF00;
    return lit;
}

// After packing the screen is set up anew: no drawing of before, the pointer
// where the user left it; a name with a folder part gets .LZH on its last part.
TEST_F(FileOpsE2e, PackingLeavesAClearedScreenAndNamesTheArchiveLzh) {
    std::string stand_in = root + "/tools/lha";
    e2e_write_file(stand_in, "#!/bin/sh\nprintf '\\025\\000-lh0-' >> \"$2\"\necho packing \"$3\"\nexit 0\n");
    chmod(stand_in.c_str(), 0755);
    setenv("ZEP_LHA", stand_in.c_str(), 1);
    E2eResult r = run("mouse 600 300 0 0\nDOWN\nDOWN\nsnap before\nA\ntext ..\\X\nRETURN\nsnap after\nESC\nESC\n");
    unsetenv("ZEP_LHA");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    PngImage before, after;
    ASSERT_TRUE(png_image_read(shots + "/before.png", &before));
    ASSERT_TRUE(png_image_read(shots + "/after.png", &after));
    EXPECT_GT(drawing_pixels(before), 5);
    EXPECT_EQ(drawing_pixels(after), 0);
    EXPECT_EQ(after.at(600, 300), 0xFFFF00u);   // the pointer stayed
    EXPECT_NE(after.at(375, 200), 0xFFFF00u);
    std::vector<std::string> lines = e2e_snap_lines(shots, "after");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(u8"線  数"), std::string::npos) << lines[1];   // the panel's labels, set up anew
    EXPECT_EQ(lines[1].find('1'), std::string::npos) << lines[1];         // and no values
    EXPECT_FALSE(e2e_read_file(c + "/X.LZH").empty());
    EXPECT_TRUE(e2e_read_file(c + "/X").empty());
}

}  // namespace

namespace {

// A script from a FIFO is taken as it arrives: a snap asked for at the drive
// prompt shows the prompt, and the folder made after it lets R succeed.
TEST_F(FileOpsE2e, AFifoScriptAnswersTheDrivePromptAfterTheFolderAppears) {
    setup.drives = "C=" + c + ";E=" + root + "/gone";
    setup.args = {"-BE:\\"};
    std::string fifo = root + "/keys.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setup.keys_path = fifo;
    bool prompt_seen = false;
    std::thread feeder([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::string first = "DOWN\nDOWN\nB\nsnap prompt\n";
        if (write(fd, first.data(), first.size()) < 0) {}
        for (int i = 0; i < 2000 && !prompt_seen; ++i) {
            prompt_seen = !e2e_read_file(shots + "/prompt.txt").empty();
            if (!prompt_seen) usleep(10000);
        }
        mkdir((root + "/gone").c_str(), 0755);
        std::string rest = "R\nsnap result\nESC\nESC\n";
        if (write(fd, rest.data(), rest.size()) < 0) {}
        close(fd);
    });
    E2eResult r = e2e_run(setup);
    feeder.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(prompt_seen) << "the snap at the prompt was not taken while the program waited there";
    EXPECT_NE(message("prompt").find(u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"), std::string::npos)
        << message("prompt");
    EXPECT_NE(message("result").find(u8" 1個 のファイルをバックアップしました."), std::string::npos) << message("result");
    EXPECT_TRUE(e2e_read_file(root + "/gone/A.JWC") == drawing("A"));
}

}  // namespace
