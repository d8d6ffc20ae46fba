// The file and search services of the DOS file services (see dos_file.h):
// directory searches over a folder's name book, and the handles of files
// opened for reading, each opened beneath its drive's folder by the
// resolution of dos_drives.cpp.
//
// Operations: dos_findfirst, dos_findnext, dos_open, dos_read, dos_read_again,
// dos_read_past, dos_seek, dos_close, dos_open_host_ci; for the writing
// services (dos_resolve.h) dos_handle_adopt, dos_handle_fd, dos_handle_drive,
// dos_handle_names, dos_pack_time; end_search for dos_init.
#include "platform/dos/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos_resolve.h"
#include "platform/dos/dos_write.h"

#include "platform/dos/dos_shared.h"

using namespace dos_fs;

namespace dos_fs {

// A search id handed to a program is slot + SEARCH_COUNT * generation, so an id from a slot that
// has since been reused can be told apart.
Search g_searches[SEARCH_COUNT];
Handle g_handles[HANDLE_COUNT];
// Counts search steps. Each step stamps its slot, and the lowest stamp marks the slot
// dos_findfirst recycles when all are active.
unsigned long g_use_clock = 0;
namespace {

// ---------------------------------------------------------------------------
// Directory search

void pattern_form(const std::string& name, char out[11]) {
    // Eleven blank-padded columns, eight for the base and three for the extension. Leaving aside
    // what lookup_key does to the letters, "ab*.c" becomes "ab", six '?', "c" and two blanks.
    std::memset(out, ' ', 11);
    std::string s = lookup_key(name);
    int col = 0, end = 8;
    for (size_t i = 0; i < s.size();) {
        size_t n = char_len(s, i);
        char c = s[i];
        // Only the first dot moves on to the extension; a later one is stored like any other
        // character. A pattern without a dot keeps a blank extension, so "*" matches only names
        // that have none, while "*.*" matches all.
        if (n == 1 && c == '.' && end == 8) {
            col = 8;
            end = 11;
        } else if (n == 1 && c == '*') {
            while (col < end) out[col++] = '?';
        } else if (col + static_cast<int>(n) <= end) {
            // A character of several bytes is stored whole or dropped, never cut at the edge of
            // its field.
            std::memcpy(out + col, s.data() + i, n);
            col += static_cast<int>(n);
        }
        i += n;
    }
}

void name_form(const std::string& dos, char out[11]) {
    std::memset(out, ' ', 11);
    // Split at their first dot these two would get a blank base, so they are copied as they stand.
    if (dos == "." || dos == "..") {
        std::memcpy(out, dos.data(), dos.size());
        return;
    }
    size_t dot = dos.find('.');
    std::string base = dos.substr(0, dot);
    std::memcpy(out, base.data(), std::min<size_t>(base.size(), 8));
    if (dot != std::string::npos) {
        std::string ext = dos.substr(dot + 1);
        std::memcpy(out + 8, ext.data(), std::min<size_t>(ext.size(), 3));
    }
}

bool pattern_matches(const char pattern[11], const std::string& dos) {
    char form[11];
    name_form(dos, form);
    // '?' also accepts the padding blank, so "A?.C" matches "A.C" as well as "AB.C".
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != form[i]) return false;
    return true;
}

// Packs local time into the two DOS words: years since 1980, month and day in 7, 4 and 5 bits;
// hour, minute and half seconds in 5, 6 and 5. 15 March 2024 13:45:30 gives (44 << 9) | (3 << 5) |
// 15 = 0x586F and (13 << 11) | (45 << 5) | 15 = 0x6DAF.
void dos_date_time(time_t t, uint16_t* date, uint16_t* time_out) {
    struct tm tm;
    // tm_year counts from 1900, so 80 is 1980, the first year the format holds. Earlier or
    // unconvertible times become 1 January 1980, midnight.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        *date = (1 << 5) | 1;
        *time_out = 0;
        return;
    }
    // 207 is the year 2107, where the seven year bits are full (127). Later times become the last
    // moment that can be packed, 31 December 2107 23:59:58.
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time_out = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time_out = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void fill_find(DosFind* ff, const std::string& dos, uint8_t attr, const struct stat& st) {
    std::memset(ff->name, 0, sizeof ff->name);
    // At most size - 1 bytes are copied over the zeroed field, so the name stays terminated even
    // when cut.
    std::memcpy(ff->name, dos.data(), std::min(dos.size(), sizeof ff->name - 1));
    ff->attr = attr;
    dos_date_time(st.st_mtim.tv_sec, &ff->date, &ff->time);
    // Folders report size 0, and a file too large for 32 bits reports 0xFFFFFFFF instead of
    // wrapping round to a small size.
    if (S_ISDIR(st.st_mode)) ff->size = 0;
    else ff->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    ff->dev = static_cast<uint64_t>(st.st_dev);
    ff->ino = static_cast<uint64_t>(st.st_ino);
}

// Returns the next entry of the search into ff; false when there is none.
bool search_step(Search* s, DosFind* ff) {
    s->used = ++g_use_clock;
    const Drive& d = g_drives[s->drive];
    // The listing has two forms: with whole set, every index of the book from 0 to count - 1 is
    // walked and pairs is not consulted; otherwise pairs holds the book indexes to visit.
    const int listed = s->whole ? int(s->count) : int(s->pairs.size());
    while (s->next < listed) {
        // Advanced before any test, so an entry that is passed over is not met again. The values
        // -2 and -1 stand for "." and "..", ahead of the listed names.
        int idx = s->next++;
        if (idx < 0) {
            // The root of a drive shows no dot entries, and elsewhere they appear only when the
            // caller asked for directories.
            if (s->at_root || !(s->attrib & DOS_ATTR_DIR)) continue;
            std::string dot = idx == -2 ? "." : "..";
            if (!pattern_matches(s->pattern, dot)) continue;
            struct stat st;
            // An empty name with AT_EMPTY_PATH examines dir_fd itself, which gives the details for
            // ".".
            if (fstatat(s->dir_fd, idx == -2 ? "" : "..", &st, idx == -2 ? AT_EMPTY_PATH : 0) != 0) continue;
            fill_find(ff, dot, DOS_ATTR_DIR, st);
            return true;
        }
        const uint32_t pair = s->whole ? uint32_t(idx) : s->pairs[idx];
        const NameEntry e{book_host(*s->book, pair), book_dos(*s->book, pair), 0};
        if (e.dos.empty() || !pattern_matches(s->pattern, e.dos)) continue;
        struct stat st;
        // A name whose file has gone since the folder was read is skipped. Links are not followed
        // here, so that they can be recognised and checked below.
        if (fstatat(s->dir_fd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // Listed only when it leads to a place inside the drive.
            int fd = open_beneath(d, host_join(s->rel, e.host), O_PATH);
            if (fd < 0) continue;
            // Overwrites the link's own details, so type, size and time below are those of its
            // target.
            bool ok = fstat(fd, &st) == 0;
            close(fd);
            if (!ok) continue;
        }
        uint8_t attr;
        if (S_ISDIR(st.st_mode)) {
            if (!(s->attrib & DOS_ATTR_DIR)) continue;
            attr = DOS_ATTR_DIR;
        } else if (S_ISREG(st.st_mode)) {
            // Files are listed whatever attrib says. The archive bit is set on each one, and
            // read-only reflects just the owner's write permission.
            attr = DOS_ATTR_ARCH | ((st.st_mode & S_IWUSR) ? 0 : DOS_ATTR_RDONLY);
        } else {
            continue;
        }
        fill_find(ff, e.dos, attr, st);
        return true;
    }
    return false;
}

// Undoes the id made in dos_findfirst. Were SEARCH_COUNT 16, id 35 would be slot 3, generation 2,
// and would be refused once slot 3 had moved on to generation 3.
Search* search_of(int id) {
    if (id < 0) return nullptr;
    Search* s = &g_searches[id % SEARCH_COUNT];
    if (!s->active || s->generation != static_cast<unsigned>(id / SEARCH_COUNT)) return nullptr;
    return s;
}

}  // namespace

// Frees what the slot holds but leaves its generation alone, so the next search in the slot counts
// on from it and old ids stay invalid.
void end_search(Search* s) {
    s->active = false;
    if (s->dir_fd >= 0) close(s->dir_fd);
    s->dir_fd = -1;
    s->pairs.clear();
    // clear() keeps the capacity, so a large folder's list would otherwise go on occupying memory
    // in an idle slot.
    s->pairs.shrink_to_fit();
    s->book = nullptr;
    s->whole = false;
    s->count = 0;
}
namespace {

// ---------------------------------------------------------------------------
// Handles

int dos_error_of_open(int e) {
    // A path that loops through links or leaves its file system reads as a missing file; other
    // host errors become access denied.
    if (e == ENOENT || e == ENOTDIR || e == EXDEV || e == ELOOP) return DOS_ENOFILE;
    return DOS_EACCES;
}

// Takes a descriptor opened for reading into a handle: a regular file only
// (directories give DOS_EACCES, other file types count as missing). Handle or
// -(DOS error); the descriptor is closed on failure.
int handle_for(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return dir ? -DOS_EACCES : -DOS_ENOFILE;
    }
    int slot = -1;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (!g_handles[i].used) { slot = i; break; }
    if (slot < 0) {
        close(fd);
        return -DOS_EMFILE;
    }
    // The flag served only the open (see READ_FLAGS); reads through the handle are to block as
    // usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Names are empty and the drive is 0 at this point; dos_open fills them in afterwards,
    // dos_open_host_ci leaves them so.
    g_handles[slot] = Handle{true, fd, DOS_O_RDONLY, std::string(), std::string(), 0};
    return FIRST_HANDLE + slot;
}

// O_NONBLOCK lets the open of a pipe without a writer return at once instead of hanging, and
// O_NOCTTY keeps a terminal from becoming the controlling one. handle_for then turns both away.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;

Handle* handle_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= HANDLE_COUNT || !g_handles[i].used) return nullptr;
    return &g_handles[i];
}

}  // namespace

}  // namespace dos_fs

