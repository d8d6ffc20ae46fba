// Command-line options and the process-wide values they set.
//
// Operations: parse_option, parse_long_options, resolve_dir_option, refuse_cut_option.
// A path (the file to show, -B, -D, -G) that does not fit its buffer ends the
// start with "パス名が長すぎます> ..." (exit code 1); it is never shortened.
// Tables: PEN_COLOUR_MAP, EXT_ATTR_MAP, USAGE_TEXT, PLAIN_HELP_TEXT, ZEP_VERSION.
#pragma once
#include <cstdint>

constexpr char ZEP_VERSION[] = "0.35s";

constexpr int PATH_SIZE = 260;

extern char target_path[PATH_SIZE];
extern char backup_path[PATH_SIZE];
extern char dust_path[PATH_SIZE];
extern char batch_file[PATH_SIZE];
extern uint16_t layer_override_mask;
extern uint16_t pen_colour[16];     // entries 0..6 used; entry 0 is colour 0
extern uint16_t ext_attr[4];        // JWC, JWK, BAK, LZH
extern uint16_t launch_mode;        // 0 normal, 1 child process, 2 reboot hand-off
extern uint16_t no_ems;

void parse_option(const char* word);
// An option word that was cut short (a ZEP.CFG line longer than a line):
// "パス名が長すぎます> WORD…" and the end of the start with exit code 1.
[[noreturn]] void refuse_cut_option(const char* word);

// A -B or -D folder (backup_path, dust_path) when an operation needs it: a
// DOS-form path whose parts may be host names (C:\HOME\U\OLD PLANS\TRASH\)
// is put in its DOS form (C:\HOME\U\OLDPLA~1\TRASH\) in place.
// DIR_OPTION_MISSING when the drive is there but the folder is not; otherwise
// DIR_OPTION_READY (also for a drive that is not, which the drive prompt of the
// operation itself asks about).
constexpr int DIR_OPTION_READY = 0, DIR_OPTION_MISSING = 1;
int resolve_dir_option(char* path);

// --help and --version, as a Linux user types them: the text on standard
// output, plainly (no screen clear), and the end with exit code 0. Looked
// for among all the words before anything else starts; other words are left
// to parse_option.
void parse_long_options(int argc, char** argv);
