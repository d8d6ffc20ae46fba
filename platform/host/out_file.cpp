// Output files: a temporary file and a rename, a file written in place, or
// standard output.
#include "platform/host/out_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TEMP_SUFFIX[] = ".XXXXXX";
// A temporary file has its bytes sent on to the disk in runs of this many as
// they are written, so that the flush before the rename is left with little.
constexpr off_t WRITEBACK_RUN = off_t(8) << 20;
constexpr const char* OWN_DESCRIPTOR_FOLDERS[] = {"/dev/fd/", "/proc/self/fd/"};

std::string folder_and_hidden_name(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + TEMP_SUFFIX;
}

bool fail(OutFile* f, int error) {
    if (!f->failed) f->error = error;
    f->failed = true;
    return false;
}

bool write_all(int fd, const char* p, size_t count, off_t at, bool positioned, int* error) {
    while (count > 0) {
        ssize_t n = positioned ? pwrite(fd, p, count, at) : write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        at += n;
        count -= size_t(n);
    }
    return true;
}

// The caller's own file: a regular file with no other name, opened without
// following a link and without waiting on a device. -1 when the target is
// not such a file (it then takes the rename).
int open_existing(const char* target) {
    struct stat st;
    if (lstat(target, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
    int fd = open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_nlink != 1 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// In place: room first (a full disk leaves the file as it was), then the
// bytes from the start, then the file cut to their length.
bool commit_in_place(OutFile* f) {
    off_t size = off_t(f->held.size());
    if (size > 0) {
        int r;
        do r = fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, size);
        while (r != 0 && errno == EINTR);
        if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return fail(f, errno);
    }
    int error = 0;
    if (!write_all(f->fd, f->held.data(), f->held.size(), 0, true, &error)) return fail(f, error);
    if (ftruncate(f->fd, size) != 0) return fail(f, errno);
    if (fsync(f->fd) != 0) return fail(f, errno);
    return true;
}

// The descriptor a name of the process's own descriptors stands for
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), else -1. Such a
// name is written through its descriptor: replacing it would put a file in
// place of a system link, and it may stand for a file opened by the caller.
int own_descriptor(const std::string& target) {
    if (target == "/dev/stdout") return STDOUT_FILENO;
    if (target == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : OWN_DESCRIPTOR_FOLDERS) {
        size_t n = std::strlen(prefix);
        if (target.compare(0, n, prefix) != 0 || target.size() == n || target.size() > n + 6) continue;
        int fd = 0;
        for (size_t i = n; i < target.size(); ++i) {
            if (target[i] < '0' || target[i] > '9') return -1;
            fd = fd * 10 + (target[i] - '0');
        }
        return fd;
    }
    return -1;
}

}  // namespace

// The helper of a large replacing output, a thread of its own from its
// first run on: it starts the writing of each run to the disk, so that the
// writer goes on with the next bytes meanwhile, and once a run is on the disk
// lets go of its cached pages. Nothing here reads an output back: the cache
// of a large one would only crowd out what other programs use, and when the
// output is replaced in turn (a drawing exported again) the rename would have
// to free it all at once.
struct OutFileHelper {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    int fd = -1;
    off_t asked = 0;      // bytes to be sent on
    bool stop = false;
};

