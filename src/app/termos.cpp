// Linux implementations of the platform layer.
#include "app/termos.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string.h>
#include <sys/random.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "front/utils.h"

namespace termos {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A limit file holds a byte count, or "max" when the group sets none. The older controller
// writes a huge page-rounded number instead of "max"; anything past 2^62 is no limit.
int64_t readLimit(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return -1;
    std::string text = slurp(file);
    int64_t bytes = -1;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (err != std::errc() || end == text.data() || bytes <= 0 || bytes >= (int64_t(1) << 62)) return -1;
    return bytes;
}

// The smallest limit on the way from the group's folder up to the hierarchy's root: a
// parent's limit binds its children too. A group folder that is not visible (another
// namespace) contributes nothing, and the walk still reaches the root.
int64_t limitOnPath(const std::filesystem::path& hierarchy, const std::string& group,
                    const char* fileName) {
    int64_t best = -1;
    std::filesystem::path dir = hierarchy;
    std::filesystem::path rel = std::filesystem::path(group).relative_path();
    std::vector<std::filesystem::path> dirs{dir};
    for (const auto& part : rel) {
        dir /= part;
        dirs.push_back(dir);
    }
    for (const auto& d : dirs) {
        int64_t v = readLimit(d / fileName);
        if (v > 0 && (best < 0 || v < best)) best = v;
    }
    return best;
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

namespace {
// State shared with the signal handler, which may only touch plain data.
std::mutex hiddenTurn;
struct termios savedMode;                 // the terminal mode to put back
volatile sig_atomic_t modeSaved = 0;      // savedMode holds a mode not yet put back
constexpr int restoringSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
struct sigaction earlierActions[std::size(restoringSignals)];

void putModeBack() {
    if (modeSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// Puts the terminal mode back, then lets the signal do what it did before the prompt.
void restoreThenResignal(int sig) {
    putModeBack();
    modeSaved = 0;
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        if (restoringSignals[i] == sig) sigaction(sig, &earlierActions[i], nullptr);
    raise(sig);
}
} // namespace

hiddenInput::hiddenInput() : turn(hiddenTurn) {
    struct termios mode;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return;
    savedMode = mode;
    modeSaved = 1;
    struct sigaction action {};
    action.sa_handler = restoreThenResignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &action, &earlierActions[i]);
    mode.c_lflag &= ~tcflag_t(ECHO);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) hidden = true;
}

hiddenInput::~hiddenInput() {
    if (!modeSaved) return;
    putModeBack();
    for (size_t i = 0; i < std::size(restoringSignals); ++i)
        sigaction(restoringSignals[i], &earlierActions[i], nullptr);
    modeSaved = 0;
}

int64_t cgroupMemoryLimit(const std::filesystem::path& root, const std::string& selfCgroup) {
    int64_t best = -1;
    auto take = [&best](int64_t v) {
        if (v > 0 && (best < 0 || v < best)) best = v;
    };
    std::istringstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // id:controllers:path; the unified hierarchy has id 0 and no controllers.
        size_t a = line.find(':');
        size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        std::string controllers = line.substr(a + 1, b - a - 1);
        std::string group = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            take(limitOnPath(root, group, "memory.max"));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ','))
            if (name == "memory") take(limitOnPath(root / "memory", group, "memory.limit_in_bytes"));
    }
    return best;
}

int64_t totalram() {
    static const int64_t mib = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long pageSize = sysconf(_SC_PAGE_SIZE);
        int64_t bytes = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
        int64_t limit = cgroupMemoryLimit("/sys/fs/cgroup", slurp("/proc/self/cgroup"));
        if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
        return bytes >> 20;
    }();
    return mib;
}

} // namespace termos
