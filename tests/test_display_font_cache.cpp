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
#include "platform/unifont.h"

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

TEST(InputMethod, HeadlessHasNone) { EXPECT_EQ(fep_set_conversion(1), 1); }

}  // namespace
