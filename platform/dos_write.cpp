// DOS writing services (see dos_write.h).
//
// Every call resolves its path to an open descriptor of the host folder that
// holds the last component and acts relative to it (openat, unlinkat,
// renameat2, futimens), so nothing outside the drive's folder is reached.
// Host errors that DOS raises as critical errors (a drive folder that is
// missing, a read-only file system, a failing device) go to the drive-error
// vector first; Retry runs the host call again.
#include "platform/dos_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/dos_file.h"
#include "platform/dos_resolve.h"

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;   // less the umask, as other programs create files

DosCriticalVector g_vector = nullptr;

struct Fault {
    unsigned ops;
    int host_errno;
    int count;
};
Fault g_fault = {0, 0, 0};

// The injected error for a host call of kind op, 0 when none.
int injected(unsigned op) {
    if (!(g_fault.ops & op) || g_fault.count == 0) return 0;
    int e = g_fault.host_errno;
    if (g_fault.count > 0 && --g_fault.count == 0) g_fault.ops = 0;
    return e;
}

// The critical-error code of a host error; -1 for an ordinary failure.
int critical_code(int e) {
    switch (e) {
    case EROFS:
        return CRIT_WRITE_PROTECT;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
        return CRIT_NOT_READY;
    case EIO:
    case EREMOTEIO:
    case EUCLEAN:
    case EBADMSG:
        return CRIT_GENERAL;
    default:
        return -1;
    }
}

// The DOS error a host error ends as.
int dos_error_of(int e) {
    switch (critical_code(e)) {
    case CRIT_WRITE_PROTECT:
        return DOS_EWRPROT;
    case CRIT_NOT_READY:
        return DOS_ENOTREADY;
    case CRIT_GENERAL:
        return DOS_EGENERAL;
    default:
        break;
    }
    switch (e) {
    case ENOENT:
        return DOS_ENOFILE;
    case ENOTDIR:
        return DOS_ENOPATH;
    case EEXIST:
    case ENOTEMPTY:
        return DOS_EACCES;
    case EXDEV:
        return DOS_ENOTSAME;
    case EMFILE:
    case ENFILE:
        return DOS_EMFILE;
    default:
        return DOS_EACCES;
    }
}

// Runs a host call (result >= 0 on success), with the drive-error vector
// between failures that DOS raises as critical. On failure *err is the errno.
template <class Call>
int host_call(int drive, unsigned fault_op, int* err, Call call) {
    for (;;) {
        int e = injected(fault_op);
        int r = -1;
        if (!e) {
            r = call();
            if (r >= 0) return r;
            e = errno;
            if (e == EINTR) continue;
        }
        int code = critical_code(e);
        if (code >= 0 && dos_critical(drive, true, code)) continue;
        *err = e;
        return -1;
    }
}

struct Leaf : DosLeaf {
    Leaf() = default;
    Leaf(const Leaf&) = delete;
    Leaf& operator=(const Leaf&) = delete;
    ~Leaf() {
        if (dir_fd >= 0) close(dir_fd);
    }
};

// Resolution for a writing call (or, with write false, a call that reads a
// file's attributes): a mapped drive whose folder is missing asks the vector
// (Retry looks again); an unmapped letter is an ordinary error.
int resolve_for_write(const char* path, Leaf* leaf, bool write = true) {
    for (int present_again = 0;;) {
        int err = dos_resolve_leaf(path, leaf);
        if (err != DOS_ENOTREADY) return err;
        int drive;
        int state = dos_drive_status(path, &drive);
        if (state == DRIVE_UNMAPPED) return DOS_EDRIVE;
        if (state == DRIVE_PRESENT) {
            if (present_again++) return DOS_ENOTREADY;
            continue;
        }
        if (!dos_critical(drive, write, CRIT_NOT_READY)) return DOS_ENOTREADY;
    }
}

