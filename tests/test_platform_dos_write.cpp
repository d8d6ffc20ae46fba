// DOS writing services over a temporary host tree: create-new, rename that
// never replaces, read-only files refused also to root, exact times, the
// identity check, writes held inside the drives, and the drive-error vector
// for missing folders, read-only file systems and failing devices.
#include "platform/dos/dos_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_resolve.h"
#include "tests/support/e2e.h"
#include "tests/support/mounts.h"

namespace fs = std::filesystem;

namespace {

// One record for each call of the drive-error vector, kept in call order, so a test can check how
// often it was asked, for which drive and with what code.
struct VectorCall {
    uint8_t flags, drive;
    uint16_t code;
};
std::vector<VectorCall> g_calls;
// What the vector answers: with 0 the failing call gives up and returns its error, with 1 it tries
// the host operation again.
int g_answer = 0;
// Optional step run after the call is recorded and before the answer goes back. It lets a test
// change the host tree between a failure and its retry.
void (*g_before_answer)() = nullptr;

// Installed by SetUp as a plain function pointer, which can carry no state of its own; hence the
// globals. The answer is read after the hook has run.
int record_vector(uint8_t flags, uint8_t drive, uint16_t code) {
    g_calls.push_back({flags, drive, code});
    if (g_before_answer) g_before_answer();
    return g_answer;
}

// The hook takes no arguments, so the folder to make is handed over here before the hook is set.
fs::path g_appear;   // made by appear_folder
void appear_folder() { fs::create_directories(g_appear); }

// Each test gets its own host tree with C: and D: on real folders and E: on one that does not
// exist. Mounts made through the fixture are undone with it.
class DosWrite : public ::testing::Test {
protected:
    fs::path root, c, d;
    TestMounts mounts;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zep_dw_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        c = root / "c";
        d = root / "d";
        fs::create_directories(c / "sub");
        fs::create_directories(d);
        fs::create_directories(root / "outside");
        // The folder "gone" is deliberately not created: E: is a mapped letter whose folder is
        // missing, which is a different case from a letter with no mapping.
        map("C=" + c.string() + ";D=" + d.string() + ";E=" + (root / "gone").string());
        g_calls.clear();
        g_answer = 0;
        g_before_answer = nullptr;
        dos_set_critical_vector(record_vector);
    }
    // The vector and any injected fault go first, so a test that stopped at an ASSERT leaves
    // neither to the next one. Mounts must be gone before the tree is removed, since a mount point
    // inside it cannot be deleted. The error_code form keeps a failed removal from throwing.
    void TearDown() override {
        dos_set_critical_vector(nullptr);
        dos_fault_inject(0, 0, 0);
        mounts.unmount_all();
        std::error_code ec;
        fs::remove_all(root, ec);
        unsetenv("ZEP_DRIVES");
        dos_init();
    }
    // The order matters: the new mapping takes effect at dos_init, so setting the variable alone
    // would leave the old drives in place.
    void map(const std::string& drives) {
        setenv("ZEP_DRIVES", drives.c_str(), 1);
        dos_init();
    }
    // Returns the negative error of the create, or else what dos_write returned: 5 for "hello".
    // The handle is closed also when the write fails.
    int create(const char* path, const std::string& bytes) {
        int h = dos_create_new(path, -1);
        if (h < 0) return h;
        int n = dos_write(h, bytes.data(), unsigned(bytes.size()));
        dos_close(h);
        return n;
    }
};

