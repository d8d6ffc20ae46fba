// Command-line options and the process-wide values they set.
//
// parse_option takes one word of the command line (or the second word of an
// option line of ZEP.CFG): an option starting with "-" or "/", or the file or
// directory to show.
#include "core/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "display/gfx.h"
#include "display/mouse.h"
#include "fileops/parent_env.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/dos/sjis.h"

// Digit '0'..'7' to the graphic colour index of a pen (red and green swap
// against the text numbering).
constexpr uint16_t PEN_COLOUR_MAP[8] = {0, 1, 4, 5, 2, 3, 6, 7};
// Digit '0'..'9' to the text attribute of an extension class; 8 and 9 hide it.
constexpr uint16_t EXT_ATTR_MAP[10] = {0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1, 0, 0};

constexpr char INVALID_OPTION_TEXT[] = "無効なｵﾌﾟｼｮﾝです> %s";
constexpr char PATH_TOO_LONG_TEXT[] = "パス名が長すぎます> %s\n";

constexpr char USAGE_TEXT[] =
    "\x1b[2J\x1b[37mZEP.exe 〔jw_cad jwc,jwk ﾋﾞｭｰﾜ & 起動〕 Ver0.35s for PC98ｼﾘｰｽﾞ\n"
    "\n"
    "\x1b[33m A:>ZEP [-Ln] [-Cnnnnnn] [-P] [-Jnnn] [表示ﾌｧｲﾙ 又は 対象ﾊﾟｽ]\n"
    "\t            [-Gjw_cad起動ﾊﾞｯﾁﾌｧｲﾙ] [-Dゴミ箱パス] [-Bﾊﾞｯｸｱｯﾌﾟﾄﾞﾗｲﾌﾞﾊﾟｽ]\n"
    "\x1b[37m -Ln         : nのkeyがonの時,ﾚｲﾔｰ表示設定を無視し,全てのﾚｲﾔｰ(ｸﾞﾙｰﾌﾟ)を表示する\n"
    "               n=1…SHIFT,2…CAPS,4…ｶﾅ,8…GRPH,16…CTRL,255…無条件 ﾃﾞﾌｫﾙﾄ:-L4\n"
    " -Cnnnnnn    : ペン1～6の表示色を設定します。 ﾃﾞﾌｫﾙﾄ: -C574631\n"
    " -P          : JW_CADを子ﾌﾟﾛｾｽとして起動させる（JW_CADからZEPに戻れる）。\n"
    "               （[SHIFT]ｷｰを押しながらのJW_CAD起動でも同じ事が出来る）\n"
    " -PREBOOT    : 使用にあたっては、ZEP.DOCをご覧下さい。\n"
    " -Jnnnn      : ﾌｧｲﾙ拡張子の色を指定します.順番にjwc,jwk,bak,lzhで,ﾃﾞﾌｫﾙﾄ:-J6435\n"
    "               ｶﾗｰは0～7ですが,9を指定するとﾌｧｲﾙ選択もﾋﾞｭｰﾜも出来なくできます。\n"
    " ﾋﾞｭｰﾜﾌｧｲﾙ or: *.jwc or *.jwk を指定する。\n"
    " ﾋﾞｭｰﾜ対象ﾊﾟｽ: ﾃﾞｨﾚｸﾄﾘ内を選択ﾋﾞｭｰﾜしたい場合に、ﾊﾟｽを指定します。\n"
    "               尚、ﾋﾞｭｰﾜﾌｧｲﾙを指定した時でも、選択ﾋﾞｭｰﾜは出来ます。\n"
    " -G起動ﾌｧｲﾙ  : 起動ﾌｧｲﾙには、jw_cad起動ﾊﾞｯﾁﾌｧｲﾙを記する（ﾌﾙﾊﾟｽが望ましい）\n"
    "               （例: '-Ga:\\jwc.bat' ）\n"
    " -Dゴミ箱パス: 不要と思われるﾌｧｲﾙを選択後、指定のｺﾞﾐ箱ﾊﾟｽへﾌｧｲﾙの移動が出来る\n"
    "               （例: '-Da:\\jwc\\ゴミ箱' ）\n"
    " -Bﾊﾞｯｸｱｯﾌﾟﾊﾟｽ: ﾌﾛｯﾋﾟｰﾃﾞｨｽｸﾄﾞﾗｲﾌﾞ等を指定することにより ﾌｧｲﾙのｺﾋﾟｰが出来ます\n"
    ;

