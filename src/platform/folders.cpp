// Linux: the folders come from the environment variables the desktop conventions name.
#include "platform/folders.h"

#include <cstdlib>

namespace termos {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}
} // namespace

std::filesystem::path configDir() {
    // A relative folder would depend on where the program is started: such a value is
    // invalid and ignored.
    std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg) / "velmarin";
    std::string home = env("HOME");
    if (!home.empty() && home[0] == '/') return std::filesystem::path(home) / ".config" / "velmarin";
    return {};
}

std::string homeDir() { return env("HOME"); }

std::filesystem::path tempFolder() {
    const std::string tmp = env("TMPDIR");
    return tmp.empty() || tmp[0] != '/' ? std::filesystem::path("/tmp") : std::filesystem::path(tmp);
}

} // namespace termos
