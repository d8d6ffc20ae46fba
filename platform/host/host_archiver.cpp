// The host's LZH archiver (see host_archiver.h).
//
// The copy of the archive and its placing go through the DOS services' fault
// hook (create, write, close, flush, rename), so tests can fail each step.
//
// The archiver runs as a child of host_launch with an argument vector, never a
// shell command line, so no character of a file name can change what it does.
// Host names are UTF-8, so a child that would otherwise run without a UTF-8
// locale gets C.UTF-8 (a Java archiver cannot open a Japanese name under the C
// locale).
#include "platform/host/host_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_write.h"
#include "platform/dos/dos_resolve.h"
#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/host/host_launch.h"

namespace {

constexpr const char* ARCHIVER_NAMES[] = {"lha", "jlha"};
constexpr char ARCHIVER_ENV[] = "ZEP_LHA";
constexpr char UTF8_LOCALE[] = "LC_ALL=C.UTF-8";
constexpr size_t ARCHIVE_PROBE = 7;    // bytes of the first header that name its method
constexpr size_t COPY_CHUNK = 65536;

bool executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first folder of PATH that holds one of the names (in the order given
// within a folder); a name with a '/' is taken as it stands.
bool on_path(const std::vector<std::string>& names, std::string* out) {
    if (names.size() == 1 && names[0].find('/') != std::string::npos) {
        if (!executable_file(names[0])) return false;
        *out = names[0];
        return true;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        for (const std::string& name : names) {
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (executable_file(candidate)) {
                *out = candidate;
                return true;
            }
        }
    }
    return false;
}

bool utf8_locale() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = getenv(var);
        if (!v || !*v) continue;
        std::string s = v;
        for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

struct FileState {
    bool exists;
    struct stat st;
};

FileState state_of(int dir_fd, const std::string& name) {
    FileState s;
    s.exists = fstatat(dir_fd, name.c_str(), &s.st, AT_SYMLINK_NOFOLLOW) == 0;
    return s;
}

bool same_inode(const FileState& a, const FileState& b) {
    return a.exists && b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
}

bool changed(const FileState& before, const FileState& after) {
    if (!after.exists) return false;
    if (!before.exists) return true;
    return !same_inode(before, after) || before.st.st_size != after.st.st_size ||
           before.st.st_mtim.tv_sec != after.st.st_mtim.tv_sec ||
           before.st.st_mtim.tv_nsec != after.st.st_mtim.tv_nsec ||
           before.st.st_ctim.tv_sec != after.st.st_ctim.tv_sec ||
           before.st.st_ctim.tv_nsec != after.st.st_ctim.tv_nsec;
}

// The same file, unchanged: what the copy was taken from.
bool unchanged(const FileState& before, const FileState& now) {
    return same_inode(before, now) && before.st.st_size == now.st.st_size &&
           before.st.st_mtim.tv_sec == now.st.st_mtim.tv_sec && before.st.st_mtim.tv_nsec == now.st.st_mtim.tv_nsec;
}

// An LZH archive by its first header: the method "-lh?-" or "-lz?-" at byte 2
// (header levels 0 to 3), or the lone end mark of an archive with nothing in it.
bool lzh_archive(int fd, off_t size) {
    unsigned char b[ARCHIVE_PROBE];
    ssize_t n = pread(fd, b, sizeof b, 0);
    if (size == 1) return n == 1 && b[0] == 0;
    return n == ssize_t(sizeof b) && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-';
}

// What packing may write to: nothing yet, or an LZH archive (by its header)
// that is a writable regular file; a drawing or anything else of that name
// is never handed to the archiver.
bool archive_target_ok(int dir_fd, const std::string& leaf, const FileState& st) {
    if (!st.exists) return true;
    if (!S_ISREG(st.st.st_mode) || !(st.st.st_mode & S_IWUSR)) return false;
    if (faccessat(dir_fd, leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return false;
    int fd = openat(dir_fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat now;
    bool ok = fstat(fd, &now) == 0 && now.st_ino == st.st.st_ino && lzh_archive(fd, now.st_size);
    close(fd);
    return ok;
}

// The archive copied to `temp` of the same folder (its owner and mode too), for the
// archiver to add to. False when the copy could not be completed.
bool copy_archive(int dir_fd, const std::string& leaf, const FileState& st, const std::string& temp) {
    int in = openat(dir_fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = dos_fault_take(DOS_FAULT_CREATE)
                  ? -1
                  : openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    struct stat now;
    ok = ok && fstat(in, &now) == 0 && now.st_ino == st.st.st_ino;
    off_t left = ok ? now.st_size : 0;
    while (ok && left > 0) {
        if (dos_fault_take(DOS_FAULT_WRITE)) {
            ok = false;
            break;
        }
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            char buf[COPY_CHUNK];
            n = read(in, buf, sizeof buf);
            if (n > 0 && write(out, buf, size_t(n)) != n) n = -1;
        }
        if (n <= 0) ok = false;
        else left -= n;
    }
    if (ok && fchown(out, st.st.st_uid, st.st.st_gid) != 0) {
        // Not ours to give away: the archive that takes its place is ours.
    }
    if (ok && fchmod(out, st.st.st_mode & 07777) != 0) ok = false;
    if (out >= 0 && (close(out) != 0 || dos_fault_take(DOS_FAULT_CLOSE))) ok = false;
    close(in);
    if (!ok && out >= 0) unlinkat(dir_fd, temp.c_str(), 0);
    return ok;
}

// The finished copy written through and put in the archive's place: over
// the archive it was copied from (exchanged, and the old one removed once it
// is seen to be that file unchanged), or under a name still free.
bool put_in_place(int dir_fd, const std::string& temp, const std::string& leaf, const FileState& old) {
    int fd = openat(dir_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    do r = fsync(fd);
    while (r != 0 && errno == EINTR);
    close(fd);
    if (r != 0 || dos_fault_take(DOS_FAULT_COMMIT)) return false;
    if (dos_fault_take(DOS_FAULT_RENAME)) return false;
    if (!old.exists) {
        if (renameat2(dir_fd, temp.c_str(), dir_fd, leaf.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL || linkat(dir_fd, temp.c_str(), dir_fd, leaf.c_str(), 0) != 0) return false;
            unlinkat(dir_fd, temp.c_str(), 0);
        }
    } else if (renameat2(dir_fd, temp.c_str(), dir_fd, leaf.c_str(), RENAME_EXCHANGE) == 0) {
        if (!unchanged(old, state_of(dir_fd, temp))) {
            renameat2(dir_fd, temp.c_str(), dir_fd, leaf.c_str(), RENAME_EXCHANGE);
            return false;
        }
        unlinkat(dir_fd, temp.c_str(), 0);
    } else {
        if (errno != EINVAL || !unchanged(old, state_of(dir_fd, leaf))) return false;
        if (renameat(dir_fd, temp.c_str(), dir_fd, leaf.c_str()) != 0) return false;
    }
    int dir = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace

bool host_find_archiver(std::string* program, std::string* real_path) {
    const char* named = getenv(ARCHIVER_ENV);
    std::vector<std::string> names;
    if (named && *named)
        names.push_back(named);
    else
        names.assign(std::begin(ARCHIVER_NAMES), std::end(ARCHIVER_NAMES));
    if (!on_path(names, program)) return false;
    char real[PATH_MAX];
    *real_path = realpath(program->c_str(), real) ? real : *program;
    return true;
}

int host_run_archiver(const ArchiverCall& call, const char* archive_dos, const char* file_dos) {
    DosLeaf archive, file;
    int ok_archive = dos_resolve_leaf(archive_dos, &archive);
    int ok_file = dos_resolve_leaf(file_dos, &file);
    int result = 1;
    FileState old = ok_archive == 0 ? state_of(archive.dir_fd, archive.leaf) : FileState{false, {}};
    if (ok_archive == 0 && ok_file == 0 && file.exists && !call.program.empty() &&
        archive_target_ok(archive.dir_fd, archive.leaf, old)) {
        // The archiver works on a copy of the archive (or on a new file) in the
        // same folder, which takes the archive's place only when it succeeded:
        // a full disk, a crash, a kill or ESC leave the archive as it was. The
        // copy keeps the archive's extension, so the backup the archiver makes
        // of it is the copy's too and never NAME.bak of the user.
        dos_sweep_folder(archive.dir_fd);
        size_t dot = archive.leaf.rfind('.');
        std::string ext = dot == std::string::npos || dot == 0 ? std::string() : archive.leaf.substr(dot);
        std::string temp = dos_temp_leaf(ext);
        if (!old.exists || copy_archive(archive.dir_fd, archive.leaf, old, temp)) {
            FileState before = state_of(archive.dir_fd, temp);
            std::vector<std::string> argv(call.words);
            argv.push_back(archive.host_dir + (archive.host_dir == "/" ? "" : "/") + temp);
            argv.push_back(file.leaf);
            std::vector<std::string> env;
            if (!utf8_locale()) env.push_back(UTF8_LOCALE);
            int code = host_run_child_words(call.program, argv, file.host_dir, env);
            FileState after = state_of(archive.dir_fd, temp);
            // Exit code 0 counts when the archiver is taken at its word, else
            // only when the archive changed; either way an archive must be there.
            bool added = code == 0 && after.exists && S_ISREG(after.st.st_mode) &&
                         (call.exit_code_trusted || changed(before, after));
            if (call.backup_suffix) {
                std::string backup = temp.substr(0, temp.size() - ext.size()) + call.backup_suffix;
                FileState b = state_of(archive.dir_fd, backup);
                if (b.exists && S_ISREG(b.st.st_mode)) unlinkat(archive.dir_fd, backup.c_str(), 0);
            }
            if (added && put_in_place(archive.dir_fd, temp, archive.leaf, old)) result = 0;
            else unlinkat(archive.dir_fd, temp.c_str(), 0);
        }
    }
    if (archive.dir_fd >= 0) close(archive.dir_fd);
    if (file.dir_fd >= 0) close(file.dir_fd);
    if (host_quit_after_child) host_quit();   // after the archive is put right
    return result;
}
