// File operations on real files in a temporary tree: trash move, backup,
// delete, rename, comment edit and packing, run through run_file_operation
// with the user's keys, against destinations that exist, fill up, are mounted
// read-only, are not there, or sit on another file system, and with names
// that hold blanks, quotes, '$', ';' and Japanese. Whatever fails, the source
// stays intact or the operation completes, no partial file is left, and a
// file whose step failed stays marked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "fileops/file_operations.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_write.h"
#include "platform/host/host.h"
#include "platform/host/host_archiver.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"
#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/mounts.h"
#include "viewer/viewer_screen.h"

namespace fs = std::filesystem;

namespace {

// Static storage keeps this buffer alive for the whole process, so dot_map, which
// Environment::SetUp points at it, stays valid in every test.
uint8_t g_dot_map[DOT_MAP_SIZE];

// Keys running out would end the process as the end of a script does: here
// that is a failure, never a quiet exit.
void keys_ran_out() {
    std::fputs("test error: the operation waited for a key that was not given\n", stderr);
    // _Exit ends the process at once with status 3 and runs no destructors or atexit handlers. No
    // later test can then start with the operation still half way through its questions.
    std::_Exit(3);
}

// Process-wide state that gtest prepares once, before the first test. What differs from test to
// test (the temporary tree, the drive map, the two destination paths) is set by FileOps::SetUp,
// which calls dos_init() again through map().
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("ZEP_VIDEO", "headless", 1);
        // Reading /dev/null gives end of file at once, so no key comes from a script. The keys the
        // operations see are the ones the tests push with pc98_key_push().
        setenv("ZEP_KEYS", "/dev/null", 1);
        host_init();
        host_set_quit_handler(keys_ran_out);
        dos_init();
        dot_map = g_dot_map;
        viewer_setup();
    }
};
// The initializer runs before main(), which registers the environment in time for RUN_ALL_TESTS().
// gtest takes ownership of the object, so nothing here may delete it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// ESC and RET carry their ASCII code in the low byte, so tests can push character constants such
// as 'y' in the same way. DEL has a zero low byte and its code in the high byte, the form the
// cursor-right key 0x3C00 also has in the comment tests.
constexpr uint16_t ESC = 0x001B, RET = 0x000D, DEL = 0x3900;

// directory_iterator gives entries in no fixed order, so the names are sorted before they are
// compared with an expected list. Comparing the whole listing also reveals a stray temporary file,
// whatever it is called.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string sjis(const char* utf8) {
    std::string out;
    utf8_to_sjis(utf8, &out);
    return out;
}

// A file that cannot be looked up gives {-1, -1}, which equals none of the times the tests set, so
// a missing copy fails the time check too.
timespec mtime_of(const fs::path& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return timespec{-1, -1};
    return st.st_mtim;
}

