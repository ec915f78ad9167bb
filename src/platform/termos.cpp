// Linux implementations of the platform layer.
#include "platform/termos.h"

#include <sched.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // A relative folder would depend on where the program is started: such a value is
    // invalid and ignored.
    std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg) / "velmarin";
    std::string home = env("HOME");
    if (!home.empty() && home[0] == '/') return std::filesystem::path(home) / ".config" / "velmarin";
    return {};
}

std::string homeDir() { return env("HOME"); }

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

void* allocateLarge(size_t n) {
    if (n < largePageBytes) return malloc(n);
    void* p = reserveLarge(n);
    if (p != nullptr) preferLargePages(p, n);
    return p;
}

void* reserveLarge(size_t n) {
    if (n > SIZE_MAX - largePageBytes) return nullptr;
    return aligned_alloc(largePageBytes, (std::max<size_t>(n, 1) + largePageBytes - 1) & ~(largePageBytes - 1));
}

void* allocateLargeZeroed(size_t n) {
    void* p = calloc(1, n);
    // Memory the system hands out fresh is zero already: calloc does not write it, and the pages
    // come as they are first touched, large ones where they fit.
    if (p != nullptr && n >= largePageBytes) preferLargePages(p, n);
    return p;
}

namespace {

// Gives the system advice on the whole pages of `page` bytes within the n bytes from p.
void adviseWholePages(void* p, size_t n, uintptr_t page, int advice) {
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

uintptr_t smallPageBytes() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

} // namespace

void preferLargePages(void* p, size_t n) {
    // Only a hint: a system without large pages leaves the memory as it was.
    adviseWholePages(p, n, largePageBytes, MADV_HUGEPAGE);
}

void populate(void* p, size_t n) {
    // A system that cannot (before Linux 5.14) says so, and the pages come as they are touched.
    adviseWholePages(p, n, smallPageBytes(), MADV_POPULATE_WRITE);
}

bool worker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping || failed) return false;
        next = std::move(task);
    }
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(lock);
            next = nullptr;
            failed = true;
            return false;
        }
    }
    wake.notify_one();
    return true;
}

void worker::run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stopping || next != nullptr; });
        if (stopping) return;
        std::function<void()> task = std::exchange(next, nullptr);
        busy = true;
        hold.unlock();
        std::exception_ptr thrown;
        try {
            task();
        } catch (...) {
            thrown = std::current_exception();
        }
        task = nullptr; // what the task holds goes before the caller hears it is done
        hold.lock();
        failure = thrown;
        busy = false;
        idle.notify_all();
    }
}

void worker::wait() {
    std::unique_lock<std::mutex> hold(lock);
    idle.wait(hold, [this] { return !busy && next == nullptr; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void worker::cancel() {
    std::unique_lock<std::mutex> hold(lock);
    next = nullptr;
    idle.wait(hold, [this] { return !busy; });
    failure = nullptr;
}

void worker::stop() {
    cancel();
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
}

void prefaulter::ask(void* p, size_t n) {
    // Without a thread every page comes at its first touch, as it would without a prefaulter.
    pages.post([p, n] { populate(p, n); });
}

uintptr_t prefaulter::ahead(const void* p, const void* end) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) & ~(largePageBytes - 1);
    const uintptr_t want = at + 2 * largePageBytes, stop = reinterpret_cast<uintptr_t>(end);
    if (want < stop) ask(reinterpret_cast<void*>(want), std::min(largePageBytes, stop - want));
    return at + largePageBytes;
}

void givePagesBack(void* p, size_t n) { adviseWholePages(p, n, smallPageBytes(), MADV_DONTNEED); }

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

namespace {
using markFn = void (*)(const char*, size_t, char, uint64_t*, uint64_t*, uint64_t*);

[[maybe_unused]] void markPlain(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops,
                                uint64_t* quotes) {
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        uint64_t nl = 0, d = 0, q = 0;
        for (int i = 0; i < 64; ++i) {
            nl |= uint64_t(p[i] == '\n') << i;
            d |= uint64_t(p[i] == delim) << i;
            q |= uint64_t(p[i] == '"') << i;
        }
        lines[k] = nl;
        stops[k] = nl | d;
        quotes[k] = nl | q;
    }
}

#if defined(__x86_64__)
void markSse2(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes) {
    const __m128i vn = _mm_set1_epi8('\n'), vd = _mm_set1_epi8(delim), vq = _mm_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        uint64_t nl = 0, d = 0, q = 0;
        for (int i = 0; i < 4; ++i) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            nl |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vn)))) << (16 * i);
            d |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vd)))) << (16 * i);
            q |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vq)))) << (16 * i);
        }
        lines[k] = nl;
        stops[k] = nl | d;
        quotes[k] = nl | q;
    }
}