int dos_findfirst(const char* pattern, unsigned attrib, DosFind* ff) {
    // Set first, so that after any failure below dos_findnext on the same block answers
    // DOS_ENOMORE.
    ff->search = -1;
    std::string p = pattern ? pattern : "";
    // Split into folder and name at the last separator or the drive colon.
    size_t cut = 0;
    // "C:*.TXT" splits into "C:" and "*.TXT". Any separator found by the loop moves the cut
    // further right, so "C:\DIR\*.*" splits into "C:\DIR\" and "*.*".
    if (p.size() >= 2 && p[1] == ':' && static_cast<unsigned char>(p[0]) < 0x80) cut = 2;
    for (size_t i = 0; i < p.size();) {
        size_t n = char_len(p, i);
        if (n == 1 && is_sep(static_cast<unsigned char>(p[i]))) cut = i + 1;
        i += n;
    }
    std::string dir_part = p.substr(0, cut);
    std::string name_part = p.substr(cut);

    Resolved r;
    int err;
    // Tries again for as long as the drive is not ready and retry_missing_drive says to go on.
    do err = resolve(dir_part.c_str(), &r);
    while (err == DOS_ENOTREADY && retry_missing_drive(dir_part.c_str(), false));
    if (err == DOS_ENOTREADY) return DOS_ENOTREADY;
    if (err != 0) return DOS_ENOPATH;
    const Drive& d = g_drives[r.drive];
    int dir_fd = open_beneath(d, r.rel, O_PATH | O_DIRECTORY);
    if (dir_fd < 0) return DOS_ENOPATH;
    // A path that ends in its folder, such as "C:\DIR\", names nothing to search for. Tested after
    // the open, so a missing folder is still reported as DOS_ENOPATH.
    if (lookup_key(name_part).empty()) {
        close(dir_fd);
        return DOS_ENOFILE;
    }

    // Takes the first idle slot, or else the one stepped longest ago. A search abandoned before
    // its end keeps its slot until it is displaced here.
    Search* s = &g_searches[0];
    for (Search& c : g_searches) {
        if (!c.active) { s = &c; break; }
        if (c.used < s->used) s = &c;
    }
    end_search(s);
    // The slot does not own dir_fd yet, so a failure has to close it here; the slot itself stays
    // inactive.
    if (!read_folder(dir_fd, &s->pairs, &s->book, &s->whole)) {
        close(dir_fd);
        return DOS_EACCES;   // the folder is there but cannot be read
    }
    s->count = s->whole ? uint32_t(s->book->host_at.size()) : 0;
    s->active = true;
    // The wrap keeps the largest id, slot included, below INT_MAX, so ids never turn negative.
    s->generation = (s->generation + 1) % (INT_MAX / SEARCH_COUNT);
    s->drive = r.drive;
    s->at_root = r.depth == 0;
    s->attrib = attrib;
    // From here the slot owns the descriptor and end_search closes it.
    s->dir_fd = dir_fd;
    s->rel = r.rel;
    s->next = -2;
    pattern_form(name_part, s->pattern);
    // Nothing matching at all is DOS_ENOFILE; running out later, in dos_findnext, is DOS_ENOMORE.
    if (!search_step(s, ff)) {
        end_search(s);
        return DOS_ENOFILE;
    }
    ff->search = static_cast<int>(s - g_searches) + SEARCH_COUNT * static_cast<int>(s->generation);
    return 0;
}

