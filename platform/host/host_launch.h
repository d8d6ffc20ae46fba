// Outside programs on the host, and the hand-off file of the calling script.
//
// A program is a host file: run directly when it is executable, otherwise
// through the interpreter named by COMSPEC, else /bin/sh. Arguments are passed
// as argument words (Shift-JIS inside, UTF-8 on the host), never through a
// shell's command line; the program's environment is ours plus ZEP_HOST_PATH.
//
// Operations:
//   host_find_program   the host file of a DOS path (else of a host path that
//                       starts with /), or of a bare name looked up like a DOS
//                       command (the current folder, then PATH)
//   host_run_overlay    the program in place of this process (returns only when
//                       its start failed)
//   host_run_child      the program as a child; its output goes to the DOS
//                       console while it runs, the window stays responsive
//   host_run_child_words  the same with argument words, a working folder and
//                       variables of its own, on the console as it stands: the
//                       archiver, which ends with this process and on ESC
//   host_handoff_load   the bytes of the file named by ZEP_PARENT_ENV
//   host_handoff_store  that file written again in one step (a temporary file
//                       renamed over it)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool host_find_program(const char* name, std::string* host_path);

// argument: argument 1 (Shift-JIS), nullptr for none. host_target: the value of
// ZEP_HOST_PATH. Both return -1 when the program could not be started;
// host_run_child returns its exit code otherwise (128 + signal when killed).
int host_run_overlay(const std::string& program, const char* argument, const std::string& host_target);
int host_run_child(const std::string& program, const char* argument, const std::string& host_target);
// words: argv[1...] in host form; extra_env: "NAME=value" entries set for the
// child. It runs in a process group of its own, watched by a guard process
// that kills that group when this process ends (also by kill -9); ESC pressed
// while it runs kills it too. Returns the exit code, -1 when it could not be
// started, HOST_CHILD_STOPPED when ESC ended it.
constexpr int HOST_CHILD_STOPPED = -2;
int host_run_child_words(const std::string& program, const std::vector<std::string>& words,
                         const std::string& host_dir, const std::vector<std::string>& extra_env);

// Size of the file (at most max bytes read), or -1 when ZEP_PARENT_ENV is unset
// or empty, the file is not a readable regular file, or it is larger than max.
int host_handoff_load(uint8_t* buf, int max);
bool host_handoff_store(const uint8_t* buf, int size);
