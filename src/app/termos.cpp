// Linux implementations of the platform layer.
#include "app/termos.h"

#include <cerrno>
#include <cstdlib>
#include <string.h>
#include <sys/random.h>
#include <system_error>

#include "front/utils.h"

namespace termos {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}
} // namespace

std::filesystem::path configDir() {
    std::string xdg = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg) / "velmarin";
    std::string home = env("HOME");
    if (!home.empty()) return std::filesystem::path(home) / ".config" / "velmarin";
    return {};
}

std::filesystem::path aliasPath(const std::string& name) {
    return globalSettings.configdir / ("alias-" + name + ".txt");
}

std::string homeDir() { return env("HOME"); }

void randomBytes(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        n -= size_t(got);
    }
}

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

} // namespace termos
