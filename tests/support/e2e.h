// Headless runs of build/zep for end-to-end tests.
//
// Operations:
//   e2e_temp_dir     a fresh folder under /tmp
//   e2e_write_file   write bytes to a host path (parent folders created)
//   e2e_read_file    the bytes of a host file ("" when missing)
//   e2e_remove_dir   a folder and all it holds (false when some of it stays)
//   e2e_have_program whether a program of that name is found on PATH
//   e2e_run          copy the program into a folder (with or without a ZEP.CFG
//                    beside it), run it headless with a key script, and collect
//                    its exit code, console output and snaps
//   e2e_start        the same run, started and left running
//   e2e_snap_lines   the 25 text lines (UTF-8) of a snap
//   e2e_sample_setup the usual run: the built program copied to program_dir with
//                    the sample ZEP.CFG beside it, C: mapped to drive_c
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct E2eSetup {
    std::string zep;              // the built program to copy (ZEP_BINARY_DIR "/zep")
    std::string program_dir;      // where the copy goes (created)
    bool with_config = false;     // write ZEP.CFG beside the copy
    std::string config;           // its bytes
    std::string drive_c;          // host folder mapped to C:
    std::string drives;           // when not empty, the whole ZEP_DRIVES in place of C=drive_c
    std::string cwd;              // host folder to start in (inside drive_c)
    std::vector<std::string> args;
    std::string script;           // key script lines
    std::string keys_path;        // when not empty, ZEP_KEYS names this in place of the written script
    std::string screen_dir;       // where the snaps go (created)
    std::string snap_dir;         // when not empty, ZEP_SCREEN_DIR in place of screen_dir (the
                                  // script and the console output stay in screen_dir)
    int timeout_seconds = 60;
    int run_as_uid = -1;          // when >= 0, the program runs as this user and group
    int run_as_gid = -1;          // (after its output files are opened)
};

struct E2eResult {
    int exit_code;       // -1 when the program did not end normally (signal, timeout)
    std::string out;     // standard output
    std::string err;     // standard error
};

std::string e2e_temp_dir();
void e2e_write_file(const std::string& path, const std::string& bytes);
std::string e2e_read_file(const std::string& path);
bool e2e_remove_dir(const std::string& dir);
bool e2e_have_program(const char* name);
E2eResult e2e_run(const E2eSetup& setup);
// The same run started and left running (its pid; -1 with *err when it could
// not be started); the caller waits for it or kills it.
pid_t e2e_start(const E2eSetup& setup, std::string* err);
std::vector<std::string> e2e_snap_lines(const std::string& screen_dir, const std::string& name);
E2eSetup e2e_sample_setup(const std::string& program_dir, const std::string& drive_c, const std::string& cwd,
                          const std::string& screen_dir);
