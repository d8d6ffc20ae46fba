// DOS-style file services over a temporary host tree: drive mapping, 8.3 names
// and aliases, directory search, full paths, handles.
#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One search result copied out of a DosFind. A copy is needed because dos_findnext writes the next
// entry into the same DosFind. Date and time stay in their packed DOS form.
struct Found {
    std::string name;
    uint8_t attr;
    uint16_t date, time;
    uint32_t size;
};

// Runs a search to its end and returns the entries in the order the search gives them. The loop
// stops at a nonzero code of whatever kind, so a failed search and an empty one both return an
// empty vector; tests that care about the code call dos_findfirst themselves. The default
// attribute lets folders in beside the files, while 0 leaves them out.
std::vector<Found> list(const std::string& pattern, unsigned attrib = DOS_ATTR_DIR) {
    std::vector<Found> out;
    DosFind ff;
    int r = dos_findfirst(pattern.c_str(), attrib, &ff);
    while (r == 0) {
        out.push_back(Found{ff.name, ff.attr, ff.date, ff.time, ff.size});
        r = dos_findnext(&ff);
    }
    return out;
}

std::vector<std::string> names(const std::vector<Found>& found) {
    std::vector<std::string> out;
    for (const Found& f : found) out.push_back(f.name);
    return out;
}

// Sorting makes the result comparable without relying on the order of the search. The dot entries
// are dropped unless asked for, since folders below a drive's root have them and the root does
// not.
std::vector<std::string> sorted_names(const std::string& pattern, bool dots = false) {
    std::vector<std::string> out;
    for (const Found& f : list(pattern))
        if (dots || (f.name != "." && f.name != "..")) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
}

// The whole content of a file opened through the DOS services; "<error N>" when
// the open fails.
std::string read_dos(const std::string& path) {
    // A failed open returns the DOS error code negated, so the sign is turned back for the text: a
    // missing file, -DOS_ENOFILE, becomes "<error 2>", and a missing folder on the way becomes
    // "<error 3>".
    int h = dos_open(path.c_str(), DOS_O_RDONLY);
    if (h < 0) return "<error " + std::to_string(-h) + ">";
    std::string out;
    // The small buffer makes content longer than seven bytes take several reads, so the file
    // position has to carry over from one dos_read to the next. Zero at the end of the file and a
    // negative error both end the loop.
    char buf[7];
    int n;
    while ((n = dos_read(h, buf, sizeof buf)) > 0) out.append(buf, n);
    dos_close(h);
    return out;
}

// The stream is a temporary, destroyed at the end of the statement, so the content is flushed and
// the file closed before the next DOS call looks at it. An existing file is emptied first.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

class DosFile : public ::testing::Test {
protected:
    fs::path root, c, d, outside;
    fs::path saved_cwd;

    void SetUp() override {
        saved_cwd = fs::current_path();
        // A name that fits 8.3 (ZD and six letters or digits): under C: = "/" the
        // folder must keep its DOS name while other runs come and go in /tmp,
        // which would renumber an alias.
        char tmpl[] = "/tmp/zdXXXXXX";
        // mkdtemp writes the chosen letters over the X's, so the template has to be a writable
        // array, and root can be taken from it only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        c = root / "c";
        d = root / "d";
        outside = root / "outside";
        fs::create_directories(c / "sub");
        fs::create_directories(d);
        fs::create_directories(outside);
        map_drives("C=" + c.string() + ";D=" + d.string(), c);
    }
    void TearDown() override {
        // The process must leave the tree before it is removed, because the tests make folders
        // inside it the working directory.
        fs::current_path(saved_cwd);
        std::error_code ec;
        // Errors go into ec here and in the removal, so that cleanup does not throw when a test
        // has failed halfway. The rights are added to root itself and not to the folders below, so
        // a test that takes rights from a subfolder has to give them back.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
        // With the variable gone, dos_init builds the default map, and no drive is left pointing
        // into the removed tree.
        unsetenv("ZEP_DRIVES");
        dos_init();
    }
    // The variable and the working directory must both be in place before dos_init, which takes
    // the drives from the one and the current drive and directory from the other. Calling it again
    // replaces the earlier map.
    void map_drives(const std::string& map, const fs::path& cwd) {
        setenv("ZEP_DRIVES", map.c_str(), 1);
        fs::current_path(cwd);
        dos_init();
    }
    void race_once(const std::string& tag);
    static std::string upper(std::string s) {
        // toupper is undefined for negative values other than EOF, so a char with its high bit set
        // has to pass through unsigned char.
        for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }
    std::string cwd() {
        char buf[DOS_PATH_MAX];
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns a string.
        EXPECT_EQ(dos_getcwd(buf, sizeof buf), 0);
        return buf;
    }
};

// ---------------------------------------------------------------------------
// Names

struct AliasCase {
    // A folder to create below C: and the host files to put in it, each with the DOS name expected
    // for it. DIRECT_CASES leaves the DOS names empty, because its test takes them from the
    // listing.
    const char* folder;
    std::vector<std::pair<std::string, std::string>> host_to_dos;
};

const AliasCase ALIAS_CASES[] = {
    {"FIT", {{"PLAN.JWC", "PLAN.JWC"}, {"readme.txt", "README.TXT"}, {"Mixed.Jwk", "MIXED.JWK"},
             {"NOEXT", "NOEXT"}, {"a_b-c!.x", "A_B-C!.X"}, {"12345678.123", "12345678.123"}}},
    {"LONG", {{"LongFileName.txt", "LONGFI~1.TXT"}, {"LongFileNameTwo.txt", "LONGFI~2.TXT"},
              {"abcdefghi", "ABCDEF~1"}, {"x.jwcx", "X~1.JW~"}}},
    {"ODD", {{"archive.tar.gz", "ARCHIV~1.GZ"}, {"my file.jwc", "MYFILE~1.JWC"}, {"a+b.jwc", "A_B~1.JWC"},
             {"name.", "NAME~1"}, {"x[1].jwc", "X_1_~1.JWC"}, {"a;b,c=d.e", "A_B_C_~1.E"},
             {"+++.txt", "___~1.TXT"}, {"   .txt", "_~1.TXT"}}},
    // Same DOS name: the bytewise first host name keeps it, the others get aliases.
    {"CASE", {{"PLAN.JWC", "PLAN.JWC"}, {"Plan.jwc", "PLAN~1.JWC"}, {"plan.jwc", "PLAN~2.JWC"}}},
    {"CASE2", {{"Plan.jwc", "PLAN.JWC"}, {"plan.jwc", "PLAN~1.JWC"}}},
    // Numbers taken by real names are skipped.
    {"SKIP", {{"LONGFI~1.TXT", "LONGFI~1.TXT"}, {"LongFileName.txt", "LONGFI~2.TXT"},
              {"longfi~3.txt", "LONGFI~3.TXT"}, {"longfilename2.txt", "LONGFI~4.TXT"}}},
    {"MANY", {{"photo_0001.jpg", "PHOTO_~1.JPG"}, {"photo_0002.jpg", "PHOTO_~2.JPG"},
              {"photo_0003.jpg", "PHOTO_~3.JPG"}, {"photo_0004.jpg", "PHOTO_~4.JPG"},
              {"photo_0005.jpg", "PHOTO_~5.JPG"}, {"photo_0006.jpg", "PHOTO_~6.JPG"},
              {"photo_0007.jpg", "PHOTO_~7.JPG"}, {"photo_0008.jpg", "PHOTO_~8.JPG"},
              {"photo_0009.jpg", "PHOTO_~9.JPG"}, {"photo_0010.jpg", "PHOTO~10.JPG"},
              {"photo_0011.jpg", "PHOTO~11.JPG"}}},
};

