// Temporary folders removed at exit, so that test runs leave nothing in /tmp.
#include "tests/support/temp_dirs.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> g_made;
pid_t g_owner = 0;

void remove_made() {
    if (getpid() != g_owner) return;
    std::error_code ec;
    for (const std::string& d : g_made) std::filesystem::remove_all(d, ec);
}

}  // namespace

std::string temp_dir_removed_at_exit(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(&tmpl[0])) return "";
    if (g_made.empty()) {
        g_owner = getpid();
        std::atexit(remove_made);
    }
    if (getpid() == g_owner) g_made.push_back(tmpl);
    return tmpl;
}
