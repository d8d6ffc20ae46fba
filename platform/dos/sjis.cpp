// Shift-JIS conversions through iconv (code page 932), the code-point table of
// the text screen and the arithmetic Shift-JIS <-> JIS X 0208 mapping.
#include "platform/dos/sjis.h"

#include <iconv.h>
#include <langinfo.h>
#include <clocale>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* SJIS_CHARSET = "CP932";

// Character sets that are Shift-JIS already: console text goes out unchanged.
constexpr const char* SJIS_NAMES[] = {"CP932", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS932",
                                      "WINDOWS-31J", "IBM-943", "SJIS-OPEN", "SJIS-WIN"};
// Locales and sets that name no real character set: UTF-8 is used for them.
constexpr const char* PLAIN_NAMES[] = {"ANSI_X3.4-1968", "ASCII", "US-ASCII"};

// Lead bytes of code page 932 in table order: 81h-9Fh, then E0h-FCh.
constexpr int LEAD_COUNT = 31 + 29;
constexpr int TRAIL_FIRST = 0x40, TRAIL_COUNT = 0xFC - 0x40 + 1;

iconv_t g_to_utf8 = iconv_t(-1);
iconv_t g_from_utf8 = iconv_t(-1);

iconv_t open_cached(iconv_t* cd, const char* to, const char* from) {
    if (*cd == iconv_t(-1)) *cd = iconv_open(to, from);
    else iconv(*cd, nullptr, nullptr, nullptr, nullptr);   // back to the initial state
    return *cd;
}

// Length of the unit that could not be converted: a whole Shift-JIS pair or a
// whole UTF-8 sequence, so one '?' stands for one character.
size_t bad_unit_length(const char* p, size_t left, bool from_sjis) {
    uint8_t b = uint8_t(*p);
    size_t n = 1;
    if (from_sjis) {
        if (sjis_is_lead(b) && left >= 2 && sjis_is_trail(uint8_t(p[1]))) n = 2;
    } else {
        while (n < left && n < 4 && (uint8_t(p[n]) & 0xC0) == 0x80) n++;
    }
    return n;
}

bool convert(iconv_t cd, const std::string& in, std::string* out, bool from_sjis) {
    out->clear();
    if (cd == iconv_t(-1)) {   // no converter: keep ASCII, mark the rest
        bool ok = true;
        for (char c : in) {
            if (uint8_t(c) < 0x80) out->push_back(c);
            else { out->push_back('?'); ok = false; }
        }
        return ok;
    }
    bool ok = true;
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, size_t(dst - buf));
        if (r != size_t(-1)) continue;
        if (errno == E2BIG) continue;
        ok = false;
        out->push_back('?');
        size_t skip = (errno == EINVAL) ? left : bad_unit_length(src, left, from_sjis);
        src += skip;
        left -= skip;
    }
    char* dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out->append(buf, size_t(dst - buf));
    return ok;
}

bool name_in(const char* name, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (strcasecmp(name, list[i]) == 0) return true;
    return false;
}

// How console text leaves the process, decided once from the locale.
enum LocaleMode { LOCALE_UNSET, LOCALE_UTF8, LOCALE_SJIS, LOCALE_OTHER };
LocaleMode g_locale_mode = LOCALE_UNSET;
iconv_t g_to_locale = iconv_t(-1);

// The character set that the locale variables name ("ja_JP.SJIS@x" -> "SJIS"),
// taken in the C library's order: LC_ALL, LC_CTYPE, LANG, the first one set.
std::string codeset_named_by_environment() {
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = getenv(var);
        if (name && *name) break;
        name = nullptr;
    }
    if (!name) return std::string();
    const char* dot = strchr(name, '.');
    if (!dot) return std::string();
    const char* at = strchr(dot, '@');
    return at ? std::string(dot + 1, at) : std::string(dot + 1);
}

void decide_locale() {
    const char* loc = std::setlocale(LC_CTYPE, "");
    g_locale_mode = LOCALE_UTF8;
    if (loc && (strcmp(loc, "C") == 0 || strcmp(loc, "POSIX") == 0)) return;
    // A locale that is not installed here still names the terminal's character set.
    std::string named;
    if (!loc) named = codeset_named_by_environment();
    const char* set = loc ? nl_langinfo(CODESET) : named.c_str();
    if (!set || !*set) return;
    if (name_in(set, PLAIN_NAMES, sizeof PLAIN_NAMES / sizeof *PLAIN_NAMES)) return;
    if (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0) return;
    if (name_in(set, SJIS_NAMES, sizeof SJIS_NAMES / sizeof *SJIS_NAMES)) {
        g_locale_mode = LOCALE_SJIS;
        return;
    }
    g_to_locale = iconv_open(set, SJIS_CHARSET);
    if (g_to_locale != iconv_t(-1)) g_locale_mode = LOCALE_OTHER;
}