TEST_F(DosFile, HostNamesGetTheirDosNamesOrAliasesAndTheAliasesOpenTheFiles) {
    for (const AliasCase& ac : ALIAS_CASES) {
        SCOPED_TRACE(ac.folder);
        fs::create_directory(c / ac.folder);
        std::vector<std::string> expected;
        for (const auto& [host, dos] : ac.host_to_dos) {
            // Each file holds its own host name, so reading it through a DOS name tells which host
            // file that name leads to. The whole folder is filled before the first search, because
            // an alias once given stays with its file and the numbers would otherwise depend on
            // the order of arrival.
            write_file(c / ac.folder / host, host);
            expected.push_back(dos);
        }
        std::sort(expected.begin(), expected.end());
        std::string dir = std::string("C:\\") + ac.folder + "\\";
        EXPECT_EQ(sorted_names(dir + "*.*"), expected);
        for (const auto& [host, dos] : ac.host_to_dos) EXPECT_EQ(read_dos(dir + dos), host) << dos;
    }
}

// Folders whose names a single look must give exactly as a reading of the
// whole folder does: case variants before and after each other, Japanese and
// kana names, a name that an overline makes look like an alias, names the
// listing leaves out.
const AliasCase DIRECT_CASES[] = {
    {"DUP", {{"house.jwc", ""}, {"House.jwc", ""}, {"HOUSE.jwc", ""}, {"HOUSE.JWC", ""}, {"t0001.jwc", ""}}},
    {"LOW", {{"plan.jwc", ""}, {"part.jwc", ""}, {"plan.jwk", ""}, {"PLAN2.JWC", ""}}},
    {"JPN", {{"図面.jwc", ""}, {"図面.JWC", ""}, {"ｱｲ.jwk", ""}, {"〜.jwc", ""}, {"～.jwc", ""}}},
    {"OVER", {{"ABC‾1.JWC", ""}, {"abc~1.jwc", ""}, {"ABC~1.JWC", ""}, {"abcdefghijk.jwc", ""}}},
    {"MIX", {{"LongFileName.txt", ""}, {"LONGFI~1.TXT", ""}, {"a", ""}, {"A", ""}, {"1234.567", ""}}},
};

TEST_F(DosFile, NamesLookedUpOneByOneAreThoseOfTheListing) {
    for (const AliasCase& ac : DIRECT_CASES) {
        SCOPED_TRACE(ac.folder);
        fs::create_directory(c / ac.folder);
        for (const auto& entry : ac.host_to_dos) write_file(c / ac.folder / entry.first, entry.first);
        const std::string dir = std::string("C:\\") + ac.folder + "\\";
        // The reference: a fresh reading of the whole folder.
        dos_init();
        // The content of each file is its host name, so reading the listed DOS names gives the map
        // from host to DOS. If two DOS names led to one file, they would share a key and the size
        // check below would fail.
        std::map<std::string, std::string> dos_of;   // host name -> DOS name
        for (const std::string& dos : sorted_names(dir + "*.*")) dos_of[read_dos(dir + dos)] = dos;
        ASSERT_EQ(dos_of.size(), ac.host_to_dos.size());
        const std::vector<std::string> listing = sorted_names(dir + "*.*");
        for (const auto& entry : ac.host_to_dos) {
            const std::string& host = entry.first;
            SCOPED_TRACE(host);
            // Starting afresh for each name keeps the listing above, or the previous lookup, from
            // supplying the answer.
            dos_init();
            std::string path;
            ASSERT_TRUE(dos_path_of_host((c / ac.folder / host).c_str(), &path));
            EXPECT_EQ(path, dir + dos_of[host]);
            // Started afresh once more, so that the open has to find the file from its DOS name
            // alone, without help from the lookup of the host name just before.
            dos_init();
            EXPECT_EQ(read_dos(dir + dos_of[host]), host);
            // Whatever was found directly, the listing after it is the same.
            EXPECT_EQ(sorted_names(dir + "*.*"), listing);
        }
    }
}

TEST_F(DosFile, OneFileOfABigFolderIsFoundWithoutReadingIt) {
    fs::create_directory(c / "big");
    // The names run from T1000.JWC to T1499.JWC and fit 8.3, so none of them needs an alias, and
    // T1234 is among them.
    for (int i = 0; i < 500; ++i) write_file(c / "big" / ("T" + std::to_string(1000 + i) + ".JWC"), "");
    write_file(c / "big" / "plan.jwc", "plan");
    dos_init();
    // The test compares this count of folder readings before and after, which shows how a file was
    // found and does not depend on timing.
    unsigned long before = dos_folder_readings();
    // The file is empty, so an empty string means the open succeeded; a failure would give an
    // "<error N>" text.
    EXPECT_EQ(read_dos("C:\\BIG\\T1234.JWC"), "");
    std::string path;
    ASSERT_TRUE(dos_path_of_host((c / "big" / "plan.jwc").c_str(), &path));
    EXPECT_EQ(path, "C:\\BIG\\PLAN.JWC");
    EXPECT_EQ(read_dos(path), "plan");
    EXPECT_EQ(dos_folder_readings(), before);
    // A name no file has needs the reading to tell.
    EXPECT_EQ(read_dos("C:\\BIG\\NONE.JWC"), "<error 2>");
    EXPECT_EQ(dos_folder_readings(), before + 1);
}

TEST_F(DosFile, AliasesDependOnlyOnTheFolderContents) {
    const std::vector<std::string> hosts = {"zeta long name.jwc", "Alpha long name.jwc", "alpha long name.jwc",
                                            "ALPHA.JWC", "alpha.jwc", "mid-length-name.jwk"};
    fs::create_directory(c / "one");
    fs::create_directory(c / "two");
    // Folder one gets the files from first to last and folder two from last to first, so a
    // numbering by order of creation, or by the order the host returns entries, would make the two
    // listings differ.
    for (size_t i = 0; i < hosts.size(); ++i) {
        write_file(c / "one" / hosts[i], hosts[i]);
        write_file(c / "two" / hosts[hosts.size() - 1 - i], hosts[hosts.size() - 1 - i]);
    }
    std::vector<std::string> one = names(list("C:\\ONE\\*.*"));
    // These lists are neither sorted nor stripped of the dot entries, so the order of the search
    // is compared along with the names. That is also why two more entries than files are expected
    // below.
    EXPECT_EQ(one, names(list("C:\\TWO\\*.*")));
    EXPECT_EQ(one, names(list("C:\\ONE\\*.*")));  // and again, the same
    ASSERT_EQ(one.size(), hosts.size() + 2);
    for (const std::string& dos : one) {
        if (dos == "." || dos == "..") continue;
        // Equal name lists could still hide two aliases that changed places. The content is the
        // host name, so this checks that the same alias leads to the same host file in both
        // folders.
        EXPECT_EQ(read_dos("C:\\ONE\\" + dos), read_dos("C:\\TWO\\" + dos)) << dos;
    }
    // Adding a file that sorts after the others leaves their aliases alone.
    write_file(c / "one" / "zzz long name.jwc", "z");
    std::vector<std::string> more = names(list("C:\\ONE\\*.*"));
    for (const std::string& dos : one) EXPECT_NE(std::find(more.begin(), more.end(), dos), more.end()) << dos;
}

