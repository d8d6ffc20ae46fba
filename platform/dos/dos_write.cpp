// DOS writing services (see dos_write.h).
//
// Every call resolves its path to an open descriptor of the host folder that
// holds the last component and acts relative to it (openat, unlinkat,
// renameat2, futimens), so nothing outside the drive's folder is reached.
// Host errors that DOS raises as critical errors (a drive folder that is
// missing, a read-only file system, a failing device) go to the drive-error
// vector first; Retry runs the host call again.
#include "platform/dos/dos_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_resolve.h"

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;   // less the umask, as other programs create files

DosCriticalVector g_vector = nullptr;

struct Fault {
    unsigned ops;
    int host_errno;
    int skip;    // calls of those kinds that still go through first
    int count;
};
Fault g_fault = {0, 0, 0, 0};

// The injected error for a host call of kind op, 0 when none.
int injected(unsigned op) {
    if (!(g_fault.ops & op) || g_fault.count == 0) return 0;
    if (g_fault.skip > 0) {
        --g_fault.skip;
        return 0;
    }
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

// The folders swept of leftovers this run, each with its change time as this
// process left it: a change by anyone else (a run killed there since) makes
// the next write sweep it again.
constexpr int SWEPT_FOLDERS = 64;
struct Swept {
    uint64_t dev, ino;
    timespec ctime;
};
Swept g_swept[SWEPT_FOLDERS];
int g_swept_count = 0;

Swept* swept_of(const struct stat& ds) {
    for (int i = 0; i < g_swept_count && i < SWEPT_FOLDERS; ++i)
        if (g_swept[i].dev == uint64_t(ds.st_dev) && g_swept[i].ino == uint64_t(ds.st_ino)) return &g_swept[i];
    return nullptr;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// After a change of our own: the folder's new time is ours when it had the
// time we knew before it.
void own_change_done(int dir_fd, const DosFolderStamp& before) {
    struct stat ds;
    if (!before.known || fstat(dir_fd, &ds) != 0) return;
    Swept* w = swept_of(ds);
    if (w && same_time(w->ctime, before.ctime)) w->ctime = ds.st_ctim;
}

// A host call that changes the folder dir_fd (an entry made, renamed or
// removed, `added` the entry it makes there, "" none), with the folder's name
// book kept up to date through it: the next look-up of a new name in the
// folder then need not read the whole folder again.
template <class Call>
int folder_change(int dir_fd, const std::string& added, Call call) {
    DosFolderStamp before = dos_folder_stamp(dir_fd);
    int r = call();
    dos_folder_changed(dir_fd, before, r >= 0 ? added : std::string());
    own_change_done(dir_fd, before);
    return r;
}

// The same for a rename from one folder into another (or within one).
template <class Call>
int folders_change(int from_fd, int to_fd, const std::string& added, Call call) {
    DosFolderStamp from_before = dos_folder_stamp(from_fd), to_before = dos_folder_stamp(to_fd);
    int r = call();
    dos_folder_changed(from_fd, from_before, std::string());
    dos_folder_changed(to_fd, to_before, r >= 0 ? added : std::string());
    own_change_done(from_fd, from_before);
    own_change_done(to_fd, to_before);
    return r;
}

struct Leaf : DosLeaf {
    Leaf() = default;
    Leaf(const Leaf&) = delete;
    Leaf& operator=(const Leaf&) = delete;
    ~Leaf() {
        if (dir_fd >= 0) close(dir_fd);
    }
};

// The host name a new file of leaf l is made under: the leaf as typed, or,
// when like_handle is an open file whose DOS name is the same, that file's
// own host name, so that a copy keeps its source's long or Japanese name.
std::string host_name_like(const Leaf& l, int like_handle) {
    std::string like_name, like_key;
    if (like_handle >= 0 && dos_handle_names(like_handle, &like_name, &like_key) && like_key == l.dos_key &&
        !like_name.empty())
        return like_name;
    return l.leaf;
}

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
// a folder is renamed after a check that the name is free. from_leaf: the
// entry's name in from.dir_fd.
int rename_fallback(const DosLeaf& from, const std::string& from_leaf, const DosLeaf& to, const std::string& name,
                    bool folder, int* err) {
    if (!folder) {
        int r = host_call(from.drive, DOS_FAULT_RENAME, err, [&] {
            return linkat(from.dir_fd, from_leaf.c_str(), to.dir_fd, name.c_str(), 0);
        });
        if (r == 0) {
            if (unlinkat(from.dir_fd, from_leaf.c_str(), 0) == 0) return 0;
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
        return renameat(from.dir_fd, from_leaf.c_str(), to.dir_fd, name.c_str());
    });
}

bool no_rename_flags(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// ---- Names of this process's files on their way --------------------------
//
// A copy is written as ".zep-tmp-HOST-PID-START-SEQ" in its destination
// folder and renamed to its name once complete; an entry to be deleted,
// renamed or moved is first renamed to ".zep-held-HOST-PID-START-SEQ-NAME" in
// its own folder, so that what is checked is what is then acted on. HOST (a
// hash of the host's name), PID and START (the process's start time in clock
// ticks after boot) say whose the name is: the next write into a folder (the
// first of a run, or after another process changed it) removes the copies of this host's processes that are gone and puts
// their held entries back under NAME. Both are dotfiles, which the listing
// never shows.

constexpr char TEMP_TAG[] = ".zep-tmp-";
constexpr char HELD_TAG[] = ".zep-held-";
constexpr size_t HOST_NAME_BYTES = 255;
constexpr int TEMP_SLOTS = 8;
constexpr int HELD_SLOTS = 8;
constexpr int FREE_NAME_TRIES = 1000;

// Field 22 of /proc/PID/stat, 0 when there is no such process.
uint64_t process_start(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    for (int field = 3; field < 22; ++field) {   // past the state and 18 more fields
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

// The host's name as 8 hex digits (FNV-1a): a folder on a network share is
// written by the processes of several hosts, and a process number says
// nothing about another host's processes.
std::string host_tag() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

// "HOST-PID-START" of this process.
const std::string& own_tag() {
    static std::string tag;
    static long pid = 0;
    if (pid != long(getpid())) {   // again in a child that forked
        pid = long(getpid());
        tag = host_tag() + "-" + std::to_string(pid) + "-" + std::to_string(process_start(pid));
    }
    return tag;
}

unsigned g_sequence = 0;

std::string own_name(const char* tag, const std::string& tail) {
    return tag + own_tag() + "-" + std::to_string(++g_sequence) + tail;
}

// A name this process gives an entry held aside: with the entry's own name
// after it when that fits, else without (such an entry is then left alone
// by the sweep, never removed).
std::string held_name(const std::string& leaf) {
    std::string n = own_name(HELD_TAG, "-" + leaf);
    return n.size() <= HOST_NAME_BYTES ? n : own_name(HELD_TAG, "");
}

// The owner of a tagged name of this host; *rest: what follows
// "HOST-PID-START-SEQ". False for another host's names (never judged here).
bool parse_tagged(const char* name, const char* tag, long* pid, uint64_t* start, const char** rest) {
    size_t t = std::strlen(tag);
    if (std::strncmp(name, tag, t) != 0) return false;
    const char* p = name + t;
    static const std::string host = host_tag();
    if (std::strncmp(p, host.c_str(), host.size()) != 0 || p[host.size()] != '-') return false;
    p += host.size() + 1;
    char* end;
    *pid = std::strtol(p, &end, 10);
    if (end == p || *end != '-') return false;
    p = end + 1;
    *start = std::strtoull(p, &end, 10);
    if (end == p || *end != '-') return false;
    p = end + 1;
    std::strtoul(p, &end, 10);
    if (end == p) return false;
    *rest = end;
    return true;
}

bool owner_gone(long pid, uint64_t start) {
    if (pid <= 0) return false;
    return process_start(pid) != start;
}

// Leftovers of processes that are gone: their copies removed, their held
// entries back under their names (when those are free). At the first write of
// a run into a folder, and again after anyone else changed it.
void sweep_leftovers(int dir_fd) {
    struct stat ds;
    if (fstat(dir_fd, &ds) != 0) return;
    Swept* w = swept_of(ds);
    if (w && same_time(w->ctime, ds.st_ctim)) return;
    if (!w) w = &g_swept[g_swept_count++ % SWEPT_FOLDERS];
    *w = Swept{uint64_t(ds.st_dev), uint64_t(ds.st_ino), ds.st_ctim};
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    std::string tmps, helds;   // NUL-separated, acted on once the folder is read
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, TEMP_TAG, sizeof TEMP_TAG - 1) == 0) tmps.append(e->d_name).push_back(0);
        if (std::strncmp(e->d_name, HELD_TAG, sizeof HELD_TAG - 1) == 0) helds.append(e->d_name).push_back(0);
    }
    closedir(d);
    long pid;
    uint64_t start;
    const char* rest;
    for (size_t at = 0; at < tmps.size(); at += std::strlen(tmps.c_str() + at) + 1) {
        const char* name = tmps.c_str() + at;
        // ".zep-tmp-P-S-N" with at most an extension after it (an archiver's
        // own backup of such a copy is "….bak").
        if (!parse_tagged(name, TEMP_TAG, &pid, &start, &rest) || (*rest && (*rest != '.' || std::strchr(rest + 1, '.'))))
            continue;
        struct stat st;
        if (owner_gone(pid, start) && fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dir_fd, name, 0);
    }
    for (size_t at = 0; at < helds.size(); at += std::strlen(helds.c_str() + at) + 1) {
        const char* name = helds.c_str() + at;
        if (!parse_tagged(name, HELD_TAG, &pid, &start, &rest) || rest[0] != '-' || !rest[1]) continue;
        if (owner_gone(pid, start)) renameat2(dir_fd, name, dir_fd, rest + 1, RENAME_NOREPLACE);
    }
    if (fstat(dir_fd, &ds) == 0) w->ctime = ds.st_ctim;   // what the sweep changed is ours
}

// The entry `name` of the folder of l, as a leaf the opener follows links of.
DosLeaf sibling(const DosLeaf& l, const std::string& name) {
    DosLeaf s;
    s.dir_fd = l.dir_fd;
    s.drive = l.drive;
    s.exists = true;
    s.host_dir = l.host_dir;
    size_t slash = l.rel.rfind('/');
    s.rel = (slash == std::string::npos ? std::string() : l.rel.substr(0, slash + 1)) + name;
    s.leaf = name;
    s.dos_key = l.dos_key;
    return s;
}

bool stat_of(const DosLeaf& l, struct stat* st) {
    int fd = dos_leaf_open(l, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
}

// Renames the entry of l to a held name of its own folder, where nothing else
// can take it, and looks at the file that now stands under that name.
int hold_entry(const DosLeaf& l, std::string* held, struct stat* st, int* err) {
    *held = held_name(l.leaf);
    int r = folder_change(l.dir_fd, std::string(), [&] {
        return host_call(l.drive, DOS_FAULT_RENAME, err, [&] {
            return renameat2(l.dir_fd, l.leaf.c_str(), l.dir_fd, held->c_str(), RENAME_NOREPLACE);
        });
    });
    if (r < 0 && no_rename_flags(*err))   // the held name is this process's alone
        r = folder_change(l.dir_fd, std::string(), [&] {
            return host_call(l.drive, DOS_FAULT_RENAME, err, [&] {
                return renameat(l.dir_fd, l.leaf.c_str(), l.dir_fd, held->c_str());
            });
        });
    if (r < 0) return -1;
    if (!stat_of(sibling(l, *held), st)) std::memset(st, 0, sizeof *st);
    return 0;
}

// Moves the entry `from` of a folder to `to`, or to the first free "to~N"
// when `to` has been taken since.
void put_back(int dir_fd, const std::string& from, const std::string& to) {
    for (int n = 0; n < FREE_NAME_TRIES; ++n) {
        std::string name = n == 0 ? to : to + "~" + std::to_string(n);
        if (renameat2(dir_fd, from.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EEXIST) continue;
        if (!no_rename_flags(errno)) return;
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (renameat(dir_fd, from.c_str(), dir_fd, name.c_str()) == 0 || errno != EEXIST) return;
    }
}

// The held entries this process acts on in more than one call.
struct HeldSlot {
    bool used;
    int dir_fd;          // its own descriptor of the folder
    int drive;
    std::string at;      // where the held file is now
    std::string name;    // where it goes back to
    bool exchanged;      // held by an exchange: a placed copy stands under name
    uint64_t copy_dev, copy_ino;
};
HeldSlot g_held[HELD_SLOTS];

int new_held(int dir_fd, int drive, const std::string& at, const std::string& name, bool exchanged) {
    for (int i = 0; i < HELD_SLOTS; ++i) {
        if (g_held[i].used) continue;
        int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return -1;
        g_held[i] = HeldSlot{true, fd, drive, at, name, exchanged, 0, 0};
        return i;
    }
    return -1;
}

void free_held(int token) {
    close(g_held[token].dir_fd);
    g_held[token] = HeldSlot{false, -1, 0, std::string(), std::string(), false, 0, 0};
}

HeldSlot* held_of(int token) { return token >= 0 && token < HELD_SLOTS && g_held[token].used ? &g_held[token] : nullptr; }

// Copies being written under a temporary name.
struct TempSlot {
    bool used;
    int handle;
    int dir_fd;
    int drive;
    std::string temp, name;   // the temporary name and the name it is to have
    std::string rel;          // the entry's place below the drive's folder
};
TempSlot g_temps[TEMP_SLOTS];

TempSlot* temp_of(int handle) {
    for (TempSlot& t : g_temps)
        if (t.used && t.handle == handle) return &t;
    return nullptr;
}

void free_temp(TempSlot* t) {
    close(t->dir_fd);
    *t = TempSlot{false, -1, -1, 0, std::string(), std::string(), std::string()};
}

// The folder's entries written through to the disk.
int sync_folder(int dir_fd, int* err) {
    int e = injected(DOS_FAULT_COMMIT);
    if (e) {
        *err = e;
        return -1;
    }
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    int r;
    do r = fsync(fd);
    while (r != 0 && errno == EINTR);
    *err = errno;
    close(fd);
    // A file system that cannot flush a folder (EINVAL) keeps its entries as written.
    return r == 0 || *err == EINVAL ? 0 : -1;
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

void dos_fault_inject(unsigned ops, int host_errno, int count) { g_fault = Fault{ops, host_errno, 0, count}; }

void dos_sweep_reset() { g_swept_count = 0; }

std::string dos_temp_leaf(const std::string& ext) { return own_name(TEMP_TAG, ext); }

void dos_sweep_folder(int dir_fd) { sweep_leftovers(dir_fd); }

void dos_fault_inject_after(unsigned ops, int host_errno, int skip, int count) {
    g_fault = Fault{ops, host_errno, skip, count};
}

int dos_create_new(const char* path, int like_handle) {
    Leaf l;
    int err = resolve_for_write(path, &l);
    if (err != 0) return -err;
    if (l.exists) return -DOS_EEXIST;
    std::string name = host_name_like(l, like_handle);
    int e = 0;
    int fd = folder_change(l.dir_fd, name, [&] {
        return host_call(l.drive, DOS_FAULT_CREATE, &e, [&] {
            return openat(l.dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          NEW_FILE_MODE);
        });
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

int dos_copy_kernel(int in, int out, unsigned count) {
    const int from = dos_handle_fd(in), to = dos_handle_fd(out);
    if (from < 0 || to < 0) return DOS_COPY_BY_BLOCKS;
    // A fault the hook is to inject falls on the loop's calls, as it always has.
    if (g_fault.count != 0 && (g_fault.ops & (DOS_FAULT_READ | DOS_FAULT_WRITE))) return DOS_COPY_BY_BLOCKS;
    if (count > unsigned(INT_MAX)) count = unsigned(INT_MAX);
    for (;;) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, count, 0);
        if (n > 0) return int(n);
        if (n < 0 && errno == EINTR) continue;
        return DOS_COPY_BY_BLOCKS;
    }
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

int dos_hold(const char* path, const DosIdentity* expect, int* token) {
    Leaf l;
    int err = resolve_for_write(path, &l);
    if (err != 0) return err;
    struct stat st;
    if (!leaf_stat(l, &st)) return DOS_ENOFILE;
    if (!S_ISREG(st.st_mode) || read_only(st)) return DOS_EACCES;
    if (!same_file(st, expect)) return DOS_ENOFILE;
    sweep_leftovers(l.dir_fd);
    std::string held;
    int e = 0;
    if (hold_entry(l, &held, &st, &e) < 0) return dos_error_of(e);
    // What was renamed is what is checked: another file put under the name
    // meanwhile goes back and is not touched.
    int mismatch = !S_ISREG(st.st_mode) || read_only(st) ? DOS_EACCES : !same_file(st, expect) ? DOS_ENOFILE : 0;
    if (mismatch) {
        put_back(l.dir_fd, held, l.leaf);
        return mismatch;
    }
    *token = new_held(l.dir_fd, l.drive, held, l.leaf, false);
    if (*token < 0) {
        put_back(l.dir_fd, held, l.leaf);
        return DOS_EMFILE;
    }
    return 0;
}

int dos_held_release(int token) {
    HeldSlot* h = held_of(token);
    if (!h) return DOS_EBADF;
    int e = 0;
    int r = folder_change(h->dir_fd, std::string(), [&] {
        return host_call(h->drive, DOS_FAULT_DELETE, &e, [&] { return unlinkat(h->dir_fd, h->at.c_str(), 0); });
    });
    if (r < 0) {
        dos_held_restore(token);
        return dos_error_of(e);
    }
    free_held(token);
    return 0;
}

int dos_held_restore(int token) {
    HeldSlot* h = held_of(token);
    if (!h) return DOS_EBADF;
    int result = 0;
    if (h->exchanged) {
        // The copy placed under the name goes; the older file comes back there.
        if (renameat2(h->dir_fd, h->at.c_str(), h->dir_fd, h->name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat st;
            if (fstatat(h->dir_fd, h->at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                uint64_t(st.st_dev) == h->copy_dev && uint64_t(st.st_ino) == h->copy_ino)
                unlinkat(h->dir_fd, h->at.c_str(), 0);
        } else {
            result = dos_error_of(errno);
        }
    } else {
        put_back(h->dir_fd, h->at, h->name);
    }
    free_held(token);
    return result;
}

int dos_delete(const char* path, const DosIdentity* expect) {
    int token;
    int err = dos_hold(path, expect, &token);
    return err != 0 ? err : dos_held_release(token);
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
    sweep_leftovers(src.dir_fd);
    std::string held;
    int e = 0;
    if (hold_entry(src, &held, &st, &e) < 0) return dos_error_of(e);
    int mismatch = (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || !same_file(st, expect) ? DOS_ENOFILE
                   : read_only(st)                                                                    ? DOS_EACCES
                                                                                                      : 0;
    if (mismatch) {
        put_back(src.dir_fd, held, src.leaf);
        return mismatch;
    }
    int r = folders_change(src.dir_fd, dst.dir_fd, name, [&] {
        int moved = host_call(src.drive, DOS_FAULT_RENAME, &e, [&] {
            return renameat2(src.dir_fd, held.c_str(), dst.dir_fd, name.c_str(), RENAME_NOREPLACE);
        });
        if (moved < 0 && no_rename_flags(e)) moved = rename_fallback(src, held, dst, name, folder, &e);
        return moved;
    });
    if (r < 0) {
        put_back(src.dir_fd, held, src.leaf);
        return dos_error_of(e);
    }
    return 0;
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
    sweep_leftovers(src.dir_fd);
    std::string held;
    int e = 0;
    if (hold_entry(src, &held, &st, &e) < 0) return dos_error_of(e);
    if (!S_ISREG(st.st_mode) || read_only(st) || !same_file(st, expect)) {
        put_back(src.dir_fd, held, src.leaf);
        return DOS_ENOFILE;
    }
    // One exchange: the listed file takes the name, the older one stands where
    // it stood and goes once it is seen to be the file agreed on; any other is
    // exchanged back. Where the file system cannot exchange, one rename over it.
    int r = folders_change(src.dir_fd, dst.dir_fd, std::string(), [&] {
        return host_call(src.drive, DOS_FAULT_RENAME, &e, [&] {
            return renameat2(src.dir_fd, held.c_str(), dst.dir_fd, dst.leaf.c_str(), RENAME_EXCHANGE);
        });
    });
    if (r == 0) {
        DosLeaf went = sibling(src, held);
        bool agreed = stat_of(went, &old) && S_ISREG(old.st_mode) && !read_only(old) && same_file(old, replace) &&
                      !(old.st_dev == st.st_dev && old.st_ino == st.st_ino);
        if (agreed && folder_change(src.dir_fd, std::string(), [&] {
                return host_call(src.drive, DOS_FAULT_DELETE, &e,
                                 [&] { return unlinkat(src.dir_fd, held.c_str(), 0); });
            }) == 0)
            return 0;
        renameat2(src.dir_fd, held.c_str(), dst.dir_fd, dst.leaf.c_str(), RENAME_EXCHANGE);
        put_back(src.dir_fd, held, src.leaf);
        return agreed ? dos_error_of(e) : DOS_EACCES;
    }
    if (no_rename_flags(e))
        r = folders_change(src.dir_fd, dst.dir_fd, std::string(), [&] {
            return host_call(src.drive, DOS_FAULT_RENAME, &e, [&] {
                return renameat(src.dir_fd, held.c_str(), dst.dir_fd, dst.leaf.c_str());
            });
        });
    if (r < 0) {
        put_back(src.dir_fd, held, src.leaf);
        return dos_error_of(e);
    }
    return 0;
}

int dos_create_temp(const char* dest, int like_handle) {
    Leaf l;
    int err = resolve_for_write(dest, &l);
    if (err != 0) return -err;
    if (l.dot_entry) return -DOS_EACCES;
    std::string name = host_name_like(l, like_handle);
    TempSlot* slot = nullptr;
    for (TempSlot& t : g_temps)
        if (!t.used) slot = &t;
    if (!slot) return -DOS_EMFILE;
    sweep_leftovers(l.dir_fd);
    std::string temp = own_name(TEMP_TAG, "");
    int e = 0;
    int fd = folder_change(l.dir_fd, std::string(), [&] {
        return host_call(l.drive, DOS_FAULT_CREATE, &e, [&] {
            return openat(l.dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          NEW_FILE_MODE);
        });
    });
    if (fd < 0) return -dos_error_of(e);
    int h = adopt(fd, DOS_O_WRONLY, name, l);
    if (h < 0) {
        close(fd);
        unlinkat(l.dir_fd, temp.c_str(), 0);
        return h;
    }
    DosLeaf placed = sibling(l, name);
    *slot = TempSlot{true, h, l.dir_fd, l.drive, temp, name, placed.rel};
    l.dir_fd = -1;   // the slot keeps the folder
    return h;
}

void dos_temp_discard(int handle) {
    TempSlot* t = temp_of(handle);
    if (!t) return;
    if (dos_handle_fd(handle) >= 0) dos_close(handle);
    unlinkat(t->dir_fd, t->temp.c_str(), 0);
    free_temp(t);
}

int dos_temp_place(int handle, const DosIdentity* replace, bool to_disk, int* held) {
    TempSlot* t = temp_of(handle);
    if (!t) return DOS_EBADF;
    if (held) *held = -1;
    struct stat mine;
    int fd = dos_handle_fd(handle);
    if (fd < 0 || fstat(fd, &mine) != 0 || dos_close(handle) != 0) {
        dos_temp_discard(handle);
        return DOS_EACCES;
    }
    DosLeaf folder;
    folder.dir_fd = t->dir_fd;
    folder.drive = t->drive;
    folder.rel = t->rel;
    folder.leaf = t->name;
    int e = 0, r;
    const char* temp = t->temp.c_str();
    const char* name = t->name.c_str();
    if (!replace) {
        r = folder_change(t->dir_fd, t->name, [&] {
            int placed = host_call(t->drive, DOS_FAULT_RENAME, &e,
                                   [&] { return renameat2(t->dir_fd, temp, t->dir_fd, name, RENAME_NOREPLACE); });
            if (placed < 0 && no_rename_flags(e))
                placed = rename_fallback(folder, t->temp, folder, t->name, false, &e);
            return placed;
        });
    } else {
        // The copy and the older file change places in one step; the older one
        // goes (or is held for the caller) once it is seen to be the file
        // agreed on, else they change back.
        r = folder_change(t->dir_fd, t->name, [&] {
            return host_call(t->drive, DOS_FAULT_RENAME, &e,
                             [&] { return renameat2(t->dir_fd, temp, t->dir_fd, name, RENAME_EXCHANGE); });
        });
        if (r == 0) {
            struct stat old;
            bool agreed = stat_of(sibling(folder, t->temp), &old) && S_ISREG(old.st_mode) && !read_only(old) &&
                          same_file(old, replace);
            if (!agreed) {
                renameat2(t->dir_fd, temp, t->dir_fd, name, RENAME_EXCHANGE);
                e = EEXIST;
                r = -1;
            } else if (held) {
                *held = new_held(t->dir_fd, t->drive, t->temp, t->name, true);
                if (*held >= 0) {
                    g_held[*held].copy_dev = uint64_t(mine.st_dev);
                    g_held[*held].copy_ino = uint64_t(mine.st_ino);
                } else {
                    renameat2(t->dir_fd, temp, t->dir_fd, name, RENAME_EXCHANGE);
                    e = EMFILE;
                    r = -1;
                }
            } else {
                // The agreed overwrite: the older file goes.
                folder_change(t->dir_fd, std::string(), [&] { return unlinkat(t->dir_fd, temp, 0); });
            }
        } else if (no_rename_flags(e) || e == ENOENT) {
            // No exchange here (or the older file went meanwhile): one rename
            // over the file checked just before.
            struct stat old;
            bool there = stat_of(folder, &old);
            if (there && !(S_ISREG(old.st_mode) && !read_only(old) && same_file(old, replace))) {
                e = EEXIST;
            } else {
                r = folder_change(t->dir_fd, t->name, [&] {
                    return host_call(t->drive, DOS_FAULT_RENAME, &e, [&] {
                        return there ? renameat(t->dir_fd, temp, t->dir_fd, name)
                                     : renameat2(t->dir_fd, temp, t->dir_fd, name, RENAME_NOREPLACE);
                    });
                });
            }
        }
    }
    if (r < 0) {
        unlinkat(t->dir_fd, temp, 0);
        free_temp(t);
        return e == EEXIST ? DOS_EEXIST : dos_error_of(e);
    }
    // The name written through too, before a caller deletes the source.
    if (to_disk && sync_folder(t->dir_fd, &e) != 0) {
        if (held && *held >= 0) {
            dos_held_restore(*held);
            *held = -1;
        } else if (!replace) {   // a replaced file is gone already: its copy stays
            struct stat now;
            if (fstatat(t->dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
                now.st_ino == mine.st_ino)
                unlinkat(t->dir_fd, name, 0);
        }
        free_temp(t);
        return dos_error_of(e);
    }
    free_temp(t);
    return 0;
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
