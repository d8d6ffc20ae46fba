// Mounts for tests that need a full disk or a read-only file system.
//
// Operations (TestMounts): tmpfs (a small tmpfs at a folder), read_only (the
// folder bound onto itself, read-only), unmount_all (in reverse order, lazily).
// Each returns false with the reason when the machine does not allow it; the
// test then skips itself with that reason.
#pragma once
#include <string>
#include <vector>

struct TestMounts {
    std::vector<std::string> points;
    bool tmpfs(const std::string& at, const char* size, std::string* why);
    bool read_only(const std::string& at, std::string* why);
    void unmount_all();
};
