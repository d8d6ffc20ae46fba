// The headless front end: input comes from a script (ZEP_KEYS, or standard
// input), one event a line, and the screen leaves the process only as snaps.
//
// Script lines:
//   KEYNAME            UP DOWN LEFT RIGHT ROLLUP ROLLDOWN HOMECLR SHOMECLR HELP INS DEL
//                      XFER NFER SPACE RETURN TAB ESC BS F1-F10 VF1-VF5
//   c                  one printable character (a key with that character)
//   text STRING        UTF-8 text typed through the input method: each Shift-JIS byte a key
//   shift N            the shift-status byte
//   mouse X Y L R      pointer at pixel (X, Y), buttons 0/1
//   wheel N            the mouse wheel turned N notches (negative: towards the user)
//   snap NAME          NAME.png and NAME.txt in ZEP_SCREEN_DIR
//   burst ... wait     every key in between enters the buffer at once
//   # comment, blank   ignored
// Outside a burst a key enters the buffer only when the program waits; a wait
// takes lines up to and including the next key (or mouse line, or whole burst).
// While the archiver runs, a next event line that is ESC is taken at once and
// ends it (headless_child_key).
//
// A script in a regular file is read ahead at the start: the mouse is there
// when any line moves it, and the buttons at start are those of its mouse lines
// before the first key. A script from a pipe, a FIFO or a terminal is a live
// channel: each line is taken only as it arrives, and the mouse is there from
// its first mouse (or wheel) line on, or from the start with ZEP_MOUSE=1.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