// Only the id in ff is read; everything else about the search lives in the slot. At the end the
// slot is freed and the id cleared, so further calls keep giving DOS_ENOMORE.
int dos_findnext(DosFind* ff) {
    Search* s = search_of(ff->search);
    if (!s) return DOS_ENOMORE;
    if (search_step(s, ff)) return 0;
    end_search(s);
    ff->search = -1;
    return DOS_ENOMORE;
}

int dos_open(const char* path, int mode) {
    if (mode != DOS_O_RDONLY) return dos_open_write(path, mode, nullptr);
    if (!path || std::strlen(path) >= static_cast<size_t>(DOS_PATH_MAX)) return -DOS_ENOPATH;
    Resolved r;
    int err;
    do err = resolve(path, &r);
    while (err == DOS_ENOTREADY && retry_missing_drive(path, false));
    if (err != 0) return -err;
    int fd = open_beneath(g_drives[r.drive], r.rel, READ_FLAGS);
    if (fd < 0) return -dos_error_of_open(errno);
    int h = handle_for(fd);
    // On failure handle_for has already closed the descriptor, so there is nothing to undo here.
    if (h >= 0) {
        // Kept so that a copy can take this file's host name (dos_create_new).
        Handle& slot = g_handles[h - FIRST_HANDLE];
        slot.host_name = r.leaf;
        slot.drive = r.drive;
        slot.dos_key = r.dos_key;
    }
    return h;
}