// The entry as the file it leads to (a link is followed only inside the drive).
bool leaf_stat(const Leaf& l, struct stat* st) {
    int fd = dos_leaf_open(l, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
}

DosIdentity identity_of(const struct stat& st) {
    DosIdentity id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    id.size = S_ISDIR(st.st_mode) ? 0 : st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : uint32_t(st.st_size);
    dos_pack_time(int64_t(st.st_mtim.tv_sec), &id.date, &id.time);
    return id;
}

bool same_file(const struct stat& st, const DosIdentity* expect) {
    return !expect || dos_identity_matches(identity_of(st), *expect);
}

bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

int adopt(int fd, int mode, const std::string& name, const Leaf& l) {
    return dos_handle_adopt(fd, mode, name, l.dos_key, l.drive);
}

// A rename where the file system lacks RENAME_NOREPLACE: a file is linked
// under the new name and then unlinked (the link fails on an existing name);
// a folder is renamed after a check that the name is free.
int rename_fallback(const Leaf& from, const Leaf& to, const std::string& name, bool folder, int* err) {
    if (!folder) {
        int r = host_call(from.drive, DOS_FAULT_RENAME, err, [&] {
            return linkat(from.dir_fd, from.leaf.c_str(), to.dir_fd, name.c_str(), 0);
        });
        if (r == 0) {
            if (unlinkat(from.dir_fd, from.leaf.c_str(), 0) == 0) return 0;
            *err = errno;
            unlinkat(to.dir_fd, name.c_str(), 0);   // the new link goes again; the file stays as it was
            return -1;
        }
        if (*err != EPERM && *err != EOPNOTSUPP) return -1;
    }
    struct stat st;
    if (fstatat(to.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *err = EEXIST;
        return -1;
    }
    return host_call(from.drive, DOS_FAULT_RENAME, err, [&] {
        return renameat(from.dir_fd, from.leaf.c_str(), to.dir_fd, name.c_str());
    });
}

}  // namespace

bool dos_critical(int drive, bool write, int code) {
    if (!g_vector) return false;
    return g_vector(uint8_t(write ? 0x01 : 0x00), uint8_t(drive), uint16_t(code)) != 0;
}

bool dos_critical_retry(int drive, bool write, int host_errno) {
    int code = critical_code(host_errno);
    return code >= 0 && dos_critical(drive, write, code);
}

int dos_fault_take(unsigned op) { return injected(op); }

void dos_set_critical_vector(DosCriticalVector v) { g_vector = v; }
DosCriticalVector dos_get_critical_vector() { return g_vector; }

void dos_fault_inject(unsigned ops, int host_errno, int count) { g_fault = Fault{ops, host_errno, count}; }

int dos_create_new(const char* path, int like_handle) {
    Leaf l;
    int err = resolve_for_write(path, &l);
    if (err != 0) return -err;
    if (l.exists) return -DOS_EEXIST;
    std::string name = l.leaf;
    std::string like_name, like_key;
    if (like_handle >= 0 && dos_handle_names(like_handle, &like_name, &like_key) && like_key == l.dos_key &&
        !like_name.empty())
        name = like_name;
    int e = 0;
    int fd = host_call(l.drive, DOS_FAULT_CREATE, &e, [&] {
        return openat(l.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
    });
    if (fd < 0) return e == EEXIST ? -DOS_EEXIST : -dos_error_of(e);
    int h = adopt(fd, DOS_O_WRONLY, name, l);
    if (h < 0) {
        close(fd);
        unlinkat(l.dir_fd, name.c_str(), 0);   // made just now by this call
    }
    return h;
}

int dos_open_write(const char* path, int mode, const DosIdentity* expect) {
    if (mode != DOS_O_WRONLY && mode != DOS_O_RDWR) return -DOS_EACCES;
    Leaf l;
    int err = resolve_for_write(path, &l);
    if (err != 0) return -err;
    struct stat st;
    if (!leaf_stat(l, &st)) return -DOS_ENOFILE;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? -DOS_EACCES : -DOS_ENOFILE;
    if (read_only(st)) return -DOS_EACCES;
    if (!same_file(st, expect)) return -DOS_ENOFILE;
    int flags = (mode == DOS_O_RDWR ? O_RDWR : O_WRONLY) | O_NOCTTY | O_NONBLOCK;
    int e = 0;
    int fd = host_call(l.drive, DOS_FAULT_OPEN_WRITE, &e, [&] { return dos_leaf_open(l, flags); });
    if (fd < 0) return -dos_error_of(e);
    // The file opened must be the one checked (not one put in its place since).
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        return -DOS_ENOFILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int h = adopt(fd, mode, l.leaf, l);
    if (h < 0) close(fd);
    return h;
}

int dos_write(int handle, const void* buf, unsigned count) {
    int fd = dos_handle_fd(handle);
    if (fd < 0) return -DOS_EBADF;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    int e = 0;
    while (done < count) {
        int r = host_call(dos_handle_drive(handle), DOS_FAULT_WRITE, &e,
                          [&] { return int(write(fd, p + done, count - done)); });
        if (r <= 0) break;
        done += size_t(r);
    }
    if (done > 0 || count == 0) return int(done);
    // Nothing written: a full disk is a short count of 0, as DOS reports it.
    if (e == ENOSPC || e == EDQUOT || e == EFBIG || e == 0) return 0;
    return -dos_error_of(e);
}

int dos_commit(int handle) {
    int fd = dos_handle_fd(handle);
    if (fd < 0) return DOS_EBADF;
    // Not through the drive-error vector: after a failed flush the host drops
    // the pages and a second one reports success, so Retry would hide the loss.
    int e = injected(DOS_FAULT_COMMIT);
    if (!e) {
        int r;
        do r = fsync(fd);
        while (r != 0 && errno == EINTR);
        if (r == 0) return 0;
        e = errno;
    }
    return dos_error_of(e);
}

int dos_delete(const char* path, const DosIdentity* expect) {
    Leaf l;
    int err = resolve_for_write(path, &l);
    if (err != 0) return err;
    struct stat st;
    if (!leaf_stat(l, &st)) return DOS_ENOFILE;
    if (!S_ISREG(st.st_mode) || read_only(st)) return DOS_EACCES;
    if (!same_file(st, expect)) return DOS_ENOFILE;
    int e = 0;
    if (host_call(l.drive, DOS_FAULT_DELETE, &e, [&] { return unlinkat(l.dir_fd, l.leaf.c_str(), 0); }) < 0)
        return dos_error_of(e);
    return 0;
}

int dos_rename(const char* from, const char* to, const DosIdentity* expect) {
    Leaf src, dst;
    int err = resolve_for_write(from, &src);
    if (err != 0) return err;
    err = resolve_for_write(to, &dst);
    if (err != 0) return err;
    // DOS refuses to rename by a folder's own entries (folded, they would
    // name the folder or its parent).
    if (src.dot_entry || dst.dot_entry) return DOS_EACCES;
    if (src.drive != dst.drive) return DOS_ENOTSAME;
    struct stat st;
    if (!leaf_stat(src, &st)) return DOS_ENOFILE;
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return DOS_ENOFILE;
    if (read_only(st)) return DOS_EACCES;
    if (!same_file(st, expect)) return DOS_ENOFILE;
    if (dst.exists) return DOS_EACCES;
    // Moved under the same DOS name, the file keeps its host name.
    const std::string& name = dst.dos_key == src.dos_key ? src.leaf : dst.leaf;
    int e = 0;
    int r = host_call(src.drive, DOS_FAULT_RENAME, &e, [&] {
        return renameat2(src.dir_fd, src.leaf.c_str(), dst.dir_fd, name.c_str(), RENAME_NOREPLACE);
    });
    if (r < 0 && (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP))
        r = rename_fallback(src, dst, name, folder, &e);
    return r < 0 ? dos_error_of(e) : 0;
}

int dos_rename_replace(const char* from, const char* to, const DosIdentity* expect, const DosIdentity* replace) {
    Leaf src, dst;
    int err = resolve_for_write(from, &src);
    if (err != 0) return err;
    err = resolve_for_write(to, &dst);
    if (err != 0) return err;
    // DOS refuses to rename by a folder's own entries (folded, they would
    // name the folder or its parent).
    if (src.dot_entry || dst.dot_entry) return DOS_EACCES;
    if (!dst.exists) return dos_rename(from, to, expect);
    if (src.drive != dst.drive) return DOS_ENOTSAME;
    struct stat st, old;
    if (!leaf_stat(src, &st) || !S_ISREG(st.st_mode)) return DOS_ENOFILE;
    if (read_only(st)) return DOS_EACCES;
    if (!same_file(st, expect)) return DOS_ENOFILE;
    // The file that goes must be the one the caller agreed to replace, a
    // writable file and not the source itself.
    if (!leaf_stat(dst, &old) || !S_ISREG(old.st_mode) || read_only(old)) return DOS_EACCES;
    if (!same_file(old, replace) || (old.st_dev == st.st_dev && old.st_ino == st.st_ino)) return DOS_EACCES;
    // One rename: the older file is gone only once the new one has its name.
    int e = 0;
    int r = host_call(src.drive, DOS_FAULT_RENAME, &e, [&] {
        return renameat(src.dir_fd, src.leaf.c_str(), dst.dir_fd, dst.leaf.c_str());
    });
    return r < 0 ? dos_error_of(e) : 0;
}

int dos_get_ftime(int handle, DosFtime* out) {
    int fd = dos_handle_fd(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return DOS_EBADF;
    out->host_sec = int64_t(st.st_mtim.tv_sec);
    out->host_nsec = int32_t(st.st_mtim.tv_nsec);
    dos_pack_time(out->host_sec, &out->date, &out->time);
    return 0;
}

int dos_set_ftime(int handle, const DosFtime* t) {
    int fd = dos_handle_fd(handle);
    if (fd < 0) return DOS_EBADF;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    uint16_t date, time_word;
    dos_pack_time(t->host_sec, &date, &time_word);
    if (date == t->date && time_word == t->time) {
        times[1].tv_sec = time_t(t->host_sec);
        times[1].tv_nsec = t->host_nsec;
    } else {
        // A date and time given in DOS's form: local time, two-second steps.
        struct tm tm = {};
        tm.tm_year = (t->date >> 9) + 80;
        tm.tm_mon = ((t->date >> 5) & 15) - 1;
        tm.tm_mday = t->date & 31;
        tm.tm_hour = t->time >> 11;
        tm.tm_min = (t->time >> 5) & 63;
        tm.tm_sec = (t->time & 31) * 2;
        tm.tm_isdst = -1;
        times[1].tv_sec = mktime(&tm);
        times[1].tv_nsec = 0;
    }
    int e = 0;
    if (host_call(dos_handle_drive(handle), DOS_FAULT_SET_TIME, &e, [&] { return futimens(fd, times); }) < 0)
        return dos_error_of(e);
    return 0;
}

bool dos_identity_matches(const DosIdentity& seen, const DosIdentity& expect) {
    if (seen.dev != expect.dev || seen.ino != expect.ino) return false;
    return !expect.stamped || (seen.size == expect.size && seen.date == expect.date && seen.time == expect.time);
}

bool dos_identity(int handle, DosIdentity* out) {
    int fd = dos_handle_fd(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    *out = identity_of(st);
    return true;
}

bool dos_path_identity(const char* path, DosIdentity* out) {
    Leaf l;
    struct stat st;
    if (dos_resolve_leaf(path, &l) != 0 || !leaf_stat(l, &st)) return false;
    *out = identity_of(st);
    return true;
}

int dos_get_attributes(const char* path) {
    Leaf l;
    int err = resolve_for_write(path, &l, false);
    if (err != 0) return -err;
    struct stat st;
    if (!l.exists || !leaf_stat(l, &st)) return -DOS_ENOFILE;
    if (S_ISDIR(st.st_mode)) return DOS_ATTR_DIR;
    return DOS_ATTR_ARCH | (read_only(st) ? DOS_ATTR_RDONLY : 0);
}
