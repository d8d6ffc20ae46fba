// ZEP.CFG and the key bindings.
//
// ZEP.CFG lives in the program's own folder (installed: also the user's
// configuration folder, then the installed default). Each line holds two words:
//   command-name key-name   bind a command to a key of key_names
//   command-name c          bind a command to that one character
//   -anything option        hand the option word to parse_option
// "#" starts a comment; empty lines and lines of one word are ignored.
#include "core/config_keys.h"

#include <cstring>

#include "core/options.h"
#include "display/keyboard.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/host/host_config.h"
#include "platform/dos/sjis.h"

constexpr char CONFIG_NAME[] = "ZEP.CFG";
constexpr int CONFIG_LINE_MAX = 255;   // longer lines continue as the next line
constexpr int COMMAND_WORD_ROOM = 31;  // room of the first word

constexpr char CONFIG_MISSING_TEXT[] =
    "\x1b[33mZEP.CFG（ZEP環境ﾌｧｲﾙ）が見つかりませんでした.\n"
    "ZEP.CFGを無視した状態で起動します.\n\n何かキーを押して下さい.\n";

KeyName key_names[34] = {
    {"LEFT", 0x3BFF},    {"RIGHT", 0x3CFF},    {"UP", 0x3AFF},      {"DOWN", 0x3DFF},
    {"HOMECLR", 0x3EFF}, {"SHOMECLR", 0xAEFF}, {"HELP", 0x3FFF},    {"INS", 0x38FF},
    {"DEL", 0x39FF},     {"ROLLUP", 0x36FF},   {"ROLLDOWN", 0x37FF}, {"XFER", 0x35FF},
    {"NFER", 0x51FF},    {"SPACE", 0x0020},    {"RETURN", 0x000D},  {"TAB", 0x0009},
    {"ESC", 0x001B},     {"BS", 0x0008},       {"F1", 0x62FF},      {"F2", 0x63FF},
    {"F3", 0x64FF},      {"F4", 0x65FF},       {"F5", 0x66FF},      {"F6", 0x67FF},
    {"F7", 0x68FF},      {"F8", 0x69FF},       {"F9", 0x6AFF},      {"F10", 0x6BFF},
    {"VF1", 0x52FF},     {"VF2", 0x53FF},      {"VF3", 0x54FF},     {"VF4", 0x55FF},
    {"VF5", 0x56FF},     {"", 0},
};

CommandBinding command_bindings[CMD_COUNT + 1] = {
    {"fileselect", "SPACE", 0x0020},
    {"allfileselect", "HOMECLR", 0x3EFF},
    {"fileselect_up", "UP", 0x3AFF},
    {"fileselect_down", "DOWN", 0x3DFF},
    {"fileselect_left", "LEFT", 0x3BFF},
    {"fileselect_right", "RIGHT", 0x3CFF},
    {"fileselect_pageup", "ROLLUP", 0x36FF},
    {"fileselect_pagedown", "ROLLDOWN", 0x37FF},
    {"file_backup", "B", 0x0042},
    {"file_dustmove", "G", 0x0047},
    {"file_rename", "R", 0x0052},
    {"file_comment", "T", 0x0054},
    {"file_lha_a", "A", 0x0041},
    {"file_delete", "D", 0x0044},
    {"drivechange", "/", 0x002F},
    {"fileedit", "RETURN", 0x000D},
    {"jw_cad", "J", 0x004A},
    {"dust_swap", "TAB", 0x0009},
    {"exit", "ESC", 0x001B},
    {"help", "HELP", 0x3FFF},
    {"", "", 0},
};

namespace {

const char* word_pos = "";   // where the next next_word call for this line goes on

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
bool ends_word(uint8_t c) { return c == 0 || c == ' ' || c == '\t' || c == '#' || c == '\r' || c == '\n'; }

}  // namespace