// The first element is the access time, left alone by UTIME_OMIT, and the second is the
// modification time. Nanoseconds are passed through so that tests can demand an exact time and not
// just the same second.
void set_mtime(const fs::path& p, long sec, long nsec) {
    timespec t[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// The default option of fs::permissions replaces the whole mode, so the file ends up as 0440 with
// no write bit for anyone.
void read_only(const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); }

// Builds a small valid drawing in memory with one line and the two comments given. The result
// holds binary bytes, zeros included, which is why it is built from a begin and end pair and not
// from a C string.
std::string drawing_text(const char* c1, const char* c2 = "") {
    FixtureDrawing d;
    d.comment1 = c1;
    d.comment2 = c2;
    d.lines.push_back(FixLine{-10, -10, 10, 10});
    std::vector<uint8_t> b = fixture_drawing_bytes(d);
    return std::string(b.begin(), b.end());
}

// Host names with blanks, quotes, '$', ';' and Japanese, and plain ones.
const char* const ODD_NAMES[] = {"a b.jwc", "it's.jwc", "q\"x.jwc", "$x.jwc", "a;b.jwc", u8"図面 ① .jwc",
                                 u8"図面.jwc", "PLAIN.JWC"};

// Gives each test its own tree under /tmp: c is drive C: with DATA as the source folder and TRASH
// as the usual destination, and d is drive D:. The file list, the marks, the destination paths and
// the error callback are globals of the program under test, so SetUp and list_and_mark() must put
// them into a known state before an operation runs.
class FileOps : public ::testing::Test {
protected:
    fs::path root, c, data;
    TestMounts mounts;

    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/zep_fops_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        c = root / "c";
        data = c / "DATA";
        fs::create_directories(data);
        fs::create_directories(c / "TRASH");
        fs::create_directories(root / "d");
        map("");
        // Empty strings mean that no trash or backup folder is configured. Tests that need one set
        // it themselves, and MissingOptionTouchesNothing relies on finding both empty.
        dust_path[0] = backup_path[0] = 0;
        criterr_callback = criterr_prompt;
        while (pc98_key_sense(nullptr)) pc98_key_read();
    }
    void TearDown() override {
        // A test that returns early from a failed ASSERT may leave a fault switched on or its own
        // callback installed. Both are put back here so that the next test starts without them.
        dos_fault_inject(0, 0, 0);
        criterr_callback = criterr_prompt;
        // The mounts have to go before remove_all(), because a directory that is a mount point
        // cannot be removed and a read-only mount refuses deletion of its content.
        mounts.unmount_all();
        // With an error_code the removal reports trouble instead of throwing, so a leftover file
        // does not turn into an exception out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // C: is the tree, D: another folder, E: a folder that is not there.
    void map(const std::string& more) {
        // The folder behind E: is named here but not created by SetUp, so the drive is mapped and
        // still not ready until a test makes root/e.
        std::string drives = "C=" + c.string() + ";D=" + (root / "d").string() + ";E=" + (root / "e").string();
        if (!more.empty()) drives += ";" + more;
        setenv("ZEP_DRIVES", drives.c_str(), 1);
        dos_init();
    }
    // Mounts gone and the folders empty, for the next case of a table.
    void start_again(const fs::path& dest) {
        // Unmounting comes first for the same reason as in TearDown: dest may be the mount point
        // itself. Both folders are then made anew, so files left by one case cannot raise an
        // overwrite question in the next.
        mounts.unmount_all();
        fs::remove_all(data);
        fs::remove_all(dest);
        fs::create_directories(data);
        fs::create_directories(dest);
    }
    bool tmpfs(const fs::path& at, const char* size, std::string* why) { return mounts.tmpfs(at, size, why); }
    bool read_only_mount(const fs::path& at, std::string* why) { return mounts.read_only(at, why); }
    // Lists C:\DATA\ and marks the entries whose host files are given.
    void list_and_mark(std::initializer_list<fs::path> marked, const char* folder = "C:\\DATA\\") {
        // The folder must end in a backslash, because entry names are appended to it directly:
        // "C:\DATA\" plus the entry name gives the full DOS path.
        std::strcpy(target_path, folder);
        scan_directory(1);
        list_top = list_cursor = 0;
        // Marks are set here directly in the entries and not by a key, so the counter must be kept
        // in step by hand: one increment for each flag set below.
        marked_count = 0;
        for (const fs::path& host : marked) {
            bool found = false;
            // The list ends at the first entry with an empty name, and the other loops over
            // entry_at() in these tests rely on the same end mark.
            for (int p = 0; entry_at(p).name[0]; ++p) {
                std::string dos = std::string(folder) + entry_at(p).name, h;
                std::error_code ec;
                // An entry may carry a shortened DOS name that does not resemble the host name, so
                // names cannot be compared. The DOS path is turned back into a host path, and
                // fs::equivalent() then asks whether both lead to the same file. The error_code
                // keeps a vanished file from throwing.
                if (dos_host_path(dos.c_str(), &h) && fs::equivalent(h, host, ec)) {
                    entry_at(p).flags |= 1;
                    ++marked_count;
                    found = true;
                }
            }
            ADD_FAILURE_IF_MISSING(found, host);
        }
    }
    // An ordinary function in spite of its capitals. It records a non-fatal failure, so the
    // remaining files still get marked and the test goes on to show what else goes wrong.
    static void ADD_FAILURE_IF_MISSING(bool found, const fs::path& host) {
        if (!found) ADD_FAILURE() << "not listed: " << host;
    }
    // Searches the list as it stands now, without a new scan, and assumes it was read from
    // C:\DATA\. False means either that the entry is unmarked or that the file has no entry any
    // more, so a true result proves that it is both listed and marked.
    bool marked(const fs::path& host) {
        for (int p = 0; entry_at(p).name[0]; ++p) {
            std::string dos = std::string("C:\\DATA\\") + entry_at(p).name, h;
            std::error_code ec;
            if (dos_host_path(dos.c_str(), &h) && fs::equivalent(h, host, ec)) return entry_at(p).flags & 1;
        }
        return false;
    }
    // Runs the operation with the keys given; every key must be used up.
    void run(uint16_t code, std::initializer_list<uint16_t> keys) {
        // All keys are queued before the operation starts, because it runs to its end inside
        // run_file_operation(). One key too few ends the process through keys_ran_out(), and one
        // too many is caught by the check after the call, so the key list pins down the exact
        // number of questions.
        for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(code);
        EXPECT_FALSE(pc98_key_sense(nullptr)) << "a key was left: one question fewer than expected";
        while (pc98_key_sense(nullptr)) pc98_key_read();
    }
    void set_dust(const char* p) { std::strcpy(dust_path, p); }
    void set_backup(const char* p) { std::strcpy(backup_path, p); }
    // The trash folder for a trash move, the backup folder for a backup.
    void set_destination(uint16_t code, const char* p) { std::strcpy(code == FILEOP_DUSTMOVE ? dust_path : backup_path, p); }
};

// ---------------------------------------------------------------------------
// Trash move and backup: where the destination is

enum Where { SAME_FS, OTHER_FS, OTHER_DRIVE };

// One row per kind of destination. OTHER_FS puts a tmpfs over TRASH, so the drive letter stays C:
// while the file system differs. OTHER_DRIVE uses root/d, which has another letter but lies on the
// same host file system. The two cases thus test the two differences separately.
struct PlaceCase {
    const char* what;
    uint16_t code;
    Where where;
};

const PlaceCase PLACE_CASES[] = {
    {"trash on the same file system (a rename)", FILEOP_DUSTMOVE, SAME_FS},
    {"trash on another file system (copy and delete)", FILEOP_DUSTMOVE, OTHER_FS},
    {"trash on another drive", FILEOP_DUSTMOVE, OTHER_DRIVE},
    {"backup on the same file system", FILEOP_BACKUP, SAME_FS},
    {"backup on another file system", FILEOP_BACKUP, OTHER_FS},
};

TEST_F(FileOps, MoveAndBackupKeepNamesContentAndExactTime) {
    std::string skipped;   // the rows that need a mount the machine refused
    for (const PlaceCase& pc : PLACE_CASES) {
        SCOPED_TRACE(pc.what);
        fs::path dest = pc.where == OTHER_DRIVE ? root / "d" : c / "TRASH";
        if (pc.where == OTHER_FS) {
            std::string why;
            if (!tmpfs(dest, "8m", &why)) {
                skipped += std::string(skipped.empty() ? "" : "; ") + pc.what + ": " + why;
                continue;
            }
        }
        std::vector<fs::path> files;
        std::vector<ino_t> inodes;
        long nsec = 100000001;
        for (const char* n : ODD_NAMES) {
            files.push_back(data / n);
            e2e_write_file(files.back(), std::string("content of ") + n);
            set_mtime(files.back(), 1500000000, nsec++);
            struct stat st;
            stat(files.back().c_str(), &st);
            inodes.push_back(st.st_ino);
        }
        list_and_mark({files[0], files[1], files[2], files[3], files[4], files[5], files[6], files[7]});
        uint16_t before = entry_count;
        const char* prefix = pc.where == OTHER_DRIVE ? "D:\\" : "C:\\TRASH\\";
        set_destination(pc.code, prefix);
        run(pc.code, {ESC});
        nsec = 100000001;
        for (size_t i = 0; i < files.size(); ++i) {
            const fs::path& f = files[i];
            fs::path copy = dest / f.filename();
            EXPECT_EQ(e2e_read_file(copy), "content of " + f.filename().string()) << copy;
            EXPECT_EQ(mtime_of(copy).tv_sec, 1500000000) << copy;
            EXPECT_EQ(mtime_of(copy).tv_nsec, nsec++) << copy;
            EXPECT_EQ(fs::exists(f), pc.code == FILEOP_BACKUP) << f;
            // A move within one file system is a rename: the file itself moves,
            // not a copy of it (which would keep content and time too).
            struct stat st;
            if (pc.code == FILEOP_DUSTMOVE && pc.where == SAME_FS && stat(copy.c_str(), &st) == 0) {
                EXPECT_EQ(st.st_ino, inodes[i]) << copy;
            }
        }
        EXPECT_EQ(marked_count, 0);
        EXPECT_EQ(entry_count, pc.code == FILEOP_DUSTMOVE ? before - 8 : before);
        start_again(dest);
    }
    if (!skipped.empty()) GTEST_SKIP() << "the other rows ran; skipped: " << skipped;
}

// answer is the key given to the overwrite question. 'y' and 'Y' agree, while 'n', ESC and RET
// decline.
struct ClashCase {
    const char* what;
    uint16_t code;
    bool other_fs;
    uint16_t answer;
};

const ClashCase CLASH_CASES[] = {
    {"trash, same file system, yes", FILEOP_DUSTMOVE, false, 'y'},
    {"trash, same file system, no", FILEOP_DUSTMOVE, false, 'n'},
    {"trash, other file system, yes", FILEOP_DUSTMOVE, true, 'Y'},
    {"trash, other file system, ESC", FILEOP_DUSTMOVE, true, ESC},
    {"backup, yes", FILEOP_BACKUP, false, 'y'},
    {"backup, RETURN", FILEOP_BACKUP, false, RET},
};

TEST_F(FileOps, ExistingDestinationsAreAskedAboutOncePerRun) {
    std::string skipped;   // the rows that need a mount the machine refused
    for (const ClashCase& cc : CLASH_CASES) {
        SCOPED_TRACE(cc.what);
        fs::path dest = c / "TRASH";
        if (cc.other_fs) {
            std::string why;
            if (!tmpfs(dest, "8m", &why)) {
                skipped += std::string(skipped.empty() ? "" : "; ") + cc.what + ": " + why;
                continue;
            }
        }
        std::vector<fs::path> files = {data / "A.JWC", data / "B.JWC", data / "C.JWC"};
        for (const fs::path& f : files) {
            e2e_write_file(f, "new " + f.filename().string());
            e2e_write_file(dest / f.filename(), "old");
        }
        list_and_mark({files[0], files[1], files[2]});
        set_destination(cc.code, "C:\\TRASH\\");
        bool yes = cc.answer == 'y' || cc.answer == 'Y';
        if (cc.answer == 'n') {
            // Neither yes nor a dismiss key: it stays for the command loop and
            // lets the result message go at once.
            ASSERT_TRUE(pc98_key_push(cc.answer));
            run_file_operation(cc.code);
            uint16_t left = 0;
            EXPECT_TRUE(pc98_key_sense(&left) && left == 'n');
            pc98_key_read();
        } else {
            run(cc.code, {cc.answer, ESC});   // one question for three clashes, then the result
        }
        for (const fs::path& f : files) {
            EXPECT_EQ(e2e_read_file(dest / f.filename()), yes ? "new " + f.filename().string() : "old");
            bool source_stays = !yes || cc.code == FILEOP_BACKUP;
            EXPECT_EQ(fs::exists(f), source_stays);
            if (source_stays) {
                EXPECT_EQ(e2e_read_file(f), "new " + f.filename().string());
            }
            if (!yes) {
                EXPECT_TRUE(marked(f));
            }
        }
        EXPECT_EQ(marked_count, yes ? 0 : 3);
        start_again(dest);
    }
    if (!skipped.empty()) GTEST_SKIP() << "the other rows ran; skipped: " << skipped;
}

TEST_F(FileOps, FullDestinationLeavesNoPartialCopyAndTheSourceIntact) {
    std::string why;
    if (!tmpfs(c / "TRASH", "64k", &why)) GTEST_SKIP() << why;
    for (uint16_t code : {FILEOP_DUSTMOVE, FILEOP_BACKUP}) {
        SCOPED_TRACE(code);
        // 300 * 1024 is 307200 bytes against the 65536 of the tmpfs, so this copy must run out of
        // space. SMALL.JWC fits, and its arrival shows that one failed file does not end the run
        // for the others.
        std::string big(300 * 1024, 'b');
        e2e_write_file(data / "BIG.JWC", big);
        e2e_write_file(data / "SMALL.JWC", "small");
        list_and_mark({data / "BIG.JWC", data / "SMALL.JWC"});
        set_destination(code, "C:\\TRASH\\");
        run(code, {ESC});
        EXPECT_FALSE(fs::exists(c / "TRASH" / "BIG.JWC"));
        EXPECT_EQ(e2e_read_file(data / "BIG.JWC"), big);
        EXPECT_TRUE(marked(data / "BIG.JWC"));
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "SMALL.JWC"), "small");
        EXPECT_EQ(marked_count, 1);
        // Taken away so that the second operation finds no SMALL.JWC in the trash. Otherwise it
        // would ask about overwriting, and the single ESC would answer that question instead of
        // the result message.
        fs::remove(c / "TRASH" / "SMALL.JWC");
    }
}