__attribute__((target("avx2"))) inline uint64_t equal64(__m256i lo, __m256i hi, __m256i v) {
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}

__attribute__((target("avx2"))) void markAvx2(const char* p, size_t blocks, char delim, uint64_t* lines,
                                              uint64_t* stops, uint64_t* quotes) {
    const __m256i vn = _mm256_set1_epi8('\n'), vd = _mm256_set1_epi8(delim), vq = _mm256_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        uint64_t nl = equal64(lo, hi, vn);
        lines[k] = nl;
        stops[k] = nl | equal64(lo, hi, vd);
        quotes[k] = nl | equal64(lo, hi, vq);
    }
}

__attribute__((target("avx512bw"))) void markAvx512(const char* p, size_t blocks, char delim, uint64_t* lines,
                                                    uint64_t* stops, uint64_t* quotes) {
    const __m512i vn = _mm512_set1_epi8('\n'), vd = _mm512_set1_epi8(delim), vq = _mm512_set1_epi8('"');
    for (size_t k = 0; k < blocks; ++k, p += 64) {
        __m512i x = _mm512_loadu_si512(p);
        uint64_t nl = _mm512_cmpeq_epi8_mask(x, vn);
        lines[k] = nl;
        stops[k] = nl | _mm512_cmpeq_epi8_mask(x, vd);
        quotes[k] = nl | _mm512_cmpeq_epi8_mask(x, vq);
    }
}

markFn chooseMark() {
    if (__builtin_cpu_supports("avx512bw")) return markAvx512;
    return __builtin_cpu_supports("avx2") ? markAvx2 : markSse2;
}
#else
markFn chooseMark() { return markPlain; }
#endif
} // namespace

void markBytes(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes) {
    static const markFn mark = chooseMark();
    mark(p, blocks, delim, lines, stops, quotes);
}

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
// The full path of a program found on PATH, or empty.
std::string findProgram(const std::string& name) {
    std::string path = env("PATH");
    for (size_t from = 0; from <= path.size();) {
        size_t end = std::min(path.find(':', from), path.size());
        std::string dir = path.substr(from, end - from);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        from = end + 1;
    }
    return {};
}
} // namespace