// One configuration line: bind a command, or apply an option.
void config_apply_line(const char* line) {
    char word1[CONFIG_LINE_MAX + 1];
    char word2[CONFIG_LINE_MAX + 1];
    if (!next_word(line, word1)[0]) return;
    if (!next_word(nullptr, word2)[0]) return;
    if (word1[0] == '-') {
        parse_option(word2);
        return;
    }
    // A first word longer than its room names no command.
    if (std::strlen(word1) > size_t(COMMAND_WORD_ROOM)) return;
    CommandBinding* cmd = nullptr;
    for (CommandBinding* b = command_bindings; b->command[0]; ++b)
        if (std::strcmp(b->command, word1) == 0) { cmd = b; break; }
    if (!cmd) return;
    if (word2[1] == 0) {
        cmd->key_name[0] = word2[0];
        cmd->key_name[1] = 0;
        cmd->code = uint8_t(word2[0]);
        return;
    }
    for (const KeyName* k = key_names; k->name[0]; ++k) {
        if (std::strcmp(k->name, word2) == 0) {
            std::memcpy(cmd->key_name, k->name, sizeof cmd->key_name);
            cmd->code = k->code;
            return;
        }
    }
}

namespace {

// Reads ZEP.CFG a line at a time: up to and including the line feed, at most
// CONFIG_LINE_MAX characters (the rest of a longer line comes as the next one).
struct LineReader {
    int handle = -1;
    char buf[512] = {};
    int pos = 0, len = 0;
    bool eof = false;

    int next_byte() {
        if (pos == len) {
            if (eof) return -1;
            int n = dos_read(handle, buf, sizeof buf);
            if (n <= 0) { eof = true; return -1; }
            pos = 0;
            len = n;
        }
        return uint8_t(buf[pos++]);
    }
    bool cut = false;   // the last line read goes on in the next one
    bool read_line(char* line) {
        int n = 0;
        cut = false;
        while (n < CONFIG_LINE_MAX) {
            int c = next_byte();
            if (c < 0) break;
            if (c == 0x1A) { eof = true; pos = len; break; }   // end of a DOS text file
            line[n++] = char(c);
            if (c == '\n') break;
        }
        line[n] = 0;
        if (n == CONFIG_LINE_MAX && line[n - 1] != '\n') {
            int c = next_byte();
            if (c >= 0) {
                cut = c != '\n' && c != '\r';
                --pos;   // read again as the start of the next line
            }
        }
        return n > 0;
    }
};

}  // namespace

char* next_word(const char* text, char* out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text ? text : word_pos);
    while (is_blank(*p)) ++p;
    int n = 0;
    if (*p != '#' && *p != '\r' && *p != '\n') {
        while (!ends_word(*p)) {
            if (sjis_is_lead(*p) && p[1]) out[n++] = char(*p++);
            out[n++] = char(*p++);
        }
    }
    out[n] = 0;
    word_pos = reinterpret_cast<const char*>(p);
    return out;
}

void load_config(const char* program_path) {
    (void)program_path;   // the host reports the program's folder itself
    // The program's own folder first; an installed program (whose folder is
    // shared with others) also reads the user's copy and then the installed default.
    int handle = -1;
    for (int i = 0; handle < 0 && host_config_dir(i); ++i)
        if (host_config_dir(i)[0]) handle = dos_open_host_ci(host_config_dir(i), CONFIG_NAME);
    if (handle < 0) {
        dos_console_printf("%s", CONFIG_MISSING_TEXT);
        key_get(0);
        return;
    }
    config_read(handle);
    dos_close(handle);
}

void config_read(int handle) {
    LineReader reader;
    reader.handle = handle;
    char line[CONFIG_LINE_MAX + 1];
    while (reader.read_line(line)) {
        // An option line cut by the line's length would carry a shortened
        // path (or value): refused as a path that does not fit.
        char first[CONFIG_LINE_MAX + 1];
        if (reader.cut && next_word(line, first)[0] == '-') {
            char word2[CONFIG_LINE_MAX + 1];
            next_word(nullptr, word2);
            refuse_cut_option(word2);
        }
        word_pos = "";
        config_apply_line(line);
        word_pos = "";
    }
}
