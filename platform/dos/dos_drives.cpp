// The drive map of the DOS file services and the resolution of DOS paths
// beneath a drive's folder (see dos_file.h).
//
// Paths from the DOS side are folded first (drive, current directory, "." and
// ".."), then walked one component at a time through the name books
// (dos_names.cpp). Every host object is opened relative to a descriptor of the
// drive's folder, held from dos_init on, by a walk that cannot leave it:
// openat2 with RESOLVE_BENEATH where the kernel has it, else one component at
// a time with O_NOFOLLOW, each symbolic link read and its target checked
// before it is walked. So what is opened is what was checked, even while
// links are swapped under the walk.
//
// Operations: dos_init, dos_fullpath, dos_getdrive, dos_getcwd, dos_host_path,
// dos_resolve_target, dos_target_close, dos_check_identity, dos_path_of_host,
// dos_path_of_typed, dos_use_walk_only; for the writing services (dos_resolve.h)
// dos_drive_status, dos_resolve_leaf, dos_leaf_open; for the other parts
// (dos_shared.h) host_join, open_beneath, resolve, retry_missing_drive.
#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_resolve.h"
#include "platform/dos/sjis.h"

#include "platform/dos/dos_shared.h"

using namespace dos_fs;

namespace dos_fs {

Drive g_drives[DRIVE_COUNT];
int g_current_drive = 2;
bool g_have_openat2 = true;   // cleared when the kernel answers ENOSYS
bool g_walk_only = false;     // tests: the component walk for every open

// ---------------------------------------------------------------------------
// Opening beneath a drive's folder

std::string host_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}
namespace {

// Splits a host path at '/' (empty parts left out).
std::vector<std::string> host_parts(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// True when the real path lies inside (or is) the drive's folder; *rest gets
// the part below the folder.
bool inside_drive(const std::string& real, const Drive& drive, std::string* rest) {
    if (drive.host == "/") {
        if (rest) *rest = real;
        return !real.empty() && real[0] == '/';
    }
    bool inside = real == drive.host ||
                  (real.size() > drive.host.size() && real.compare(0, drive.host.size(), drive.host) == 0 &&
                   real[drive.host.size()] == '/');
    if (inside && rest) *rest = real.substr(drive.host.size());
    return inside;
}

int close_keep_errno(int fd) {
    int e = errno;
    if (fd >= 0) close(fd);
    errno = e;
    return -1;
}

// The walk one component at a time: each component opened with O_NOFOLLOW from
// the descriptor of the folder before it; a symbolic link is read and its
// target walked in its place, from the drive's folder when it is absolute
// (refused unless it names a place inside the folder). ".." steps back along
// the folders walked and never above the drive's folder. Descriptor, or -1
// with errno (EXDEV for a way out of the drive).
int walk_beneath(const Drive& d, const std::string& rel, int flags) {
    std::vector<std::string> pending = host_parts(rel);
    std::reverse(pending.begin(), pending.end());   // taken from the back
    std::vector<int> chain;                         // folders walked, below the drive's folder
    auto cur = [&]() { return chain.empty() ? d.root_fd : chain.back(); };
    auto drop_chain = [&]() {
        for (int fd : chain) close(fd);
        chain.clear();
    };
    int links = 0;
    int result = -1;
    bool opened_last = false;
    while (!pending.empty()) {
        std::string comp = pending.back();
        pending.pop_back();
        opened_last = false;
        if (comp == ".") continue;
        if (comp == "..") {
            if (chain.empty()) {
                drop_chain();
                errno = EXDEV;
                return -1;
            }
            close(chain.back());
            chain.pop_back();
            continue;
        }
        bool last = pending.empty();
        int step_flags = (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(cur(), comp.c_str(), step_flags);
        bool is_link = false;
        if (fd >= 0 && (step_flags & O_PATH)) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                close_keep_errno(fd);
                drop_chain();
                return -1;
            }
            if (S_ISLNK(st.st_mode)) {
                close(fd);
                fd = -1;
                is_link = true;
            }
        } else if (fd < 0 && (errno == ELOOP || errno == ENOTDIR || errno == EMLINK)) {
            is_link = true;   // confirmed by readlinkat below
        }
        if (is_link) {
            int saved = errno;
            char target[PATH_MAX];
            ssize_t n = readlinkat(cur(), comp.c_str(), target, sizeof target - 1);
            if (n < 0) {
                drop_chain();
                errno = saved == EMLINK ? ELOOP : (fd < 0 && saved ? saved : ENOENT);
                return -1;
            }
            if (++links > LINK_FOLLOW_MAX) {
                drop_chain();
                errno = ELOOP;
                return -1;
            }
            target[n] = 0;
            std::string t = target;
            if (!t.empty() && t[0] == '/') {
                std::string rest;
                if (!inside_drive(t, d, &rest)) {
                    drop_chain();
                    errno = EXDEV;
                    return -1;
                }
                drop_chain();
                t = rest;
            }
            std::vector<std::string> parts = host_parts(t);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
            continue;
        }
        if (fd < 0) {
            int e = errno;
            drop_chain();
            errno = e;
            return -1;
        }
        if (last) {
            result = fd;
            opened_last = true;
        } else {
            chain.push_back(fd);
        }
    }
    if (!opened_last) {
        // The walk ended on a folder ("", "." or ".." last, or a link to a folder).
        result = openat(cur(), ".", flags | O_CLOEXEC);
        int e = errno;
        drop_chain();
        errno = e;
        return result;
    }
    drop_chain();
    return result;
}

}  // namespace

