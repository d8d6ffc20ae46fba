// Opening one of the program's modules by its file name (see host_module.h).
//
// Operations: host_module_open.
#include "platform/host/host_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

constexpr const char* MODULE_PLACES[] = {"", "../lib/zep/"};   // from the program's folder
#ifndef ZEP_BUILD_DIR
#define ZEP_BUILD_DIR "/nonexistent"
#endif
constexpr const char* MODULE_FOLDERS[] = {ZEP_BUILD_DIR "/", "/usr/local/lib/zep/", "/usr/lib/zep/"};

std::string program_folder() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string path(self, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool host_module_open(const char* name, const char* const* symbols, int count, void** out, std::string* reason) {
    const std::string folder = program_folder();
    std::vector<std::string> paths;
    for (const char* place : MODULE_PLACES) paths.push_back(folder + place + name);
    for (const char* place : MODULE_FOLDERS) paths.push_back(std::string(place) + name);
    reason->clear();
    for (const std::string& path : paths) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // The first failure, unless a later module that exists failed to load.
            const char* e = dlerror();
            if (reason->empty() || access(path.c_str(), F_OK) == 0) *reason = e ? e : path;
            continue;
        }
        int found = 0;
        while (found < count && (out[found] = dlsym(module, symbols[found])) != nullptr) ++found;
        if (found == count) return true;
        *reason = path + ": not the module of this program";
        dlclose(module);
    }
    return false;
}
