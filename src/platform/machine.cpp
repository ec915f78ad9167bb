// Linux: memory from sysconf and the control group files under /sys/fs/cgroup, cores from the
// affinity mask.
#include "platform/machine.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace termos {

namespace {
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

unsigned usableCores() {
    static const unsigned cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? unsigned(online) : 1u;
    }();
    return cores;
}

} // namespace termos