// Opens rel (host names joined by '/', "" for the folder itself) beneath the
// drive's folder with the given open flags. Descriptor, or -1 with errno.
int open_beneath(const Drive& d, const std::string& rel, int flags) {
    if (d.root_fd < 0) {
        errno = ENOENT;
        return -1;
    }
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (g_have_openat2 && !g_walk_only) {
        open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const char* p = rel.empty() ? "." : rel.c_str();
        long fd = syscall(SYS_openat2, d.root_fd, p, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // ENOSYS: no openat2 (EPERM: a filter that forbids it); EXDEV: an
        // absolute link (which may still lead inside the drive) or a way out;
        // EAGAIN: a rename raced the walk. The careful walk decides.
        if (errno == ENOSYS) g_have_openat2 = false;
        else if (errno != EXDEV && errno != EAGAIN && errno != EPERM) return -1;
    }
#endif
    return walk_beneath(d, rel, flags);
}
namespace {

// ---------------------------------------------------------------------------
// Paths

// Splits text into components at '\' and '/' (a Shift-JIS trail byte 5Ch is not
// a separator). *trailing tells whether the text ends with a separator.
void split_components(const char* text, std::vector<std::string>* comps, bool* trailing) {
    std::string s = text;
    std::string cur;
    bool last_sep = false;
    for (size_t i = 0; i < s.size();) {
        size_t n = char_len(s, i);
        if (n == 1 && is_sep(static_cast<unsigned char>(s[i]))) {
            if (!cur.empty()) comps->push_back(cur);
            cur.clear();
            last_sep = true;
        } else {
            cur.append(s, i, n);
            last_sep = false;
        }
        i += n;
    }
    if (!cur.empty()) comps->push_back(cur);
    if (trailing) *trailing = last_sep;
}

// The components of a path after folding "." and ".." (never above the root).
// Components keep their bytes. Returns the drive index, or -1 for an unmapped drive.
// dot_last: whether the path as given ends in a "." or ".." entry.
int fold_path(const char* path, std::vector<std::string>* comps, bool* trailing, bool* dot_last = nullptr) {
    comps->clear();
    *trailing = false;
    const char* p = path ? path : "";
    int drive = g_current_drive;
    unsigned char d0 = p[0];
    if (d0 < 0x80 && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z') && p[1] == ':') {
        drive = (d0 | 0x20) - 'a';
        p += 2;
    }
    if (!g_drives[drive].mapped) return -1;
    std::vector<std::string> raw;
    if (!is_sep(static_cast<unsigned char>(p[0]))) split_components(g_drives[drive].cwd.c_str(), &raw, nullptr);
    split_components(p, &raw, trailing);
    if (dot_last) *dot_last = false;
    for (const std::string& c : raw) {
        std::string key = lookup_key(c);
        if (dot_last) *dot_last = key == "." || key == "..";
        if (key == ".") continue;
        if (key == "..") {
            if (!comps->empty()) comps->pop_back();
            continue;
        }
        comps->push_back(c);
    }
    return drive;
}

// ---------------------------------------------------------------------------
// Resolution

constexpr int RESOLVE_OK = 0;

int missing_error(bool last) { return last ? DOS_ENOFILE : DOS_ENOPATH; }

// True when the drive's folder is there now. A folder that was missing, or has
// been replaced (a stick mounted again), is taken into use as it is now.
bool drive_present(Drive& d) {
    if (!d.mapped) return false;
    struct stat now, held, up;
    if (stat(d.folder.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return false;
    // A mount point whose file system has gone (a stick taken out, the empty
    // folder left behind) is not ready either, until something is mounted again.
    bool mount_point = stat((d.folder + "/..").c_str(), &up) == 0 && up.st_dev != now.st_dev;
    if (mount_point) d.was_mount = true;
    else if (d.was_mount) return false;
    if (d.ready && fstat(d.root_fd, &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino)
        return true;
    char real[PATH_MAX];
    if (!realpath(d.folder.c_str(), real)) return false;
    int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (d.root_fd >= 0) close(d.root_fd);
    d.root_fd = fd;
    d.host = real;
    d.ready = true;
    return true;
}

// Walks the folded path through the name books, each folder opened beneath the
// drive's folder. Returns 0, or DOS_ENOTREADY, DOS_ENOPATH (a folder on the way
// is missing) or DOS_ENOFILE (only the last component is missing; with
// allow_missing_leaf this still returns 0, leaf_known false and the leaf the
// component as given). On 0, r->parent_fd is open when keep_parent, else -1.
int resolve_full(const char* dos_path, Resolved* r, bool keep_parent, bool allow_missing_leaf) {
    r->parent_fd = -1;
    r->leaf_known = false;
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(dos_path, &comps, &trailing, &r->dot_entry);
    if (drive < 0) return DOS_ENOTREADY;
    r->dos_key = comps.empty() ? std::string() : lookup_key(comps.back());
    Drive& d = g_drives[drive];
    if (!drive_present(d)) return DOS_ENOTREADY;
    r->drive = drive;
    r->depth = comps.size();
    r->rel.clear();
    r->leaf.clear();
    int dir_fd = -1;   // the folder of the component in hand; -1 the drive's own descriptor
    for (size_t i = 0; i < comps.size(); ++i) {
        bool last = i + 1 == comps.size();
        int here = dir_fd >= 0 ? dir_fd : d.root_fd;
        std::string key = lookup_key(comps[i]);
        std::string host = host_name_of(here, key);
        if (host.empty()) {
            if (!last || !allow_missing_leaf || key.empty()) {
                if (dir_fd >= 0) close(dir_fd);
                return missing_error(last);
            }
            r->leaf = key;
            r->rel = host_join(r->rel, key);
            r->parent_fd = keep_parent ? (dir_fd >= 0 ? dir_fd : dup(d.root_fd)) : -1;
            if (!keep_parent && dir_fd >= 0) close(dir_fd);
            return RESOLVE_OK;
        }
        std::string rel = host_join(r->rel, host);
        if (last) {
            r->rel = rel;
            r->leaf = host;
            r->leaf_known = true;
            r->parent_fd = keep_parent ? (dir_fd >= 0 ? dir_fd : dup(d.root_fd)) : -1;
            if (!keep_parent && dir_fd >= 0) close(dir_fd);
            return RESOLVE_OK;
        }
        int next = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (dir_fd >= 0) close(dir_fd);
        if (next < 0) return DOS_ENOPATH;
        dir_fd = next;
        r->rel = rel;
    }
    if (dir_fd >= 0) close(dir_fd);
    return RESOLVE_OK;   // the drive's folder itself
}

}  // namespace

int resolve(const char* dos_path, Resolved* r) { return resolve_full(dos_path, r, false, false); }
namespace {

// The DOS form ("\A\B", "" for the root) of a host path below a drive's folder;
// stops at the first component that has no DOS name (a hidden folder), and then
// *complete (when given) is false.
std::string dos_form_of(const Drive& d, const std::string& host_dir, bool* complete = nullptr) {
    std::string rest;
    if (complete) *complete = false;
    if (!inside_drive(host_dir, d, &rest)) return std::string();
    std::string rel, out;
    for (const std::string& part : host_parts(rest)) {
        int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (fd < 0) return out;
        std::string dos = dos_name_of(fd, part);
        close(fd);
        if (dos.empty()) return out;
        out += "\\" + dos;
        rel = host_join(rel, part);
    }
    if (complete) *complete = true;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The drive map

// After a failed resolution: true when the path's drive is mapped to a folder
// that is missing and the drive-error vector answers Retry.
bool retry_missing_drive(const char* path, bool write) {
    int drive;
    return dos_drive_status(path, &drive) == DRIVE_MISSING && dos_critical(drive, write, CRIT_NOT_READY);
}
namespace {

void set_error(char* err, size_t size, const char* fmt, const std::string& item) {
    if (err) std::snprintf(err, size, fmt, item.c_str());
}

// Reads "L=/folder;L=/folder...": a letter, '=', an absolute folder, with
// nothing around them; empty items between ';' are allowed. False, with a
// one-line reason in err, when any item is not of that form or names a letter
// twice; then no drive is mapped.
bool parse_drive_map(const char* text, char* err, size_t err_size) {
    std::string s = text;
    bool seen[DRIVE_COUNT] = {};
    std::vector<std::pair<int, std::string>> items;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        unsigned char letter = static_cast<unsigned char>(item[0]);
        bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
        if (item.size() < 3 || !is_letter || item[1] != '=' || item[2] != '/') {
            set_error(err, err_size, "ZEP_DRIVES: bad item \"%s\" (each item is a drive letter, '=' and an absolute folder, as C=/home/u/jw)", item);
            return false;
        }
        int index = (letter | 0x20) - 'a';
        if (seen[index]) {
            set_error(err, err_size, "ZEP_DRIVES: drive %s: is given twice", std::string(1, static_cast<char>('A' + index)));
            return false;
        }
        seen[index] = true;
        items.emplace_back(index, item.substr(2));
    }
    if (items.empty()) {
        set_error(err, err_size, "ZEP_DRIVES \"%s\" names no drive (want items as C=/home/u/jw)", s);
        return false;
    }
    for (auto& [index, folder] : items) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        Drive& d = g_drives[index];
        d.mapped = true;
        d.folder = folder;
        char real[PATH_MAX];
        d.ready = realpath(folder.c_str(), real) != nullptr;
        d.host = d.ready ? real : folder;
        if (d.ready) {
            d.root_fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
            d.ready = d.root_fd >= 0;
        }
    }
    return true;
}

}  // namespace

}  // namespace dos_fs

bool dos_init() {
    for (Search& s : g_searches) end_search(&s);
    g_books.clear();
    for (Drive& d : g_drives) {
        if (d.root_fd >= 0) close(d.root_fd);
        d = Drive{false, false, -1, std::string(), std::string(), std::string()};
    }
    g_current_drive = 2;
    const char* map = getenv("ZEP_DRIVES");
    char err[512];
    bool ok = parse_drive_map(map && *map ? map : DEFAULT_DRIVES, err, sizeof err);
    if (!ok) {
        std::fprintf(stderr, "zep: %s\n", err);
        for (Drive& d : g_drives) {
            if (d.root_fd >= 0) close(d.root_fd);
            d = Drive{false, false, -1, std::string(), std::string(), std::string()};
        }
        return false;
    }
    for (Drive& d : g_drives) drive_present(d);   // notes which folders are mount points

    // The current drive: the one whose folder holds the working directory most
    // closely; else the first mapped drive at its root.
    g_current_drive = -1;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        size_t best = 0;
        for (int i = 0; i < DRIVE_COUNT; ++i) {
            const Drive& d = g_drives[i];
            if (!d.ready || !inside_drive(cwd, d, nullptr)) continue;
            if (g_current_drive < 0 || d.host.size() > best) {
                g_current_drive = i;
                best = d.host.size();
            }
        }
    }
    if (g_current_drive >= 0) {
        Drive& d = g_drives[g_current_drive];
        d.cwd = dos_form_of(d, cwd);
    } else {
        for (int i = 0; i < DRIVE_COUNT && g_current_drive < 0; ++i)
            if (g_drives[i].mapped) g_current_drive = i;
    }
    return true;
}

char* dos_fullpath(char* out, const char* path, int size) {
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(path, &comps, &trailing);
    if (drive < 0 || !out) return nullptr;
    std::string full(1, static_cast<char>('A' + drive));
    full += ':';
    for (const std::string& c : comps) full += "\\" + c;
    if (comps.empty() || trailing) full += '\\';
    if (full.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return nullptr;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
}

int dos_getdrive() { return g_current_drive + 1; }

int dos_getcwd(char* out, int size) {
    const Drive& d = g_drives[g_current_drive];
    std::string s(1, static_cast<char>('A' + g_current_drive));
    s += ':';
    s += d.cwd.empty() ? "\\" : d.cwd;
    if (!out || s.size() + 1 > static_cast<size_t>(size > 0 ? size : 0)) return -1;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

bool dos_host_path(const char* dos_path, std::string* host_path) {
    Resolved r;
    if (resolve(dos_path, &r) != 0) return false;
    int fd = open_beneath(g_drives[r.drive], r.rel, O_PATH);
    if (fd < 0) return false;
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    close(fd);
    std::string host;
    if (n > 0) {
        host.assign(real, static_cast<size_t>(n));
    } else {
        host = g_drives[r.drive].host;
        if (!r.rel.empty()) host = host_join(host, r.rel);
    }
    if (host_path) *host_path = host;
    return true;
}

int dos_resolve_target(const char* dos_path, DosTarget* t) {
    t->dir_fd = -1;
    t->leaf.clear();
    t->exists = false;
    t->is_dir = false;
    t->dev = t->ino = 0;
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve_full(dos_path, &r, true, true);
    if (err != 0) return err;
    if (r.depth == 0) return DOS_EACCES;   // the drive's folder itself has no parent here
    if (r.parent_fd < 0) return DOS_ENOPATH;
    t->dir_fd = r.parent_fd;
    t->leaf = r.leaf;
    struct stat st;
    if (fstatat(t->dir_fd, t->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        t->exists = true;
        t->is_dir = S_ISDIR(st.st_mode);
        t->dev = static_cast<uint64_t>(st.st_dev);
        t->ino = static_cast<uint64_t>(st.st_ino);
    }
    return 0;
}

void dos_target_close(DosTarget* t) {
    if (t->dir_fd >= 0) close(t->dir_fd);
    t->dir_fd = -1;
}

int dos_check_identity(const char* dos_path, uint64_t dev, uint64_t ino) {
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve(dos_path, &r);
    if (err != 0) return err;
    int fd = open_beneath(g_drives[r.drive], r.rel, O_PATH);
    if (fd < 0) return DOS_ENOFILE;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
                static_cast<uint64_t>(st.st_ino) == ino;
    close(fd);
    return same ? 0 : DOS_ENOFILE;
}

bool dos_path_of_host(const char* host_path, std::string* dos_path) {
    char real[PATH_MAX];
    if (!host_path || !*host_path || !realpath(host_path, real)) return false;
    int best = -1;
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        const Drive& d = g_drives[i];
        if (!d.ready || !inside_drive(real, d, nullptr)) continue;
        if (best < 0 || d.host.size() > g_drives[best].host.size()) best = i;
    }
    if (best < 0) return false;
    bool complete = false;
    std::string form = dos_form_of(g_drives[best], real, &complete);
    if (!complete) return false;
    std::string out(1, static_cast<char>('A' + best));
    out += ':';
    out += form.empty() ? "\\" : form;
    if (out.size() >= static_cast<size_t>(DOS_PATH_MAX)) return false;
    if (dos_path) *dos_path = out;
    return true;
}

namespace {

// The host name of an entry of the folder open as dir_fd that a typed name
// stands for: its DOS name, or else its host name (Shift-JIS) in any ASCII
// case, blanks and all ("OLD PLANS" for the folder listed as OLDPLA~1).
std::string host_name_typed(int dir_fd, const std::string& typed) {
    std::string host = host_name_of(dir_fd, lookup_key(typed));
    if (!host.empty()) return host;
    std::vector<uint32_t> pairs;
    NameBook* book = nullptr;
    if (!read_folder(dir_fd, &pairs, &book)) return std::string();
    std::string wanted = upper_ascii(typed), sjis;
    for (uint32_t pair : pairs) {
        std::string host = book_host(*book, pair);
        if (book->dos_at[pair] != NO_NAME && host_to_sjis(host, &sjis) && upper_ascii(sjis) == wanted) return host;
    }
    return std::string();
}

}  // namespace

bool dos_path_of_typed(const char* typed, std::string* dos_path) {
    if (!typed || !*typed) return false;
    std::vector<std::string> comps;
    bool trailing;
    int drive = fold_path(typed, &comps, &trailing);
    if (drive < 0) return false;
    Drive& d = g_drives[drive];
    if (!drive_present(d)) return false;
    std::string rel, out;
    for (const std::string& comp : comps) {
        int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
        if (fd < 0) return false;
        std::string host = host_name_typed(fd, comp);
        std::string dos = host.empty() ? std::string() : dos_name_of(fd, host);
        close(fd);
        if (dos.empty()) return false;
        out += "\\" + dos;
        rel = host_join(rel, host);
    }
    int fd = open_beneath(d, rel, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    close(fd);
    std::string path(1, static_cast<char>('A' + drive));
    path += ':';
    path += out.empty() ? "\\" : out;
    if (path.size() >= static_cast<size_t>(DOS_PATH_MAX)) return false;
    if (dos_path) *dos_path = path;
    return true;
}

void dos_use_walk_only(bool on) { g_walk_only = on; }

// ---------------------------------------------------------------------------
// For the writing services (dos_resolve.h)

int dos_drive_status(const char* dos_path, int* drive) {
    const char* p = dos_path ? dos_path : "";
    int d = g_current_drive;
    unsigned char d0 = p[0];
    if (d0 < 0x80 && ((d0 | 0x20) >= 'a' && (d0 | 0x20) <= 'z') && p[1] == ':') d = (d0 | 0x20) - 'a';
    if (drive) *drive = d;
    if (d < 0 || !g_drives[d].mapped) return DRIVE_UNMAPPED;
    return drive_present(g_drives[d]) ? DRIVE_PRESENT : DRIVE_MISSING;
}

int dos_resolve_leaf(const char* dos_path, DosLeaf* out) {
    if (!dos_path || std::strlen(dos_path) >= static_cast<size_t>(DOS_PATH_MAX)) return DOS_ENOPATH;
    Resolved r;
    int err = resolve_full(dos_path, &r, true, true);
    if (err != 0) return err;
    if (r.depth == 0) return DOS_EACCES;
    if (r.parent_fd < 0) return DOS_ENOPATH;
    out->dir_fd = r.parent_fd;
    out->drive = r.drive;
    out->rel = r.rel;
    out->dos_key = r.dos_key;
    out->dot_entry = r.dot_entry;
    size_t cut = r.rel.rfind('/');
    std::string parent_rel = cut == std::string::npos ? std::string() : r.rel.substr(0, cut);
    const Drive& d = g_drives[r.drive];
    out->host_dir = parent_rel.empty() ? d.host : host_join(d.host, parent_rel);
    struct stat st;
    out->exists = r.leaf_known && fstatat(r.parent_fd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (r.leaf_known) {
        out->leaf = r.leaf;
        return 0;
    }
    // A new name must be a valid DOS name (no blanks, no ';', 8.3); the host
    // gets it in UTF-8.
    if (!fits_8_3(out->dos_key) || !sjis_to_utf8(out->dos_key, &out->leaf)) {
        close(out->dir_fd);
        out->dir_fd = -1;
        return DOS_EACCES;
    }
    return 0;
}

int dos_leaf_open(const DosLeaf& leaf, int flags) {
    if (leaf.drive < 0 || !leaf.exists) {
        errno = ENOENT;
        return -1;
    }
    // The entry of the folder held open, the one the writers unlink and rename
    // by: a walk from the drive's folder again could reach another folder of
    // that name put in its place since the path was resolved.
    int fd = openat(leaf.dir_fd, leaf.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (!(flags & O_PATH) || (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode))) return fd;
        close(fd);
    } else if (errno != ELOOP) {
        return -1;
    }
    // A symbolic link: followed only while it leads to a place inside the drive.
    return open_beneath(g_drives[leaf.drive], leaf.rel, flags);
}
