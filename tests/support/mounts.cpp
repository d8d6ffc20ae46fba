// Mounts for tests (see mounts.h).
#include "tests/support/mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// Mounts a small tmpfs or a read-only bind at a folder, creating it if needed. Successful mounts
// are recorded in points, which unmount_all walks backwards so that nested mounts go before their
// parents.
bool TestMounts::tmpfs(const std::string& at, const char* size, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    std::string opts = std::string("size=") + size;
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        *why = std::string("tmpfs mount not allowed: ") + std::strerror(errno);
        return false;
    }
    points.push_back(at);
    return true;
}

bool TestMounts::read_only(const std::string& at, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    if (mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *why = std::string("bind mount not allowed: ") + std::strerror(errno);
        return false;
    }
    // Recorded before the remount, so that unmount_all also undoes a bind whose remount failed.
    points.push_back(at);
    // Linux ignores the read-only flag on the first bind call, so it takes a second, remounting
    // one.
    if (mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        *why = std::string("read-only remount not allowed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void TestMounts::unmount_all() {
    for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    points.clear();
}