// --help: the options as README and zep(1) give them, without escape sequences.
constexpr char PLAIN_HELP_TEXT[] =
    "Usage: zep [options] [drawing or folder]\n"
    "Browse folders of jw_cad drawings with an instant preview, tidy them up and\n"
    "hand a drawing to jw_cad. The drawing or folder is a host path, a DOS path\n"
    "(C:\\DATA\\PLAN.JWC) or a name without its suffix; without one the working\n"
    "directory is listed.\n"
    "\n"
    "  -Ln          show all layers while key n is on (1 SHIFT, 2 CAPS, 4 KANA,\n"
    "               8 GRPH, 16 CTRL, 255 always); default -L4\n"
    "  -Cnnnnnn     colours of pens 1-6 (digits 0-7); default -C574631\n"
    "  -Jnnnn       colours of the JWC, JWK, BAK, LZH classes; 8 or 9 hides the\n"
    "               class; default -J6435\n"
    "  -P           run jw_cad as a child process and come back\n"
    "  -PREBOOT     hand-off start (both mouse buttons held)\n"
    "  -Gfile       jw_cad's batch file\n"
    "  -Dpath       trash folder (TAB shows it)\n"
    "  -Bpath       backup path\n"
    "  -E0          do not use the kanji pattern cache\n"
    "  -?, -H       the usage text of the DOS program\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Options may also stand in ZEP.CFG. See zep(1) for keys, drives and exit codes.\n";

char target_path[PATH_SIZE];
char backup_path[PATH_SIZE];
char dust_path[PATH_SIZE];
char batch_file[PATH_SIZE];
uint16_t layer_override_mask = 4;
uint16_t pen_colour[16] = {0, 3, 7, 2, 6, 5, 1};
uint16_t ext_attr[4] = {0xC1, 0x81, 0x61, 0xA1};
uint16_t launch_mode = 0;
uint16_t no_ems = 0;

namespace {

// ASCII lower-case letters to upper case; the two bytes of a Shift-JIS
// character are stepped over, so a trail byte in 'a'..'z' stays as it is.
void upper_sjis(char* s) {
    for (uint8_t* p = reinterpret_cast<uint8_t*>(s); *p; ++p) {
        if (sjis_is_lead(*p)) {
            if (p[1] == 0) break;
            ++p;
        } else if (*p >= 'a' && *p <= 'z') {
            *p = uint8_t(*p - 0x20);
        }
    }
}

void copy_path(char* dst, const char* src) {
    std::strncpy(dst, src, PATH_SIZE - 1);
    dst[PATH_SIZE - 1] = 0;
}

// True when the last character of s is a single-byte backslash (a 5Ch trail
// byte of a double-byte character does not count).
bool ends_with_backslash(const char* s) {
    bool last_is_backslash = false;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        if (sjis_is_lead(*p) && p[1]) {
            ++p;
            last_is_backslash = false;
        } else {
            last_is_backslash = (*p == '\\');
        }
    }
    return last_is_backslash;
}

// Whether a path begins with a drive ("C:") or the root of the current one
// ("\\"): a DOS form. Anything else may be a host path.
bool dos_form(const char* s) {
    const uint8_t c = uint8_t(s[0]);
    if (c == '\\') return true;
    return c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && s[1] == ':';
}

// Appends a backslash to a path not empty that has none at its end.
void end_with_backslash(char* dst) {
    size_t n = std::strlen(dst);
    if (n > 0 && !ends_with_backslash(dst) && n < size_t(PATH_SIZE - 1)) {
        dst[n] = '\\';
        dst[n + 1] = 0;
    }
}

// A path that does not fit its 260-byte buffer (with the backslash a folder
// gets) ends the start: cut short, it would name another file or folder.
void refuse_long_path(const char* word, const char* path, bool folder) {
    size_t n = std::strlen(path);
    if (n + (folder && n > 0 && !ends_with_backslash(path) ? 1 : 0) < size_t(PATH_SIZE)) return;
    dos_console_printf(PATH_TOO_LONG_TEXT, word);
    host_exit(1);
}

