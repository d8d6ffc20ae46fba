// Output files written whole or not at all. A new output goes to a temporary
// file beside the target, and only when every byte was written and flushed is
// it renamed over the target: a full disk or a failed writer leaves the file
// that was there before untouched, and a symlink at the target is replaced,
// never written through. A large output's bytes start on their way to the
// disk (from a thread of its own) while later ones are still being written,
// so that the flush before the rename is left with little to wait for, and
// leave the host's cache once they are there.
//
// Two other kinds of output:
//   OUT_STDOUT         standard output, written as the bytes come (the target
//                      is only the name for messages);
//   OUT_INTO_EXISTING  a caller that made the output file itself and reads it
//                      through its own descriptor (a thumbnail service) needs
//                      its file written, not replaced: an existing regular file
//                      with one name gets the bytes in place (they are held in
//                      memory until the commit, the room for them is reserved
//                      before the first byte changes, then the file is cut to
//                      their length). Any other target takes the rename.
//
// A name of the process's own descriptors (/dev/stdout, /dev/fd/N) is
// written through that descriptor, and a target that is a pipe or a
// character device (a named pipe, /dev/null) as it is: both as the bytes
// come, as standard output is, never replaced.
//
// Every failing step keeps its errno in `error`, for the caller's message.
//
// Operations:
//   out_file_open      start an output (mode 0666 less the umask for a new file)
//   out_file_write     append bytes; a failure is remembered
//   out_file_commit    flush, close and put in place; false when nothing was written
//   out_file_discard   close and remove the temporary file
//   out_stdout_is_terminal   whether standard output is a terminal (progress lines)
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

struct OutFileHelper;

enum OutFileMode { OUT_REPLACE, OUT_INTO_EXISTING, OUT_STDOUT };

struct OutFile {
    int fd = -1;
    bool failed = false;
    int error = 0;        // errno of the first failure
    bool in_place = false;
    bool streamed = false;   // standard output, a pipe or a device: no temporary file
    off_t written = 0;    // bytes written so far, and of them those sent on to the disk
    off_t sent = 0;
    OutFileHelper* helper = nullptr;   // a large output's own thread, from its first run on
    std::string held;     // in place: the bytes until the commit
    std::string temp;     // the temporary file of a replacing output
    std::string target;
};

bool out_file_open(OutFile* f, const char* target, OutFileMode mode = OUT_REPLACE);
bool out_file_write(OutFile* f, const void* bytes, size_t count);
bool out_file_commit(OutFile* f);
void out_file_discard(OutFile* f);
bool out_stdout_is_terminal();
