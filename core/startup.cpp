// Start-up, the one shut-down sequence and the relaunch around jw_cad.
//
// Start-up order: ZEP.CFG, the command line, the dot map and the font cache,
// the viewer screen, the first preview, the scan of its directory, the list and
// the command loop. Every orderly end runs release_resources.
#include "core/startup.h"

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/command_loop.h"
#include "core/config_keys.h"
#include "core/options.h"
#include "display/console.h"
#include "display/font_cache.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "fileops/critical_error.h"
#include "fileops/launch.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/dos/sjis.h"
#include "viewer/preview.h"
#include "viewer/viewer_screen.h"

constexpr char NO_MEMORY_TEXT[] = "\x1b[37mﾒﾓﾘ不足です\n";
constexpr uint16_t PREVIEW_CRITICAL = 254;

uint8_t* dot_map = nullptr;

namespace {

// The command line as the program sees it: Shift-JIS words, as DOS gives them.
std::vector<std::string> sjis_words;
std::vector<char*> sjis_argv;

void convert_arguments(int argc, char** argv) {
    sjis_words.resize(size_t(argc));
    for (int i = 0; i < argc; ++i) utf8_to_sjis(argv[i], &sjis_words[size_t(i)]);
    sjis_argv.clear();
    for (std::string& w : sjis_words) sjis_argv.push_back(&w[0]);
    sjis_argv.push_back(nullptr);
}

void allocate_dot_map() {
    dot_map = static_cast<uint8_t*>(std::malloc(DOT_MAP_SIZE));
    if (!dot_map) {
        dos_console_printf("%s", NO_MEMORY_TEXT);
        key_get(0);
        host_exit(1);
    }
}

// The part of target_path after the drive colon or the last separator ('\'
// or '/'), whichever comes later (a 5Ch trail byte is not a separator).
const char* target_file_name() {
    const char* name = target_path;
    for (const char* p = target_path; *p; ++p) {
        if (sjis_is_lead(uint8_t(*p)) && p[1])
            ++p;
        else if (*p == ':' || *p == '\\' || *p == '/')
            name = p + 1;
    }
    return name;
}

}  // namespace

void acquire_resources() {
    allocate_dot_map();
    font_cache_open();   // without a cache the glyphs come from the character generator
}

void release_resources() {
    mouse_init();
    std::free(dot_map);
    dot_map = nullptr;
    criterr_hook_remove();
    text_restore();
    gfx_set_viewport(0, 0, 639, 399);
    gfx_set_write_mode(GFX_WM_PSET);
    gfx_set_visual_page(0);
    gfx_set_active_page(0);
    gfx_clear_screen(GFX_CLEAR_ALL);
    gfx_set_video_mode(GFX_MODE_TEXT, GFX_KEEP_ROWS);
}

void relaunch() {
    release_resources();
    launch_jw_cad();
    acquire_resources();
    viewer_setup();
    list_screen(0, LS_REDRAW | LS_PREVIEW);
}

void locate_named_file() {
    char wanted[14];
    pad_name(wanted, target_file_name());
    for (int i = 9; i < 12; ++i)
        if (wanted[i] >= 'a' && wanted[i] <= 'z') wanted[i] = char(wanted[i] - 0x20);
    int p = 0;
    for (int pos = 0; pos < MAX_ENTRIES && entry_at(pos).name[0]; ++pos) {
        if (std::memcmp(entry_at(pos).name, wanted, 12) == 0) {
            p = pos;
            break;
        }
    }
    list_screen(int16_t(p), LS_REDRAW);
}

int zep_main(int argc, char** argv) {
    parse_long_options(argc, argv);
    // A bad drive map ends the start with its one-line reason, before any screen.
    if (!dos_init()) host_exit(1);
    host_init();
    host_set_quit_handler(exit_command);
    // Floating-point errors stay silent: every exception masked, so the maths
    // functions return their default results and nothing traps.
    std::fesetenv(FE_DFL_ENV);

    convert_arguments(argc, argv);
    char** args = sjis_argv.data();

    load_config(args[0]);
    for (int i = 1; i < argc; ++i) {
        // A word that names an existing host file or folder inside a drive
        // (relative or absolute, with '/' and long or Japanese names) is taken
        // by its DOS path; a word starting with '/' is that or an option.
        std::string dos;
        if (argv[i][0] != '-' && dos_path_of_host(argv[i], &dos))
            parse_option(dos.c_str());
        else
            parse_option(args[i]);
    }

    acquire_resources();
    viewer_setup();

    uint16_t r = preview_drawing(0);
    if (r == PREVIEW_CRITICAL) {
        release_resources();
        host_exit(1);
    }
    scan_directory(r);
    if (r == 0) {
        locate_named_file();
        command_loop(argc, args, 0, 0);
    }
    command_loop(argc, args, 0, LS_REDRAW | LS_PREVIEW);
}