// -B and -D: a directory path that ends with a backslash when not empty. A
// host path of an existing folder inside a drive (/home/u/old plans/trash,
// or relative to the working folder) is taken by its DOS path, as the drawing
// named on the command line is.
void set_dir_option(char* dst, const char* value, const char* word) {
    std::string host, dos;
    if (value[0] && !dos_form(value) && sjis_to_utf8(value, &host) && dos_path_of_host(host.c_str(), &dos) &&
        dos.size() < size_t(PATH_SIZE - 1))
        value = dos.c_str();
    refuse_long_path(word, value, true);
    copy_path(dst, value);
    end_with_backslash(dst);
}

// -C and -J: up to count digits, one table entry each.
void set_digits(uint16_t* table, int count, const char* value, const uint16_t* map, int map_size) {
    for (int k = 0; k < count && value[k]; ++k) {
        int digit = value[k] - '0';
        if (digit >= 0 && digit < map_size) table[k] = map[digit];
        // Any other character leaves that entry as it was.
    }
}

[[noreturn]] void invalid_option(const char* word) {
    dos_console_printf(INVALID_OPTION_TEXT, word);
    host_exit(1);
}



// -PREBOOT: clear the hand-off variable and start only while both mouse
// buttons are held (each button line reads 0 while pressed).
void reboot_handoff() {
    env_set("VODU", "");
    if (mouse_buttons_raw() & 0xA0) {
        gfx_set_video_mode(GFX_MODE_TEXT, GFX_KEEP_ROWS);
        host_exit(9);
    }
    launch_mode = 2;
}

}  // namespace

void parse_long_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            dos_console_write(PLAIN_HELP_TEXT);
            host_exit(0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            dos_console_printf("zep (ZEP) %s\n", ZEP_VERSION);
            host_exit(0);
        }
    }
}

int resolve_dir_option(char* path) {
    if (!path[0]) return DIR_OPTION_READY;
    std::string dos, host;
    // A host path whose folder was made after the start.
    if (!dos_form(path) && sjis_to_utf8(path, &host)) {
        if (!host.empty() && host.back() == '\\') host.pop_back();
        if (dos_path_of_host(host.c_str(), &dos) && dos.size() < size_t(PATH_SIZE - 1)) {
            copy_path(path, dos.c_str());
            end_with_backslash(path);
            return DIR_OPTION_READY;
        }
    }
    if (dos_path_of_typed(path, &dos) && dos.size() < size_t(PATH_SIZE - 1)) {
        copy_path(path, dos.c_str());
        end_with_backslash(path);
        return DIR_OPTION_READY;
    }
    // The drive's root: a drive whose folder is there, or one the services'
    // drive prompt is to ask about.
    char root[4] = {path[0], ':', '\\', 0};
    if (!dos_form(path) || path[0] == '\\') {
        int drive = dos_getdrive();
        root[0] = char('A' + drive - 1);
    }
    return dos_host_path(root, &host) ? DIR_OPTION_MISSING : DIR_OPTION_READY;
}

void refuse_cut_option(const char* word) {
    dos_console_printf(PATH_TOO_LONG_TEXT, word);
    host_exit(1);
}

void parse_option(const char* word) {
    if (word[0] != '-' && word[0] != '/') {
        refuse_long_path(word, word, false);
        copy_path(target_path, word);
        upper_sjis(target_path);
        return;
    }
    char letter = word[1];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 0x20);
    const char* value = letter ? word + 2 : word + 1;
    switch (letter) {
    case '?':
    case 'H':
        dos_console_printf("%s", USAGE_TEXT);
        host_exit(1);
    case 'B':
        set_dir_option(backup_path, value, word);
        break;
    case 'C':
        set_digits(pen_colour + 1, 6, value, PEN_COLOUR_MAP, 8);
        break;
    case 'D':
        set_dir_option(dust_path, value, word);
        break;
    case 'E':
        if (std::strcmp(value, "0") == 0) no_ems = 1;
        break;
    case 'G':
        refuse_long_path(word, value, false);
        copy_path(batch_file, value);
        break;
    case 'J':
        set_digits(ext_attr, 4, value, EXT_ATTR_MAP, 10);
        break;
    case 'L':
        layer_override_mask = uint16_t(std::strtol(value, nullptr, 0));
        break;
    case 'P': {
        char rest[PATH_SIZE];
        copy_path(rest, value);
        upper_sjis(rest);
        if (std::strcmp(rest, "REBOOT") == 0)
            reboot_handoff();
        else
            launch_mode = 1;
        break;
    }
    default:
        invalid_option(word);
    }
}