// Copies within one file system go by the kernel's copy in chunks: every size
// around the chunks and the block loop's blocks comes out whole with its time,
// and a copy that fills the disk part way (the kernel's copy meets it first)
// fails as the block loop's does: no copy left, the source as it was.
TEST_F(FileOps, KernelCopiesAreWholeAndAFullDiskLeavesNothing) {
    std::string why;
    if (!tmpfs(c / "ONE", "3m", &why)) GTEST_SKIP() << why;
    fs::create_directories(c / "ONE" / "SRC");
    fs::create_directories(c / "ONE" / "BAK");
    const size_t sizes[] = {0, 1, 22528, 22529, (1u << 20) - 1, (1u << 20) + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 11);
        e2e_write_file(c / "ONE" / "SRC" / "F.JWC", bytes);
        set_mtime(c / "ONE" / "SRC" / "F.JWC", 1500000000, 123456789);
        ASSERT_EQ(copy_file_keep_time("C:\\ONE\\SRC\\F.JWC", "C:\\ONE\\BAK\\F.JWC", 0), 0);
        EXPECT_EQ(e2e_read_file(c / "ONE" / "BAK" / "F.JWC"), bytes);
        EXPECT_EQ(mtime_of(c / "ONE" / "BAK" / "F.JWC").tv_nsec, 123456789);
        fs::remove(c / "ONE" / "BAK" / "F.JWC");
    }
    fs::remove(c / "ONE" / "SRC" / "F.JWC");
    std::string big(1800 * 1024, 'b');
    e2e_write_file(c / "ONE" / "SRC" / "BIG.JWC", big);
    EXPECT_EQ(copy_file_keep_time("C:\\ONE\\SRC\\BIG.JWC", "C:\\ONE\\BAK\\BIG.JWC", 0), 1);
    EXPECT_EQ(folder_names(c / "ONE" / "BAK"), std::vector<std::string>{}) << "no partial copy left";
    EXPECT_EQ(e2e_read_file(c / "ONE" / "SRC" / "BIG.JWC"), big);
}

// The older file has to survive although the user agreed to overwrite it, so it may be replaced
// only after the new copy is complete. The listing check adds that whatever the copy was written
// to in the meantime is gone as well.
TEST_F(FileOps, AnOverwritingCopyThatFailsLeavesTheOlderCopy) {
    std::string why;
    if (!tmpfs(c / "TRASH", "64k", &why)) GTEST_SKIP() << why;
    for (uint16_t code : {FILEOP_DUSTMOVE, FILEOP_BACKUP}) {
        SCOPED_TRACE(code);
        std::string big(300 * 1024, 'b');
        e2e_write_file(data / "BIG.JWC", big);
        e2e_write_file(c / "TRASH" / "BIG.JWC", "older");
        list_and_mark({data / "BIG.JWC"});
        set_destination(code, "C:\\TRASH\\");
        run(code, {'y', ESC});
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "BIG.JWC"), "older");
        EXPECT_EQ(e2e_read_file(data / "BIG.JWC"), big);
        EXPECT_EQ(folder_names(c / "TRASH"), std::vector<std::string>{"BIG.JWC"}) << "no temporary copy left";
        EXPECT_EQ(marked_count, 1);
    }
}

// With overwriting agreed, the older file in the trash or the backup folder
// goes only when the new one takes its place: a listed file replaced since the
// scan, or a rename that fails at the end, leaves the older file as it was.
TEST_F(FileOps, AnOverwriteThatCannotCompleteKeepsTheOlderFile) {
    set_dust("C:\\TRASH\\");
    {
        SCOPED_TRACE("trash: overwriting agreed for A, then B was replaced since the scan");
        e2e_write_file(data / "A.JWC", "listed A");
        e2e_write_file(data / "B.JWC", "listed B");
        e2e_write_file(c / "TRASH" / "A.JWC", "older A");
        e2e_write_file(c / "TRASH" / "B.JWC", "older B");
        list_and_mark({data / "A.JWC", data / "B.JWC"});
        // The extra link keeps the listed inode in use while B.JWC is deleted and written again.
        // Without it the file system could give the new file the same inode number, and the
        // replacement would be harder to tell from the original.
        fs::create_hard_link(data / "B.JWC", root / "held");
        fs::remove(data / "B.JWC");
        e2e_write_file(data / "B.JWC", "replaced");
        // One 'y' covers both clashes, so by the time B.JWC is reached overwriting is already
        // agreed. Only the check against the scanned entry then stands between the replaced file
        // and the older B in the trash.
        run(FILEOP_DUSTMOVE, {'y', ESC});
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "A.JWC"), "listed A");
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "B.JWC"), "older B");
        EXPECT_EQ(e2e_read_file(data / "B.JWC"), "replaced");
        EXPECT_EQ(marked_count, 1);
        fs::remove(root / "held");
    }
    start_again(c / "TRASH");
    set_backup("C:\\TRASH\\");
    e2e_write_file(data / "A.JWC", "listed");
    e2e_write_file(c / "TRASH" / "A.JWC", "older");
    // op selects the step that is made to fail, and host_errno is the error it reports. Both steps
    // come after the data has been copied, so they test the end of an overwrite and not the
    // writing itself.
    struct Case {
        const char* what;
        unsigned op;
        int host_errno;
    } cases[] = {
        {"backup: the rename of the finished copy fails", DOS_FAULT_RENAME, EACCES},
        {"backup: the finished copy cannot be written through to the disk", DOS_FAULT_COMMIT, EIO},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        list_and_mark({data / "A.JWC"});
        dos_fault_inject(cs.op, cs.host_errno, -1);
        run(FILEOP_BACKUP, {'y', ESC});
        // The fault is switched off before the checks, so that it cannot affect the next case of
        // the table.
        dos_fault_inject(0, 0, 0);
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "A.JWC"), "older");
        EXPECT_EQ(e2e_read_file(data / "A.JWC"), "listed");
        EXPECT_EQ(folder_names(c / "TRASH"), std::vector<std::string>{"A.JWC"}) << "no temporary copy left";
        EXPECT_EQ(marked_count, 1);
    }
}

// The errors come from the fault hook and need no mount, so these cases also run where the tmpfs
// tests have to skip. The read error brings up the critical error prompt and takes one key more,
// while the write and close errors go straight to the result message.
TEST_F(FileOps, FullDiskOrAFailingReadFromTheFaultHookLeaveNoPartialCopy) {
    e2e_write_file(data / "A.JWC", std::string(50000, 'a'));
    set_backup("D:\\");
    struct Case {
        unsigned op;
        int host_errno;
        std::vector<uint16_t> keys;
    } cases[] = {
        {DOS_FAULT_WRITE, ENOSPC, {ESC}},
        {DOS_FAULT_CLOSE, EDQUOT, {ESC}},   // refused only when the file is closed
        {DOS_FAULT_READ, EIO, {'A', ESC}},   // the prompt: "でハードエラー 0Ch 発生", Abort
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.op);
        list_and_mark({data / "A.JWC"});
        dos_fault_inject(cs.op, cs.host_errno, -1);
        // run() takes an initializer_list, and the keys of a table row are a vector, so they are
        // pushed one by one here and the check for leftover keys is repeated by hand.
        for (uint16_t k : cs.keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(FILEOP_BACKUP);
        dos_fault_inject(0, 0, 0);
        EXPECT_FALSE(pc98_key_sense(nullptr));
        EXPECT_FALSE(fs::exists(root / "d" / "A.JWC"));
        EXPECT_TRUE(marked(data / "A.JWC"));
    }
}

// A move to another drive deletes the source only once its copy is on the
// disk: a copy the file system refuses at that point goes, the source stays.
TEST_F(FileOps, AMoveWhoseCopyCannotReachTheDiskKeepsTheSource) {
    // A move across drives is a copy followed by a delete. The injected error strikes between the
    // two, at the commit of the finished copy, the last moment at which the source can still be
    // kept.
    std::string content(50000, 'a');
    e2e_write_file(data / "A.JWC", content);
    set_dust("D:\\");
    list_and_mark({data / "A.JWC"});
    dos_fault_inject(DOS_FAULT_COMMIT, EIO, -1);
    ASSERT_TRUE(pc98_key_push(ESC));
    run_file_operation(FILEOP_DUSTMOVE);
    dos_fault_inject(0, 0, 0);
    EXPECT_FALSE(pc98_key_sense(nullptr));
    EXPECT_FALSE(fs::exists(root / "d" / "A.JWC"));
    EXPECT_EQ(e2e_read_file(data / "A.JWC"), content);
    EXPECT_TRUE(marked(data / "A.JWC"));
}

