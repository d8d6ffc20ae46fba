// The entry table: list-form names, display order, the cuts of
// enter_directory and the marks of allfileselect.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "core/command_loop.h"
#include "core/options.h"

namespace {

TEST(Entries, PadName) {
    struct Case { const char* name; const char* form; } cases[] = {
        {"PLAN.JWC", "PLAN    .JWC"},
        {"DATA", "DATA        "},
        {".", ".           "},
        {"..", "..          "},
        {"ABCDEFGH.B", "ABCDEFGH.B  "},
        {"A.", "A       .   "},
        {"X.LZH", "X       .LZH"},
        // Double-byte characters are copied as units (83 5C has a 5Ch trail).
        {"\x90\x7D\x96\xCA.JWC", "\x90\x7D\x96\xCA    .JWC"},
        {"\x83\x5C\x83\x74\x83\x67.BAK", "\x83\x5C\x83\x74\x83\x67  .BAK"},
        {"\x82\xA0\x82\xA2\x82\xA4\x82\xA6", "\x82\xA0\x82\xA2\x82\xA4\x82\xA6    "},
    };
    for (const Case& c : cases) {
        char out[14];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(pad_name(out, c.name), out);
        EXPECT_STREQ(out, c.form) << c.name;
    }
    // The NUL follows the last column written: byte 12, or byte 13 when a
    // double-byte character starts in column 11 and ends in column 12.
    struct NulCase { const char* name; const char* form; int nul; } nul_cases[] = {
        {"A.B\x82\xA0", "A       .B\x82\xA0", 12},      // starts in column 10
        {"A.BC\x82\xA0", "A       .BC\x82\xA0", 13},    // starts in column 11
        {"ABCDEFGHIJK\x82\xA0", "ABCDEFGHIJK\x82\xA0", 13},
    };
    for (const NulCase& c : nul_cases) {
        char out[15];
        std::memset(out, 'Z', sizeof out);
        pad_name(out, c.name);
        EXPECT_EQ(std::string(out, size_t(c.nul)), std::string(c.form)) << c.name;
        EXPECT_EQ(out[c.nul], 0) << c.name;
        EXPECT_EQ(out[c.nul + 1], 'Z') << c.name;   // nothing written past the NUL
    }
}

void fill_table(const std::vector<std::pair<const char*, bool>>& names) {
    int i = 0;
    for (const auto& n : names) {
        FileEntry& e = file_entries[i];
        std::memset(&e, 0, sizeof e);
        e.order = uint16_t(i);
        e.attr = n.second ? 0x10 : 0;
        pad_name(e.name, n.first);
        ++i;
    }
    std::memset(&file_entries[i], 0, sizeof file_entries[i]);
    file_entries[i].order = uint16_t(i);
    entry_count = uint16_t(i);
}

TEST(Entries, SortOrder) {
    fill_table({{"ZED.LZH", false}, {"B.JWC", false}, {"SUB", true}, {"A.JWK", false},
                {"..", true}, {"AB.JWC", false}, {"OLD.JWC", true}, {"A.BAK", false},
                {".", true}, {"A.JWC", false}, {"\x90\x7D.JWC", false}, {"AA", true}});
    sort_entries(entry_count);
    std::vector<std::string> got;
    for (int p = 0; entry_at(p).name[0]; ++p) got.push_back(entry_at(p).name);
    std::vector<std::string> want = {
        ".           ", "..          ", "AA          ", "SUB         ", "OLD     .JWC",
        "A       .BAK", "A       .JWC", "AB      .JWC", "B       .JWC", "\x90\x7D      .JWC",
        "A       .JWK", "ZED     .LZH",
    };
    EXPECT_EQ(got, want);
    // Only the order fields moved: the records stay where they were.
    EXPECT_STREQ(file_entries[0].name, "ZED     .LZH");
    EXPECT_EQ(file_entries[entry_count].order, entry_count);
}

TEST(Entries, EnterDirectoryCuts) {
    struct Case { const char* path; const char* after; } cases[] = {
        {"C:\\A\\B\\..          ", "C:\\A"},
        {"C:\\A\\..          ", "C:\\"},
        {"C:\\A\\.           ", "C:\\A"},
        {"C:\\A\\SUB         ", "C:\\A\\SUB"},
        {"C:\\A\\B\\C\\..          ", "C:\\A\\B"},
        // 95 5C: the trail byte is not a separator.
        {"C:\\\x95\x5C\\B\\..          ", "C:\\\x95\x5C"},
        {"C:\\\x95\x5C\\..          ", "C:\\"},
        {"C:\\OLD     .JWC", "C:\\OLD.JWC"},
        {"C:\\\x82\x20\x82\xA0 X", "C:\\\x82\x20\x82\xA0X"},   // a 20h trail byte stays
    };
    for (const Case& c : cases) {
        std::strcpy(target_path, c.path);
        enter_directory(target_path);
        // The scan resolves the path (or fails on a drive that is not
        // mapped); the cut itself is what target_path holds.
        EXPECT_STREQ(target_path, c.after) << c.path;
    }
}

TEST(Entries, AllFileSelect) {
    fill_table({{".", true}, {"A.JWC", false}, {"SUB", true}, {"B.BAK", false}, {"C.LZH", false}});
    marked_count = 0;
    all_file_select();
    EXPECT_EQ(marked_count, 3);
    for (int i = 0; i < entry_count; ++i)
        EXPECT_EQ(file_entries[i].flags & 1, file_entries[i].attr ? 0 : 1) << i;
    // Any mark set: all are cleared.
    file_entries[1].flags = 0;
    file_entries[3].flags = 0;
    marked_count = 1;
    all_file_select();
    EXPECT_EQ(marked_count, 0);
    for (int i = 0; i <= entry_count; ++i) EXPECT_EQ(file_entries[i].flags, 0) << i;
}

}  // namespace
