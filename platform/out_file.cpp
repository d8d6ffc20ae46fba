// Output files through a temporary file and a rename.
#include "platform/out_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char TEMP_SUFFIX[] = ".XXXXXX";

// "out/a.png" becomes "out/.a.png.XXXXXX"; staying in the target's folder matters because rename
// cannot cross file systems.
std::string folder_and_hidden_name(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + TEMP_SUFFIX;
}

}  // namespace

bool out_file_open(OutFile* f, const char* target) {
    f->target = target;
    f->temp = folder_and_hidden_name(f->target);
    f->failed = false;
    // mkstemp fills in the X's in place, so temp then holds the real name that commit and discard
    // use.
    f->fd = mkstemp(&f->temp[0]);   // O_EXCL: never an existing file, never a link
    if (f->fd < 0) {
        f->failed = true;
        return false;
    }
    // umask() returns the mask only while setting a new one, so it is put back at once. mkstemp
    // creates with mode 0600; a mask of 022 gives 0644 here.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(f->fd, 0666 & ~mask);
    return true;
}

bool out_file_write(OutFile* f, const void* bytes, size_t count) {
    if (f->fd < 0 || f->failed) return false;
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = write(f->fd, p, count);
        // Interrupted before any byte was taken, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f->failed = true;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool out_file_commit(OutFile* f) {
    if (f->fd < 0) return false;
    bool ok = !f->failed && fsync(f->fd) == 0;
    // close comes before ok in the && so that the descriptor is released even after an earlier
    // failure.
    ok = close(f->fd) == 0 && ok;
    f->fd = -1;
    if (ok && rename(f->temp.c_str(), f->target.c_str()) == 0) return true;
    unlink(f->temp.c_str());
    return false;
}

void out_file_discard(OutFile* f) {
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    if (!f->temp.empty()) unlink(f->temp.c_str());
}

bool out_stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
