// The archive reader over archives that jlha made: member names as stored
// (Shift-JIS, folders, a 5Ch trail byte), sizes, times and bytes for each
// header level and method, the CRC and size checks, damaged archives, the
// member handle that reads like a file and the private copy folder.
#include "platform/dos/lzh_archive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_resolve.h"
#include "platform/dos/dos_write.h"
#include "platform/dos/sjis.h"
#include "tests/support/e2e.h"
#include "tests/support/lzh_maker.h"
#include "tests/support/temp_dirs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t LIMIT = 16u << 20;
constexpr time_t STAMP = 981173106;   // 2001-02-03 04:05:06 UTC, an even second

const char* const LONG_NAME = "図面アソ長い名前のファイル.JWC";   // ソ is 83h 5Ch
const char* const SUB_FOLDER = "古い図面";

struct Variant {
    const char* options;
    int level;
    const char* method;
};
const Variant VARIANTS[] = {
    {"0", 0, "-lh5-"}, {"1", 1, "-lh5-"}, {"2", 2, "-lh5-"},
    {"2o6", 2, "-lh6-"}, {"2o7", 2, "-lh7-"}, {"1z", 1, "-lh0-"},
};

std::string sjis(const char* utf8) {
    std::string s;
    utf8_to_sjis(utf8, &s);
    return s;
}

struct Source {
    std::string path;     // host path below the folder
    std::string folder;   // expected member folder (Shift-JIS)
    std::string name;     // expected member name (Shift-JIS)
    std::string bytes;
};

std::string g_dir;
std::vector<Source> g_sources;

class LzhArchive : public ::testing::TestWithParam<Variant> {
protected:
    static void SetUpTestSuite() {
        g_dir = temp_dir_removed_at_exit("zep_lzh_");
        std::string src = g_dir + "/src";
        std::string house = e2e_read_file(ZEP_SOURCE_DIR "/samples/HOUSE.JWC");
        std::string site = e2e_read_file(ZEP_SOURCE_DIR "/samples/SITE.JWC");
        g_sources = {
            {"HOUSE.JWC", "", "HOUSE.JWC", house},
            {LONG_NAME, "", sjis(LONG_NAME), site},
            {std::string(SUB_FOLDER) + "/PlanA.jwc", sjis(SUB_FOLDER), "PlanA.jwc", house + "tail"},
        };
        for (const Source& s : g_sources) {
            e2e_write_file(src + "/" + s.path, s.bytes);
            utimbuf t{STAMP, STAMP};
            utime((src + "/" + s.path).c_str(), &t);
        }
        setenv("ZEP_DRIVES", ("C=" + g_dir).c_str(), 1);
        dos_init();
    }
    static void TearDownTestSuite() {
        unsetenv("ZEP_DRIVES");
        dos_init();
    }
    void SetUp() override {
        std::string why;
        if (!lzh_have_tools(&why)) GTEST_SKIP() << why;
    }
    // The archive of the variant, made once; its DOS path.
    std::string archive(const Variant& v) {
        std::string name = std::string("V") + v.options + ".LZH";
        std::string host = g_dir + "/" + name;
        if (!fs::exists(host)) {
            std::vector<std::string> files;
            for (const Source& s : g_sources) files.push_back(s.path);
            EXPECT_TRUE(lzh_make(g_dir + "/src", host, v.options, files));
        }
        return "C:\\" + name;
    }
};

const LzhMember* find(const LzhList& l, const std::string& name) {
    for (const LzhMember& m : l.members)
        if (m.name == name) return &m;
    return nullptr;
}

TEST_P(LzhArchive, ListsAndExtractsEveryMemberAsStored) {
    const Variant& v = GetParam();
    std::string path = archive(v);
    LzhList list;
    ASSERT_EQ(lzh_list(path.c_str(), &list), 0);
    EXPECT_FALSE(list.damaged);
    ASSERT_EQ(list.members.size(), g_sources.size());
    for (const Source& s : g_sources) {
        const LzhMember* m = find(list, s.name);
        ASSERT_NE(m, nullptr) << s.path;
        EXPECT_EQ(m->folder, s.folder) << s.path;
        EXPECT_EQ(m->level, v.level);
        EXPECT_STREQ(m->method, v.method);
        EXPECT_EQ(m->size, s.bytes.size());
        EXPECT_EQ(m->mtime, STAMP) << s.path;
        uint16_t date, time;
        dos_pack_time(STAMP, &date, &time);
        EXPECT_EQ(m->date, date);
        EXPECT_EQ(m->time, time);
        std::vector<uint8_t> out;
        ASSERT_EQ(lzh_extract(path.c_str(), list, *m, LIMIT, nullptr, &out), LZH_OK) << s.path;
        EXPECT_EQ(std::string(out.begin(), out.end()), s.bytes) << s.path;
    }
}

