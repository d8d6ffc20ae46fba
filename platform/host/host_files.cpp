// Host files for the archive tools: folder listings, opens with the file's
// size and time, reads at an offset.
#include "platform/host/host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int host_list_folder(const char* path, std::vector<HostEntry>* entries) {
    entries->clear();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int e = errno;
        close(fd);
        return e;
    }
    errno = 0;
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        HostEntry e{d->d_name, d->d_type == DT_DIR, d->d_type == DT_REG};
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, d->d_name, &st, 0) == 0) {
                e.is_file = S_ISREG(st.st_mode);
                // A folder reached through a link is not walked into (a link
                // back up the tree would never end); a plain folder on a file
                // system without entry types is.
                if (d->d_type == DT_UNKNOWN) {
                    struct stat own;
                    e.is_dir = fstatat(fd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
                }
            }
        }
        entries->push_back(std::move(e));
        errno = 0;
    }
    int e = errno;
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return e;
}

int host_file_open(const char* path, HostFileInfo* info) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return -e;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    }
    info->size = uint64_t(st.st_size);
    info->mtime_sec = int64_t(st.st_mtim.tv_sec);
    info->mtime_nsec = long(st.st_mtim.tv_nsec);
    return fd;
}

long host_file_read_at(int handle, uint64_t offset, void* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(handle, static_cast<char*>(buf) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

void host_file_close(int handle) {
    if (handle >= 0) close(handle);
}

const char* host_error_text(int error) { return std::strerror(error); }
