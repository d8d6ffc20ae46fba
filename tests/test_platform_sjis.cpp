// Shift-JIS conversions: UTF-8 both ways, single codes, the JIS mapping and the
// console's output in the locale's character set.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"

namespace {

struct RoundTrip {
    const char* utf8;
    const char* sjis;
};

constexpr RoundTrip ROUND_TRIPS[] = {
    {"ABC xyz 0-9", "ABC xyz 0-9"},
    {"C:\\DATA\\~1", "C:\\DATA\\~1"},                       // 5Ch and 7Eh stay ASCII
    {"\xEF\xBD\xB1\xEF\xBE\x9D", "\xB1\xDD"},               // ｱﾝ half-width
    {"\xE6\xBC\xA2\xE5\xAD\x97", "\x8A\xBF\x8E\x9A"},       // 漢字
    {"\xE3\x82\xB4\xE3\x83\x9F\xE7\xAE\xB1", "\x83\x53\x83\x7E\x94\xA0"},   // ゴミ箱
    {"\xE2\x91\xA0", "\x87\x40"},                           // ① (NEC row 13)
    {"\xE3\x80\x80", "\x81\x40"},                           // full-width blank
};

TEST(Sjis, RoundTripsThroughUtf8) {
    for (const auto& c : ROUND_TRIPS) {
        std::string sjis, utf8;
        EXPECT_TRUE(utf8_to_sjis(c.utf8, &sjis)) << c.utf8;
        EXPECT_EQ(sjis, c.sjis) << c.utf8;
        EXPECT_TRUE(sjis_to_utf8(c.sjis, &utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
    }
}

struct BadCase {
    bool to_utf8;
    std::string in;
    std::string out;
};

TEST(Sjis, UnconvertibleCharactersBecomeOneQuestionMarkEach) {
    const BadCase cases[] = {
        {true, "A\x81", "A?"},                 // a lead byte at the end
        {true, "A\x85\x40" "B", "A?B"},        // an unassigned pair counts as one
        {false, "A\xF0\x9F\x98\x80" "B", "A?B"},   // an emoji has no code
        {false, "A\xFF" "B", "A?B"},           // not UTF-8
    };
    for (const auto& c : cases) {
        std::string out;
        bool ok = c.to_utf8 ? sjis_to_utf8(c.in, &out) : utf8_to_sjis(c.in, &out);
        EXPECT_FALSE(ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

struct CodeCase {
    uint16_t code;
    uint32_t cp;
};

TEST(Sjis, CodeToUnicode) {
    const CodeCase cases[] = {
        {0x41, 'A'},        {0x5C, 0x5C},       {0xB1, 0xFF71},   {0xDF, 0xFF9F},
        {0x00, 0},          {0x81, 0},          {0x8140, 0x3000}, {0x889F, 0x4E9C},
        {0x8ABF, 0x6F22},   {0xEAA4, 0x7199},   {0x8740, 0x2460}, {0x817F, 0},
        {0x8100, 0},        {0x85A0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sjis_code_to_unicode(c.code), c.cp) << std::hex << c.code;
}

struct JisCase {
    uint16_t sjis;
    uint16_t jis;
};

TEST(Sjis, JisMappingWithMaskedBytes) {
    const JisCase cases[] = {
        {0x8140, 0x2121}, {0x829F, 0x2421}, {0x889F, 0x3021}, {0x8ABF, 0x3441},
        {0x9FFC, 0x5E7E}, {0x9F80, 0x5D60}, {0xE040, 0x5F21}, {0xEAA4, 0x7426},
        {0xEFFC, 0x7E7E},
        // Leads F0h and above run past row 7Eh; masking to 7 bits folds them.
        {0xF040, 0x7F21}, {0xF09F, 0x0021}, {0xFC4B, 0x172C}, {0xFCFC, 0x187E},
    };
    for (const auto& c : cases) EXPECT_EQ(sjis_to_jis(c.sjis), c.jis) << std::hex << c.sjis;
}

TEST(Sjis, JisMappingIsInvertibleBelowLeadF0) {
    for (int lead = 0x81; lead <= 0xEF; lead++) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; trail++) {
            if (trail == 0x7F) continue;
            uint16_t code = uint16_t(lead << 8 | trail);
            uint16_t jis = sjis_to_jis(code);
            ASSERT_GE(jis >> 8, 0x21) << std::hex << code;
            ASSERT_LE(jis >> 8, 0x7E) << std::hex << code;
            ASSERT_GE(jis & 0xFF, 0x21) << std::hex << code;
            ASSERT_LE(jis & 0xFF, 0x7E) << std::hex << code;
            ASSERT_EQ(jis_to_sjis(jis), code) << std::hex << code;
        }
    }
}

// What the console writes to standard output, run in a child with the locale
// variables given (the others unset).
struct LocaleEnv {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
};

std::string console_output_in_locale(const LocaleEnv& env, const char* sjis) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        unsetenv("LANG");
        if (env.lc_all) setenv("LC_ALL", env.lc_all, 1);
        if (env.lc_ctype) setenv("LC_CTYPE", env.lc_ctype, 1);
        if (env.lang) setenv("LANG", env.lang, 1);
        dos_console_write(sjis);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(Sjis, RemoveBlanksKeepsDoubleByteCharacters) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"C:\\DATA\\PLAN    .JWC", "C:\\DATA\\PLAN.JWC"},
        {"  A B  ", "AB"},
        {"\x95\x5c  .JWC", "\x95\x5c.JWC"},   // a 5Ch trail byte stays with its lead
        {"\x81 X", "\x81 X"},                  // whatever follows a lead byte is kept
        {"\x81", "\x81"},                      // a lead byte at the end
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        sjis_remove_blanks(buf, c.in);
        EXPECT_STREQ(buf, c.out) << c.in;
        std::strcpy(buf, c.in);
        sjis_remove_blanks(buf, buf);   // in place
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(SjisConsole, ConvertsToUtf8InTheCLocale) {
    // "ZEP.CFG（ZEP環境ﾌｧｲﾙ）" in yellow, the console settings left out
    std::string out = console_output_in_locale(
        {"C", nullptr, nullptr},
        "\x1b[>5h\x1b[33mZEP.CFG\x81\x69ZEP\x8a\xc2\x8b\xab\xcc\xa7\xb2\xd9\x81\x6a\n\x1b[37m");
    EXPECT_EQ(out,
              "\x1b[33mZEP.CFG\xEF\xBC\x88ZEP\xE7\x92\xB0\xE5\xA2\x83"
              "\xEF\xBE\x8C\xEF\xBD\xA7\xEF\xBD\xB2\xEF\xBE\x99\xEF\xBC\x89\n\x1b[37m\x1b[0m");
}

// What a host terminal receives leaves it as it was found: a clear also homes
// the cursor, and colours set by a text are reset at its end.
TEST(SjisConsole, HostTerminalIsLeftAsFound) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\x1b[2J\x1b[37mUSAGE\n", "\x1b[2J\x1b[H\x1b[37mUSAGE\n\x1b[0m"},
        {"\x1b*A", "\x1b[2J\x1b[HA"},
        {"\x1a" "B", "\x1b[2J\x1b[HB"},
        {"\x1b[33mX\x1b[0m", "\x1b[33mX\x1b[0m"},
        {"\x1b[>1hplain", "plain"},
        {"\x1b[1;1HY", "\x1b[1;1HY"},
    };
    for (const Case& c : cases) EXPECT_EQ(console_output_in_locale({"C", nullptr, nullptr}, c.in), c.out) << c.in;
}

struct LocaleCase {
    LocaleEnv env;
    const char* out;   // "A漢ﾌ" as written
};

// The character set the locale names counts whether or not that locale is
// installed (a Debian machine has only C.UTF-8 unless more are generated).
const LocaleCase LOCALE_CASES[] = {
    {{nullptr, nullptr, nullptr}, "A\xE6\xBC\xA2\xEF\xBE\x8C"},          // none: UTF-8
    {{"POSIX", nullptr, "ja_JP.SJIS"}, "A\xE6\xBC\xA2\xEF\xBE\x8C"},     // LC_ALL comes first
    {{"C.UTF-8", nullptr, nullptr}, "A\xE6\xBC\xA2\xEF\xBE\x8C"},
    {{"ja_JP.SJIS", nullptr, nullptr}, "A\x8A\xBF\xCC"},                 // Shift-JIS: unchanged
    {{nullptr, "ja_JP.sjis", "C"}, "A\x8A\xBF\xCC"},
    {{nullptr, nullptr, "ja_JP.Shift_JIS"}, "A\x8A\xBF\xCC"},
    {{"", nullptr, "ja_JP.SJIS@tokyo"}, "A\x8A\xBF\xCC"},                // an empty LC_ALL counts as unset
    {{"ja_JP.eucJP", nullptr, nullptr}, "A\xB4\xC1\x8E\xCC"},            // another set: converted
    {{"ja_JP", nullptr, nullptr}, "A\xE6\xBC\xA2\xEF\xBE\x8C"},          // names no set
};

TEST(SjisConsole, WritesInTheCharacterSetTheLocaleNames) {
    for (const auto& c : LOCALE_CASES) {
        std::string label = std::string(c.env.lc_all ? c.env.lc_all : "-") + " " +
                            (c.env.lc_ctype ? c.env.lc_ctype : "-") + " " + (c.env.lang ? c.env.lang : "-");
        EXPECT_EQ(console_output_in_locale(c.env, "A\x8a\xbf\xcc"), c.out) << label;
    }
}

}  // namespace