TEST_P(LzhArchive, MemberHandleReadsLikeTheFile) {
    std::string path = archive(GetParam());
    LzhList list;
    ASSERT_EQ(lzh_list(path.c_str(), &list), 0);
    const LzhMember* m = find(list, sjis(LONG_NAME));
    ASSERT_NE(m, nullptr);
    int h = -1;
    ASSERT_EQ(lzh_open_member(path.c_str(), list, *m, "ABC~1.JWC", LIMIT, nullptr, &h), LZH_OK);
    std::string got(m->size + 10, '\0');
    EXPECT_EQ(dos_read(h, &got[0], unsigned(got.size())), int(m->size));
    got.resize(m->size);
    EXPECT_EQ(got, g_sources[1].bytes);
    EXPECT_EQ(dos_seek(h, 2421, 0), 2421);
    DosFtime t;
    ASSERT_EQ(dos_get_ftime(h, &t), 0);
    EXPECT_EQ(t.host_sec, STAMP);
    EXPECT_EQ(dos_close(h), 0);
    // A key waiting stops the decompression: no handle is left open.
    EXPECT_EQ(lzh_open_member(path.c_str(), list, *m, "ABC~1.JWC", LIMIT, [] { return true; }, &h), LZH_STOPPED);
    EXPECT_EQ(h, -1);
}

INSTANTIATE_TEST_SUITE_P(Variants, LzhArchive, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string("o") + i.param.options; });

// Damage of each kind gives its own result and never more bytes than the header says.
TEST(LzhDamage, CrcSizeAndCutShort) {
    std::string why;
    if (!lzh_have_tools(&why)) GTEST_SKIP() << why;
    std::string dir = temp_dir_removed_at_exit("zep_lzhd_");
    std::string house = e2e_read_file(ZEP_SOURCE_DIR "/samples/HOUSE.JWC");
    e2e_write_file(dir + "/HOUSE.JWC", house);
    ASSERT_TRUE(lzh_make(dir, dir + "/A.LZH", "2", {"HOUSE.JWC"}));
    std::string good = e2e_read_file(dir + "/A.LZH");
    LzhList list;
    lzh_list_memory(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &list);
    ASSERT_EQ(list.members.size(), 1u);
    const LzhMember m = list.members[0];
    std::vector<uint8_t> out;

    // Too large for the limit: refused before anything is decompressed.
    EXPECT_EQ(lzh_extract_memory(reinterpret_cast<const uint8_t*>(good.data()), good.size(), m, m.size - 1, &out),
              LZH_TOO_LARGE);
    EXPECT_TRUE(out.empty());

    // A changed byte of the compressed data: the CRC (or the decoder) notices.
    std::string bad = good;
    bad[m.data_offset + m.packed / 2] = char(bad[m.data_offset + m.packed / 2] ^ 0x55);
    int r = lzh_extract_memory(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), m, LIMIT, &out);
    EXPECT_TRUE(r == LZH_BAD_CRC || r == LZH_DAMAGED) << r;
    EXPECT_TRUE(out.empty());

    // Cut inside the data: the list says damaged, the member is cut short.
    std::string cut = good.substr(0, m.data_offset + m.packed / 2);
    LzhList cut_list;
    lzh_list_memory(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), &cut_list);
    EXPECT_TRUE(cut_list.damaged);
    ASSERT_EQ(cut_list.members.size(), 1u);
    EXPECT_EQ(lzh_extract_memory(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), cut_list.members[0],
                                 LIMIT, &out),
              LZH_DAMAGED);

    // Cut inside the header, and bytes that are no archive at all.
    for (const std::string& junk : {good.substr(0, 10), std::string("not an archive at all, just text")}) {
        LzhList l;
        lzh_list_memory(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), &l);
        EXPECT_TRUE(l.damaged);
        EXPECT_TRUE(l.members.empty());
    }
}

