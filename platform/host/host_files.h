// Host files for the tools that read a whole archive of drawings (the
// catalogue of zep-render --info): a folder's entries, a file's size and
// modification time, and reads at an offset. Paths are host paths (UTF-8), not
// DOS paths: the tools take the names the user gave them on the command line.
//
// Operations:
//   host_list_folder   the entries of a folder, sorted by name, dotfiles left out
//   host_file_open     open a regular file for reading, with its size and time
//   host_file_read_at  bytes at an offset (whole count unless the file ends)
//   host_file_close    release the handle
//   host_error_text    the host's text for an error number
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostEntry {
    std::string name;
    bool is_dir;   // a folder (a link to a folder is neither: it is not walked into)
    bool is_file;  // a regular file, also through a link
};

// 0, or the host's error number when the folder cannot be listed.
int host_list_folder(const char* path, std::vector<HostEntry>* entries);

struct HostFileInfo {
    uint64_t size = 0;
    int64_t mtime_sec = 0;   // seconds since 1970-01-01 UTC
    long mtime_nsec = 0;
};

// A handle >= 0, or -(error number); a folder gives -EISDIR, any other file
// that is not a regular one -EINVAL (a FIFO would block the walk).
int host_file_open(const char* path, HostFileInfo* info);
// Bytes read (fewer only at the end of the file), or -(error number).
long host_file_read_at(int handle, uint64_t offset, void* buf, size_t count);
void host_file_close(int handle);

const char* host_error_text(int error);