namespace {

struct KeyNameWord {
    const char* name;
    uint16_t word;   // BIOS word: (key code << 8) | character code
};

constexpr KeyNameWord KEY_WORDS[] = {
    {"UP", 0x3A00},     {"DOWN", 0x3D00},   {"LEFT", 0x3B00},     {"RIGHT", 0x3C00},
    {"ROLLUP", 0x3600}, {"ROLLDOWN", 0x3700}, {"HOMECLR", 0x3E00}, {"SHOMECLR", 0xAE00},
    {"HELP", 0x3F00},   {"INS", 0x3800},    {"DEL", 0x3900},      {"XFER", 0x3500},
    {"NFER", 0x5100},   {"SPACE", 0x0020},  {"RETURN", 0x000D},   {"TAB", 0x0009},
    {"ESC", 0x001B},    {"BS", 0x0008},     {"F1", 0x6200},       {"F2", 0x6300},
    {"F3", 0x6400},     {"F4", 0x6500},     {"F5", 0x6600},       {"F6", 0x6700},
    {"F7", 0x6800},     {"F8", 0x6900},     {"F9", 0x6A00},       {"F10", 0x6B00},
    {"VF1", 0x5200},    {"VF2", 0x5300},    {"VF3", 0x5400},      {"VF4", 0x5500},
    {"VF5", 0x5600},
};

enum LineKind { LINE_SKIP, LINE_KEY, LINE_MOUSE, LINE_OTHER };

FILE* g_script = nullptr;
bool g_loaded = false;
bool g_waited = false;      // a wait has taken script lines already
bool g_in_burst = false;
int g_line_number = 0;
std::deque<std::string> g_ahead;   // lines read for the look-ahead, not yet taken
bool g_live = false;        // the script is no regular file: never read ahead
bool g_mouse_found = false; // the script has a pointing device

void load_script() {
    if (g_loaded) return;
    g_loaded = true;
    const char* path = getenv("ZEP_KEYS");
    if (path && *path) {
        g_script = fopen(path, "r");
        if (!g_script) {
            fprintf(stderr, "zep: cannot read the key script %s\n", path);
            host_note_failure();
        }
    } else {
        g_script = stdin;
    }
    struct stat st;
    g_live = g_script && (fstat(fileno(g_script), &st) != 0 || !S_ISREG(st.st_mode));
    const char* forced = getenv("ZEP_MOUSE");
    if (forced && strcmp(forced, "1") == 0) g_mouse_found = true;
}

// A mouse line of a live channel brings the device with it.
void mouse_line_taken() {
    if (g_mouse_found && !g_live) return;
    g_mouse_found = true;
    g_pc98.mouse_present = true;
}

bool read_raw_line(std::string* line) {
    if (!g_script) return false;
    line->clear();
    int c;
    bool any = false;
    while ((c = fgetc(g_script)) != EOF) {
        any = true;
        if (c == '\n') break;
        line->push_back(char(c));
    }
    if (!any) {
        if (ferror(g_script)) {
            // A folder or a device error: the rest of the script is lost.
            fprintf(stderr, "zep: cannot read the key script%s%s\n", getenv("ZEP_KEYS") ? " " : "",
                    getenv("ZEP_KEYS") ? getenv("ZEP_KEYS") : "");
            host_note_failure();
            g_script = nullptr;
        }
        return false;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

bool next_line(std::string* line) {
    if (!g_ahead.empty()) {
        *line = g_ahead.front();
        g_ahead.pop_front();
    } else if (!read_raw_line(line)) {
        return false;
    }
    g_line_number++;
    return true;
}

bool is_blank(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Blanks after an event mean nothing (text keeps all of its own).
std::string without_trailing_blanks(const std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
    return line.substr(0, end);
}

bool starts_with_word(const std::string& line, const char* word, std::string* rest) {
    size_t n = strlen(word);
    if (line.compare(0, n, word) != 0) return false;
    if (line.size() == n) {
        rest->clear();
        return true;
    }
    if (line[n] != ' ' && line[n] != '\t') return false;
    *rest = line.substr(n + 1);
    return true;
}

// The BIOS words of a key line; false when the line is no key.
bool key_line_words(const std::string& line, std::string* bytes, uint16_t* named) {
    *named = 0;
    bytes->clear();
    for (const auto& k : KEY_WORDS)
        if (line == k.name) {
            *named = k.word;
            return true;
        }
    if (line.size() == 1 && uint8_t(line[0]) > 0x20 && uint8_t(line[0]) < 0x7F) {
        *bytes = line;
        return true;
    }
    // One character outside ASCII (a katakana, a kanji): its Shift-JIS bytes.
    if (uint8_t(line[0]) >= 0xC0) {
        size_t len = (uint8_t(line[0]) >= 0xF0) ? 4 : (uint8_t(line[0]) >= 0xE0) ? 3 : 2;
        if (line.size() == len) return utf8_to_sjis(line, bytes);
    }
    return false;
}

bool parse_mouse(const std::string& args, int* x, int* y, int* l, int* r) {
    char extra;
    return sscanf(args.c_str(), "%d %d %d %d %c", x, y, l, r, &extra) == 4;
}

void apply_mouse(int x, int y, int l, int r) { pc98_mouse_input(x, y, l != 0, r != 0); }

void push_key(uint16_t word) {
    if (!pc98_key_push(word))
        fprintf(stderr, "zep: script line %d: key buffer full, key lost\n", g_line_number);
}

void push_bytes(const std::string& bytes) {
    for (char c : bytes) push_key(uint16_t(uint8_t(c)));
}

// Carries out one script line and tells what it was.
LineKind run_line(const std::string& raw) {
    if (is_blank(raw) || raw[0] == '#') return LINE_SKIP;
    std::string rest, bytes;
    if (starts_with_word(raw, "text", &rest)) {
        std::string sjis;
        if (!utf8_to_sjis(rest, &sjis))
            fprintf(stderr, "zep: script line %d: text has characters without Shift-JIS codes\n",
                    g_line_number);
        push_bytes(sjis);
        return LINE_KEY;
    }
    std::string line = without_trailing_blanks(raw);
    uint16_t named;
    if (key_line_words(line, &bytes, &named)) {
        if (named) push_key(named);
        else push_bytes(bytes);
        return LINE_KEY;
    }
    if (starts_with_word(line, "shift", &rest)) {
        char* end;
        long v = strtol(rest.c_str(), &end, 0);
        if (rest.empty() || *end != 0 || v < 0 || v > 255) {
            fprintf(stderr, "zep: script line %d: shift wants a number 0-255: %s\n",
                    g_line_number, line.c_str());
            return LINE_SKIP;
        }
        g_pc98.shift = uint8_t(v);
        return LINE_OTHER;
    }
    if (starts_with_word(line, "mouse", &rest)) {
        int x, y, l, r;
        if (!parse_mouse(rest, &x, &y, &l, &r)) {
            fprintf(stderr, "zep: script line %d: mouse wants X Y L R: %s\n", g_line_number,
                    line.c_str());
            return LINE_SKIP;
        }
        mouse_line_taken();
        apply_mouse(x, y, l, r);
        return LINE_MOUSE;
    }
    if (starts_with_word(line, "wheel", &rest)) {
        char* end;
        long n = strtol(rest.c_str(), &end, 10);
        if (rest.empty() || *end != 0 || n < -100 || n > 100) {
            fprintf(stderr, "zep: script line %d: wheel wants notches -100 to 100: %s\n",
                    g_line_number, line.c_str());
            return LINE_SKIP;
        }
        mouse_line_taken();
        pc98_mouse_wheel(int(n));
        return LINE_MOUSE;
    }
    if (starts_with_word(line, "snap", &rest)) {
        if (rest.empty()) {
            fprintf(stderr, "zep: script line %d: snap wants a name: %s\n", g_line_number,
                    line.c_str());
            return LINE_SKIP;
        }
        host_snap(rest.c_str());
        return LINE_OTHER;
    }
    if (line == "burst") {
        g_in_burst = true;
        return LINE_OTHER;
    }
    if (line == "wait") {
        bool ended = g_in_burst;
        g_in_burst = false;
        return ended ? LINE_KEY : LINE_OTHER;
    }
    fprintf(stderr, "zep: script line %d: unknown event skipped: %s\n", g_line_number,
            line.c_str());
    return LINE_SKIP;
}

}  // namespace

bool headless_child_key(uint16_t word, int* wait_fd) {
    *wait_fd = -1;
    load_script();
    for (size_t i = 0;; ++i) {
        if (i == g_ahead.size()) {
            // A live channel is read only when a line has come (bytes in the
            // stream's buffer or on the descriptor); else the caller waits on it.
            if (!g_script) return false;
            if (g_live && g_script->_IO_read_ptr >= g_script->_IO_read_end) {
                pollfd p{fileno(g_script), POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) {
                    *wait_fd = fileno(g_script);
                    return false;
                }
            }
            std::string line;
            if (!read_raw_line(&line)) return false;
            g_ahead.push_back(line);
        }
        const std::string& raw = g_ahead[i];
        if (is_blank(raw) || raw[0] == '#') continue;
        std::string bytes;
        uint16_t named;
        if (!key_line_words(without_trailing_blanks(raw), &bytes, &named) || named != word) return false;
        for (size_t k = 0; k <= i; ++k) g_ahead.pop_front();
        g_line_number += int(i + 1);
        return true;
    }
}

void headless_wait_input() {
    load_script();
    g_waited = true;
    bool took_input = false;
    std::string line;
    while (next_line(&line)) {
        LineKind kind = run_line(line);
        if (kind == LINE_SKIP || kind == LINE_OTHER) continue;
        took_input = true;
        // Inside a burst everything runs on to its closing wait; a `wait` line
        // ends the burst and is reported as a key line.
        if (g_in_burst) continue;
        return;
    }
    g_in_burst = false;
    if (took_input) return;   // the keys of an unfinished burst are read first
    host_snap("final");
    host_quit();
}

void headless_mouse_query() {
    if (g_waited) return;
    load_script();
    g_waited = true;   // the look-ahead is made once, before the first wait
    if (g_live) return;   // nothing has arrived yet: no button is held
    // The state at start is that of the last mouse line before the first key.
    std::string line, rest, bytes;
    uint16_t named;
    for (size_t i = 0;; i++) {
        if (i == g_ahead.size()) {
            if (!read_raw_line(&line)) break;
            g_ahead.push_back(line);
        }
        if (is_blank(g_ahead[i]) || g_ahead[i][0] == '#') continue;
        if (starts_with_word(g_ahead[i], "text", &rest)) break;
        std::string l = without_trailing_blanks(g_ahead[i]);
        if (key_line_words(l, &bytes, &named) || l == "burst") break;
        int x, y, lb, rb;
        if (starts_with_word(l, "mouse", &rest) && parse_mouse(rest, &x, &y, &lb, &rb))
            apply_mouse(x, y, lb, rb);
    }
}

// A script that moves the mouse anywhere has a pointing device from the start;
// one without mouse lines runs by keys alone, with no pointer on the screen.
// A regular file is read ahead up to its first mouse line; a live channel has
// the device once its first mouse line has been taken (or with ZEP_MOUSE=1).
// Once found, the device stays: a reset after the script's mouse lines have been
// taken (the screen taken back after a launch) still finds it.
bool headless_mouse_detect() {
    load_script();
    if (g_mouse_found) return true;
    if (g_live) return false;
    std::string line, rest;
    int x, y, lb, rb;
    for (size_t i = 0;; i++) {
        if (i == g_ahead.size()) {
            if (!g_script || !read_raw_line(&line)) return false;
            g_ahead.push_back(line);
        }
        std::string l = without_trailing_blanks(g_ahead[i]);
        if ((starts_with_word(l, "mouse", &rest) && parse_mouse(rest, &x, &y, &lb, &rb)) ||
            starts_with_word(l, "wheel", &rest))
            return g_mouse_found = true;
    }
}