// What the writers check (dos_leaf_open) is the entry of the folder they then
// unlink and rename in (the leaf's descriptor), also when another folder of the
// same name has been put in place of that one since the path was resolved.
TEST_F(DosWrite, TheLeafOpensInTheFolderItWasResolvedIn) {
    e2e_write_file(c / "sub" / "plan.jwc", "first");
    DosLeaf l;
    ASSERT_EQ(dos_resolve_leaf("C:\\SUB\\PLAN.JWC", &l), 0);
    ASSERT_TRUE(l.exists);
    struct stat first;
    ASSERT_EQ(stat((c / "sub" / "plan.jwc").c_str(), &first), 0);
    // The folder moves away with the first file in it, and the next line puts a new "sub" in its
    // place. The leaf's descriptor stays with the moved folder, while its path would now lead to
    // the new one.
    fs::rename(c / "sub", c / "old");
    e2e_write_file(c / "sub" / "plan.jwc", "second");
    for (int flags : {O_PATH, O_RDONLY}) {
        int fd = dos_leaf_open(l, flags);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        close(fd);
        // Both files exist at the same time on one file system, so equal inode numbers can only
        // mean the first file.
        EXPECT_EQ(st.st_ino, first.st_ino) << flags;
    }
    // A link in the folder is still followed inside the drive.
    fs::create_symlink("../sub/plan.jwc", c / "old" / "link.jwc");
    DosLeaf k;
    ASSERT_EQ(dos_resolve_leaf("C:\\OLD\\LINK.JWC", &k), 0);
    int fd = dos_leaf_open(k, O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    // The link leads from "old" to the new "sub", so the 6 bytes of "second" come back. The 8-byte
    // zeroed buffer leaves a terminator for the string comparison.
    EXPECT_EQ(read(fd, buf, sizeof buf), 6);
    close(fd);
    EXPECT_STREQ(buf, "second");
    // A resolved leaf holds an open descriptor of its folder, which the caller has to close.
    close(l.dir_fd);
    close(k.dir_fd);
}

TEST_F(DosWrite, CreateNewWritesAFileAndReportsAnExistingOneApart) {
    EXPECT_EQ(create("C:\\SUB\\NEW.JWC", "hello"), 5);
    EXPECT_EQ(e2e_read_file(c / "sub" / "NEW.JWC"), "hello");
    // Any case of an existing host name is the same DOS name.
    e2e_write_file(c / "sub" / "old.jwc", "keep");
    // Calls that return a handle give their errors negated, so a negative value cannot be taken
    // for a handle.
    EXPECT_EQ(dos_create_new("C:\\SUB\\OLD.JWC", -1), -DOS_EEXIST);
    EXPECT_EQ(dos_create_new("C:\\SUB\\NEW.JWC", -1), -DOS_EEXIST);
    EXPECT_EQ(e2e_read_file(c / "sub" / "old.jwc"), "keep");
    EXPECT_EQ(dos_create_new("C:\\NOPE\\X.JWC", -1), -DOS_ENOPATH);
    EXPECT_EQ(dos_create_new("Q:\\X.JWC", -1), -DOS_EDRIVE);
    EXPECT_TRUE(g_calls.empty()) << "an unmapped letter is an ordinary error";
    // A Japanese DOS name becomes a UTF-8 host name.
    EXPECT_EQ(create("C:\\\x90\x7D\x96\xCA.JWC", "j"), 1);
    EXPECT_EQ(e2e_read_file(c / u8"図面.JWC"), "j");
}

// A run of copies into one folder keeps that folder's name book from its own
// writes: the folder is not read again for each new name (the backup of
// 10 000 files read it twice a file), yet what another program puts there is
// still found, and the names given are those a fresh listing gives.
TEST_F(DosWrite, OwnWritesKeepTheNameBookWithoutReadingTheFolderAgain) {
    fs::create_directories(c / "dst");
    e2e_write_file(c / "src.jwc", "long source");
    fs::rename(c / "src.jwc", c / "a long source name.jwc");
    int like = dos_open("C:\\ALONGS~1.JWC", DOS_O_RDONLY);
    ASSERT_GE(like, 0);
    DosIdentity id;
    EXPECT_FALSE(dos_path_identity("C:\\DST\\F0.JWC", &id));   // reads the new folder once
    unsigned long readings = dos_folder_readings();
    for (int i = 0; i < 40; ++i) {
        std::string path = "C:\\DST\\F" + std::to_string(i) + ".JWC";
        EXPECT_FALSE(dos_path_identity(path.c_str(), &id));
        ASSERT_EQ(create(path.c_str(), "x"), 1);
        std::string from = "C:\\DST\\F" + std::to_string(i) + ".JWC", to = "C:\\DST\\G" + std::to_string(i) + ".JWC";
        if (i % 4 == 0) {
            EXPECT_EQ(dos_rename(from.c_str(), to.c_str(), nullptr), 0);
        }
        if (i % 8 == 0) {
            EXPECT_EQ(dos_delete(to.c_str(), nullptr), 0);
        }
    }
    int h = dos_create_new("C:\\DST\\ALONGS~1.JWC", like);   // takes the long host name
    ASSERT_GE(h, 0);
    dos_close(h);
    dos_close(like);
    EXPECT_LE(dos_folder_readings(), readings + 2);
    EXPECT_TRUE(fs::exists(c / "dst" / "a long source name.jwc"));
    // Another program's file is seen at once.
    e2e_write_file(c / "dst" / "theirs.jwc", "theirs");
    h = dos_open("C:\\DST\\THEIRS.JWC", DOS_O_RDONLY);
    EXPECT_GE(h, 0);
    if (h >= 0) dos_close(h);
    // The book as kept names every file as a fresh reading does.
    std::vector<std::string> kept, fresh;
    DosFind ff;
    for (int r = dos_findfirst("C:\\DST\\*.*", 0, &ff); r == 0; r = dos_findnext(&ff)) kept.push_back(ff.name);
    ASSERT_TRUE(dos_path_identity("C:\\DST\\ALONGS~1.JWC", &id));
    map("C=" + c.string());
    for (int r = dos_findfirst("C:\\DST\\*.*", 0, &ff); r == 0; r = dos_findnext(&ff)) fresh.push_back(ff.name);
    EXPECT_EQ(kept, fresh);
    EXPECT_EQ(kept.size(), 40u - 5u + 2u);
    // A name made here that sorts before the others is listed first.
    ASSERT_EQ(create("C:\\DST\\0FIRST.JWC", "x"), 1);
    ASSERT_EQ(dos_findfirst("C:\\DST\\*.*", 0, &ff), 0);
    EXPECT_STREQ(ff.name, "0FIRST.JWC");
    while (dos_findnext(&ff) == 0) {
    }
}

TEST_F(DosWrite, RenameNeverReplacesAndCrossDriveIsNotSameDevice) {
    e2e_write_file(c / "A.JWC", "a");
    e2e_write_file(c / "B.JWC", "b");
    e2e_write_file(c / "sub" / "b.jwc", "lower");
    // Rename and delete return 0 or the positive error code, unlike the calls that return handles.
    EXPECT_EQ(dos_rename("C:\\A.JWC", "C:\\B.JWC", nullptr), DOS_EACCES);
    // The host file is "b.jwc", yet it blocks "B.JWC": the target is looked up without regard to
    // case.
    EXPECT_EQ(dos_rename("C:\\A.JWC", "C:\\SUB\\B.JWC", nullptr), DOS_EACCES);
    EXPECT_EQ(e2e_read_file(c / "A.JWC"), "a");
    EXPECT_EQ(e2e_read_file(c / "B.JWC"), "b");
    EXPECT_EQ(e2e_read_file(c / "sub" / "b.jwc"), "lower");
    // The refusal must leave the source in place, because the next rename moves the same A.JWC.
    EXPECT_EQ(dos_rename("C:\\A.JWC", "D:\\A.JWC", nullptr), DOS_ENOTSAME);
    EXPECT_EQ(dos_rename("C:\\A.JWC", "C:\\SUB\\C.JWC", nullptr), 0);
    EXPECT_EQ(e2e_read_file(c / "sub" / "C.JWC"), "a");
    EXPECT_EQ(dos_rename("C:\\NONE.JWC", "C:\\X.JWC", nullptr), DOS_ENOFILE);
    // A folder's own entries are not names to rename by: the parent stays.
    EXPECT_EQ(dos_rename("C:\\SUB\\..", "C:\\SUB\\NEW", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_rename("C:\\SUB\\.", "C:\\NEW", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_rename("C:\\SUB\\C.JWC", "C:\\SUB\\..", nullptr), DOS_EACCES);
    // A trailing space or backslash does not hide the dot entry, and the replacing rename below
    // refuses it as well.
    EXPECT_EQ(dos_rename("C:\\SUB\\. ", "C:\\NEW", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_rename("C:\\SUB\\.\\", "C:\\NEW", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_rename_replace("C:\\SUB\\. ", "C:\\NEW", nullptr, nullptr), DOS_EACCES);
    EXPECT_TRUE(fs::is_directory(c / "sub"));
    // Folders rename too; a long host name moved under its alias keeps it.
    EXPECT_EQ(dos_rename("C:\\SUB", "C:\\SUB2", nullptr), 0);
    EXPECT_TRUE(fs::is_directory(c / "SUB2"));
    e2e_write_file(c / "LongDrawingName.jwc", "l");
    fs::create_directories(c / "T");
    // Source and target have the same alias, so the move keeps the host name "LongDrawingName.jwc"
    // instead of creating a file called "LONGDR~1.JWC".
    EXPECT_EQ(dos_rename("C:\\LONGDR~1.JWC", "C:\\T\\LONGDR~1.JWC", nullptr), 0);
    EXPECT_EQ(e2e_read_file(c / "T" / "LongDrawingName.jwc"), "l");
}

TEST_F(DosWrite, RenameWithoutNoReplaceFallsBackWithoutReplacing) {
    // EINVAL: the file system does not know RENAME_NOREPLACE.
    e2e_write_file(c / "A.JWC", "a");
    // The arguments are the operation, the host error and how many times it fails. With 1 only the
    // first rename attempt fails, so the fallback can go through; it is used up then and has to be
    // set again for the folder.
    dos_fault_inject(DOS_FAULT_RENAME, EINVAL, 1);
    EXPECT_EQ(dos_rename("C:\\A.JWC", "C:\\B.JWC", nullptr), 0) << "a file: link and unlink";
    EXPECT_EQ(e2e_read_file(c / "B.JWC"), "a");
    EXPECT_FALSE(fs::exists(c / "A.JWC"));
    dos_fault_inject(DOS_FAULT_RENAME, EINVAL, 1);
    EXPECT_EQ(dos_rename("C:\\SUB", "C:\\SUB3", nullptr), 0) << "a folder: checked, then renamed";
    EXPECT_TRUE(fs::is_directory(c / "SUB3"));
}

TEST_F(DosWrite, ReadOnlyFilesAreRefusedAlsoToRoot) {
    e2e_write_file(c / "RO.JWC", "ro");
    // No write bit is left. The host would still let root write the file, and deleting or renaming
    // depends on the folder's permissions, so the refusals below have to come from a check of the
    // file's own mode.
    fs::permissions(c / "RO.JWC", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(dos_delete("C:\\RO.JWC", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_rename("C:\\RO.JWC", "C:\\RO2.JWC", nullptr), DOS_EACCES);
    EXPECT_EQ(dos_open_write("C:\\RO.JWC", DOS_O_RDWR, nullptr), -DOS_EACCES);
    EXPECT_EQ(dos_open("C:\\RO.JWC", DOS_O_WRONLY), -DOS_EACCES);
    EXPECT_EQ(e2e_read_file(c / "RO.JWC"), "ro");
    EXPECT_EQ(dos_delete("C:\\SUB", nullptr), DOS_EACCES) << "a folder is not deleted as a file";
    EXPECT_TRUE(fs::is_directory(c / "sub"));
}

TEST_F(DosWrite, TheDateAndTimeSetAreTheExactHostTime) {
    e2e_write_file(c / "SRC.JWC", "s");
    // The access time is left alone. The modification time has an odd second and a nanosecond
    // part, neither of which fits the two-second steps of a packed DOS time, so a stamp that went
    // through that form would fail here.
    timespec t[2] = {{0, UTIME_OMIT}, {1600000001, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (c / "SRC.JWC").c_str(), t, 0), 0);
    int in = dos_open("C:\\SRC.JWC", DOS_O_RDONLY);
    DosFtime stamp;
    ASSERT_EQ(dos_get_ftime(in, &stamp), 0);
    dos_close(in);
    int out = dos_create_new("C:\\DST.JWC", -1);
    ASSERT_GE(out, 0);
    EXPECT_EQ(dos_write(out, "x", 1), 1);
    // Set after the write, since a write moves the modification time; closing must then leave the
    // stamp as it is.
    EXPECT_EQ(dos_set_ftime(out, &stamp), 0);
    dos_close(out);
    struct stat st;
    ASSERT_EQ(stat((c / "DST.JWC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000001);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(DosWrite, AFilePutInPlaceOfTheListedOneIsLeftAlone) {
    e2e_write_file(c / "A.JWC", "first");
    DosIdentity listed;
    ASSERT_TRUE(dos_path_identity("C:\\A.JWC", &listed));
    // A second link holds the old inode, so the new file cannot get its number.
    fs::create_hard_link(c / "A.JWC", root / "held");
    fs::remove(c / "A.JWC");
    e2e_write_file(c / "A.JWC", "second");
    DosIdentity now;
    ASSERT_TRUE(dos_path_identity("C:\\A.JWC", &now));
    ASSERT_NE(now.ino, listed.ino);
    // With an identity given, the call acts only if the name still leads to that same file, and
    // otherwise reports it as not found. The last delete shows that the current identity is
    // accepted; a null one asks for no check.
    EXPECT_EQ(dos_delete("C:\\A.JWC", &listed), DOS_ENOFILE);
    EXPECT_EQ(dos_rename("C:\\A.JWC", "C:\\B.JWC", &listed), DOS_ENOFILE);
    EXPECT_EQ(dos_open_write("C:\\A.JWC", DOS_O_RDWR, &listed), -DOS_ENOFILE);
    EXPECT_EQ(e2e_read_file(c / "A.JWC"), "second");
    EXPECT_EQ(dos_delete("C:\\A.JWC", &now), 0);
}

TEST_F(DosWrite, WritesStayInsideTheDrives) {
    e2e_write_file(root / "outside" / "X.JWC", "out");
    // "outside" lies beside the folders of C: and D:, so no drive covers it. One link leads there
    // through a folder and the other straight to the file.
    fs::create_directory_symlink(root / "outside", c / "LINK");
    fs::create_symlink(root / "outside" / "X.JWC", c / "Y.JWC");
    // Only failure is required here, not a particular error code.
    EXPECT_NE(dos_delete("C:\\LINK\\X.JWC", nullptr), 0);
    EXPECT_NE(dos_delete("C:\\Y.JWC", nullptr), 0);
    EXPECT_LT(dos_open_write("C:\\Y.JWC", DOS_O_RDWR, nullptr), 0);
    EXPECT_LT(dos_create_new("C:\\..\\..\\outside\\N.JWC", -1), 0);
    // One step up from the folder of C: is the temporary root, so this source would name the real
    // "outside" folder if ".." could leave the drive.
    EXPECT_NE(dos_rename("C:\\..\\outside", "C:\\MOVED", nullptr), 0);
    EXPECT_EQ(e2e_read_file(root / "outside" / "X.JWC"), "out");
    EXPECT_FALSE(fs::exists(root / "outside" / "N.JWC"));
    EXPECT_TRUE(fs::exists(root / "outside"));
}

TEST_F(DosWrite, MissingDriveFolderAsksAndRetryLooksAgain) {
    // Abort: the call fails as not ready; the vector saw code 2 for drive E:.
    g_answer = 0;
    EXPECT_EQ(dos_create_new("E:\\NEW.JWC", -1), -DOS_ENOTREADY);
    ASSERT_EQ(g_calls.size(), 1u);
    // Drives count from 0 for A:, so E: is 4.
    EXPECT_EQ(g_calls[0].drive, 4);
    EXPECT_EQ(g_calls[0].code, 2);
    EXPECT_EQ(dos_open("E:\\NEW.JWC", DOS_O_RDONLY), -DOS_ENOTREADY);
    EXPECT_EQ(g_calls.size(), 2u) << "reading asks too";
    // Retry after the folder appeared completes the call.
    g_calls.clear();
    g_appear = root / "gone";
    // The first look finds no folder, the vector records the call and the hook makes it, and
    // answer 1 sends the call to look again. That is why exactly one vector call is expected.
    g_before_answer = appear_folder;
    g_answer = 1;
    EXPECT_EQ(create("E:\\NEW.JWC", "e"), 1);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(e2e_read_file(root / "gone" / "NEW.JWC"), "e");
    // Without a vector the call simply fails.
    dos_set_critical_vector(nullptr);
    // "gone" exists by now, so a second missing folder is needed.
    map("C=" + c.string() + ";F=" + (root / "gone2").string());
    EXPECT_EQ(dos_create_new("F:\\NEW.JWC", -1), -DOS_ENOTREADY);
}

// One injected host error and what the DOS side makes of it. The wanted result carries the sign of
// the call tested: negative for create and write, positive for delete and rename.
struct FaultCase {
    const char* what;
    unsigned op;
    int host_errno;
    int want_code;   // -1: no critical error
    int want_result;
};

// A full disk is the one case that does not reach the vector: the write reports 0 bytes put. The
// others ask it with code 0 for a read-only file system, 2 for a missing medium and 0x0C for a
// device error.
const FaultCase FAULT_CASES[] = {
    {"full disk: a short write", DOS_FAULT_WRITE, ENOSPC, -1, 0},
    {"read-only file system on create", DOS_FAULT_CREATE, EROFS, 0x00, -DOS_EWRPROT},
    {"device error on write", DOS_FAULT_WRITE, EIO, 0x0C, -DOS_EGENERAL},
    {"device error on delete", DOS_FAULT_DELETE, EIO, 0x0C, DOS_EGENERAL},
    {"read-only file system on rename", DOS_FAULT_RENAME, EROFS, 0x00, DOS_EWRPROT},
    {"medium gone on delete", DOS_FAULT_DELETE, ENOMEDIUM, 0x02, DOS_ENOTREADY},
};

TEST_F(DosWrite, HostFaultsBecomeShortWritesOrCriticalErrors) {
    for (const FaultCase& fc : FAULT_CASES) {
        SCOPED_TRACE(fc.what);
        g_calls.clear();
        // Both files are put back to a known state, because the write case leaves N.JWC behind and
        // would make the next create fail as already existing.
        e2e_write_file(c / "F.JWC", "f");
        fs::remove(c / "N.JWC");
        // A count of -1 keeps the fault on until it is cleared. The vector answers 0 here, so each
        // call gives up after asking once.
        dos_fault_inject(fc.op, fc.host_errno, -1);
        int result = 0;
        if (fc.op == DOS_FAULT_CREATE) {
            result = dos_create_new("C:\\N.JWC", -1);
        } else if (fc.op == DOS_FAULT_WRITE) {
            // The fault is already on, but it names the write operation only, so the create still
            // succeeds.
            int h = dos_create_new("C:\\N.JWC", -1);
            ASSERT_GE(h, 0);
            result = dos_write(h, "abc", 3);
            dos_close(h);
        } else if (fc.op == DOS_FAULT_DELETE) {
            result = dos_delete("C:\\F.JWC", nullptr);
        } else {
            result = dos_rename("C:\\F.JWC", "C:\\G.JWC", nullptr);
        }
        dos_fault_inject(0, 0, 0);
        EXPECT_EQ(result, fc.want_result);
        if (fc.want_code < 0) {
            EXPECT_TRUE(g_calls.empty());
        } else {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].code, fc.want_code);
            // Bit 0 of the flags tells a write from a read.
            EXPECT_EQ(g_calls[0].flags & 1, 1) << "a write";
        }
        EXPECT_EQ(e2e_read_file(c / "F.JWC"), "f") << "the source is untouched";
    }
    // A read that meets a failing device asks too (not as a write).
    g_calls.clear();
    int h = dos_open("C:\\F.JWC", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    char byte;
    dos_fault_inject(DOS_FAULT_READ, EIO, -1);
    EXPECT_EQ(dos_read(h, &byte, 1), -DOS_EGENERAL);
    dos_fault_inject(0, 0, 0);
    dos_close(h);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, 0x0C);
    EXPECT_EQ(g_calls[0].flags & 1, 0);
    // So does passing over bytes without reading them, and Retry passes again.
    for (int answer : {0, 1}) {
        g_calls.clear();
        g_answer = answer;
        h = dos_open("C:\\F.JWC", DOS_O_RDONLY);
        ASSERT_GE(h, 0);
        // Retry gets a fault that passes after one failure; Abort gets a lasting one.
        dos_fault_inject(DOS_FAULT_READ, EIO, answer ? 1 : -1);
        // The file holds the single byte "f", so asking to pass over 16 gives 1 after a retry.
        EXPECT_EQ(dos_read_past(h, 16), answer ? 1 : -DOS_EGENERAL);
        dos_fault_inject(0, 0, 0);
        // Seeking by 0 from the current position reports it: 1 once the byte was passed over,
        // still 0 after the abort.
        EXPECT_EQ(dos_seek(h, 0, 1), answer ? 1 : 0);
        dos_close(h);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].code, 0x0C);
        EXPECT_EQ(g_calls[0].flags & 1, 0);
    }
    g_answer = 0;
    // Retry after a passing fault completes the call.
    g_calls.clear();
    g_answer = 1;
    // The first delete fails, the vector answers 1 and the second attempt removes the file, all
    // within one call.
    dos_fault_inject(DOS_FAULT_DELETE, EIO, 1);
    EXPECT_EQ(dos_delete("C:\\F.JWC", nullptr), 0);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(DosWrite, RealReadOnlyMountIsWriteProtected) {
    // Written before the mount, as nothing can be put there afterwards.
    e2e_write_file(c / "sub" / "IN.JWC", "in");
    std::string why;
    // Mounting needs rights the host may not give, so the test is skipped with the reason instead
    // of failing.
    if (!mounts.read_only(c / "sub", &why)) GTEST_SKIP() << why;
    EXPECT_EQ(dos_create_new("C:\\SUB\\NEW.JWC", -1), -DOS_EWRPROT);
    EXPECT_EQ(dos_delete("C:\\SUB\\IN.JWC", nullptr), DOS_EWRPROT);
    EXPECT_EQ(dos_rename("C:\\SUB\\IN.JWC", "C:\\SUB\\OUT.JWC", nullptr), DOS_EWRPROT);
    EXPECT_EQ(g_calls.size(), 3u);
    for (const VectorCall& v : g_calls) EXPECT_EQ(v.code, 0);
    EXPECT_EQ(e2e_read_file(c / "sub" / "IN.JWC"), "in");
}

TEST_F(DosWrite, RealFullDiskGivesAShortWrite) {
    std::string why;
    if (!mounts.tmpfs(c / "small", "64k", &why)) GTEST_SKIP() << why;
    int h = dos_create_new("C:\\SMALL\\BIG.JWC", -1);
    ASSERT_GE(h, 0);
    // 256 KiB is four times the 64 KiB file system, so the block cannot fit whole.
    std::vector<char> block(256 * 1024, 'x');
    int n = dos_write(h, block.data(), unsigned(block.size()));
    dos_close(h);
    // Any count from 0 up to less than the block will do, since how much fits is up to the file
    // system; a negative value would mean the full disk was reported as an error.
    EXPECT_GE(n, 0);
    EXPECT_LT(n, int(block.size()));
    EXPECT_TRUE(g_calls.empty()) << "a full disk is no critical error";
}


std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The listed file and an unlisted one change places all the time (another
// program renaming with RENAME_EXCHANGE): a delete, rename or move of the
// listed file acts on it or on nothing, never on the other, and leaves no
// held name behind.
enum RaceOp { RACE_DELETE, RACE_RENAME, RACE_MOVE_OVER };

struct RaceCase {
    const char* what;
    RaceOp op;
};

const RaceCase RACE_CASES[] = {
    {"delete", RACE_DELETE},
    {"rename", RACE_RENAME},
    {"move over an agreed older file", RACE_MOVE_OVER},
};

TEST_F(DosWrite, AFileSwappedWithAnotherWhileActedOnIsNeverTheOneTouched) {
    constexpr int RUNS = 150;
    for (const RaceCase& rc : RACE_CASES) {
        SCOPED_TRACE(rc.what);
        int done = 0, refused = 0;
        for (int run = 0; run < RUNS; ++run) {
            for (const fs::path& dir : {c, c / "sub"})
                for (const auto& e : fs::directory_iterator(dir))
                    if (!e.is_directory()) fs::remove(e.path());
            e2e_write_file(c / "A.JWC", "listed");
            e2e_write_file(c / "B.JWC", "unlisted, other size");
            e2e_write_file(c / "sub" / "OLD.JWC", "older");
            DosIdentity listed, older;
            ASSERT_TRUE(dos_path_identity("C:\\A.JWC", &listed));
            ASSERT_TRUE(dos_path_identity("C:\\SUB\\OLD.JWC", &older));
            listed.stamped = true;
            std::atomic<bool> stop{false};
            std::string a = (c / "A.JWC").string(), b = (c / "B.JWC").string();
            std::thread swapper([&] {
                while (!stop.load()) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            });
            // Let the swaps begin, then act.
            for (int spin = 0; spin < (run % 7) * 50; ++spin) std::this_thread::yield();
            int r = 0;
            if (rc.op == RACE_DELETE) r = dos_delete("C:\\A.JWC", &listed);
            if (rc.op == RACE_RENAME) r = dos_rename("C:\\A.JWC", "C:\\SUB\\NEW.JWC", &listed);
            if (rc.op == RACE_MOVE_OVER) r = dos_rename_replace("C:\\A.JWC", "C:\\SUB\\OLD.JWC", &listed, &older);
            stop = true;
            swapper.join();
            // The unlisted file is under one of its two names, as it was.
            int unlisted = 0, listed_left = 0;
            for (const char* n : {"A.JWC", "B.JWC"}) {
                if (!fs::exists(c / n)) continue;
                std::string t = e2e_read_file(c / n);
                unlisted += t == "unlisted, other size";
                listed_left += t == "listed";
            }
            ASSERT_EQ(unlisted, 1) << "run " << run;
            for (const std::string& n : names_in(c)) ASSERT_EQ(n.find(".zep-"), std::string::npos) << n;
            if (r == 0) {
                ++done;
                ASSERT_EQ(listed_left, 0) << "run " << run;
                if (rc.op == RACE_RENAME) {
                    ASSERT_EQ(e2e_read_file(c / "sub" / "NEW.JWC"), "listed");
                }
                if (rc.op == RACE_MOVE_OVER) {
                    ASSERT_EQ(e2e_read_file(c / "sub" / "OLD.JWC"), "listed");
                }
            } else {
                ++refused;
                ASSERT_EQ(listed_left, 1) << "run " << run << ": refused, so the listed file stays";
                ASSERT_EQ(e2e_read_file(c / "sub" / "OLD.JWC"), "older");
            }
        }
        EXPECT_GT(done, 0) << "some runs must find the listed file in its place";
        std::printf("%s: %d done, %d refused of %d\n", rc.what, done, refused, RUNS);
    }
}

TEST_F(DosWrite, ACopyHasItsNameOnlyOnceItIsPlaced) {
    e2e_write_file(c / "sub" / "OLD.JWC", "older");
    DosIdentity older;
    ASSERT_TRUE(dos_path_identity("C:\\SUB\\OLD.JWC", &older));
    struct Case {
        const char* what;
        const char* dest;
        bool agreed;       // the older file given as the one to replace
        bool hold_older;   // held, then put back
        int want;
        const char* want_text;   // what the name holds afterwards (nullptr: nothing)
    } cases[] = {
        {"a new name", "C:\\SUB\\NEW.JWC", false, false, 0, "copy"},
        {"an existing name, nothing agreed", "C:\\SUB\\OLD.JWC", false, false, DOS_EEXIST, "older"},
        {"an agreed overwrite", "C:\\SUB\\OLD.JWC", true, false, 0, "copy"},
        {"an agreed overwrite held and put back", "C:\\SUB\\OLD.JWC", true, true, 0, "older"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        e2e_write_file(c / "sub" / "OLD.JWC", "older");
        ASSERT_TRUE(dos_path_identity("C:\\SUB\\OLD.JWC", &older));
        older.stamped = true;
        fs::remove(c / "sub" / "NEW.JWC");
        int h = dos_create_temp(cs.dest, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos_write(h, "copy", 4), 4);
        // While it is written only a hidden temporary name stands for it.
        std::vector<std::string> during = names_in(c / "sub");
        ASSERT_EQ(during.size(), 2u);
        EXPECT_EQ(during[0].rfind(".zep-tmp-", 0), 0u) << during[0];
        int held = -1;
        int r = dos_temp_place(h, cs.agreed ? &older : nullptr, true, cs.hold_older ? &held : nullptr);
        EXPECT_EQ(r, cs.want);
        if (cs.hold_older) {
            ASSERT_GE(held, 0);
            EXPECT_EQ(e2e_read_file(c / "sub" / "OLD.JWC"), "copy");
            EXPECT_EQ(dos_held_restore(held), 0);
        }
        fs::path target = c / "sub" / (strstr(cs.dest, "NEW") ? "NEW.JWC" : "OLD.JWC");
        EXPECT_EQ(e2e_read_file(target), cs.want_text);
        for (const std::string& n : names_in(c / "sub")) EXPECT_EQ(n.find(".zep-"), std::string::npos) << n;
    }
    // An unfinished copy goes without a trace, and another file than the one
    // agreed on is not replaced.
    int h = dos_create_temp("C:\\SUB\\NEW.JWC", -1);
    ASSERT_GE(h, 0);
    dos_temp_discard(h);
    EXPECT_FALSE(fs::exists(c / "sub" / "NEW.JWC"));
    e2e_write_file(c / "sub" / "OLD.JWC", "replaced since");
    h = dos_create_temp("C:\\SUB\\OLD.JWC", -1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_temp_place(h, &older, false, nullptr), DOS_EEXIST);
    EXPECT_EQ(e2e_read_file(c / "sub" / "OLD.JWC"), "replaced since");
    EXPECT_EQ(names_in(c / "sub"), std::vector<std::string>({"OLD.JWC"}));
}

// Field 22 of /proc/PID/stat.
std::string start_of(pid_t pid) {
    std::string stat = e2e_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t p = stat.rfind(')') + 2;
    for (int field = 3; field < 22; ++field) p = stat.find(' ', p) + 1;
    return stat.substr(p, stat.find(' ', p) - p);
}

// A killed run's copies go and its held files come back with the first write
// into their folder; names of live processes and other dotfiles stay.
TEST_F(DosWrite, LeftoversOfAProcessThatIsGoneAreCleanedByTheNextWrite) {
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // The names begin with this host's tag (what precedes the process number).
    std::string own = dos_temp_leaf("").substr(sizeof ".zep-tmp-" - 1);
    std::string host = own.substr(0, own.find('-') + 1);
    std::string dead = host + std::to_string(child) + "-" + start_of(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::string live = host + std::to_string(getpid()) + "-" + start_of(getpid());
    std::string init = host + "1-" + start_of(1);
    std::string other_host = (host == "00000000-" ? "00000001-" : "00000000-") + std::to_string(child) + "-" +
                             start_of(getpid());
    fs::path f = c / "sub";
    dos_sweep_reset();   // as in a new run
    e2e_write_file(f / (".zep-tmp-" + dead + "-1"), "half a copy");
    e2e_write_file(f / (".zep-tmp-" + dead + "-2.bak"), "an archiver's backup of a copy");
    e2e_write_file(f / (".zep-held-" + dead + "-3-PLAN.JWC"), "held plan");
    e2e_write_file(f / (".zep-held-" + dead + "-4-TAKEN.JWC"), "held, name taken since");
    e2e_write_file(f / "TAKEN.JWC", "new taken");
    e2e_write_file(f / (".zep-tmp-" + live + "-999"), "this process's own");
    e2e_write_file(f / (".zep-tmp-" + init + "-5"), "a live process's");
    e2e_write_file(f / ".zep-tmp-notours", "a user's dotfile");
    e2e_write_file(f / ".zep-tmp-1-2-3.tar.gz", "not a name we give");
    e2e_write_file(f / (".zep-tmp-" + other_host + "-6"), "another host's, on a shared folder");
    int h = dos_create_temp("C:\\SUB\\NEW.JWC", -1);
    ASSERT_GE(h, 0);
    dos_temp_discard(h);
    std::vector<std::string> want = {".zep-held-" + dead + "-4-TAKEN.JWC",
                                     ".zep-tmp-1-2-3.tar.gz",
                                     ".zep-tmp-" + other_host + "-6",
                                     ".zep-tmp-" + init + "-5",
                                     ".zep-tmp-" + live + "-999",
                                     ".zep-tmp-notours",
                                     "PLAN.JWC",
                                     "TAKEN.JWC"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(f), want);
    EXPECT_EQ(e2e_read_file(f / "PLAN.JWC"), "held plan");
    EXPECT_EQ(e2e_read_file(f / "TAKEN.JWC"), "new taken");
    // A run killed there since (the folder changed by another process) is
    // cleaned at the next write too; writes of our own alone sweep nothing more.
    usleep(20000);   // past the file system's clock step for the folder's time
    e2e_write_file(f / (".zep-tmp-" + dead + "-7"), "a later run's half copy");
    h = dos_create_temp("C:\\SUB\\NEW.JWC", -1);
    ASSERT_GE(h, 0);
    dos_temp_discard(h);
    EXPECT_FALSE(fs::exists(f / (".zep-tmp-" + dead + "-7")));
    EXPECT_EQ(names_in(f), want);
}

// Each host call of a delete, rename or placing failing in turn: the call
// fails and every file is as it was (the held entry back under its name).
TEST_F(DosWrite, EveryStepThatFailsLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* what;
        unsigned op;
        int skip;
    } cases[] = {
        {"delete: holding", DOS_FAULT_RENAME, 0},
        {"delete: the unlink", DOS_FAULT_DELETE, 0},
        {"rename: holding", DOS_FAULT_RENAME, 0},
        {"rename: the rename on", DOS_FAULT_RENAME, 1},
        {"move over: the exchange", DOS_FAULT_RENAME, 1},
        {"move over: the older file's unlink", DOS_FAULT_DELETE, 0},
        {"place: the rename", DOS_FAULT_RENAME, 0},
        {"place: the close", DOS_FAULT_CLOSE, 0},
        {"place: the folder's flush", DOS_FAULT_COMMIT, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        e2e_write_file(c / "A.JWC", "a");
        e2e_write_file(c / "sub" / "OLD.JWC", "older");
        fs::remove(c / "sub" / "NEW.JWC");
        DosIdentity older;
        ASSERT_TRUE(dos_path_identity("C:\\SUB\\OLD.JWC", &older));
        std::string w = cs.what;
        int r;
        if (w.rfind("place", 0) == 0) {
            int h = dos_create_temp("C:\\SUB\\NEW.JWC", -1);
            ASSERT_GE(h, 0);
            dos_write(h, "n", 1);
            dos_fault_inject_after(cs.op, EIO, cs.skip, 1);
            r = dos_temp_place(h, nullptr, true, nullptr);
        } else {
            dos_fault_inject_after(cs.op, EIO, cs.skip, 1);
            if (w.rfind("delete", 0) == 0) r = dos_delete("C:\\A.JWC", nullptr);
            else if (w.rfind("rename", 0) == 0) r = dos_rename("C:\\A.JWC", "C:\\SUB\\NEW.JWC", nullptr);
            else r = dos_rename_replace("C:\\A.JWC", "C:\\SUB\\OLD.JWC", nullptr, &older);
        }
        dos_fault_inject(0, 0, 0);
        EXPECT_NE(r, 0);
        EXPECT_EQ(e2e_read_file(c / "A.JWC"), "a");
        EXPECT_EQ(e2e_read_file(c / "sub" / "OLD.JWC"), "older");
        EXPECT_FALSE(fs::exists(c / "sub" / "NEW.JWC"));
        for (const fs::path& dir : {c, c / "sub"})
            for (const std::string& n : names_in(dir)) EXPECT_EQ(n.find(".zep-"), std::string::npos) << n;
    }
}

}  // namespace
