#include "platform/bytemarks.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/pages.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "base/utils.h"
#include "tempfiles.h"

namespace {
// Sets (or unsets, for nullopt) environment variables for one scope.
class scopedEnv {
public:
    scopedEnv(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) saved = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~scopedEnv() {
        if (saved) setenv(name, saved->c_str(), 1);
        else unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};
} // namespace

TEST(termos, ConfigurationAndHomeFolders) {
    struct row {
        std::optional<std::string> xdg, home;
        std::string config, homeDir;
    };
    const row rows[] = {
        {"/x/cfg", "/home/ann", "/x/cfg/velmarin", "/home/ann"},
        {std::nullopt, "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"", "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"relative/cfg", "/home/ann", "/home/ann/.config/velmarin", "/home/ann"},
        {"/x/cfg", std::nullopt, "/x/cfg/velmarin", ""},
        {std::nullopt, std::nullopt, "", ""},
        // A relative folder would depend on where the program starts.
        {std::nullopt, "relative/home", "", "relative/home"},
        {"relative/cfg", "home", "", "home"},
        {"/x/cfg", "relative/home", "/x/cfg/velmarin", "relative/home"},
    };
    for (const row& r : rows) {
        scopedEnv xdg("XDG_CONFIG_HOME", r.xdg);
        scopedEnv home("HOME", r.home);
        EXPECT_EQ(termos::configDir().string(), r.config) << r.xdg.value_or("(unset)");
        EXPECT_EQ(termos::homeDir(), r.homeDir);
    }
}


TEST(termos, MemoryLimitOfTheControlGroup) {
    tempDir root;
    auto limit = [&root](const std::string& file, const std::string& value) {
        std::filesystem::create_directories((root.path / file).parent_path());
        root.write(file, value);
    };
    limit("memory.max", "max\n");
    limit("a/memory.max", "1073741824\n");
    limit("a/b/memory.max", "max\n");
    limit("memory/memory.limit_in_bytes", "9223372036854771712\n");
    limit("memory/x/memory.limit_in_bytes", "536870912\n");
    limit("memory/x/y/memory.limit_in_bytes", "9223372036854771712\n");
    struct row {
        const char* what;
        std::string self; // the text of /proc/self/cgroup
        int64_t bytes;
    };
    const row cases[] = {
        {"unified, limit on a parent", "0::/a/b\n", 1073741824},
        {"unified, no limit", "0::/\n", -1},
        {"unified, group not visible", "0::/elsewhere\n", -1},
        {"memory controller", "5:cpu:/\n4:memory:/x/y\n0::/\n", 536870912},
        {"memory among other controllers", "4:cpuacct,memory:/x\n", 536870912},
        {"memory controller, huge means none", "4:memory:/gone\n", -1},
        {"both, the smaller wins", "4:memory:/x\n0::/a\n", 536870912},
        {"nothing", "", -1},
    };
    for (const row& c : cases) EXPECT_EQ(termos::cgroupMemoryLimit(root.path, c.self), c.bytes) << c.what;
}

TEST(termos, TotalRamIsThePhysicalMemoryAtMost) {
    int64_t physical = int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE) >> 20;
    EXPECT_GT(termos::totalram(), 0);
    EXPECT_LE(termos::totalram(), physical);
    EXPECT_EQ(termos::totalram(), termos::totalram());
}

TEST(termos, MarkBytesMatchesAByteByByteCount) {
    std::mt19937 gen(3);
    const char alphabet[] = {'\n', '"', ',', '\t', 'a', '\0', char(0x8a), char(0xff)};
    std::string text(64 * 5, ' ');
    for (char& c : text) c = alphabet[gen() % std::size(alphabet)];
    for (char delim : {',', '\t'}) {
        for (size_t blocks = 1; blocks <= 5; ++blocks) {
            std::vector<uint64_t> lines(blocks), stops(blocks), quotes(blocks);
            termos::markBytes(text.data(), blocks, delim, lines.data(), stops.data(), quotes.data());
            for (size_t i = 0; i < blocks * 64; ++i) {
                auto bit = [i](const std::vector<uint64_t>& marks) { return (marks[i / 64] >> (i % 64)) & 1; };
                char c = text[i];
                ASSERT_EQ(bit(lines), uint64_t(c == '\n')) << i;
                ASSERT_EQ(bit(stops), uint64_t(c == '\n' || c == delim)) << i;
                ASSERT_EQ(bit(quotes), uint64_t(c == '\n' || c == '"')) << i;
            }
        }
    }
}