int dos_read(int handle, void* buf, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    // The result is an int in which negative values are errors, so a larger count could not be
    // reported.
    if (count > INT_MAX) count = INT_MAX;
    for (;;) {
        // An injected fault takes the place of the real read and is asked for on every turn, so a
        // Retry can meet another one.
        int e = dos_fault_take(DOS_FAULT_READ);
        ssize_t n = e ? -1 : read(h->fd, buf, count);
        if (n >= 0) return static_cast<int>(n);
        if (!e) e = errno;
        if (e == EINTR) continue;
        // A failing device asks first (Retry reads again).
        if (dos_critical_retry(h->drive, false, e)) continue;
        return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
    }
}

// Reads at a given offset with pread, which leaves the handle's own position untouched. Failures
// give a plain -1, with no injected faults and no critical error prompt.
int dos_read_again(int handle, long offset, void* buf, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h || offset < 0) return -1;
    if (count > INT_MAX) count = INT_MAX;
    for (;;) {
        ssize_t n = pread(h->fd, buf, count, off_t(offset));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

namespace {

// Up to count bytes of fd passed over: spliced to /dev/null, so that the
// host's cache pages are only looked at, or read into a small buffer where
// the file system cannot splice. Bytes passed, 0 at the end, or -1 (errno).
ssize_t pass_bytes(int fd, size_t count) {
    // Opened on first use and kept for the life of the process. If that fails, later calls go
    // straight to the read below.
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        // With a null offset sendfile moves the descriptor's own position, just as a read would.
        ssize_t n = sendfile(null_fd, fd, nullptr, count);
        if (n >= 0 || (errno != EINVAL && errno != ENOSYS)) return n;
    }
    char scratch[4096];
    // Passes at most 4096 bytes a call; dos_read_past loops for the rest.
    return read(fd, scratch, count < sizeof scratch ? count : sizeof scratch);
}

}  // namespace