// Destination on a read-only file system: the prompt says write-protected and
// Abort makes the file count as failed.
TEST_F(FileOps, ReadOnlyDestinationFileSystemAsksAndAbortFails) {
    std::string why;
    if (!read_only_mount(c / "TRASH", &why)) GTEST_SKIP() << why;
    for (uint16_t code : {FILEOP_DUSTMOVE, FILEOP_BACKUP}) {
        SCOPED_TRACE(code);
        e2e_write_file(data / "A.JWC", "a");
        list_and_mark({data / "A.JWC"});
        set_destination(code, "C:\\TRASH\\");
        run(code, {'x', 'A', ESC});   // a key that is no answer, Abort, the result
        EXPECT_EQ(e2e_read_file(data / "A.JWC"), "a");
        EXPECT_TRUE(marked(data / "A.JWC"));
        // The second element is the error code: 0 for write-protected here and 2 for not ready in
        // the tests below. The low byte of the first counts drives from 1 for A:, so C: gives 3.
        EXPECT_EQ(criterr_last[1], 0) << "write-protected";
        EXPECT_EQ(criterr_last[0] & 0xFF, 3) << "drive C:";
    }
}

// A drive whose folder is missing: Abort fails the file; Retry after the
// folder appeared completes it.
fs::path g_appearing;
// Stands in for criterr_prompt as the callback. It creates the folder before the prompt reads its
// key, so when 'R' is read the drive is already there and the repeated step succeeds. The answer
// of the real prompt is passed on unchanged.
int make_folder_then_prompt(uint16_t drive, uint16_t error) {
    fs::create_directories(g_appearing);
    return criterr_prompt(drive, error);
}

TEST_F(FileOps, DriveNotReadyAbortFailsAndRetryAfterMountingCompletes) {
    for (uint16_t code : {FILEOP_DUSTMOVE, FILEOP_BACKUP}) {
        SCOPED_TRACE(code);
        // The first round leaves root/e behind, so it is removed to make the drive not ready again
        // for the second operation.
        fs::remove_all(root / "e");
        map("");
        e2e_write_file(data / "A.JWC", "a");
        e2e_write_file(data / "B.JWC", "b");
        list_and_mark({data / "A.JWC", data / "B.JWC"});
        set_destination(code, "E:\\");
        criterr_callback = criterr_prompt;
        run(code, {'a', 'A', ESC});   // both files: Abort
        EXPECT_EQ(marked_count, 2);
        EXPECT_EQ(e2e_read_file(data / "A.JWC"), "a");
        EXPECT_EQ(criterr_last[1], 2) << "not ready";

        g_appearing = root / "e";
        criterr_callback = make_folder_then_prompt;
        // The two files failed in the run before and are still marked, so this run takes them up
        // again without another list_and_mark().
        run(code, {'R', ESC});   // the first asks; the folder is there for the second
        EXPECT_EQ(e2e_read_file(root / "e" / "A.JWC"), "a");
        EXPECT_EQ(e2e_read_file(root / "e" / "B.JWC"), "b");
        EXPECT_EQ(fs::exists(data / "A.JWC"), code == FILEOP_BACKUP);
        EXPECT_EQ(marked_count, 0);
    }
}

// A drive on a mount point: the stick taken out (the empty folder stays) is
// not ready; Retry after mounting it again completes the copy.
TestMounts* g_stick_mounts = nullptr;
fs::path g_stick;
// The callback receives just the drive and the error code, so the fixture's mounts and the folder
// reach it through the two globals, which the test must fill in before installing it. The mount is
// made before the prompt reads 'R', so the retry finds the stick in place.
int mount_then_prompt(uint16_t drive, uint16_t error) {
    std::string why;
    g_stick_mounts->tmpfs(g_stick, "1m", &why);
    return criterr_prompt(drive, error);
}

TEST_F(FileOps, StickTakenOutIsNotReadyAndRetryAfterMountingCompletes) {
    g_stick = root / "stick";
    std::string why;
    if (!mounts.tmpfs(g_stick, "1m", &why)) GTEST_SKIP() << why;
    // The drive is mapped while the stick is mounted, and the stick is taken out afterwards. The
    // order matters, because an empty folder alone is no sign of a missing medium: D: is just such
    // a folder and is ready.
    map("F=" + g_stick.string());
    e2e_write_file(data / "A.JWC", "a");
    set_backup("F:\\");
    mounts.unmount_all();   // taken out: the mount point stays as an empty folder
    ASSERT_TRUE(fs::is_directory(g_stick));
    list_and_mark({data / "A.JWC"});
    run(FILEOP_BACKUP, {'A', ESC});
    EXPECT_EQ(criterr_last[1], 2) << "not ready";
    EXPECT_FALSE(fs::exists(g_stick / "A.JWC")) << "nothing written into the empty mount point";
    EXPECT_EQ(marked_count, 1);
    g_stick_mounts = &mounts;
    criterr_callback = mount_then_prompt;
    run(FILEOP_BACKUP, {'R', ESC});
    EXPECT_EQ(marked_count, 0);
    // mount_then_prompt drops the result of tmpfs(), so this makes sure that a mount is on record.
    // Otherwise the copy could have landed in the plain folder underneath and the next check would
    // still pass.
    ASSERT_FALSE(mounts.points.empty());
    EXPECT_EQ(e2e_read_file(g_stick / "A.JWC"), "a") << "on the stick mounted again";
}

TEST_F(FileOps, ReadOnlySourceIsNotMovedAndNoCopyStays) {
    std::string why;
    bool other_fs = tmpfs(root / "d", "8m", &why);
    for (const char* dust : {"C:\\TRASH\\", "D:\\"}) {
        SCOPED_TRACE(dust);
        if (std::strcmp(dust, "D:\\") == 0 && !other_fs)
            GTEST_SKIP() << "the row on the same file system ran; skipped: the trash on another file system: " << why;
        e2e_write_file(data / "RO.JWC", "ro");
        e2e_write_file(data / "RW.JWC", "rw");
        read_only(data / "RO.JWC");
        list_and_mark({data / "RO.JWC", data / "RW.JWC"});
        set_dust(dust);
        run(FILEOP_DUSTMOVE, {ESC});
        fs::path dest = std::strcmp(dust, "D:\\") == 0 ? root / "d" : c / "TRASH";
        EXPECT_EQ(e2e_read_file(data / "RO.JWC"), "ro");
        EXPECT_FALSE(fs::exists(dest / "RO.JWC")) << "the copy is taken back";
        EXPECT_TRUE(marked(data / "RO.JWC"));
        EXPECT_EQ(e2e_read_file(dest / "RW.JWC"), "rw");
        EXPECT_EQ(marked_count, 1);
    }
}

TEST_F(FileOps, ReadOnlySourceLeavesAnOlderTrashCopyAlone) {
    e2e_write_file(data / "RO.JWC", "ro");
    e2e_write_file(data / "RW.JWC", "rw");
    read_only(data / "RO.JWC");
    e2e_write_file(c / "TRASH" / "RO.JWC", "older");
    e2e_write_file(c / "TRASH" / "RW.JWC", "older");
    list_and_mark({data / "RO.JWC", data / "RW.JWC"});
    set_dust("C:\\TRASH\\");
    run(FILEOP_DUSTMOVE, {'y', ESC});   // the question comes for RW.JWC only
    EXPECT_EQ(e2e_read_file(c / "TRASH" / "RO.JWC"), "older");
    EXPECT_EQ(e2e_read_file(data / "RO.JWC"), "ro");
    EXPECT_EQ(e2e_read_file(c / "TRASH" / "RW.JWC"), "rw");
    EXPECT_FALSE(fs::exists(data / "RW.JWC"));
    EXPECT_EQ(marked_count, 1);
}

// SetUp left both destination paths empty. Each run takes one key, which dismisses the message,
// and ESC and RETURN both do so.
TEST_F(FileOps, MissingOptionTouchesNothing) {
    e2e_write_file(data / "A.JWC", "a");
    list_and_mark({data / "A.JWC"});
    run(FILEOP_DUSTMOVE, {ESC});
    run(FILEOP_BACKUP, {RET});
    EXPECT_EQ(e2e_read_file(data / "A.JWC"), "a");
    EXPECT_EQ(marked_count, 1);
}