// ".." and "/" parts of a stored name are dropped: the member stays in the tree.
TEST(LzhDamage, NamesNeverClimbOut) {
    std::string why;
    if (!lzh_have_tools(&why)) GTEST_SKIP() << why;
    std::string dir = temp_dir_removed_at_exit("zep_lzhn_");
    e2e_write_file(dir + "/ABCDEFGHIJ.JWC", "x");
    ASSERT_TRUE(lzh_make(dir, dir + "/N.LZH", "0", {"ABCDEFGHIJ.JWC"}));
    ASSERT_TRUE(lzh_fix_level0(dir + "/N.LZH", "ABCDEFGHIJ.JWC", "/../..\\.\\X.JWC"));
    std::string bytes = e2e_read_file(dir + "/N.LZH");
    LzhList l;
    lzh_list_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &l);
    ASSERT_EQ(l.members.size(), 1u);
    EXPECT_EQ(l.members[0].folder, "");
    EXPECT_EQ(l.members[0].name, "X.JWC");
}

TEST(LzhNames, DosNamesFollowTheHostRules) {
    std::vector<std::string> names = {"PlanA.jwc", sjis(LONG_NAME), "plana.JWC", "SITE.JWC", "a.b.c.JWC"};
    std::vector<std::string> dos;
    dos_names_of(names, &dos);
    ASSERT_EQ(dos.size(), names.size());
    EXPECT_EQ(dos[0], "PLANA.JWC");
    EXPECT_EQ(dos[1], sjis("図面ア~1.JWC"));
    EXPECT_EQ(dos[2], "PLANA~1.JWC");   // the same name in another case gets an alias
    EXPECT_EQ(dos[3], "SITE.JWC");
    EXPECT_EQ(dos[4], "ABC~1.JWC");
}

// The private copy lies in a 0700 folder of its own and goes again.
TEST(LzhPrivate, CopyInPrivateFolderRemoved) {
    std::string why;
    if (!lzh_have_tools(&why)) GTEST_SKIP() << why;
    std::string dir = temp_dir_removed_at_exit("zep_lzhp_");
    std::string house = e2e_read_file(ZEP_SOURCE_DIR "/samples/HOUSE.JWC");
    e2e_write_file(dir + "/d/HOUSE.JWC", house);
    ASSERT_TRUE(lzh_make(dir + "/d", dir + "/d/A.LZH", "2", {"HOUSE.JWC"}));
    setenv("ZEP_DRIVES", ("C=" + dir + "/d").c_str(), 1);
    dos_init();
    const char* old_run = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old_run ? old_run : "";
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    fs::create_directories(dir + "/run");
    LzhList list;
    ASSERT_EQ(lzh_list("C:\\A.LZH", &list), 0);
    std::string copy;
    for (const char* bad : {"", "..", "A/B.JWC"})
        EXPECT_NE(lzh_private_copy("C:\\A.LZH", list, list.members[0], bad, LIMIT, &copy), LZH_OK) << bad;
    ASSERT_EQ(lzh_private_copy("C:\\A.LZH", list, list.members[0], "HOUSE.JWC", LIMIT, &copy), LZH_OK);
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(dir + "/run/zep/" + std::to_string(getpid())));
    EXPECT_EQ(e2e_read_file(copy), house);
    struct stat st;
    ASSERT_EQ(stat((dir + "/run/zep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, list.members[0].mtime);
    lzh_private_remove(nullptr);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));

    // A copy changed since it was made holds someone's work: it stays.
    ASSERT_EQ(lzh_private_copy("C:\\A.LZH", list, list.members[0], "HOUSE.JWC", LIMIT, &copy), LZH_OK);
    std::string other;
    ASSERT_EQ(lzh_private_copy("C:\\A.LZH", list, list.members[0], "OTHER.JWC", LIMIT, &other), LZH_OK);
    e2e_write_file(copy, house + "edited");
    std::vector<std::string> kept;
    lzh_private_remove(&kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], copy);
    EXPECT_EQ(e2e_read_file(copy), house + "edited");
    EXPECT_FALSE(fs::exists(other));
    if (old_run) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    unsetenv("ZEP_DRIVES");
    dos_init();
}

}  // namespace