TEST_F(DosFile, JapaneseNamesComeBackInShiftJisAndResolve) {
    fs::create_directory(c / "jp");
    write_file(c / "jp" / "図面.jwc", "zumen");
    write_file(c / "jp" / "あいうえお.txt", "long");
    write_file(c / "jp" / "aあいうえお.txt", "cut");
    write_file(c / "jp" / "ｱｲ.jwk", "kana");
    fs::create_directory(c / "jp" / "表");
    write_file(c / "jp" / "表" / "a.jwc", "in hyo");

    const std::string zumen = "\x90\x7D\x96\xCA.JWC";
    // The second byte of this character has the value of a backslash. Code that splits a path byte
    // by byte would cut the folder name in half, so the paths below that go through it check that
    // lead bytes are respected.
    const std::string hyo = "\x95\x5C";   // trail byte 5Ch
    const std::string aiu = "\x82\xA0\x82\xA2\x82\xA4~1.TXT";
    // With ~1 the stem has room for six bytes. The A and two double-byte characters take five, and
    // a third character would need seven, so the name is cut after five. In the case above, three
    // characters fill the six bytes exactly.
    const std::string a_ai = "A\x82\xA0\x82\xA2~1.TXT";   // never half a character
    // Half-width kana are single bytes in Shift-JIS, so this stem is two bytes long and the name
    // needs no alias.
    const std::string kana = "\xB1\xB2.JWK";
    std::vector<std::string> expected = {zumen, hyo, aiu, a_ai, kana};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_names("C:\\JP\\*.*"), expected);

    EXPECT_EQ(read_dos("C:\\JP\\" + zumen), "zumen");
    EXPECT_EQ(read_dos("C:\\JP\\" + aiu), "long");
    EXPECT_EQ(read_dos("C:\\JP\\" + a_ai), "cut");
    EXPECT_EQ(read_dos("C:\\JP\\" + kana), "kana");
    EXPECT_EQ(read_dos("C:\\JP\\" + hyo + "\\A.JWC"), "in hyo");
    EXPECT_EQ(sorted_names("C:\\JP\\" + hyo + "\\*.*"), std::vector<std::string>{"A.JWC"});
    std::string host;
    ASSERT_TRUE(dos_host_path(("c:/jp/" + hyo + "/a.jwc").c_str(), &host));
    EXPECT_EQ(host, fs::canonical(c / "jp" / "表" / "a.jwc").string());
}

TEST_F(DosFile, ResolutionIgnoresCaseAndListFormBlanks) {
    write_file(c / "sub" / "PLAN.JWC", "plan");
    write_file(c / "sub" / "NOEXT", "noext");
    fs::create_directory(c / "sub" / "deep");
    write_file(c / "sub" / "deep" / "x.jwk", "x");
    const char* paths[] = {
        "C:\\SUB\\PLAN.JWC", "c:\\sub\\plan.jwc", "C:/Sub/Plan.Jwc", "C:\\SUB         \\PLAN    .JWC",
        "C:\\SUB\\.\\PLAN.JWC", "C:\\SUB\\DEEP\\..\\PLAN.JWC", "\\SUB\\PLAN.JWC", "PLAN.JWC",
    };
    // The last two paths in the list lack a drive or a folder. They are completed from the current
    // drive and directory, which dos_init takes from this working directory.
    fs::current_path(c / "sub");
    dos_init();
    // Blanks that pad a name or stem to a fixed width are ignored, and so are case and the kind of
    // slash, so all the spellings reach one file.
    for (const char* p : paths) EXPECT_EQ(read_dos(p), "plan") << p;
    EXPECT_EQ(read_dos("C:\\SUB\\NOEXT       "), "noext");
    EXPECT_EQ(read_dos("C:\\SUB\\DEEP        \\X       .JWK"), "x");
    EXPECT_EQ(sorted_names("C:\\SUB\\DEEP        \\*.*"), std::vector<std::string>{"X.JWK"});
    // The preview tries suffixes after the list-form name: these must fail.
    EXPECT_EQ(read_dos("C:\\SUB\\PLAN    .JWC.JWC"), "<error 2>");
}

// ---------------------------------------------------------------------------
// Directory search

TEST_F(DosFile, SearchLeavesOutHiddenFilesAndGivesDotEntriesBelowTheRoot) {
    write_file(c / ".profile", "hidden");
    write_file(c / "TOP.JWC", "");
    write_file(c / "sub" / ".hidden.jwc", "hidden");
    write_file(c / "sub" / "A.JWC", "");
    fs::create_directory(c / "sub" / ".git");
    fs::create_directory(c / "sub" / "inner");

    // Uses list and not sorted_names, which would drop dot entries and so hide them if the root of
    // a drive gave any.
    std::vector<std::string> root_names = names(list("C:\\*.*"));
    std::sort(root_names.begin(), root_names.end());
    EXPECT_EQ(root_names, (std::vector<std::string>{"SUB", "TOP.JWC"}));

    std::vector<Found> sub = list("C:\\SUB\\*.*");
    ASSERT_GE(sub.size(), 2u);
    EXPECT_EQ(sub[0].name, ".");
    EXPECT_EQ(sub[1].name, "..");
    EXPECT_EQ(sub[0].attr, DOS_ATTR_DIR);
    EXPECT_EQ(sub[1].attr, DOS_ATTR_DIR);
    EXPECT_EQ(sorted_names("C:\\SUB\\*.*", true),
              (std::vector<std::string>{".", "..", "A.JWC", "INNER"}));
    EXPECT_EQ(sorted_names("D:\\*.*", true), std::vector<std::string>{});
    // A hidden file is missing from the listing and also has no DOS name to open it by, so the
    // answer is the same as for a file that does not exist.
    EXPECT_EQ(dos_open("C:\\SUB\\.HIDDEN.JWC", DOS_O_RDONLY), -DOS_ENOFILE);

    // Without the directory bit no directory comes back, "." and ".." included.
    EXPECT_EQ(names(list("C:\\SUB\\*.*", 0)), std::vector<std::string>{"A.JWC"});
}

TEST_F(DosFile, PatternsMatchInTheEightThreeSense) {
    for (const char* n : {"PLAN.JWC", "PLAN.JWK", "NOEXT", "P.JWC", "PLAN2.BAK", "AB.C"}) write_file(c / n, "");
    struct Case {
        const char* pattern;
        std::vector<std::string> expect;
    };
    // Stem and extension are matched separately. A pattern without a dot asks for an empty
    // extension, so * finds NOEXT and SUB but no file with an extension. A question mark also
    // matches a missing character: PLAN?.* takes PLAN as well as PLAN2, while ?.* takes P.JWC and
    // nothing longer.
    const Case cases[] = {
        {"C:\\*.*", {"AB.C", "NOEXT", "P.JWC", "PLAN.JWC", "PLAN.JWK", "PLAN2.BAK", "SUB"}},
        {"C:\\*.JWC", {"P.JWC", "PLAN.JWC"}},
        {"C:\\*.jw?", {"P.JWC", "PLAN.JWC", "PLAN.JWK"}},
        {"C:\\PLAN.*", {"PLAN.JWC", "PLAN.JWK"}},
        {"C:\\PLAN?.*", {"PLAN.JWC", "PLAN.JWK", "PLAN2.BAK"}},
        {"C:\\?.*", {"P.JWC"}},
        {"C:\\*", {"NOEXT", "SUB"}},
        {"C:\\*.", {"NOEXT", "SUB"}},
        {"C:\\plan.jwc", {"PLAN.JWC"}},
        {"C:\\SUB", {"SUB"}},
        {"C:\\*.X", {}},
    };
    for (const Case& k : cases) EXPECT_EQ(sorted_names(k.pattern), k.expect) << k.pattern;
}