// A thread of termos gets the stack it asks for; every other thread keeps the system's default.
TEST(termos, ThreadsGetTheStackTheyAskFor) {
    auto stackOfThisThread = [] {
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        return size;
    };
    const size_t asked = size_t(96) << 20;
    size_t large = 0, ordinary = 0;
    termos::thread t(asked, [&] { large = stackOfThisThread(); });
    t.join();
    EXPECT_FALSE(t.joinable());
    std::thread([&] { ordinary = stackOfThisThread(); }).join();
    EXPECT_GE(large, asked);
    EXPECT_LT(ordinary, asked) << "a large stack must not become every thread's default";
}

TEST(termos, ThreadThatCannotStartFails) {
    try {
        termos::thread t(size_t(1) << 50, [] {});
        ADD_FAILURE() << "a thread with a stack of 2^50 bytes started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again) << e.what();
    }
}

// Pages backed ahead on the prefaulter's thread keep what was written in them and read as zero
// where nothing was; asking again after the thread stopped starts nothing and changes nothing.
TEST(termos, PagesBackedAheadKeepTheirBytes) {
    const size_t bytes = 4 * termos::largePageBytes;
    auto* p = static_cast<unsigned char*>(termos::allocateLargeZeroed(bytes));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < bytes / 2; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    termos::prefaulter ahead;
    ahead.ask(p, bytes);
    ahead.ask(p + bytes / 2, bytes / 2); // takes the place of the first when the thread is busy
    ahead.stop();
    ahead.ask(p, bytes);
    size_t changed = 0;
    for (size_t i = 0; i < bytes; ++i) changed += p[i] != (i < bytes / 2 ? static_cast<unsigned char>(i * 7 + 1) : 0);
    EXPECT_EQ(changed, 0u);
    free(p);
}

// A save says why it cannot be opened: the system's reason, or that what is there is no regular
// file; a regular file or a new one opens.
TEST(termos, AFileThatCannotBeOpenedForAppendingSaysWhy) {
    tempDir dir;
    const std::string file = dir.write("file.csv", "x\n");
    ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path / "folder");
    std::filesystem::create_symlink(dir.path / "pipe", dir.path / "link");
    const std::string socketPath = (dir.path / "socket").string();
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct row {
        std::string path;
        bool regularOnly;
        std::string why; // empty: it opens
    };
    const row rows[] = {
        {file, true, ""},
        {(dir.path / "new.csv").string(), true, ""},
        {"/dev/null", false, ""},
        {(dir.path / "missing" / "x.csv").string(), true, "no such file or directory"},
        {file + "/x.csv", true, "not a directory"},
        {(dir.path / "folder").string(), true, "not a regular file"},
        {(dir.path / "folder").string(), false, "is a directory"},
        {(dir.path / "pipe").string(), true, "not a regular file"},
        {(dir.path / "link").string(), true, "not a regular file"},
        {"/dev/null", true, "not a regular file"},
        {socketPath, true, "not a regular file"},
    };
    for (const row& r : rows) {
        std::string why;
        int fd = termos::openAppend(r.path, r.regularOnly, why);
        EXPECT_EQ(fd >= 0, r.why.empty()) << r.path;
        EXPECT_EQ(why, r.why) << r.path;
        if (fd >= 0) close(fd);
    }
    close(listening);
}

namespace {
// Runs `body` in a child process of its own (which has no other thread, so a signal there reaches
// only what the body set up) and gives its wait status.
int inChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}
} // namespace

// The ending signals reach the catcher, in order, on its thread, instead of ending the process; one
// the process inherited ignored stays ignored; once the catcher is gone the signal takes its course
// again, and endBySignal ends the process by the signal it names.
TEST(termos, EndingSignalsAreCaughtInOrderThenEndTheProcessAsTheyWould) {
    int status = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        std::vector<int> got;
        std::mutex lock;
        std::condition_variable arrived;
        {
            termos::endSignals catcher([&](int sig) {
                std::lock_guard<std::mutex> hold(lock);
                got.push_back(sig);
                arrived.notify_all();
            });
            // Each is waited for: two of a kind pending at once would be one. The hang-up, ignored,
            // never comes.
            const std::pair<int, size_t> steps[] = {{SIGTERM, 1}, {SIGHUP, 1}, {SIGINT, 2}, {SIGTERM, 3}};
            for (auto [sig, count] : steps) {
                kill(getpid(), sig);
                std::unique_lock<std::mutex> hold(lock);
                arrived.wait_for(hold, std::chrono::seconds(10), [&, count = count] { return got.size() >= count; });
            }
        }
        if (got != std::vector<int>{SIGTERM, SIGINT, SIGTERM}) return 1;
        termos::endBySignal(SIGINT);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);

    // Gone, the catcher leaves the default course: the signal ends the process.
    status = inChild([] {
        { termos::endSignals catcher([](int) {}); }
        kill(getpid(), SIGTERM);
        pause();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