int dos_read_past(int handle, unsigned count) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    if (count > INT_MAX) count = INT_MAX;
    unsigned passed = 0;
    // Asked for once per call and again after a Retry, not for each piece passed.
    int e = dos_fault_take(DOS_FAULT_READ);
    while (passed < count) {
        ssize_t n = e ? -1 : pass_bytes(h->fd, count - passed);
        if (n == 0) break;
        if (n > 0) {
            passed += unsigned(n);
            continue;
        }
        if (!e) e = errno;
        if (e == EINTR) {
            // Must be cleared, since a nonzero e makes the next turn fail without touching the
            // file.
            e = 0;
            continue;
        }
        // Like a read that fails part way, what was passed counts.
        if (passed > 0) break;
        // A failing device asks first (Retry passes again).
        if (dos_critical_retry(h->drive, false, e)) {
            e = dos_fault_take(DOS_FAULT_READ);
            continue;
        }
        return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
    }
    return int(passed);
}

long dos_seek(int handle, long offset, int whence) {
    Handle* h = handle_of(handle);
    if (!h) return -1;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (w < 0) return -1;
    // A position past the end is accepted, as lseek allows; one before the start gives -1.
    off_t r = lseek(h->fd, offset, w);
    return r < 0 ? -1 : static_cast<long>(r);
}

int dos_close(int handle) {
    Handle* h = handle_of(handle);
    if (!h) return -DOS_EBADF;
    // Some file systems (network ones, quotas) refuse written data only here.
    int e = dos_fault_take(DOS_FAULT_CLOSE);
    // The descriptor is closed even when a fault was injected, and that fault outranks the host's
    // error. EINTR is not an error here and close is not repeated, because Linux has already
    // released the number and it may be in use again.
    if (close(h->fd) != 0 && !e && errno != EINTR) e = errno;
    *h = Handle{false, -1, 0, std::string(), std::string(), 0};
    if (!e) return 0;
    return e == EIO ? -DOS_EGENERAL : -DOS_EACCES;
}

// Opens from a plain host folder, without drive resolution. An exact name wins; otherwise the
// lowest in byte order is taken, so the choice does not depend on readdir order: for "Data.bin"
// among "data.bin" and "DATA.BIN" it is "DATA.BIN".
int dos_open_host_ci(const char* host_dir, const char* name) {
    DIR* d = opendir(host_dir);
    if (!d) return -DOS_ENOPATH;
    std::string want = name;
    std::string found;
    bool exact = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() != want.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i) {
            unsigned char a = n[i], b = want[i];
            // Setting bit 0x20 folds ASCII letters; the range test keeps apart other pairs that
            // differ only in that bit, such as '@' (0x40) and '`' (0x60).
            same = a == b || ((a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z');
        }
        if (!same || exact) continue;
        if (n == name) {
            found = n;
            exact = true;
        } else if (found.empty() || n < found) {
            found = n;
        }
    }
    closedir(d);
    if (found.empty()) return -DOS_ENOFILE;
    int fd = open(host_join(host_dir, found).c_str(), READ_FLAGS | O_CLOEXEC);
    if (fd < 0) return -dos_error_of_open(errno);
    return handle_for(fd);
}

// Takes over the descriptor only on success. With no handle free it is left open and still belongs
// to the caller, unlike in handle_for.
int dos_handle_adopt(int fd, int mode, const std::string& host_name, const std::string& dos_key, int drive) {
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        if (g_handles[i].used) continue;
        g_handles[i] = Handle{true, fd, mode, host_name, dos_key, drive};
        return FIRST_HANDLE + i;
    }
    return -DOS_EMFILE;
}

// The descriptor is lent, not given: the handle still owns it and dos_close will close it.
int dos_handle_fd(int handle) {
    Handle* h = handle_of(handle);
    return h ? h->fd : -1;
}

// An unknown handle also gives 0, the value stored for files opened by dos_open_host_ci.
int dos_handle_drive(int handle) {
    Handle* h = handle_of(handle);
    return h ? h->drive : 0;
}

// On false the two outputs are left unchanged. On true they may be empty, as for files opened by
// dos_open_host_ci.
bool dos_handle_names(int handle, std::string* host_name, std::string* dos_key) {
    Handle* h = handle_of(handle);
    if (!h) return false;
    *host_name = h->host_name;
    *dos_key = h->dos_key;
    return true;
}

// Shares the conversion and the limits of the directory search, so a file's stamp is the same from
// either.
void dos_pack_time(int64_t host_sec, uint16_t* date, uint16_t* time_out) {
    dos_date_time(time_t(host_sec), date, time_out);
}