TEST_F(DosFile, AttributesSizeAndPackedDateTime) {
    // The packed fields hold local time, so the zone is fixed to make the expected values hold on
    // every host. tzset makes the C library take up the change, here and again after the variable
    // is removed.
    setenv("TZ", "UTC0", 1);
    tzset();
    write_file(c / "RW.JWC", "12345");
    write_file(c / "RO.JWC", "");
    write_file(c / "OLD.JWC", "");
    fs::permissions(c / "RO.JWC", fs::perms::owner_read | fs::perms::group_read);
    auto set_mtime = [](const fs::path& p, time_t t) {
        // utimensat takes the access time first and the modification time second; both get the
        // same value.
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    };
    set_mtime(c / "RW.JWC", 1615735615);     // 2021-03-14 15:26:55 UTC
    set_mtime(c / "OLD.JWC", 86400 * 365);   // 1971: before the DOS epoch
    set_mtime(c / "sub", 946684800);         // 2000-01-01 00:00:00 UTC

    std::map<std::string, Found> by_name;
    for (const Found& f : list("C:\\*.*")) by_name[f.name] = f;
    // The three files and SUB. This has to hold before the lookups below, because operator[] on a
    // map would quietly create an empty entry for a missing name.
    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_EQ(by_name["RW.JWC"].attr, DOS_ATTR_ARCH);
    EXPECT_EQ(by_name["RW.JWC"].size, 5u);
    // The date packs the years since 1980 from bit 9, the month from bit 5 and the day below: 2021
    // - 1980 = 41, March is 3, and the day is 14.
    EXPECT_EQ(by_name["RW.JWC"].date, (41 << 9) | (3 << 5) | 14);
    // The time packs hours from bit 11, minutes from bit 5 and seconds in steps of two, so 55
    // seconds are stored as 27 and the odd second is lost.
    EXPECT_EQ(by_name["RW.JWC"].time, (15 << 11) | (26 << 5) | 27);
    EXPECT_EQ(by_name["RO.JWC"].attr, DOS_ATTR_ARCH | DOS_ATTR_RDONLY);
    // The years field cannot hold a year before 1980, so an older file gets the earliest date, 1
    // January 1980, at midnight.
    EXPECT_EQ(by_name["OLD.JWC"].date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(by_name["OLD.JWC"].time, 0);
    EXPECT_EQ(by_name["SUB"].attr, DOS_ATTR_DIR);
    EXPECT_EQ(by_name["SUB"].date, (20 << 9) | (1 << 5) | 1);
    EXPECT_EQ(by_name["SUB"].size, 0u);
    unsetenv("TZ");
    tzset();
}

TEST_F(DosFile, OtherFileTypesAreLeftOutAndNeverBlockAnOpen) {
    ASSERT_EQ(mkfifo((c / "PIPE").c_str(), 0644), 0);
    write_file(c / "FILE.JWC", "");
    EXPECT_EQ(sorted_names("C:\\*.*"), (std::vector<std::string>{"FILE.JWC", "SUB"}));
    // A plain read-only open of a pipe waits until a writer comes, so an implementation that
    // opened it that way would hang this test. The exact error code is left open.
    EXPECT_LT(dos_open("C:\\PIPE", DOS_O_RDONLY), 0);
}

TEST_F(DosFile, MissingFoldersAndUnmappedDrivesFail) {
    DosFind ff;
    // The search functions return the error code as it is, while dos_open returns it negated,
    // because its values from zero up are handles. A missing folder on the way gives DOS_ENOPATH,
    // and a missing last name gives DOS_ENOFILE.
    EXPECT_EQ(dos_findfirst("C:\\NOPE\\*.*", DOS_ATTR_DIR, &ff), DOS_ENOPATH);
    EXPECT_EQ(dos_findfirst("C:\\*.XYZ", DOS_ATTR_DIR, &ff), DOS_ENOFILE);
    EXPECT_EQ(dos_findfirst("Q:\\*.*", DOS_ATTR_DIR, &ff), DOS_ENOTREADY);
    EXPECT_EQ(dos_open("Q:\\X", DOS_O_RDONLY), -DOS_ENOTREADY);
    EXPECT_EQ(dos_open("C:\\NOPE\\X.JWC", DOS_O_RDONLY), -DOS_ENOPATH);
    EXPECT_EQ(dos_open("C:\\SUB\\X.JWC", DOS_O_RDONLY), -DOS_ENOFILE);
    // A folder exists but cannot be opened as a file, so the answer is access denied and not file
    // not found, with or without the closing backslash.
    EXPECT_EQ(dos_open("C:\\SUB", DOS_O_RDONLY), -DOS_EACCES);
    EXPECT_EQ(dos_open("C:\\SUB\\", DOS_O_RDONLY), -DOS_EACCES);
    std::string host;
    EXPECT_FALSE(dos_host_path("Q:\\", &host));
    EXPECT_FALSE(dos_host_path("C:\\NOPE", &host));
    // A drive mapped to a folder that does not exist is not ready.
    map_drives("C=" + c.string() + ";E=" + (root / "gone").string(), c);
    EXPECT_EQ(dos_findfirst("E:\\*.*", DOS_ATTR_DIR, &ff), DOS_ENOTREADY);
}

TEST_F(DosFile, UnreadableFolderFailsTheSearch) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::permissions(c / "sub", fs::perms::none);
    DosFind ff;
    EXPECT_NE(dos_findfirst("C:\\SUB\\*.*", DOS_ATTR_DIR, &ff), 0);
    // The rights are given back here because TearDown restores them on root only, and removing the
    // tree needs to read this folder.
    fs::permissions(c / "sub", fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Staying inside the drives

TEST_F(DosFile, DotDotNeverClimbsAboveTheRoot) {
    // The same name exists in the drive's folder and in the folder above it, with different
    // content, so the text read shows whether the path climbed out of the drive.
    write_file(root / "SECRET.TXT", "secret");
    write_file(c / "SECRET.TXT", "inside");
    EXPECT_EQ(read_dos("C:\\..\\..\\SECRET.TXT"), "inside");
    EXPECT_EQ(read_dos("C:\\SUB\\..\\..\\..\\SECRET.TXT"), "inside");
    std::string host;
    ASSERT_TRUE(dos_host_path("C:\\..\\..", &host));
    EXPECT_EQ(host, fs::canonical(c).string());
    EXPECT_EQ(sorted_names("C:\\..\\*.*"), (std::vector<std::string>{"SECRET.TXT", "SUB"}));
}

TEST_F(DosFile, SymlinksOutOfTheDriveAreNotFollowed) {
    write_file(outside / "secret.txt", "secret");
    write_file(c / "sub" / "IN.JWC", "in");
    fs::create_directory_symlink(outside, c / "outdir");
    fs::create_symlink(outside / "secret.txt", c / "outfile.txt");
    fs::create_directory_symlink(c / "sub", c / "insub");
    fs::create_symlink(c / "sub" / "IN.JWC", c / "inlink.jwc");
    fs::create_symlink(c / "missing", c / "broken");

    // OUTDIR, OUTFILE.TXT and BROKEN are missing from the listing, because their targets lie
    // outside the drive or do not exist. The two links that stay inside appear under their own
    // names.
    EXPECT_EQ(sorted_names("C:\\*.*"), (std::vector<std::string>{"INLINK.JWC", "INSUB", "SUB"}));
    // A link that leaves the drive is treated as if it were not there: as the last name it gives
    // error 2, file not found, and as a folder on the way, in the next check, error 3, path not
    // found.
    EXPECT_EQ(read_dos("C:\\OUTFILE.TXT"), "<error 2>");
    EXPECT_EQ(read_dos("C:\\OUTDIR\\SECRET.TXT"), "<error 3>");
    DosFind ff;
    EXPECT_EQ(dos_findfirst("C:\\OUTDIR\\*.*", DOS_ATTR_DIR, &ff), DOS_ENOPATH);
    std::string host;
    EXPECT_FALSE(dos_host_path("C:\\OUTDIR", &host));
    EXPECT_EQ(read_dos("C:\\INLINK.JWC"), "in");
    EXPECT_EQ(read_dos("C:\\INSUB\\IN.JWC"), "in");
    // The same through the component walk of kernels without openat2, also for
    // relative links and links through links.
    fs::create_directory_symlink("../outside", c / "relout");
    // This link goes down into sub, back up and on through insub, which is a link itself. It stays
    // within the drive all the way, so a walk that refused every ".." or followed a single link
    // would fail on it.
    fs::create_directory_symlink("sub/../insub", c / "chain");
    // Two links that point at each other. Resolving either has to end with an error and not go
    // round for ever.
    fs::create_symlink("loop2", c / "loop1");
    fs::create_symlink("loop1", c / "loop2");
    for (bool walk_only : {false, true}) {
        SCOPED_TRACE(walk_only);
        dos_use_walk_only(walk_only);
        EXPECT_EQ(read_dos("C:\\OUTFILE.TXT"), "<error 2>");
        EXPECT_EQ(read_dos("C:\\OUTDIR\\SECRET.TXT"), "<error 3>");
        EXPECT_EQ(read_dos("C:\\RELOUT\\SECRET.TXT"), "<error 3>");
        EXPECT_EQ(read_dos("C:\\LOOP1"), "<error 2>");
        EXPECT_EQ(read_dos("C:\\INLINK.JWC"), "in");
        EXPECT_EQ(read_dos("C:\\INSUB\\IN.JWC"), "in");
        EXPECT_EQ(read_dos("C:\\CHAIN\\IN.JWC"), "in");
        EXPECT_EQ(sorted_names("C:\\*.*"), (std::vector<std::string>{"CHAIN", "INLINK.JWC", "INSUB", "SUB"}));
    }
    // TearDown does not touch this switch, so the test puts it back itself.
    dos_use_walk_only(false);
    // A drive whose folder is itself reached through a link still works.
    fs::create_directory_symlink(c, root / "clink");
    // The working directory is known by its real path, while the map names the drive's folder
    // through the link. The two have to be compared after links are resolved, or the directory
    // would count as outside the drive.
    map_drives("C=" + (root / "clink").string(), c / "sub");
    EXPECT_EQ(cwd(), "C:\\SUB");
    EXPECT_EQ(read_dos("IN.JWC"), "in");
}

// ---------------------------------------------------------------------------
// Drives, current directory and full paths

TEST_F(DosFile, CurrentDriveAndDirectoryComeFromTheWorkingDirectory) {
    // Drives are numbered from A = 1, so C is 3 and D is 4.
    EXPECT_EQ(dos_getdrive(), 3);
    EXPECT_EQ(cwd(), "C:\\");
    fs::create_directories(c / "sub" / "Long Folder Name" / "x");
    // The map is also written with lower-case letters and with closing slashes here, to show that
    // neither changes the drives it gives.
    map_drives("c=" + c.string() + "/;d=" + d.string() + "//", c / "sub" / "Long Folder Name" / "x");
    EXPECT_EQ(dos_getdrive(), 3);
    EXPECT_EQ(cwd(), "C:\\SUB\\LONGFO~1\\X");
    map_drives("C=" + c.string() + ";D=" + d.string(), d);
    EXPECT_EQ(dos_getdrive(), 4);
    EXPECT_EQ(cwd(), "D:\\");
    // Nested drive folders: the longest one holding the working directory wins.
    map_drives("C=" + root.string() + ";D=" + d.string(), d);
    EXPECT_EQ(dos_getdrive(), 4);
    // Here C: is the parent of the folder c, and the working directory is not under D:, so the
    // path gains a level: C:\C\SUB.
    map_drives("C=" + root.string() + ";D=" + d.string(), c / "sub");
    EXPECT_EQ(cwd(), "C:\\C\\SUB");
    // Outside every drive: the first mapped drive at its root.
    map_drives("D=" + d.string() + ";F=" + c.string(), outside);
    EXPECT_EQ(dos_getdrive(), 4);
    EXPECT_EQ(cwd(), "D:\\");
    // The root "D:\" needs four bytes with its closing null, so three are too few and the call has
    // to fail, not cut the path.
    char small[3];
    EXPECT_NE(dos_getcwd(small, sizeof small), 0);
}

TEST_F(DosFile, DefaultMapIsTheHostRootAsDriveC) {
    unsetenv("ZEP_DRIVES");
    fs::current_path(c / "sub");
    dos_init();
    EXPECT_EQ(dos_getdrive(), 3);
    std::string host;
    ASSERT_TRUE(dos_host_path("C:\\", &host));
    EXPECT_EQ(host, "/");
    // The folders on the way to the temporary tree may have aliases on this host, so the DOS path
    // is not compared as text. It is turned back into a host path, which must be the folder the
    // test started from.
    char buf[DOS_PATH_MAX];
    ASSERT_EQ(dos_getcwd(buf, sizeof buf), 0);
    ASSERT_TRUE(dos_host_path(buf, &host));
    EXPECT_EQ(host, fs::canonical(c / "sub").string());
}

TEST_F(DosFile, FullPathFoldsDotsAndAddsTheDrive) {
    fs::current_path(c / "sub");
    dos_init();
    struct Case {
        std::string in, out;
    };
    // The paths are folded as text: folders such as A and B do not exist, and nothing fails for
    // that. The drive letter is made upper case, but the names keep their case and their padding.
    // A closing backslash is kept where one was given, and ".." at the root stays at the root.
    const Case cases[] = {
        {"PLAN.JWC", "C:\\SUB\\PLAN.JWC"},
        {"", "C:\\SUB"},
        {"C:", "C:\\SUB"},
        {"C:\\", "C:\\"},
        {"..", "C:\\"},
        {"..\\X", "C:\\X"},
        {"\\A\\.\\B\\..\\C", "C:\\A\\C"},
        {"C:\\..\\..", "C:\\"},
        {"C:\\..\\..\\A", "C:\\A"},
        {"c:/a/b/", "C:\\a\\b\\"},
        {"A\\", "C:\\SUB\\A\\"},
        {"A\\..\\", "C:\\SUB\\"},
        {"D:X", "D:\\X"},
        {"d:", "D:\\"},
        {"C:\\A\\\\B", "C:\\A\\B"},
        {"PLAN    .JWC", "C:\\SUB\\PLAN    .JWC"},
        {"DIR         \\..          \\X", "C:\\SUB\\X"},
        {"\x95\x5C\\X", "C:\\SUB\\\x95\x5C\\X"},   // trail byte 5Ch stays inside the name
        {"\x95\x5C\\..", "C:\\SUB"},
    };
    for (const Case& k : cases) {
        char out[DOS_PATH_MAX];
        ASSERT_NE(dos_fullpath(out, k.in.c_str(), sizeof out), nullptr) << k.in;
        EXPECT_EQ(std::string(out), k.out) << k.in;
    }
    char out[DOS_PATH_MAX];
    EXPECT_EQ(dos_fullpath(out, "Q:\\X", sizeof out), nullptr);
    // C:\SUB\PLAN.JWC has 15 characters and needs one more byte for the closing null, so a size of
    // 15 fails and 16 just fits.
    EXPECT_EQ(dos_fullpath(out, "PLAN.JWC", 15), nullptr);     // needs 16 bytes
    EXPECT_NE(dos_fullpath(out, "PLAN.JWC", 16), nullptr);
    EXPECT_EQ(std::string(out), "C:\\SUB\\PLAN.JWC");
    std::string longname(300, 'A');
    EXPECT_EQ(dos_fullpath(out, longname.c_str(), sizeof out), nullptr);
}

// ---------------------------------------------------------------------------
// Handles

TEST_F(DosFile, ReadSeekAndCloseThroughHandles) {
    write_file(c / "DATA.BIN", "0123456789");
    int h = dos_open("C:\\DATA.BIN", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // The third argument gives the origin: 0 is the start, 1 the current position and 2 the end.
    // After four bytes read, two more lead to 6, and below, three back from the end of ten bytes
    // leads to 7.
    EXPECT_EQ(dos_seek(h, 2, 1), 6);
    EXPECT_EQ(dos_read(h, buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(dos_read(h, buf, 16), 0);
    EXPECT_EQ(dos_seek(h, -3, 2), 7);
    EXPECT_EQ(dos_seek(h, 1, 0), 1);
    // A seek before the start fails with -1. Unlike the other calls, dos_seek does not return a
    // negated DOS code, and the same holds further down for a closed handle.
    EXPECT_EQ(dos_seek(h, -5, 0), -1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_close(h), -DOS_EBADF);
    EXPECT_EQ(dos_read(h, buf, 1), -DOS_EBADF);
    EXPECT_EQ(dos_seek(h, 0, 0), -1);
    EXPECT_EQ(dos_read(-1, buf, 1), -DOS_EBADF);
}

// Passing over bytes moves the file and counts as a read of them would, in
// steps larger than any buffer of its own, to the file's end and past it.
TEST_F(DosFile, PassingOverBytesMovesAsAReadWould) {
    std::string data(50000, 0);
    // Multiples of 7 alone would repeat every 256 bytes. The slowly growing second term makes
    // blocks 256 bytes apart differ, so a position that is off by such a block shows in the bytes
    // read.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
    write_file(c / "DATA.BIN", data);
    int h = dos_open("C:\\DATA.BIN", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read_past(h, 22528), 22528);
    EXPECT_EQ(dos_seek(h, 0, 1), 22528);
    EXPECT_EQ(dos_read(h, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), data.substr(22528, 8));
    EXPECT_EQ(dos_read_past(h, 0), 0);
    // The file stands at 22528 + 8 = 22536, so 27464 bytes are left of the 30000 asked for. The
    // count returned is what was really passed over, as with a short read.
    EXPECT_EQ(dos_read_past(h, 30000), 50000 - 22536);
    EXPECT_EQ(dos_seek(h, 0, 1), 50000);
    EXPECT_EQ(dos_read_past(h, 100), 0);
    EXPECT_EQ(dos_seek(h, 49990, 0), 49990);
    EXPECT_EQ(dos_read_past(h, 4096), 10);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_read_past(h, 1), -DOS_EBADF);
    EXPECT_EQ(dos_read_past(-1, 1), -DOS_EBADF);
}

TEST_F(DosFile, HandleTableHasAFixedSize) {
    write_file(c / "A.JWC", "a");
    std::vector<int> open_handles;
    for (;;) {
        int h = dos_open("C:\\A.JWC", DOS_O_RDONLY);
        if (h < 0) {
            EXPECT_EQ(h, -DOS_EMFILE);
            break;
        }
        open_handles.push_back(h);
        // Ends the test if the table never reports that it is full; the loop has no other bound.
        ASSERT_LE(open_handles.size(), 100u);
    }
    EXPECT_GE(open_handles.size(), 15u);
    // Closing one handle of a full table has to free its place, so that exactly the next open
    // succeeds again.
    EXPECT_EQ(dos_close(open_handles.back()), 0);
    open_handles.pop_back();
    int h = dos_open("C:\\A.JWC", DOS_O_RDONLY);
    EXPECT_GE(h, 0);
    open_handles.push_back(h);
    // The table belongs to the process, so handles left open here would be missing in later tests.
    for (int x : open_handles) EXPECT_EQ(dos_close(x), 0);
}

TEST_F(DosFile, OpenHostFileByNameOfAnyCase) {
    fs::create_directory(outside / "prog");
    write_file(outside / "prog" / "zep.cfg", "cfg lower");
    // A longer name that begins with the wanted one, to show that the whole name has to match and
    // not just its beginning.
    write_file(outside / "prog" / "ZEP.CFGX", "other");
    int h = dos_open_host_ci((outside / "prog").c_str(), "ZEP.CFG");
    ASSERT_GE(h, 0);
    char buf[32] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 9);
    EXPECT_EQ(std::string(buf), "cfg lower");
    dos_close(h);
    // The exact spelling wins over another case.
    write_file(outside / "prog" / "ZEP.CFG", "cfg upper");
    h = dos_open_host_ci((outside / "prog").c_str(), "ZEP.CFG");
    ASSERT_GE(h, 0);
    // The reads put no closing null after the bytes, so the buffer is cleared to end the string
    // and to remove the text of the first file.
    std::memset(buf, 0, sizeof buf);
    dos_read(h, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "cfg upper");
    dos_close(h);
    EXPECT_EQ(dos_open_host_ci((outside / "prog").c_str(), "NONE.CFG"), -DOS_ENOFILE);
    EXPECT_LT(dos_open_host_ci((root / "gone").c_str(), "ZEP.CFG"), 0);
    // Here the matching name belongs to a folder. It is found, so the answer is access denied and
    // not file not found.
    fs::create_directories(outside / "dir" / "zep.cfg");
    EXPECT_EQ(dos_open_host_ci((outside / "dir").c_str(), "ZEP.CFG"), -DOS_EACCES);
}

// ---------------------------------------------------------------------------
// Large folders and searches in parallel

TEST_F(DosFile, LargeFolderListsEveryEntryOnce) {
    fs::create_directory(c / "big");
    // All the names share their first letters, so each needs an alias with its own number. As the
    // numbers grow to four digits, the tilde and the number take five of the eight characters and
    // leave three for the stem.
    for (int i = 0; i < 3000; ++i) write_file(c / "big" / ("drawing number " + std::to_string(i) + ".jwc"), "");
    std::vector<std::string> all = names(list("C:\\BIG\\*.JWC"));
    ASSERT_EQ(all.size(), 3000u);
    std::vector<std::string> unique = all;
    std::sort(unique.begin(), unique.end());
    // After sorting, equal names stand side by side, and unique returns the end of the range only
    // if there were none.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(read_dos("C:\\BIG\\" + all[2999]), "");
}

TEST_F(DosFile, SearchesInProgressDoNotDisturbEachOther) {
    write_file(c / "sub" / "A.JWC", "");
    write_file(c / "sub" / "B.JWC", "");
    write_file(c / "X.JWC", "");
    // Each search keeps its place in its own DosFind, so a second one started in the middle, in
    // another folder, must not move the first.
    DosFind outer, inner;
    ASSERT_EQ(dos_findfirst("C:\\SUB\\*.JWC", 0, &outer), 0);
    EXPECT_STREQ(outer.name, "A.JWC");
    ASSERT_EQ(dos_findfirst("C:\\*.JWC", 0, &inner), 0);
    EXPECT_STREQ(inner.name, "X.JWC");
    EXPECT_EQ(dos_findnext(&inner), DOS_ENOMORE);
    ASSERT_EQ(dos_findnext(&outer), 0);
    EXPECT_STREQ(outer.name, "B.JWC");
    EXPECT_EQ(dos_findnext(&outer), DOS_ENOMORE);
    // Asking again after the end gives the same answer and does not start the search over.
    EXPECT_EQ(dos_findnext(&outer), DOS_ENOMORE);
}

// ---------------------------------------------------------------------------
// The file behind a name

TEST_F(DosFile, AliasesStayWithTheirHostNamesWhenFilesComeAndGo) {
    fs::create_directory(c / "al");
    write_file(c / "al" / "longfilename_b.jwc", "b");
    write_file(c / "al" / "longfilename_c.jwc", "c");
    // This listing does more than check: it hands out the aliases, ~1 to the b file and ~2 to the
    // c file, before the other files arrive.
    EXPECT_EQ(sorted_names("C:\\AL\\*.*"), (std::vector<std::string>{"LONGFI~1.JWC", "LONGFI~2.JWC"}));
    // A name sorting before the others and a plain name that once took an
    // alias's place take what is free; the old aliases keep their files.
    write_file(c / "al" / "longfilename_a.jwc", "a");
    // In bytewise order capitals come before small letters, so this file is numbered before
    // longfilename_a. Its own name is already the alias of the b file, so it gets ~3 and the a
    // file gets ~4.
    write_file(c / "al" / "LONGFI~1.JWC", "plain");
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~1.JWC"), "b");
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~2.JWC"), "c");
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~3.JWC"), "plain");   // sorts first of the new names
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~4.JWC"), "a");
    EXPECT_EQ(sorted_names("C:\\AL\\*.*"),
              (std::vector<std::string>{"LONGFI~1.JWC", "LONGFI~2.JWC", "LONGFI~3.JWC", "LONGFI~4.JWC"}));
    // A file taken away leaves its alias unused; written again, it has it back.
    fs::remove(c / "al" / "longfilename_b.jwc");
    write_file(c / "al" / "longfilename_d.jwc", "d");
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~1.JWC"), "<error 2>");
    // The number of the removed file is not given out again; the new file takes the next one, 5. A
    // path kept from before therefore cannot lead to a different file.
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~5.JWC"), "d");
    write_file(c / "al" / "longfilename_b.jwc", "b again");
    EXPECT_EQ(read_dos("C:\\AL\\LONGFI~1.JWC"), "b again");
}

TEST_F(DosFile, IdentityOfAListedEntryTellsAReplacedFile) {
    write_file(c / "sub" / "plan.jwc", "one");
    DosFind ff;
    ASSERT_EQ(dos_findfirst("C:\\SUB\\PLAN.JWC", 0, &ff), 0);
    EXPECT_EQ(dos_check_identity("C:\\SUB\\PLAN.JWC", ff.dev, ff.ino), 0);
    // Replaced under the same name (a new inode): the listed entry is gone.
    fs::rename(c / "sub" / "plan.jwc", c / "old.jwc");
    // The first file lives on as old.jwc, so its inode number is still taken and the new file is
    // bound to get another one. Had it been deleted, the host could have used the same number
    // again.
    write_file(c / "sub" / "plan.jwc", "two");
    EXPECT_EQ(dos_check_identity("C:\\SUB\\PLAN.JWC", ff.dev, ff.ino), DOS_ENOFILE);
    fs::remove(c / "sub" / "plan.jwc");
    EXPECT_EQ(dos_check_identity("C:\\SUB\\PLAN.JWC", ff.dev, ff.ino), DOS_ENOFILE);
}

TEST_F(DosFile, ResolvedTargetIsTheFolderDescriptorAndTheHostName) {
    write_file(c / "sub" / "Long Name Here.jwc", "x");
    write_file(outside / "secret.txt", "secret");
    fs::create_directory_symlink(outside, c / "outdir");
    struct Case {
        const char* path;
        int error;
        const char* leaf;
        bool exists;
    };
    // For a file that exists, the leaf is its host name and not its alias. For a new one it is the
    // DOS name in capitals without the padding, ready for creating the file. The root has no
    // folder above it within the drive, so it cannot be a target.
    const Case cases[] = {
        {"C:\\SUB\\LONGNA~1.JWC", 0, "Long Name Here.jwc", true},
        {"C:\\SUB\\new     .jwc", 0, "NEW.JWC", false},
        {"C:\\SUB", 0, "sub", true},
        {"C:\\NOPE\\X.JWC", DOS_ENOPATH, "", false},
        {"C:\\OUTDIR\\SECRET.TXT", DOS_ENOPATH, "", false},
        {"C:\\", DOS_EACCES, "", false},
        {"Q:\\X", DOS_ENOTREADY, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        DosTarget t;
        ASSERT_EQ(dos_resolve_target(k.path, &t), k.error);
        if (k.error != 0) continue;
        EXPECT_EQ(t.leaf, k.leaf);
        EXPECT_EQ(t.exists, k.exists);
        struct stat st, want;
        ASSERT_EQ(fstat(t.dir_fd, &st), 0);
        // The descriptor must be that of the folder holding the leaf: the drive's folder for SUB
        // itself, and sub for the two files. Comparing inode numbers works whatever path was used
        // to open it.
        ASSERT_EQ(stat(fs::path(k.exists && std::string(k.leaf) == "sub" ? c : c / "sub").c_str(), &want), 0);
        EXPECT_EQ(st.st_ino, want.st_ino);
        dos_target_close(&t);
        EXPECT_EQ(t.dir_fd, -1);
    }
}

TEST_F(DosFile, PathsTooLongAreRefusedNotCut) {
    // 240 bytes of folders, then a name that makes the path pass 259 characters.
    fs::path deep = c;
    std::string dos = "C:";
    for (int i = 0; i < 24; ++i) {
        // Adding 100000 and dropping the first digit pads the number to five digits, DIR00000 to
        // DIR00023, so each name fills eight characters and needs no alias. Each level adds nine
        // bytes, so the path comes to 2 + 24 * 9 = 218.
        deep /= "DIR" + std::to_string(100000 + i).substr(1);
        dos += "\\DIR" + std::to_string(100000 + i).substr(1);
    }
    fs::create_directories(deep);
    write_file(deep / "PLAN", "unlisted");
    write_file(deep / "PLAN.JWC", "plan");
    ASSERT_LT(dos.size() + 9, size_t(DOS_PATH_MAX));
    EXPECT_EQ(read_dos(dos + "\\PLAN.JWC"), "plan");
    // Blanks at the end of a name are otherwise ignored, so a path cut to the limit would still
    // open PLAN.JWC. The error shows that the length is checked on the path as it was given.
    std::string too_long = dos + "\\PLAN    .JWC" + std::string(DOS_PATH_MAX, ' ');
    EXPECT_EQ(read_dos(too_long), "<error 3>");
    DosTarget t;
    EXPECT_EQ(dos_resolve_target(too_long.c_str(), &t), DOS_ENOPATH);
}

// Another thread swaps a folder of the drive with links out of it (absolute and
// relative) while this one opens and lists through the folder's name: no
// outside file is ever opened or listed.
TEST_F(DosFile, SwappingAFolderWithALinkOutNeverOpensAnOutsideFile) {
    for (bool walk_only : {false, true}) {
        SCOPED_TRACE(walk_only ? "component walk" : "openat2");
        dos_use_walk_only(walk_only);
        race_once(walk_only ? "walk" : "at2");
    }
    dos_use_walk_only(false);
}

void DosFile::race_once(const std::string& tag) {
    // The tag gives each run its own folder and links, since the test calls this twice on one
    // tree. RACEWALK and RACEAT2 fit into eight characters, so the DOS path can be written down
    // without asking for an alias.
    const fs::path race = c / ("race" + tag);
    const fs::path abs_link = c / ("abs" + tag), rel_link = c / ("rel" + tag);
    fs::create_directory(race);
    write_file(race / "A.JWC", "inside");
    // The file outside has the same name as the one inside but other content, so what is read
    // tells which was opened. OUT.JWC exists only outside and does the same for listings.
    write_file(outside / "A.JWC", "outside");
    write_file(outside / "OUT.JWC", "outside");
    fs::create_directory_symlink(outside, abs_link);
    fs::create_directory_symlink("../outside", rel_link);
    const std::string dos = "C:\\RACE" + upper(tag);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        const std::string from = race.string();
        const std::string links[] = {abs_link.string(), rel_link.string()};
        for (int i = 0; !stop; ++i) {
            const std::string& link = links[i % 2];
            // RENAME_EXCHANGE swaps the two names in one step, so the folder's name never goes
            // missing: it stands for either the folder or the link. The second call swaps them
            // back, and the loop alternates between the absolute and the relative link.
            if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
                renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
                ++swaps;
            }
        }
    });
    int inside = 0, outside_seen = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        std::string got = read_dos(dos + "\\A.JWC");
        // Error texts count as neither, because an open that meets the link is expected to fail.
        if (got == "inside") ++inside;
        if (got == "outside") ++outside_seen;
        for (const std::string& n : sorted_names(dos + "\\*.*"))
            if (n == "OUT.JWC") ++outside_seen;
    }
    stop = true;
    // The thread uses local variables by reference, so it has to end before this function returns.
    // No ASSERT stands between its start and this line, as one would leave early.
    swapper.join();
    EXPECT_EQ(outside_seen, 0);
    // Finding nothing from outside proves little if the folder was never reached or never swapped,
    // so both must have happened at least once.
    EXPECT_GT(inside, 0);
    EXPECT_GT(swaps.load(), 0);
}