// A file replaced or changed after the scan listed it is not the file the
// user picked: every step leaves it alone and it stays marked.
TEST_F(FileOps, AFileReplacedOrChangedSinceTheScanIsLeftAlone) {
    // The keys differ because delete asks for confirmation before it looks at the files. The
    // others meet no question, and for the comment edit the single ESC also shows that no line was
    // opened for editing.
    struct Case {
        uint16_t code;
        std::vector<uint16_t> keys;
    } cases[] = {
        {FILEOP_DUSTMOVE, {ESC}},
        {FILEOP_BACKUP, {ESC}},
        {FILEOP_DELETE, {'y', ESC}},
        {FILEOP_COMMENT, {ESC}},
    };
    set_dust("D:\\");
    set_backup("D:\\");
    for (bool replaced : {true, false}) {
        for (const Case& cs : cases) {
            SCOPED_TRACE(std::to_string(cs.code) + (replaced ? " replaced" : " changed in place"));
            e2e_write_file(data / "A.JWC", drawing_text("listed"));
            // The time is set to a moment long past, so the write that follows is certain to give
            // the file a different one.
            set_mtime(data / "A.JWC", 1500000000, 0);
            list_and_mark({data / "A.JWC"});
            std::string now = drawing_text("other") + "more";
            if (replaced) {
                // A second link holds the listed inode, so the new file cannot get its number.
                fs::create_hard_link(data / "A.JWC", root / "held");
                fs::remove(data / "A.JWC");
                e2e_write_file(data / "A.JWC", now);
            } else {
                // Opening with in and out together leaves the file untruncated and keeps its
                // inode, so the content changes while the identity stays the same. The new text is
                // longer than the old by "more" and covers all of it, which is why the file can be
                // compared with now in both variants.
                std::ofstream(data / "A.JWC", std::ios::binary | std::ios::in | std::ios::out) << now;
            }
            for (uint16_t k : cs.keys) ASSERT_TRUE(pc98_key_push(k));
            run_file_operation(cs.code);
            EXPECT_FALSE(pc98_key_sense(nullptr));
            EXPECT_TRUE(e2e_read_file(data / "A.JWC") == now);
            EXPECT_FALSE(fs::exists(root / "d" / "A.JWC"));
            EXPECT_EQ(marked_count, 1);
            // The link exists only in the replaced variant. fs::remove() returns false for a
            // missing file and does not throw, so the same line serves both.
            fs::remove(root / "held");
        }
    }
}

// ---------------------------------------------------------------------------
// Delete

TEST_F(FileOps, DeleteRemovesOnlyWritableFilesAndKeepsTheRestMarked) {
    std::vector<fs::path> files;
    for (const char* n : ODD_NAMES) {
        files.push_back(data / n);
        e2e_write_file(files.back(), n);
    }
    // The second name, "it's.jwc", is the one made read-only. That is why the checks below expect
    // index 1 to survive and seven of the eight entries to leave the list.
    read_only(files[1]);
    list_and_mark({files[0], files[1], files[2], files[3], files[4], files[5], files[6], files[7]});
    uint16_t before = entry_count;
    run(FILEOP_DELETE, {'y', ESC});
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(fs::exists(files[i]), i == 1) << files[i];
    EXPECT_TRUE(marked(files[1]));
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(entry_count, before - 7);
    // Declined: nothing goes, and the message row is as it was.
    text_put(15, 0, 0xE1, "the row before the command");
    // Row 0 is 160 bytes, 80 columns of two bytes each, and its attributes lie in a separate
    // plane. Both are saved, since a question drawn over the row changes colours as well as
    // characters.
    std::vector<uint8_t> row(g_pc98.text_vram, g_pc98.text_vram + 160);
    std::vector<uint8_t> attrs(g_pc98.text_vram + TEXT_ATTR_PLANE, g_pc98.text_vram + TEXT_ATTR_PLANE + 160);
    // The read-only file is still marked from the run before, so there is something to ask about.
    // A declined delete shows no result message, so one ESC is all it takes.
    run(FILEOP_DELETE, {ESC});
    EXPECT_TRUE(fs::exists(files[1]));
    EXPECT_TRUE(std::equal(row.begin(), row.end(), g_pc98.text_vram));
    EXPECT_TRUE(std::equal(attrs.begin(), attrs.end(), g_pc98.text_vram + TEXT_ATTR_PLANE));
}

TEST_F(FileOps, DeleteOnAReadOnlyFileSystemAsksAndFails) {
    e2e_write_file(data / "RO" / "A.JWC", "a");
    std::string why;
    if (!read_only_mount(data, &why)) GTEST_SKIP() << why;
    list_and_mark({data / "RO" / "A.JWC"}, "C:\\DATA\\RO\\");
    run(FILEOP_DELETE, {'y', 'A', ESC});
    EXPECT_EQ(e2e_read_file(data / "RO" / "A.JWC"), "a");
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(criterr_last[1], 0);
}

// ---------------------------------------------------------------------------
// Rename

void type_name(std::vector<uint16_t>* keys, const std::string& sjis_name) {
    // The name field opens with the present name in it. Twelve deletions clear the longest form, 8
    // characters, the dot and 3 more.
    for (int i = 0; i < 12; ++i) keys->push_back(DEL);
    // Without the cast a Shift-JIS byte above 0x7F would be sign-extended where char is signed:
    // 0x90 would become the key 0xFF90 instead of 0x0090. A double-byte character goes in as two
    // keys.
    for (char ch : sjis_name) keys->push_back(uint8_t(ch));
    keys->push_back(RET);
}

TEST_F(FileOps, RenameUpperCasesNeverReplacesAndKeepsReadOnlyFiles) {
    e2e_write_file(data / "A.JWC", "a");
    e2e_write_file(data / "B.JWC", "b");
    e2e_write_file(data / "RO.JWC", "ro");
    e2e_write_file(data / u8"図.jwc", "j");
    read_only(data / "RO.JWC");
    // done tells whether the rename should succeed, and now is the path at which the file must be
    // found afterwards. For a refused rename that is the old path. Typed ASCII letters come out in
    // upper case, so "new$'x.j" is expected as NEW$'X.J.
    struct Case {
        fs::path file;
        std::string typed;   // Shift-JIS
        bool done;
        fs::path now;
    } cases[] = {
        {data / "A.JWC", "new$'x.j", true, data / "NEW$'X.J"},
        {data / "B.JWC", "RO.JWC", false, data / "B.JWC"},    // an existing name
        {data / "B.JWC", "a;b.jwc", false, data / "B.JWC"},   // no DOS name
        {data / "RO.JWC", "RW.JWC", false, data / "RO.JWC"},  // a read-only file
        {data / u8"図.jwc", sjis(u8"図面.jwc"), true, data / u8"図面.JWC"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.typed);
        list_and_mark({cs.file});
        std::vector<uint16_t> keys;
        type_name(&keys, cs.typed);
        if (!cs.done) keys.insert(keys.end(), {'x', ESC});   // the failure message, then ESC
        keys.push_back(ESC);                                 // the result message
        for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(FILEOP_RENAME);
        EXPECT_FALSE(pc98_key_sense(nullptr));
        EXPECT_TRUE(fs::exists(cs.now)) << cs.now;
        EXPECT_EQ(fs::exists(cs.file), !cs.done || cs.file == cs.now);
        EXPECT_EQ(marked_count, cs.done ? 0 : 1);
    }
    // RO.JWC was the target of one refused rename and the source of another. Its content shows
    // that B.JWC did not replace it.
    EXPECT_EQ(e2e_read_file(data / "RO.JWC"), "ro");
    EXPECT_EQ(e2e_read_file(data / "B.JWC"), "b");
}

TEST_F(FileOps, RenameOfAFolderAndEscOnIt) {
    e2e_write_file(data / "OLD" / "IN.JWC", "in");
    fs::create_directories(data / "KEEP");
    std::strcpy(target_path, "C:\\DATA\\");
    scan_directory(1);
    list_top = 0;
    marked_count = 0;
    // Listed names are padded with blanks, so comparing a prefix is enough to find a folder. The
    // blank in "OLD " keeps it from matching a longer name that begins with the same letters.
    auto mark_folder = [&](const char* name) {
        for (int p = 0; entry_at(p).name[0]; ++p)
            if (std::strncmp(entry_at(p).name, name, std::strlen(name)) == 0) {
                entry_at(p).flags |= 1;
                ++marked_count;
            }
    };
    mark_folder("OLD ");
    std::vector<uint16_t> keys;
    type_name(&keys, "new");
    keys.push_back(ESC);
    for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
    run_file_operation(FILEOP_RENAME);
    EXPECT_EQ(e2e_read_file(data / "NEW" / "IN.JWC"), "in");
    EXPECT_EQ(marked_count, 0);
    // ESC on a folder: not renamed, and no longer marked.
    mark_folder("KEEP");
    // The first ESC leaves the name field and the second dismisses the result message.
    run(FILEOP_RENAME, {ESC, ESC});
    EXPECT_TRUE(fs::is_directory(data / "KEEP"));
    EXPECT_EQ(marked_count, 0);
}

TEST_F(FileOps, RenameOnAReadOnlyFileSystemFailsAndLeavesTheFile) {
    e2e_write_file(data / "A.JWC", "a");
    std::string why;
    // The mount must follow the writing of the file, since nothing can be created in DATA
    // afterwards.
    if (!read_only_mount(data, &why)) GTEST_SKIP() << why;
    list_and_mark({data / "A.JWC"});
    std::vector<uint16_t> keys;
    type_name(&keys, "B.JWC");
    keys.insert(keys.end(), {'A', 'x', ESC, ESC});   // Abort, the failure message, ESC, the result
    for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
    run_file_operation(FILEOP_RENAME);
    EXPECT_FALSE(pc98_key_sense(nullptr));
    EXPECT_EQ(e2e_read_file(data / "A.JWC"), "a");
    EXPECT_EQ(marked_count, 1);
}