// Code points of every single byte and every lead/trail pair, built on first use.
uint32_t g_single[256];
uint32_t g_double[LEAD_COUNT][TRAIL_COUNT];
bool g_table_built = false;

int lead_index(uint8_t lead) {
    if (lead >= 0x81 && lead <= 0x9F) return lead - 0x81;
    if (lead >= 0xE0 && lead <= 0xFC) return 31 + lead - 0xE0;
    return -1;
}

uint32_t decode_one(iconv_t cd, const char* bytes, size_t n) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes);
    uint32_t cp = 0;
    char* dst = reinterpret_cast<char*>(&cp);
    size_t left = n, room = sizeof cp;
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1) || left != 0 || room != 0) return 0;
    return cp;
}

void build_table() {
    g_table_built = true;
    iconv_t cd = iconv_open("UTF-32LE", SJIS_CHARSET);
    for (int b = 0; b < 256; b++) {
        if (b < 0x80) g_single[b] = uint32_t(b);
        else if (b >= 0xA1 && b <= 0xDF) g_single[b] = 0xFF61u + uint32_t(b - 0xA1);
        else g_single[b] = 0;
    }
    if (cd == iconv_t(-1)) return;
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        int li = lead_index(uint8_t(lead));
        if (li < 0) continue;
        for (int t = 0; t < TRAIL_COUNT; t++) {
            int trail = TRAIL_FIRST + t;
            if (trail == 0x7F) continue;
            char pair[2] = {char(lead), char(trail)};
            g_double[li][t] = decode_one(cd, pair, 2);
        }
    }
    iconv_close(cd);
}

}  // namespace

bool sjis_to_utf8(const std::string& sjis, std::string* out) {
    return convert(open_cached(&g_to_utf8, "UTF-8", SJIS_CHARSET), sjis, out, true);
}

bool utf8_to_sjis(const std::string& utf8, std::string* out) {
    return convert(open_cached(&g_from_utf8, SJIS_CHARSET, "UTF-8"), utf8, out, false);
}

std::string sjis_to_locale(const std::string& sjis) {
    if (g_locale_mode == LOCALE_UNSET) decide_locale();
    std::string out;
    switch (g_locale_mode) {
    case LOCALE_SJIS:
        return sjis;
    case LOCALE_OTHER:
        iconv(g_to_locale, nullptr, nullptr, nullptr, nullptr);
        convert(g_to_locale, sjis, &out, true);
        return out;
    default:
        sjis_to_utf8(sjis, &out);
        return out;
    }
}

uint32_t sjis_code_to_unicode(uint16_t code) {
    if (!g_table_built) build_table();
    if (code <= 0xFF) return g_single[code];
    int li = lead_index(uint8_t(code >> 8));
    int trail = code & 0xFF;
    if (li < 0 || trail < TRAIL_FIRST || trail > 0xFC) return 0;
    return g_double[li][trail - TRAIL_FIRST];
}

uint16_t sjis_to_jis(uint16_t code) {
    int lead = code >> 8, trail = code & 0xFF;
    if (lead >= 0xE0) lead -= 0x40;
    int j1 = 2 * (lead - 0x81) + 0x21 + (trail >= 0x9F ? 1 : 0);
    int j2;
    if (trail <= 0x7E) j2 = trail - 0x1F;
    else if (trail <= 0x9E) j2 = trail - 0x20;
    else j2 = trail - 0x7E;
    return uint16_t(((j1 & 0x7F) << 8) | (j2 & 0x7F));
}

uint16_t jis_to_sjis(uint16_t jis) {
    int j1 = (jis >> 8) & 0x7F, j2 = jis & 0x7F;
    int lead = ((j1 + 1) >> 1) + 0x70;
    if (lead >= 0xA0) lead += 0x40;
    int trail;
    if (j1 & 1) trail = j2 + 0x1F + (j2 >= 0x60 ? 1 : 0);
    else trail = j2 + 0x7E;
    return uint16_t(((lead & 0xFF) << 8) | (trail & 0xFF));
}

void sjis_remove_blanks(char* dst, const char* src) {
    int w = 0;
    for (int r = 0; src[r]; ++r) {
        uint8_t c = uint8_t(src[r]);
        if (sjis_is_lead(c) && src[r + 1]) {
            dst[w++] = src[r++];
            dst[w++] = src[r];
        } else if (c != ' ') {
            dst[w++] = src[r];
        }
    }
    dst[w] = 0;
}
