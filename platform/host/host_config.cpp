// The configuration folders of the host.
#include "platform/host/host_config.h"

#include <cstdlib>
#include <string>

#include "platform/host/host.h"

namespace {

constexpr char APP_FOLDER[] = "/zep";
constexpr char DEFAULT_CONFIG_HOME[] = "/.config";
constexpr char INSTALLED_DEFAULT[] = "/../share/zep";

std::string g_dirs[HOST_CONFIG_DIRS];
bool g_found = false;

// The user's configuration home: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; empty when neither is known.
std::string config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + DEFAULT_CONFIG_HOME;
    return std::string();
}

}  // namespace

const char* host_config_dir(int i) {
    if (!g_found) {
        g_found = true;
        std::string program = host_program_dir();
        g_dirs[0] = program;
        std::string home = config_home();
        g_dirs[1] = home.empty() ? std::string() : home + APP_FOLDER;
        g_dirs[2] = program + INSTALLED_DEFAULT;
    }
    if (i < 0 || i >= HOST_CONFIG_DIRS) return nullptr;
    return g_dirs[i].c_str();
}
