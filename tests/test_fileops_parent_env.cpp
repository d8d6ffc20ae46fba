// The calling interpreter's environment block on the host (the file named by
// ZEP_PARENT_ENV): validity, adding, replacing and deleting a variable, the
// capacity never exceeded, and the file replaced whole or not at all.
#include "fileops/parent_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/mounts.h"

namespace {

using Bytes = std::string;   // a block: its bytes, capacity = size

// Pads with NULs up to the capacity: 5 bytes of strings in a block of 16 get 11 more. Callers give
// Bytes an explicit length because the literals hold NULs, and the plain C string constructor
// would stop at the first.
Bytes block(const Bytes& strings, size_t capacity) {
    Bytes b = strings;
    b.resize(capacity, '\0');
    return b;
}

// Each test gets its own temporary folder, with ZEP_PARENT_ENV naming the path env inside it. No
// block exists there until the test calls put. TearDown asserts that the folder can be removed, so
// a test that mounts over it or flags the file has to undo that first.
class ParentEnv : public ::testing::Test {
protected:
    std::string dir, file;
    void SetUp() override {
        dir = e2e_temp_dir();
        ASSERT_FALSE(dir.empty());
        file = dir + "/env";
        setenv("ZEP_PARENT_ENV", file.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEP_PARENT_ENV");
        ASSERT_TRUE(e2e_remove_dir(dir));
    }
    void put(const Bytes& b) { e2e_write_file(file, b); }
    Bytes got() { return e2e_read_file(file); }
    // A rename puts a new file under the name and changes this number, while writing in place
    // keeps it. That tells an untouched block from one rewritten with the same bytes. 0 means
    // there is no file.
    ino_t inode() {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST(EnvBlockValid, TableOfBlocks) {
    // The capacity is passed apart from the bytes, so a row can claim fewer than it holds, as "no
    // capacity" does with 0 of 5. The limit lies between the last two rows: 0xFFF * 16 = 65520 is
    // accepted, 65521 is not.
    struct Case { const char* what; Bytes bytes; int capacity; int valid; } cases[] = {
        {"two strings and the empty one", Bytes("A=1\0B=2\0\0", 9), 9, 1},
        {"padding after the end is not looked at", block(Bytes("A=1\0\0x", 6), 32), 32, 1},
        {"the strings run to the end of the block", Bytes("A=1\0B=2", 7), 7, 1},
        {"first byte NUL", block("", 16), 16, 0},
        {"first byte '='", Bytes("=A\0\0", 4), 4, 0},
        {"a string without '='", Bytes("A=1\0B\0\0", 7), 7, 0},
        {"a value holding '='", Bytes("A=1\0MAKEFLAGS=-j6 --jobserver-auth=3,4\0\0", 40), 40, 1},
        {"no capacity", Bytes("A=1\0\0", 5), 0, 0},
        {"largest block below 64 KB", block(Bytes("A=1\0\0", 5), 0xFFF * 16), 0xFFF * 16, 1},
        {"one byte into paragraph 1000h", block(Bytes("A=1\0\0", 5), 0xFFF * 16 + 1), 0xFFF * 16 + 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(env_block_valid(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.capacity), c.valid)
            << c.what;
}

TEST_F(ParentEnv, SetAndDeleteTable) {
    // The result is 0 for success, also when there was nothing to delete, -1 when the new strings
    // and the final NUL do not fit, and -2 when the bytes are no valid block. Adding VODU=x to A=1
    // needs 4 + 7 + 1 = 12 bytes, so 12 works and 11 gives -1. Replacing ab by abcde makes 11 + 4
    // + 1 = 16 and just fills the block; abcdef would need 17.
    struct Case {
        const char* what;
        Bytes before;
        const char* name;
        const char* value;   // "" deletes
        int result;
        Bytes after;         // == before when the block must stay as it was
    } cases[] = {
        {"added where the empty string was", block(Bytes("A=1\0B=2\0\0", 9), 32), "VODU", "-FC:\\X.JWC", 0,
         block(Bytes("A=1\0B=2\0VODU=-FC:\\X.JWC\0\0", 25), 32)},
        {"name upper-cased", block(Bytes("A=1\0\0", 5), 16), "vodu", "-F", 0,
         block(Bytes("A=1\0VODU=-F\0\0", 13), 16)},
        {"just room: the final NUL on the last byte", block(Bytes("A=1\0\0", 5), 12), "VODU", "x", 0,
         Bytes("A=1\0VODU=x\0\0", 12)},
        {"one byte short", block(Bytes("A=1\0\0", 5), 11), "VODU", "x", -1, block(Bytes("A=1\0\0", 5), 11)},
        {"exactly full", Bytes("A=1\0B=2\0\0", 9), "VODU", "-F", -1, Bytes("A=1\0B=2\0\0", 9)},
        {"a longer value while the difference is below the room", block(Bytes("VODU=ab\0A=1\0\0", 13), 16),
         "VODU", "abcde", 0, Bytes("VODU=abcde\0A=1\0\0\0", 16)},
        {"a longer value by the whole room", block(Bytes("VODU=ab\0A=1\0\0", 13), 16), "VODU", "abcdef", -1,
         block(Bytes("VODU=ab\0A=1\0\0", 13), 16)},
        {"a shorter value, the rest moved down", block(Bytes("A=1\0VODU=abcdef\0B=2\0\0", 21), 24), "VODU",
         "x", 0, block(Bytes("A=1\0VODU=x\0B=2\0\0", 16), 24)},
        {"a shorter value in a block without room", Bytes("VODU=abc\0A=1\0", 13), "VODU", "a", 0,
         Bytes("VODU=a\0A=1\0\0\0", 13)},
        {"another name that starts like it is kept", block(Bytes("VODUX=1\0\0", 9), 24), "VODU", "2", 0,
         block(Bytes("VODUX=1\0VODU=2\0\0", 16), 24)},
        {"delete from the middle", block(Bytes("A=1\0VODU=x\0B=2\0\0", 16), 20), "VODU", "", 0,
         block(Bytes("A=1\0B=2\0\0", 9), 20)},
        {"delete the last string of a full block", Bytes("A=1\0VODU=x\0", 11), "vodu", "", 0,
         Bytes("A=1\0\0\0\0\0\0\0\0", 11)},
        {"delete what is not there", block(Bytes("A=1\0\0", 5), 16), "VODU", "", 0, block(Bytes("A=1\0\0", 5), 16)},
        {"not a block: left alone", block(Bytes("A=1\0B\0\0", 7), 16), "VODU", "x", -2,
         block(Bytes("A=1\0B\0\0", 7), 16)},
    };
    for (const Case& c : cases) {
        put(c.before);
        ino_t before_inode = inode();
        EXPECT_EQ(env_set(c.name, c.value), c.result) << c.what;
        EXPECT_EQ(got(), c.after) << c.what;
        if (c.after == c.before) EXPECT_EQ(inode(), before_inode) << c.what << ": rewritten";
        else EXPECT_NE(inode(), before_inode) << c.what << ": not replaced by a rename";
    }
    // Nothing but the block is left in its folder (no temporary files).
    std::vector<std::string> left;
    // The cases share one folder, so a temporary file left by any of them still shows here.
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"env"});
}

TEST_F(ParentEnv, NotFound) {
    unsetenv("ZEP_PARENT_ENV");
    EXPECT_EQ(env_locate(), -1);
    EXPECT_EQ(env_set("VODU", "x"), -2);
    EXPECT_EQ(env_delete("VODU"), -2);
    setenv("ZEP_PARENT_ENV", (dir + "/missing").c_str(), 1);
    EXPECT_EQ(env_set("VODU", "x"), -2);
    setenv("ZEP_PARENT_ENV", dir.c_str(), 1);   // a folder
    EXPECT_EQ(env_set("VODU", "x"), -2);
}

TEST_F(ParentEnv, ThroughALinkTheFileIsReplaced) {
    put(block(Bytes("A=1\0\0", 5), 16));
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    setenv("ZEP_PARENT_ENV", link.c_str(), 1);
    // A rename onto the link's own name would turn the link into a plain file and leave the block
    // behind it unchanged. got reads the target and readlink the link, so both are checked.
    EXPECT_EQ(env_set("VODU", "-F"), 0);
    EXPECT_EQ(got(), block(Bytes("A=1\0VODU=-F\0\0", 13), 16));
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), file);
}

TEST_F(ParentEnv, ABlockThatCannotBeWrittenStaysAsItWas) {
    const Bytes before = block(Bytes("A=1\0\0", 5), 32);
    put(before);
    TestMounts mounts;
    std::string why;
    if (!mounts.read_only(dir, &why)) {
        mounts.unmount_all();
        GTEST_SKIP() << why;
    }
    int r = env_set("VODU", "-F");
    // The result is kept and the mount taken away first, because TearDown could not delete the
    // folder through a read-only mount.
    mounts.unmount_all();
    EXPECT_EQ(r, -2);
    EXPECT_EQ(got(), before);
}


// A block the user may not write (read-only, owned by another user, immutable)
// is refused with -2 and left as it was, although the folder would let a rename
// replace it.
TEST_F(ParentEnv, ABlockTheUserMayNotWriteIsRefused) {
    const Bytes before = block(Bytes("A=1\0\0", 5), 32);
    struct Case {
        const char* what;
        mode_t mode;
        bool other_user;   // run by nobody, the folder open to all
    } cases[] = {
        {"read-only (0444), this user", 0444, false},
        {"read-only (0444), another user who may write the folder", 0444, true},
        {"another user's 0644 file", 0644, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        put(before);
        ASSERT_EQ(chmod(file.c_str(), cs.mode), 0);
        int r;
        if (!cs.other_user) {
            r = env_set("VODU", "-F");
        } else {
            if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
            // 01777 & ~01000 is 0777, without the sticky bit. With that bit the kernel would bar
            // another user from renaming over root's file, and the refusal would prove nothing
            // about the file's own permissions.
            ASSERT_EQ(chmod(dir.c_str(), 01777 & ~01000), 0);
            pid_t pid = fork();
            if (pid == 0) {
                // The group changes first, since setgid would fail once root is given up. _exit
                // skips the exit handlers and buffered output that the child copied from the test
                // program.
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
                // An exit status carries 8 bits and would show -2 as 254, so the child sends 0 for
                // the expected result and 1 for any other.
                _exit(env_set("VODU", "-F") == -2 ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
            r = WEXITSTATUS(status) == 0 ? -2 : 0;
        }
        EXPECT_EQ(r, -2);
        EXPECT_EQ(got(), before);
        // Without this, put in the next row could not write the file when the test is not run by
        // root.
        chmod(file.c_str(), 0644);
    }
    // Immutable: refused also to root.
    put(before);
    if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not possible here (not root, or the file system has no such flag)";
    int r = env_set("VODU", "-F");
    // Even root cannot delete an immutable file, so the flag is cleared before the checks, or
    // TearDown would fail.
    std::system(("chattr -i '" + file + "'").c_str());
    EXPECT_EQ(r, -2);
    EXPECT_EQ(got(), before);
}

}  // namespace
