// Cache files of the kanji patterns on the host.
#include "platform/host/font_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps cache files as plain memory images in a per-user folder. Lookup and build both get the
// folder from font_store_dir, which creates it on demand. A build fills a shared writable mapping
// of a temporary file, renames it, then goes through font_store_map, so callers receive the same
// kind of read-only mapping either way and release it with font_store_unmap and the same size.
constexpr char CACHE_SUBDIR[] = "zep";
constexpr mode_t DIR_MODE = 0755;
constexpr mode_t FILE_MODE = 0644;

// mkdir that accepts a folder already there.
bool make_one_dir(const std::string& path) {
    if (mkdir(path.c_str(), DIR_MODE) == 0) return true;
    struct stat st;
    // errno is tested before stat can overwrite it; stat follows links, so a link to a folder is
    // accepted.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: the folder and any missing folders above it.
bool make_dir(const std::string& path) {
    // The search starts at 1 to skip the leading slash: "/home/u/.cache" tries "/home", then
    // "/home/u", and the last line makes the full path.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (!make_one_dir(path.substr(0, slash))) return false;
    return make_one_dir(path);
}

}  // namespace

bool font_store_dir(std::string* dir) {
    // XDG_CACHE_HOME counts only as an absolute path; otherwise ~/.cache.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
        if (!make_dir(base)) return false;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return false;
        base = std::string(home) + "/.cache";
        if (!make_dir(base)) return false;
    }
    *dir = base + "/" + CACHE_SUBDIR;
    return make_dir(*dir);
}

const uint8_t* font_store_map(const char* name, size_t size) {
    std::string dir;
    if (!font_store_dir(&dir)) return nullptr;
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    void* map = MAP_FAILED;
    // Reading mapped pages beyond the end of a short file would raise SIGBUS, hence the exact size
    // test.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(size))
        map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(map);
}

const uint8_t* font_store_build(const char* name, size_t size, FontStoreFill fill, void* context) {
    std::string dir;
    if (!font_store_dir(&dir) || size == 0) return nullptr;
    std::string final_path = dir + "/" + name;
    // The temporary file shares the final folder, because rename cannot cross file systems.
    std::string temp = final_path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return nullptr;
    // mkstemp creates the file with mode 0600 and no length; ftruncate supplies the zeroed bytes
    // that fill writes over.
    bool ok = fchmod(fd, FILE_MODE) == 0 && ftruncate(fd, off_t(size)) == 0;
    void* map = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        ok = false;
    } else {
        ok = fill(static_cast<uint8_t*>(map), size, context);
        // The file must be complete on disk before its name appears.
        if (msync(map, size, MS_SYNC) != 0) ok = false;
        munmap(map, size);
    }
    if (ok && fsync(fd) != 0) ok = false;
    close(fd);
    if (!ok || rename(temp.c_str(), final_path.c_str()) != 0) {
        unlink(temp.c_str());
        return nullptr;
    }
    return font_store_map(name, size);
}

void font_store_unmap(const uint8_t* data, size_t size) {
    if (data) munmap(const_cast<uint8_t*>(data), size);
}
