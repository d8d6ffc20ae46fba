// The host's LZH archiver (see host_archiver.h).
//
// The archiver runs as a child of host_launch with an argument vector, never a
// shell command line, so no character of a file name can change what it does.
// Host names are UTF-8, so a child that would otherwise run without a UTF-8
// locale gets C.UTF-8 (a Java archiver cannot open a Japanese name under the C
// locale).
#include "platform/host_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos_file.h"
#include "platform/dos_resolve.h"
#include "platform/host.h"
#include "platform/host_front.h"
#include "platform/host_launch.h"

namespace {

constexpr const char* ARCHIVER_NAMES[] = {"lha", "jlha"};
constexpr char ARCHIVER_ENV[] = "ZEP_LHA";
constexpr char UTF8_LOCALE[] = "LC_ALL=C.UTF-8";
constexpr char KEEP_PREFIX[] = ".zep-keep-";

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

// Moves name to the first free "name~N"; false when none could be had.
bool move_to_free_name(int dir_fd, const std::string& name) {
    for (int n = 1; n < 1000; ++n) {
        std::string other = name + "~" + std::to_string(n);
        if (renameat2(dir_fd, name.c_str(), dir_fd, other.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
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
    if (ok_archive == 0 && ok_file == 0 && file.exists && !call.program.empty()) {
        std::string archive_host = archive.host_dir + (archive.host_dir == "/" ? "" : "/") + archive.leaf;

        // The archiver's backup name, and a file of that name kept aside under
        // a second link while the archiver runs.
        std::string backup, keep;
        FileState kept = {false, {}};
        if (call.backup_suffix) {
            size_t dot = archive.leaf.rfind('.');
            backup = (dot == std::string::npos || dot == 0 ? archive.leaf : archive.leaf.substr(0, dot)) +
                     call.backup_suffix;
            kept = state_of(archive.dir_fd, backup);
            if (kept.exists) {
                keep = std::string(KEEP_PREFIX) + std::to_string(getpid()) + "-" + backup;
                if (linkat(archive.dir_fd, backup.c_str(), archive.dir_fd, keep.c_str(), 0) != 0) keep.clear();
            }
        }
        if (!kept.exists || !keep.empty()) {
            FileState before = state_of(archive.dir_fd, archive.leaf);
            std::vector<std::string> argv(call.words);
            argv.push_back(archive_host);
            argv.push_back(file.leaf);
            // A quit that came while it ran waits for the backup name below.
            std::vector<std::string> env;
            if (!utf8_locale()) env.push_back(UTF8_LOCALE);
            int code = host_run_child_words(call.program, argv, file.host_dir, env);
            bool added = code == 0 &&
                         (call.exit_code_trusted || changed(before, state_of(archive.dir_fd, archive.leaf)));
            result = added ? 0 : 1;

            if (call.backup_suffix) {
                FileState now = state_of(archive.dir_fd, backup);
                if (now.exists && !same_inode(now, kept)) {
                    // Made by the archiver: gone after a good run, kept aside after a failed one.
                    if (added)
                        unlinkat(archive.dir_fd, backup.c_str(), 0);
                    else
                        move_to_free_name(archive.dir_fd, backup);
                }
                // The second link goes once the file is back under its name.
                if (!keep.empty() &&
                    (same_inode(state_of(archive.dir_fd, backup), kept) ||
                     renameat2(archive.dir_fd, keep.c_str(), archive.dir_fd, backup.c_str(), RENAME_NOREPLACE) == 0))
                    unlinkat(archive.dir_fd, keep.c_str(), 0);
            }
        }
    }
    if (archive.dir_fd >= 0) close(archive.dir_fd);
    if (file.dir_fd >= 0) close(file.dir_fd);
    if (host_quit_after_child) host_quit();   // after the backup name is put right
    return result;
}