// ---------------------------------------------------------------------------
// The drive map

TEST_F(DosFile, BadDriveMapMapsNothing) {
    const std::string x = (root / "x").string();
    fs::create_directories(root / "x");
    // The mistakes are a colon for the equals sign, blanks around the letter, a digit as the
    // letter, a relative or empty path and no equals sign. Then come a good entry followed by a
    // bad one, a letter given twice in different case, and a map without a drive. One bad entry
    // voids the good ones too.
    const std::string bad[] = {"C:" + x, " C=" + x, "C = " + x, "1=" + x, "C=x", "C=", "C",
                               "C=" + x + ";D", "C=" + x + ";c=" + x, ";"};
    for (const std::string& map : bad) {
        SCOPED_TRACE(map);
        setenv("ZEP_DRIVES", map.c_str(), 1);
        EXPECT_FALSE(dos_init());
        DosFind ff;
        for (const char* p : {"C:\\*.*", "D:\\*.*", "\\*.*"})
            EXPECT_EQ(dos_findfirst(p, DOS_ATTR_DIR, &ff), DOS_ENOTREADY) << p;
    }
    // An empty entry between two others is passed over, and a folder that does not exist is no
    // mistake in the map: dos_init accepts it, and the drive reports not ready when it is used.
    setenv("ZEP_DRIVES", ("c=" + x + "/;;D=" + (root / "missing").string()).c_str(), 1);
    EXPECT_TRUE(dos_init());
    std::string host;
    ASSERT_TRUE(dos_host_path("C:\\", &host));
    EXPECT_EQ(host, fs::canonical(root / "x").string());
    DosFind ff;
    EXPECT_EQ(dos_findfirst("D:\\*.*", DOS_ATTR_DIR, &ff), DOS_ENOTREADY);
}


}  // namespace