// ---------------------------------------------------------------------------
// Comment edit

// The result message of a run: the run in a child whose keys end at the
// message (the quit handler that the keys' end calls writes the row out).
int g_result_fd = -1;
void write_result_row() {
    std::string row = host_text_line_utf8(0);
    if (write(g_result_fd, row.data(), row.size()) < 0) {
    }
    _exit(0);
}

std::string result_message_of(uint16_t code, const std::vector<uint16_t>& keys, unsigned fault, int host_errno) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_result_fd = fds[1];
        host_set_quit_handler(write_result_row);
        for (uint16_t k : keys) pc98_key_push(k);
        dos_fault_inject(fault, host_errno, -1);
        run_file_operation(code);
        _exit(1);   // the message waits for a key: not reached
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// Every step of the comment edit failing in turn: a full disk while the 64
// bytes are written leaves the old comment and time; a time that cannot be set
// back, or data refused at the close, keeps the new comment; each counts as a
// failure, with the failure form of the message.
TEST_F(FileOps, CommentEditStepsThatFailLoseNothingAndSaySo) {
    struct Case {
        const char* what;
        unsigned op;
        int host_errno;
        bool new_comment;   // the edit is in the file afterwards
    } cases[] = {
        {"full disk while the 64 bytes are written", DOS_FAULT_WRITE, ENOSPC, false},
        {"the time restore refused", DOS_FAULT_SET_TIME, EPERM, true},
        {"the data refused at the close", DOS_FAULT_CLOSE, EDQUOT, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        e2e_write_file(data / "A.JWC", drawing_text("ONE", "TWO"));
        set_mtime(data / "A.JWC", 1300000000, 5);
        const std::string before = e2e_read_file(data / "A.JWC");
        list_and_mark({data / "A.JWC"});
        std::string row = result_message_of(FILEOP_COMMENT, {'X', RET, RET}, cs.op, cs.host_errno);
        EXPECT_NE(row.find(u8" 1／ 1個 のファイルのメモの変更に失敗しました."), std::string::npos) << row;
        std::string after = e2e_read_file(data / "A.JWC");
        if (cs.new_comment) {
            EXPECT_EQ(after.substr(40, 4), std::string("XONE"));
            EXPECT_EQ(after.size(), before.size());
        } else {
            EXPECT_TRUE(after == before);
            EXPECT_EQ(mtime_of(data / "A.JWC").tv_nsec, 5);
        }
    }
}


TEST_F(FileOps, CommentEditWritesOnlyTheCommentBytesAndKeepsTheTime) {
    std::vector<fs::path> files;
    for (const char* n : ODD_NAMES) {
        files.push_back(data / n);
        e2e_write_file(files.back(), drawing_text("OLD ONE", "OLD TWO"));
        set_mtime(files.back(), 1400000000, 987654321);
    }
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::string before = e2e_read_file(f);
        list_and_mark({f});
        // Line 1: "X" in front; line 2: "Y" after three steps right.
        std::vector<uint16_t> keys = {'X', RET, 0x3C00, 0x3C00, 0x3C00, 'Y', RET, ESC};
        for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(FILEOP_COMMENT);
        EXPECT_FALSE(pc98_key_sense(nullptr));
        std::string after = e2e_read_file(f);
        ASSERT_EQ(after.size(), before.size());
        // The expectation starts from the bytes read before the edit, so a change anywhere outside
        // the two comment fields makes the comparison fail.
        std::string want = before;
        std::string line1 = "XOLD ONE", line2 = "OLDY TWO";
        // Comment 1 occupies bytes 40 to 71 and comment 2 bytes 72 to 103, 32 bytes each (40 + 32
        // = 72). Each field is zeroed before the text goes in, so the test also demands zeros
        // behind it: "XOLD ONE" takes 8 bytes and 24 zeros follow.
        want.replace(40, 32, std::string(32, '\0'));
        want.replace(40, line1.size(), line1);
        want.replace(72, 32, std::string(32, '\0'));
        want.replace(72, line2.size(), line2);
        EXPECT_EQ(after, want);
        EXPECT_EQ(mtime_of(f).tv_sec, 1400000000);
        EXPECT_EQ(mtime_of(f).tv_nsec, 987654321);
        EXPECT_EQ(marked_count, 0);
    }
}

