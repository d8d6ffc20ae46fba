// Output files written whole or not at all: the bytes go to a new temporary
// file beside the target, and only when every byte was written and flushed is
// it renamed over the target. A full disk or a failed writer leaves the file
// that was there before untouched; a symlink at the target is replaced, never
// written through.
//
// Operations:
//   out_file_open      create the temporary file beside the target (mode 0666 less the umask)
//   out_file_write     append bytes; a failure is remembered
//   out_file_commit    flush, close and rename into place; false when nothing was replaced
//   out_file_discard   close and remove the temporary file
//   out_stdout_is_terminal   whether standard output is a terminal (progress lines)
#pragma once
#include <cstddef>
#include <string>

struct OutFile {
    int fd = -1;
    bool failed = false;
    std::string temp;     // the temporary file; a writer that wants a name writes there
    std::string target;
};

bool out_file_open(OutFile* f, const char* target);
bool out_file_write(OutFile* f, const void* bytes, size_t count);
bool out_file_commit(OutFile* f);
void out_file_discard(OutFile* f);
bool out_stdout_is_terminal();