namespace {

void helper_loop(OutFileHelper* h) {
    off_t sent = 0, dropped = 0;
    std::unique_lock<std::mutex> hold(h->lock);
    for (;;) {
        h->wake.wait(hold, [h, sent] { return h->stop || h->asked > sent; });
        if (h->asked <= sent) return;
        off_t to = h->asked;
        hold.unlock();
        sync_file_range(h->fd, sent, to - sent, SYNC_FILE_RANGE_WRITE);
        // The run before this one: waited for (it has had a run's time to
        // get there), then out of the cache.
        if (sent > dropped) {
            sync_file_range(h->fd, dropped, sent - dropped,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            posix_fadvise(h->fd, dropped, sent - dropped, POSIX_FADV_DONTNEED);
            dropped = sent;
        }
        sent = to;
        hold.lock();
    }
}

void helper_end(OutFile* f) {
    OutFileHelper* h = f->helper;
    if (!h) return;
    {
        std::lock_guard<std::mutex> hold(h->lock);
        h->stop = true;
    }
    h->wake.notify_one();
    h->thread.join();
    delete h;
    f->helper = nullptr;
}

}  // namespace

bool out_file_open(OutFile* f, const char* target, OutFileMode mode) {
    f->target = target;
    f->temp.clear();
    f->held.clear();
    f->failed = false;
    f->error = 0;
    f->in_place = false;
    f->streamed = false;
    f->written = f->sent = 0;
    f->fd = -1;
    int own = mode == OUT_STDOUT ? STDOUT_FILENO : own_descriptor(f->target);
    if (own >= 0) {
        f->streamed = true;
        std::fflush(stdout);
        f->fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
        return f->fd >= 0 || fail(f, errno);
    }
    if (mode == OUT_INTO_EXISTING) {
        f->fd = open_existing(target);
        if (f->fd >= 0) {
            f->in_place = true;
            return true;
        }
    }
    struct stat st;
    if (stat(target, &st) == 0 && S_ISDIR(st.st_mode)) return fail(f, EISDIR);
    // A pipe or a terminal (/dev/stdout, a named pipe) is written as it is:
    // a rename would put a file in place of the device or its link.
    if (stat(target, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        f->streamed = true;
        f->fd = open(target, O_WRONLY | O_CLOEXEC);
        return f->fd >= 0 || fail(f, errno);
    }
    f->temp = folder_and_hidden_name(f->target);
    f->fd = mkstemp(&f->temp[0]);   // O_EXCL: never an existing file, never a link
    if (f->fd < 0) {
        int error = errno;
        f->temp.clear();
        return fail(f, error);
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(f->fd, 0666 & ~mask);
    return true;
}

bool out_file_write(OutFile* f, const void* bytes, size_t count) {
    if (f->fd < 0 || f->failed) return false;
    const char* p = static_cast<const char*>(bytes);
    if (f->in_place) {
        f->held.append(p, count);
        return true;
    }
    int error = 0;
    if (!write_all(f->fd, p, count, 0, false, &error)) return fail(f, error);
    f->written += off_t(count);
    // The writing of a large output to the disk starts while the rest is
    // made, on the helper's thread (not waited for: the commit's fsync still
    // waits for all of it).
    if (!f->streamed && f->written - f->sent >= WRITEBACK_RUN) {
        if (!f->helper) {
            f->helper = new OutFileHelper;
            f->helper->fd = f->fd;
            f->helper->thread = std::thread(helper_loop, f->helper);
        }
        {
            std::lock_guard<std::mutex> hold(f->helper->lock);
            f->helper->asked = f->written;
        }
        f->helper->wake.notify_one();
        f->sent = f->written;
    }
    return true;
}

bool out_file_commit(OutFile* f) {
    helper_end(f);
    if (f->fd < 0) return false;
    bool ok = !f->failed;
    if (ok && f->in_place) ok = commit_in_place(f);
    else if (ok && !f->streamed && fsync(f->fd) != 0) ok = fail(f, errno);
    if (close(f->fd) != 0 && ok) ok = fail(f, errno);
    f->fd = -1;
    f->held.clear();
    if (f->in_place || f->streamed) return ok;
    if (ok && rename(f->temp.c_str(), f->target.c_str()) == 0) return true;
    if (ok) fail(f, errno);
    unlink(f->temp.c_str());
    return false;
}

void out_file_discard(OutFile* f) {
    helper_end(f);
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    f->held.clear();
    if (!f->temp.empty()) unlink(f->temp.c_str());
}

bool out_stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