TEST_F(FileOps, CommentEditLeftOrRefusedChangesNothing) {
    e2e_write_file(data / "A.JWC", drawing_text("ONE", "TWO"));
    e2e_write_file(data / "RO.JWC", drawing_text("ONE", "TWO"));
    // 200 bytes of 'n' are no drawing, yet they reach past the comment fields, which end at byte
    // 104, so a write into either field would show up in the comparison.
    e2e_write_file(data / "NOT.JWC", std::string(200, 'n'));
    read_only(data / "RO.JWC");
    struct Case {
        fs::path file;
        std::vector<uint16_t> keys;
    } cases[] = {
        {data / "A.JWC", {'X', RET, 'Y', ESC, ESC, ESC}},   // ESC in line 2 (twice: the text changed)
        {data / "RO.JWC", {ESC}},
        {data / "NOT.JWC", {ESC}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.file.filename().string());
        // The owner may set the times of a file without having write permission, so this works for
        // RO.JWC too. The odd 5 nanoseconds reveal a file that was written back with the same
        // content.
        set_mtime(cs.file, 1300000000, 5);
        std::string before = e2e_read_file(cs.file);
        list_and_mark({cs.file});
        for (uint16_t k : cs.keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(FILEOP_COMMENT);
        EXPECT_FALSE(pc98_key_sense(nullptr));
        EXPECT_EQ(e2e_read_file(cs.file), before);
        EXPECT_EQ(mtime_of(cs.file).tv_nsec, 5);
        EXPECT_EQ(marked_count, 1);
    }
}

TEST_F(FileOps, CommentEditOnAReadOnlyFileSystemAsksAndFails) {
    e2e_write_file(data / "A.JWC", drawing_text("ONE", "TWO"));
    std::string before = e2e_read_file(data / "A.JWC");
    std::string why;
    if (!read_only_mount(data, &why)) GTEST_SKIP() << why;
    list_and_mark({data / "A.JWC"});
    // No editing key is given, so the prompt has to come before the first comment line is opened.
    // 'A' answers it and ESC dismisses the result.
    run(FILEOP_COMMENT, {'A', ESC});
    EXPECT_EQ(e2e_read_file(data / "A.JWC"), before);
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(criterr_last[1], 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Packing

namespace {

// The names stored in an LZH archive of header level 1 (raw bytes).
std::vector<std::string> stored_names(const std::string& a) {
    std::vector<std::string> names;
    size_t pos = 0;
    // An archive ends with a zero byte where the next header size would stand. The test on the
    // length guarantees that the fixed part up to the name length can be read and that substr()
    // below starts inside the string.
    while (pos + 22 < a.size() && a[pos] != 0) {
        size_t header = uint8_t(a[pos]);
        // The packed size is stored low byte first. The uint8_t casts keep bytes above 0x7F from
        // turning negative, and the top byte is widened to uint32_t because shifting it by 24 as
        // an int could reach the sign bit.
        uint32_t packed = uint8_t(a[pos + 7]) | uint8_t(a[pos + 8]) << 8 | uint8_t(a[pos + 9]) << 16 |
                          uint32_t(uint8_t(a[pos + 10])) << 24;
        if (a[pos + 20] != 1) break;   // not level 1
        size_t n = uint8_t(a[pos + 21]);
        names.push_back(a.substr(pos + 22, n));
        // The header size leaves out its own byte and the checksum byte, hence the 2. With a
        // header size of 34 and 100 packed bytes the next entry starts 34 + 2 + 100 = 136 bytes
        // further on. In level 1 the packed size includes any extended headers, so these are
        // stepped over as well.
        pos += header + 2 + packed;
    }
    return names;
}


}  // namespace

TEST_F(FileOps, PackingWithTheRealArchiverStoresPlainShiftJisNamesAndLeavesNoBackup) {
    if (!e2e_have_program("jlha") || !e2e_have_program("lhasa"))
        GTEST_SKIP() << "jlha (jlha-utils) or lhasa is not installed (tools/install-deps.sh installs both)";
    setenv("ZEP_LHA", "jlha", 1);
    // The archiver's Shift-JIS table lacks the NEC special characters (such as
    // U+2460), which it stores as '?': the Japanese names here stay in JIS X 0208.
    const char* const names[] = {"a b.jwc", "it's.jwc", "q\"x.jwc", "$x.jwc", "a;b.jwc", u8"図面 二 .jwc",
                                 u8"図面.jwc", "PLAIN.JWC"};
    std::vector<fs::path> files;
    for (const char* n : names) {
        files.push_back(data / n);
        e2e_write_file(files.back(), std::string("packed ") + n);
    }
    e2e_write_file(data / "PACK.bak", "mine");   // the archiver's backup name: must come through
    // Taken after PACK.bak is written and before the first run, so the later comparison allows one
    // new name, PACK.LZH, and nothing else.
    std::vector<std::string> before = folder_names(data);
    // Two runs into the same archive: the second adds to it (the archiver's backup case).
    for (size_t half = 0; half < 2; ++half) {
        // The first run takes names 0 to 3 and the second 4 to 7. The folder is listed again each
        // time, because the first run has changed it.
        const size_t i = half * 4;
        list_and_mark({files[i], files[i + 1], files[i + 2], files[i + 3]});
        ASSERT_EQ(marked_count, 4);
        run(FILEOP_LHA_A, {'p', 'a', 'c', 'k', RET, ESC});
        EXPECT_EQ(marked_count, 0) << "the folder is read again";
    }
    unsetenv("ZEP_LHA");
    std::vector<std::string> after = folder_names(data);
    before.push_back("PACK.LZH");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(after, before) << "only the archive is new";
    EXPECT_EQ(e2e_read_file(data / "PACK.bak"), "mine");
    std::vector<std::string> want, got = stored_names(e2e_read_file(data / "PACK.LZH"));
    // The archive must hold the full host names in Shift-JIS and in their original case, not the
    // shortened DOS names of the list. Both sides are sorted, so the order in which files were
    // packed does not matter.
    for (const char* n : names) want.push_back(sjis(n));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // lhasa has to run inside the folder, where the archive is found by its plain name. Its output
    // is thrown away, because the exit status alone decides.
    std::string list_cmd = "cd '" + data.string() + "' && lhasa t PACK.LZH >/dev/null 2>&1";
    EXPECT_EQ(std::system(list_cmd.c_str()), 0) << "lhasa tests the archive";
}

TEST_F(FileOps, PackingWithoutAnArchiverFailsEveryFile) {
    // The path lies in the fresh temporary tree, where nothing of that name is created, so
    // starting the archiver is bound to fail.
    setenv("ZEP_LHA", (root / "no-such-archiver").c_str(), 1);
    e2e_write_file(data / "A.JWC", "a");
    e2e_write_file(data / "B.JWC", "b");
    list_and_mark({data / "A.JWC", data / "B.JWC"});
    run(FILEOP_LHA_A, {'x', RET, ESC});
    unsetenv("ZEP_LHA");
    EXPECT_FALSE(fs::exists(data / "X.LZH"));
    EXPECT_EQ(e2e_read_file(data / "A.JWC"), "a");
    // ESC at the name: nothing packed, the marks stay.
    list_and_mark({data / "A.JWC"});
    // ESC at the name field ends the operation without a result message, so a second key would be
    // left over and run() would report it.
    run(FILEOP_LHA_A, {ESC});
    EXPECT_EQ(marked_count, 1);
}

// The archive name must name nothing yet or a writable LZH archive: a drawing
// of that name (writable or not) or a file that only has the extension is
// never handed to the archiver, and the run ends with the failure message.
TEST_F(FileOps, PackingNeverWritesIntoAFileThatIsNoArchive) {
    fs::path log = root / "argv.log";
    fs::path stand_in = root / "lha";
    e2e_write_file(stand_in, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\nprintf '\\025\\000-lh0-' >> \"$2\"\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    setenv("ZEP_LHA", stand_in.c_str(), 1);
    struct Case {
        const char* what;
        const char* name;   // as typed
        std::string bytes;
        bool read_only;
    } cases[] = {
        {"a drawing", "PART.JWC", drawing_text("part"), false},
        {"a read-only drawing", "PART.JWC", drawing_text("part"), true},
        {"a file with the extension only", "FAKE.LZH", "not an archive at all", false},
        {"a read-only archive", "RO.LZH", std::string("\x15\x00-lh0-", 7) + "archive", true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fs::remove(log);
        fs::path target = data / cs.name;
        e2e_write_file(target, cs.bytes);
        e2e_write_file(data / "PART.bak", "the user's own backup");
        if (cs.read_only) read_only(target);
        e2e_write_file(data / "A.JWC", "a");
        list_and_mark({data / "A.JWC"});
        std::vector<uint16_t> keys;
        for (const char* p = cs.name; *p; ++p) keys.push_back(uint8_t(*p));
        keys.push_back(RET);
        keys.push_back(ESC);
        for (uint16_t k : keys) ASSERT_TRUE(pc98_key_push(k));
        run_file_operation(FILEOP_LHA_A);
        EXPECT_FALSE(pc98_key_sense(nullptr));
        EXPECT_FALSE(fs::exists(log)) << "the archiver was run";
        EXPECT_TRUE(e2e_read_file(target) == cs.bytes);
        EXPECT_EQ(e2e_read_file(data / "PART.bak"), "the user's own backup");
        fs::permissions(target, fs::perms::owner_all);
        fs::remove(target);
    }
    unsetenv("ZEP_LHA");
}

// The archiver's exit code: 0 is taken at its word, except from the packaged
// jlha, whose 0 counts only when the archive changed; a run that leaves no
// archive, or any other code, is a failure, and the archive stays as it was.
TEST_F(FileOps, TheArchiversExitCodeRule) {
    struct Case {
        const char* what;
        bool trusted;
        const char* script;   // body of the stand-in
        int want;
    } cases[] = {
        {"trusted, 0 and added", true, "printf '\\025\\000-lh0-' >> \"$2\"; exit 0", 0},
        {"trusted, 0 and nothing written", true, "exit 0", 0},
        {"trusted, 1 after writing half", true, "echo half > \"$2\"; exit 1", 1},
        {"not trusted, 0 and added", false, "printf '\\025\\000-lh0-' >> \"$2\"; exit 0", 0},
        {"not trusted, 0 and nothing changed", false, "exit 0", 1},
        {"trusted, 0 and no archive made", true, "rm -f \"$2\"; exit 0", 1},
    };
    const std::string original = std::string("\x15\x00-lh0-", 7) + "archive";
    for (bool existing : {true, false}) {
        for (const Case& cs : cases) {
            SCOPED_TRACE(std::string(cs.what) + (existing ? ", into an archive" : ", into a new one"));
            if (!existing && std::strcmp(cs.what, "trusted, 0 and nothing written") == 0) continue;
            fs::remove(data / "X.LZH");
            if (existing) e2e_write_file(data / "X.LZH", original);
            e2e_write_file(data / "A.JWC", "a");
            fs::path stand_in = root / "lha";
            e2e_write_file(stand_in, std::string("#!/bin/sh\n") + cs.script + "\n");
            fs::permissions(stand_in, fs::perms::owner_all);
            ArchiverCall call;
            call.program = stand_in.string();
            call.words = {"a1y"};
            call.backup_suffix = ".bak";
            call.exit_code_trusted = cs.trusted;
            EXPECT_EQ(host_run_archiver(call, "C:\\DATA\\X.LZH", "C:\\DATA\\A.JWC"), cs.want);
            if (cs.want != 0) {
                EXPECT_EQ(fs::exists(data / "X.LZH"), existing);
                if (existing) {
                    EXPECT_EQ(e2e_read_file(data / "X.LZH"), original);
                }
            }
            EXPECT_EQ(folder_names(data), existing || cs.want == 0 ? std::vector<std::string>({"A.JWC", "X.LZH"})
                                                                   : std::vector<std::string>({"A.JWC"}));
        }
    }
    // The archive that takes the old one's place keeps its owner and mode.
    e2e_write_file(data / "X.LZH", original);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((data / "X.LZH").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((data / "X.LZH").c_str(), 0664), 0);
    ArchiverCall call;
    call.program = (root / "lha").string();
    call.words = {"a1y"};
    e2e_write_file(root / "lha", "#!/bin/sh\nprintf '\\025\\000-lh0-' >> \"$2\"\n");
    fs::permissions(root / "lha", fs::perms::owner_all);
    ASSERT_EQ(host_run_archiver(call, "C:\\DATA\\X.LZH", "C:\\DATA\\A.JWC"), 0);
    struct stat st;
    ASSERT_EQ(stat((data / "X.LZH").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(e2e_read_file(data / "X.LZH").size(), original.size() + 7);
}

// A folder that fills while the real archiver adds to an archive: the archive
// stays byte for byte, and nothing but the archive and the files is there.
TEST_F(FileOps, PackingIntoAFullFolderKeepsTheArchive) {
    if (!e2e_have_program("jlha")) GTEST_SKIP() << "jlha (jlha-utils) is not installed (tools/install-deps.sh installs it)";
    fs::path small = c / "SMALL";
    std::string why;
    if (!tmpfs(small, "512k", &why)) GTEST_SKIP() << why;
    setenv("ZEP_LHA", "jlha", 1);
    std::string noise;   // bytes that do not compress
    {
        std::ifstream r("/dev/urandom", std::ios::binary);
        noise.resize(120000);
        r.read(&noise[0], std::streamsize(noise.size()));
    }
    e2e_write_file(small / "FIRST.JWC", noise.substr(0, 100000));
    list_and_mark({small / "FIRST.JWC"}, "C:\\SMALL\\");
    run(FILEOP_LHA_A, {'A', 'R', 'C', RET, ESC});
    std::string archive = e2e_read_file(small / "ARC.LZH");
    ASSERT_GT(archive.size(), 1000u);
    e2e_write_file(small / "SECOND.JWC", noise);
    // Room for the copy of the archive, not for the archive the archiver makes of it.
    struct statvfs vfs;
    ASSERT_EQ(statvfs(small.c_str(), &vfs), 0);
    long long room = (long long)vfs.f_bavail * (long long)vfs.f_frsize - (long long)archive.size() - 40000;
    ASSERT_GT(room, 0);
    e2e_write_file(small / "FILL", std::string(size_t(room), 'f'));
    list_and_mark({small / "SECOND.JWC"}, "C:\\SMALL\\");
    run(FILEOP_LHA_A, {'A', 'R', 'C', RET, ESC});
    unsetenv("ZEP_LHA");
    EXPECT_TRUE(e2e_read_file(small / "ARC.LZH") == archive);
    EXPECT_EQ(folder_names(small), std::vector<std::string>({"ARC.LZH", "FILL", "FIRST.JWC", "SECOND.JWC"}));
}

// Each step of packing through a copy failing in turn (through the fault hook):
// the copy of the archive made, written, closed, flushed, renamed into place.
// The file counts as not packed, the archive is as it was, nothing is left.
TEST_F(FileOps, PackingStepsThatFailKeepTheArchive) {
    const std::string original = std::string("\x15\x00-lh0-", 7) + "archive";
    fs::path stand_in = root / "lha";
    e2e_write_file(stand_in, "#!/bin/sh\nprintf '\\025\\000-lh0-' >> \"$2\"\n");
    fs::permissions(stand_in, fs::perms::owner_all);
    ArchiverCall call;
    call.program = stand_in.string();
    call.words = {"a1y"};
    struct Case {
        const char* what;
        unsigned op;
        bool existing;
    } cases[] = {
        {"the copy's create", DOS_FAULT_CREATE, true},
        {"the copy's write", DOS_FAULT_WRITE, true},
        {"the copy's close", DOS_FAULT_CLOSE, true},
        {"the finished archive's flush", DOS_FAULT_COMMIT, true},
        {"the rename into place", DOS_FAULT_RENAME, true},
        {"a new archive's flush", DOS_FAULT_COMMIT, false},
        {"a new archive's rename into place", DOS_FAULT_RENAME, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fs::remove(data / "X.LZH");
        if (cs.existing) e2e_write_file(data / "X.LZH", original);
        e2e_write_file(data / "A.JWC", "a");
        dos_fault_inject(cs.op, ENOSPC, 1);
        EXPECT_EQ(host_run_archiver(call, "C:\\DATA\\X.LZH", "C:\\DATA\\A.JWC"), 1);
        dos_fault_inject(0, 0, 0);
        EXPECT_EQ(fs::exists(data / "X.LZH"), cs.existing);
        if (cs.existing) {
            EXPECT_EQ(e2e_read_file(data / "X.LZH"), original);
        }
        EXPECT_EQ(folder_names(data), cs.existing ? std::vector<std::string>({"A.JWC", "X.LZH"})
                                                  : std::vector<std::string>({"A.JWC"}));
    }
}

// An agreed overwrite by a move whose source cannot be deleted (immutable,
// chattr +i): the older file in the trash stays, the copy goes, the source
// stays marked; on the same file system and on another one.
TEST_F(FileOps, AnAgreedOverwriteOfAnImmutableSourceKeepsTheOlderFile) {
    std::string skipped;
    for (bool other_fs : {false, true}) {
        SCOPED_TRACE(other_fs ? "trash on another file system" : "trash on the same file system");
        if (other_fs) {
            std::string why;
            if (!tmpfs(c / "TRASH", "8m", &why)) {
                skipped = "the trash on another file system: " + why;
                continue;
            }
        }
        e2e_write_file(data / "A.JWC", "the listed file");
        e2e_write_file(c / "TRASH" / "A.JWC", "the older file");
        if (std::system(("chattr +i '" + (data / "A.JWC").string() + "' 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "chattr +i is not possible here (needs root and a file system with the flag)";
        }
        list_and_mark({data / "A.JWC"});
        set_dust("C:\\TRASH\\");
        run(FILEOP_DUSTMOVE, {'y', ESC});
        std::system(("chattr -i '" + (data / "A.JWC").string() + "'").c_str());
        EXPECT_EQ(e2e_read_file(c / "TRASH" / "A.JWC"), "the older file");
        EXPECT_EQ(e2e_read_file(data / "A.JWC"), "the listed file");
        EXPECT_EQ(folder_names(c / "TRASH"), std::vector<std::string>{"A.JWC"}) << "no copy left";
        EXPECT_TRUE(marked(data / "A.JWC"));
        start_again(c / "TRASH");
    }
    if (!skipped.empty()) GTEST_SKIP() << "the other row ran; skipped: " << skipped;
}

// A trash move to another drive with each host call of its copy, placing and
// source delete failing in turn (through the fault hook), with and without an
// agreed overwrite: the listed file is whole under its name or under the
// trash's, the older trash file stays unless the move completed, and no
// temporary or held name is left.
TEST_F(FileOps, EveryStepOfAMoveThatFailsLosesNothing) {
    struct Step {
        const char* what;
        unsigned op;
        int skip;   // calls of that kind let through first
        int skip_over_older = -1;   // the same after the question (-1: as skip)
    } steps[] = {
        {"create the copy", DOS_FAULT_CREATE, 0},
        {"write the copy", DOS_FAULT_WRITE, 0},
        {"restore its time", DOS_FAULT_SET_TIME, 0},
        {"flush the copy", DOS_FAULT_COMMIT, 0},
        {"close the copy", DOS_FAULT_CLOSE, 1, 2},   // after the source's close (twice with the question)
        {"rename the copy into place", DOS_FAULT_RENAME, 0},
        {"flush the trash folder", DOS_FAULT_COMMIT, 1},
        {"set the source aside", DOS_FAULT_RENAME, 1},
        {"unlink the source", DOS_FAULT_DELETE, 0},
    };
    const std::string content(70000, 's');
    set_dust("D:\\");
    fs::path trash = root / "d";
    for (bool older : {false, true}) {
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.what) + (older ? ", over an older file" : ""));
            e2e_write_file(data / "A.JWC", content);
            set_mtime(data / "A.JWC", 1500000000, 42);
            fs::remove(trash / "A.JWC");
            if (older) e2e_write_file(trash / "A.JWC", "older");
            list_and_mark({data / "A.JWC"});
            for (uint16_t k : older ? std::vector<uint16_t>{'y', ESC} : std::vector<uint16_t>{ESC})
                ASSERT_TRUE(pc98_key_push(k));
            dos_fault_inject_after(st.op, EIO, older && st.skip_over_older >= 0 ? st.skip_over_older : st.skip, 1);
            criterr_callback = [](uint16_t, uint16_t) { return 0; };   // Abort at any drive-error prompt
            run_file_operation(FILEOP_DUSTMOVE);
            criterr_callback = criterr_prompt;
            dos_fault_inject(0, 0, 0);
            while (pc98_key_sense(nullptr)) pc98_key_read();
            bool moved = !fs::exists(data / "A.JWC");
            EXPECT_FALSE(moved) << "each of these steps failing fails the move";
            if (moved) {
                EXPECT_TRUE(e2e_read_file(trash / "A.JWC") == content);
                EXPECT_EQ(mtime_of(trash / "A.JWC").tv_nsec, 42);
                EXPECT_EQ(marked_count, 0);
            } else {
                EXPECT_TRUE(e2e_read_file(data / "A.JWC") == content);
                EXPECT_EQ(e2e_read_file(trash / "A.JWC"), older ? "older" : "");
                EXPECT_EQ(fs::exists(trash / "A.JWC"), older);
                EXPECT_EQ(marked_count, 1);
            }
            EXPECT_EQ(folder_names(trash), moved || older ? std::vector<std::string>{"A.JWC"} : std::vector<std::string>{});
            for (const std::string& n : folder_names(data)) EXPECT_EQ(n.find(".zep-"), std::string::npos) << n;
        }
    }
}