void openBrowser(const std::string& url) {
    std::string opener = findProgram("xdg-open");
    if (opener.empty()) return;
    std::vector<char*> argv{opener.data(), const_cast<char*>(url.c_str()), nullptr};
    const long openLimit = sysconf(_SC_OPEN_MAX);
    // Everything the children need is prepared before the fork: after it, in a process with
    // threads, only async-signal-safe calls are allowed. The child starts the opener as a
    // grandchild and ends at once, so the opener belongs to init and no zombie is left behind.
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        if (fork() == 0) {
            // The opener starts with no signal blocked, whatever the service holds back for itself.
            sigset_t unblocked;
            sigemptyset(&unblocked);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            setsid();
            int none = open("/dev/null", O_RDWR);
            if (none >= 0) {
                dup2(none, 0);
                dup2(none, 1);
                dup2(none, 2);
            }
            // The opener may become the browser itself, which outlives the program: it must not
            // hold the listening sockets (the next start would find its ports taken) or any file.
            if (close_range(3, ~0U, 0) != 0)
                for (long fd = 3; fd < openLimit; ++fd) close(int(fd));
            execv(argv[0], argv.data());
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

namespace {
// An absolute folder of this user's alone (mode 0700), or empty.
std::filesystem::path privateFolder(const std::string& dir) {
    struct stat info {};
    if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) return {};
    return dir;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

std::vector<std::filesystem::path> openBrowserPrivately(const std::string& url) {
    std::vector<std::filesystem::path> made;
    std::filesystem::path folder = privateFolder(env("XDG_RUNTIME_DIR"));
    if (folder.empty()) {
        std::string pattern = (tempFolder() / "velmarin-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return {};
        folder = pattern;
        made.push_back(folder);
    }
    std::string name = "velmarin-" + std::to_string(getpid()) + ".html";
    std::filesystem::path file = folder / name;
    std::string page = "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                       htmlEscaped(url) + "\"><title>Velmarin</title>\n";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, page.data(), page.size()) == ssize_t(page.size());
    if (fd >= 0) close(fd);
    made.insert(made.begin(), file);
    if (!written) {
        std::error_code ignored;
        for (const auto& p : made) std::filesystem::remove(p, ignored);
        return {};
    }
    std::string address = "file://";
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || std::string_view("/-._~").find(char(c)) != std::string_view::npos) {
            address += char(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            address += '%';
            address += digits[c >> 4];
            address += digits[c & 15];
        }
    }
    openBrowser(address);
    return made;
}

std::string reasonOf(int error) {
    std::string text = std::generic_category().message(error);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

int openAppend(const std::string& path, bool regularOnly, std::string& why) {
    static const char notRegular[] = "not a regular file";
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
    // Without waiting: a named pipe then fails at once instead of waiting for a reader. Writes
    // to a regular file do not heed the flag.
    if (regularOnly) flags |= O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int error = errno;
        // A folder, a pipe without a reader and a socket fail before they can be looked at: the
        // system's reasons for them (no such device, ...) would not say what is wrong.
        struct stat info {};
        why = regularOnly && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) ? notRegular : reasonOf(error);
        return -1;
    }
    if (!regularOnly) return fd;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = notRegular;
        close(fd);
        return -1;
    }
    return fd;
}

namespace {
// Whole writes and the end of the process take turns: a write holds the turn while it writes,
// and the end takes it and never gives it back.
std::timed_mutex writeTurn;
} // namespace

int writeWhole(int fd, const void* data, size_t n) {
    std::lock_guard<std::timed_mutex> turn(writeTurn);
    // Where a failed write cuts the file back to: only a write at the end of a regular file may
    // cut it, as what lies after a write in the middle of one is not this write's.
    off_t before = -1;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? info.st_size : lseek(fd, 0, SEEK_CUR);
        if (at == info.st_size) before = at;
    }
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put > 0) {
            p += put;
            n -= size_t(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        const int cause = put < 0 ? errno : EIO;
        if (before >= 0) {
            while (ftruncate(fd, before) != 0 && errno == EINTR) {
            }
            lseek(fd, before, SEEK_SET); // no hole before a later write; ignored when appending
        }
        return cause;
    }
    return 0;
}

int openRead(const std::string& path, inputKind& kind, std::string& why) {
    static const char notReadable[] = "only a regular file or a pipe can be read";
    auto readable = [](const struct stat& info) { return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode); };
    // Without waiting: a named pipe opens at once, writer or not. Reads of a regular file do not
    // heed the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd < 0) {
        int error = errno;
        // What exists but cannot be opened, a socket say, is refused for what it is.
        why = stat(path.c_str(), &info) == 0 && !readable(info) ? notReadable : reasonOf(error);
        return -1;
    }
    const bool known = fstat(fd, &info) == 0;
    if (!known || !readable(info)) {
        why = known ? notReadable : reasonOf(errno);
        close(fd);
        return -1;
    }
    kind = S_ISFIFO(info.st_mode) ? inputKind::pipe : inputKind::regular;
    return fd;
}

std::filesystem::path tempFolder() {
    const std::string tmp = env("TMPDIR");
    return tmp.empty() || tmp[0] != '/' ? std::filesystem::path("/tmp") : std::filesystem::path(tmp);
}

int unnamedTempFile(std::string& why) {
    const std::string folder = tempFolder().string();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, its name removed at once.
        std::string pattern = folder + "/velmarin-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) why = reasonOf(errno);
    return fd;
}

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

void endByClosedPipe() { endBySignal(SIGPIPE); }

