// Kanji patterns: the glyph of a code through the cache file and straight from
// the font, the cache file's life (built once, kept, rebuilt when damaged) and
// a cache folder that cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/options.h"
#include "display/font_cache.h"
#include "platform/host/unifont.h"

namespace {

constexpr off_t CACHE_BYTES = 17 * 512 * 32;   // 278528

// The pattern of a code point as the .hex file spells it, parsed here on its own.
bool hex_line_pattern(uint32_t cp, uint8_t out[32]) {
    std::ifstream in(unifont_path());
    char want[16];
    std::snprintf(want, sizeof want, "%04X:", unsigned(cp));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::strlen(want), want) != 0) continue;
        std::string hex = line.substr(std::strlen(want));
        if (hex.size() != 64) return false;
        for (int i = 0; i < 32; ++i) out[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        return true;
    }
    return false;
}

class FontCache : public ::testing::Test {
protected:
    std::string home;
    std::string file() const { return home + "/zep/VUDORU.fnt"; }
    void SetUp() override {
        char tmpl[] = "/tmp/zepfontXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        no_ems = 0;
    }
    void TearDown() override {
        no_ems = 1;
        font_cache_open();   // drop the mapping before the folder goes
        no_ems = 0;
        std::string cmd = "rm -rf " + home;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

TEST_F(FontCache, GlyphOf889FIsTheFontsPatternWithAndWithoutTheCache) {
    uint8_t expected[32];
    ASSERT_TRUE(hex_line_pattern(0x4E9C, expected)) << unifont_path();   // 889Fh is U+4E9C

    ASSERT_EQ(font_cache_open(), 0);
    EXPECT_EQ(std::memcmp(kanji_glyph(0x889F), expected, 32), 0);

    no_ems = 1;
    EXPECT_EQ(font_cache_open(), 1);
    EXPECT_EQ(std::memcmp(kanji_glyph(0x889F), expected, 32), 0);
}

TEST_F(FontCache, SlotsOfTheCacheMatchTheSource) {
    // First, middle and last filled slots and codes outside the slots: the
    // cache gives what the font gives. Trail 7Fh has no character at all; the
    // bytes A0h-DFh lead no double-byte character, though the slot formula
    // would put A040h on the slot of E040h.
    const uint16_t codes[] = {0x8140, 0x8260, 0x829F, 0x9FFC, 0xE040, 0xEAA4, 0xEEFC,
                              0xFA40, 0x817F, 0xA040, 0xAEFC, 0xDF9F};
    constexpr int N = sizeof codes / sizeof codes[0];
    no_ems = 1;
    ASSERT_EQ(font_cache_open(), 1);
    uint8_t direct[N][32];
    for (int i = 0; i < N; ++i) std::memcpy(direct[i], kanji_glyph(codes[i]), 32);
    no_ems = 0;
    ASSERT_EQ(font_cache_open(), 0);
    for (int i = 0; i < N; ++i) EXPECT_EQ(std::memcmp(kanji_glyph(codes[i]), direct[i], 32), 0) << std::hex << codes[i];
    static const uint8_t blank[32] = {};
    EXPECT_EQ(std::memcmp(kanji_glyph(0x817F), blank, 32), 0);
    EXPECT_NE(std::memcmp(kanji_glyph(0x8260), blank, 32), 0);
}

TEST_F(FontCache, BuiltOnceThenKept) {
    ASSERT_EQ(font_cache_open(), 0);
    struct stat first;
    ASSERT_EQ(stat(file().c_str(), &first), 0);
    EXPECT_EQ(first.st_size, CACHE_BYTES);

    ASSERT_EQ(font_cache_open(), 0);
    struct stat second;
    ASSERT_EQ(stat(file().c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
}

TEST_F(FontCache, MissingFoldersAboveTheCacheAreMade) {
    std::string nested = home + "/a/b";
    setenv("XDG_CACHE_HOME", nested.c_str(), 1);
    ASSERT_EQ(font_cache_open(), 0);
    struct stat st;
    EXPECT_EQ(stat((nested + "/zep/VUDORU.fnt").c_str(), &st), 0);
}

TEST_F(FontCache, TruncatedOrOversizedCacheIsRebuilt) {
    uint8_t expected[32];
    ASSERT_TRUE(hex_line_pattern(0x4E9C, expected));
    for (off_t bad_size : {off_t(1000), CACHE_BYTES + 32}) {
        SCOPED_TRACE(bad_size);
        ASSERT_EQ(font_cache_open(), 0);
        ASSERT_EQ(truncate(file().c_str(), bad_size), 0);
        ASSERT_EQ(font_cache_open(), 0);
        struct stat st;
        ASSERT_EQ(stat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, CACHE_BYTES);
        EXPECT_EQ(std::memcmp(kanji_glyph(0x889F), expected, 32), 0);
    }
    // No temporary file is left beside it.
    std::string cmd = "test $(ls -A " + home + "/zep | wc -l) -eq 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(FontCache, UnwritableFolderMeansNoCache) {
    // The cache home is a plain file, so no folder can be made under it.
    std::string blocker = home + "/plain";
    std::ofstream(blocker) << "x";
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    EXPECT_EQ(font_cache_open(), 1);
    uint8_t expected[32];
    ASSERT_TRUE(hex_line_pattern(0x4E9C, expected));
    EXPECT_EQ(std::memcmp(kanji_glyph(0x889F), expected, 32), 0);
}

// The font is read once per process, so the missing file is tried in a child run
// of this program with ZEP_FONT pointing nowhere.
TEST(MissingFont, EveryGlyphIsBlank) {
    if (!std::getenv("ZEP_TEST_MISSING_FONT_CHILD")) {
        std::string cmd = "ZEP_TEST_MISSING_FONT_CHILD=1 ZEP_FONT=/nonexistent/font.hex "
                          "/proc/self/exe --gtest_filter=MissingFont.EveryGlyphIsBlank >/dev/null 2>&1";
        // /proc/self/exe of the shell is the shell: name this program instead.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        cmd.replace(cmd.find("/proc/self/exe"), 14, self);
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return;
    }
    EXPECT_FALSE(unifont_load());
    no_ems = 1;
    EXPECT_EQ(font_cache_open(), 1);
    static const uint8_t blank[32] = {};
    EXPECT_EQ(std::memcmp(kanji_glyph(0x889F), blank, 32), 0);
    uint8_t rows[32];
    EXPECT_EQ(unifont_glyph('A', rows), 0);
    EXPECT_EQ(std::memcmp(rows, blank, 32), 0);
}

// A made font file run in a child of this program (the font is read once a
// process): glyphs found by the search over its lines, the last of repeated
// lines, a line out of order, malformed lines and a code point it lacks.
constexpr const char* MADE_FONT =
    "0020:00000000000000000000000000000000\n"
    "0041:0000000018242442427E424242420000\n"
    "garbage line\n"
    "0042:FFFF00000000000000000000000000FF\n"
    "0042:0000007C4242427C424242427C000000\n"   // the later line wins
    "4E00:0000000000000000FFFE00000000000000000000000000000000000000000000\n"
    "1F600:00000000000000000000000000000000\n"
    "0030:00000018244242424242422418000000\n";   // out of order: found by the whole parse

TEST(MadeFont, LinesFoundOneByOneAndOutOfOrder) {
    if (!std::getenv("ZEP_TEST_MADE_FONT_CHILD")) {
        char tmpl[] = "/tmp/zepmadefontXXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, MADE_FONT, std::strlen(MADE_FONT)), ssize_t(std::strlen(MADE_FONT)));
        close(fd);
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        std::string cmd = std::string("ZEP_TEST_MADE_FONT_CHILD=1 ZEP_FONT=") + tmpl + " " + self +
                          " --gtest_filter=MadeFont.LinesFoundOneByOneAndOutOfOrder >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        unlink(tmpl);
        return;
    }
    ASSERT_TRUE(unifont_load());
    uint8_t rows[32];
    ASSERT_EQ(unifont_glyph('B', rows), 8);
    EXPECT_EQ(rows[6], 0x7C);   // the second line of B
    EXPECT_EQ(rows[30], 0x00);
    ASSERT_EQ(unifont_glyph('A', rows), 8);
    EXPECT_EQ(rows[8], 0x18);
    EXPECT_EQ(rows[1], 0);      // the right half of a narrow glyph is clear
    ASSERT_EQ(unifont_glyph(0x4E00, rows), 16);
    EXPECT_EQ(rows[8], 0xFF);
    EXPECT_EQ(rows[9], 0xFE);
    EXPECT_EQ(unifont_glyph(0x1F600, rows), 8);
    EXPECT_EQ(unifont_glyph('0', rows), 8);   // after the search missed it
    EXPECT_EQ(rows[6], 0x18);
    EXPECT_EQ(unifont_glyph('Z', rows), 0);
    EXPECT_EQ(unifont_glyph('B', rows), 8);
    EXPECT_EQ(rows[6], 0x7C);
}

// The real font: glyphs looked up one by one are those its lines spell.
TEST(FontLookup, GlyphsAsTheFileSpellsThem) {
    if (!unifont_load()) GTEST_SKIP() << "no font at " << unifont_path();
    for (uint32_t cp : {0x4E9Cu, 0x6F22u, 0x3042u, 0x30A2u, 0xFF71u, 0x5B57u, 0x9F9Cu, 0x2605u}) {
        uint8_t expected[32], got[32];
        if (!hex_line_pattern(cp, expected)) continue;   // a narrow glyph: 32 digits
        ASSERT_EQ(unifont_glyph(cp, got), 16) << std::hex << cp;
        EXPECT_EQ(std::memcmp(got, expected, 32), 0) << std::hex << cp;
    }
}

TEST(InputMethod, HeadlessHasNone) { EXPECT_EQ(fep_set_conversion(1), 1); }

}  // namespace