namespace {

TEST_F(DosFile, TypedFolderPathsTakeHostNamesInAnyCase) {
    fs::create_directories(c / "home" / "u" / "Old Plans" / "TRASH");
    fs::create_directories(c / "home" / "u" / "古い図面");
    write_file(c / "home" / "u" / "file.txt", "not a folder");
    const std::string kanji = "\x8C\xC3\x82\xA2\x90\x7D\x96\xCA";   // 古い図面 in Shift-JIS
    struct Case {
        std::string typed;
        bool ok;
        // Left empty for a path that works but whose DOS spelling is not compared; such a path is
        // still resolved at the end of the loop.
        std::string dos;   // its DOS path when ok
    } cases[] = {
        {"C:\\HOME\\U\\OLD PLANS\\TRASH\\", true, "C:\\HOME\\U\\OLDPLA~1\\TRASH"},
        {"c:\\home\\u\\old plans\\trash", true, "C:\\HOME\\U\\OLDPLA~1\\TRASH"},
        {"C:\\HOME\\U\\OLDPLA~1\\TRASH", true, "C:\\HOME\\U\\OLDPLA~1\\TRASH"},
        {"C:\\HOME\\U\\" + kanji, true, ""},
        {"C:\\", true, "C:\\"},
        {"C:\\HOME\\U\\OLD PLANS\\MISSING", false, ""},
        {"C:\\HOME\\U\\FILE.TXT", false, ""},      // no folder
        {"C:\\HOME\\U\\OLDPLANS", false, ""},      // the blank is part of the name
        {"Q:\\HOME", false, ""},                   // unmapped drive
    };
    for (const Case& k : cases) {
        std::string dos;
        // Each part of a typed path may be a host name in any case or its alias, and the result is
        // spelled in DOS names without a closing backslash, except for the root. Blanks count
        // here, unlike in DOS paths: OLD PLANS finds the folder and OLDPLANS does not.
        EXPECT_EQ(dos_path_of_typed(k.typed.c_str(), &dos), k.ok) << k.typed;
        if (k.ok && !k.dos.empty()) {
            EXPECT_EQ(dos, k.dos) << k.typed;
        }
        if (k.ok) {   // whatever it gives resolves to the folder meant
            std::string host;
            EXPECT_TRUE(dos_host_path(dos.c_str(), &host)) << dos;
        }
    }
}

}  // namespace