void endBySignal(int sig) {
    (void)writeTurn.try_lock_for(std::chrono::seconds(1));
    putModeBack();
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // Raised at this thread, which no longer blocks it: the default action ends the process.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig); // the status a shell shows for a process the signal ended
}

namespace {
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The ending signals that the process does not ignore.
sigset_t caughtSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : endingSignals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}
} // namespace

endSignals::endSignals(std::function<void(int)> onSignal) : onSignal(std::move(onSignal)) {
    sigset_t set = caughtSignals();
    if (int e = pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) throw std::system_error(e, std::generic_category());
    signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || wakeFd < 0) {
        int e = errno;
        release();
        throw std::system_error(e, std::generic_category(), "signalfd");
    }
    try {
        watcher = std::thread([this] { watch(); });
    } catch (...) {
        release();
        throw;
    }
}

endSignals::~endSignals() {
    if (watcher.joinable()) {
        uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        watcher.join();
    }
    release();
}

void endSignals::release() {
    if (signalFd >= 0) close(signalFd);
    if (wakeFd >= 0) close(wakeFd);
    signalFd = wakeFd = -1;
    // A signal that came after the watcher's last look is still pending: unblocked, it now takes
    // its default course.
    sigset_t set = caughtSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void endSignals::watch() {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info {};
        if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) onSignal(int(info.ssi_signo));
    }
}

stopLatch::~stopLatch() {
    if (fd >= 0) close(fd);
}

void stopLatch::raise() {
    std::lock_guard<std::mutex> hold(lock);
    if (up.exchange(true) || fd < 0) return;
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

int stopLatch::descriptor() {
    std::lock_guard<std::mutex> hold(lock);
    // Made raised when the raise came first: a wait never misses it.
    if (fd < 0) fd = eventfd(up.load() ? 1 : 0, EFD_CLOEXEC);
    return fd;
}

bool stopLatch::waitFor(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    pollfd stopped{descriptor(), POLLIN, 0};
    while (!raised()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Without a descriptor the poll only sleeps, a tenth of a second at most.
        int ms = int(std::min<int64_t>(left.count(), stopped.fd < 0 ? 100 : INT_MAX));
        poll(&stopped, 1, ms);
    }
    return raised();
}

pipeRead readPipe(int fd, char* p, size_t n, size_t& got, stopLatch* stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop != nullptr ? stop->descriptor() : -1, POLLIN, 0}};
    // A stop without a descriptor is looked at every tenth of a second.
    const int limit = stop != nullptr && fds[1].fd < 0 ? 100 : -1;
    for (;;) {
        if (stop != nullptr && stop->raised()) return pipeRead::stopped;
        // A named pipe opened without waiting polls as having nothing to read, not as ended, until
        // a writer has come: so the poll waits for the first writer, then for its bytes, and polls
        // the end once every writer has gone.
        if (poll(fds, 2, limit) < 0) {
            if (errno == EINTR) continue;
            return pipeRead::failed;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t r = read(fd, p, n);
        if (r > 0) {
            got = size_t(r);
            return pipeRead::bytes;
        }
        if (r == 0) return pipeRead::end;
        if (errno != EAGAIN && errno != EINTR) return pipeRead::failed;
    }
}

namespace {
// The body of a thread, handed to it through its one start argument.
void* runBody(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}
} // namespace

thread::thread(size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) throw std::system_error(e, std::generic_category());
    int e = pthread_attr_setstacksize(&attr, stackBytes);
    auto* arg = new std::function<void()>(std::move(body));
    if (e == 0) e = pthread_create(&handle, &attr, runBody, arg);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete arg;
        throw std::system_error(e, std::generic_category());
    }
    running = true;
}

thread::~thread() {
    if (running) join();
}

thread::thread(thread&& other) noexcept : handle(other.handle), running(other.running) { other.running = false; }

thread& thread::operator=(thread&& other) noexcept {
    if (this != &other) {
        if (running) join();
        handle = other.handle;
        running = other.running;
        other.running = false;
    }
    return *this;
}

void thread::join() {
    if (!running) return;
    pthread_join(handle, nullptr);
    running = false;
}

void thread::detach() {
    if (!running) return;
    pthread_detach(handle);
    running = false;
}

} // namespace termos

std::string gethome() { return termos::homeDir(); }
