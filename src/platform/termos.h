// Everything that differs from one operating system or processor to another: configuration
// and home folders, console echo, memory size, threads with large stacks, random bytes,
// opening files and unnamed temporary files, waits on pipes that a stop ends, and the vector
// byte search. No domain logic lives here.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable holds an absolute path.
std::filesystem::path configDir();

// True when standard error is a terminal, which progress lines (cursor controls) and colour
// codes need.
bool stderrIsTerminal();
// True when standard output is a terminal: only then is the framed table coloured.
bool stdoutIsTerminal();

// The home folder that replaces "~/" in a file name: $HOME, else empty.
std::string homeDir();

// Memory this process may use, in whole MiB: the physical memory, lowered to the memory
// limit of the process's control group when one is set. Asked once, then remembered.
int64_t totalram();

// Asks that the whole large pages within the n bytes from p be backed by large pages: a buffer
// filled once from end to end then takes a fault per large page instead of per page.
void preferLargePages(void* p, size_t n);

// Gives the memory of the whole pages within the n bytes from p back to the system; they read
// as zero bytes when touched again.
void givePagesBack(void* p, size_t n);

// Backs the whole pages within the n bytes from p with memory now, as a first write to each
// would, leaving their bytes as they are. Only a hint: where the system cannot, a page still
// comes at its first touch.
void populate(void* p, size_t n);

// A thread of its own that runs the tasks handed to it one at a time, beside the caller: the one
// home of background work (the next stretch of a file read ahead, fresh pages backed ahead of
// a writer, the parts of a large sort). The thread starts with the first task and ends with the
// worker. Where no thread can be started, post says so, and the caller does the work itself or
// goes without it; none is tried again.
class worker {
public:
    worker() = default;
    ~worker() { stop(); }
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    // Hands `task` to the thread. A task handed earlier and not yet begun is dropped for this one
    // (its caller has moved on). False, the task not run, when there is no thread: none could be
    // started, or the worker was stopped.
    bool post(std::function<void()> task);
    // Waits until the thread has no task in hand or waiting, then rethrows what the last task
    // threw (once).
    void wait();
    // As wait, for work no one will take: a task not yet begun is dropped, and what the last one
    // threw is forgotten.
    void cancel();
    // cancel, then ends the thread: post refuses every task after it. What a task used may be
    // freed after.
    void stop();

private:
    void run();
    std::mutex lock;
    std::condition_variable wake; // the thread's: a task is waiting, or the thread is to end
    std::condition_variable idle; // the callers': the thread finished a task
    std::thread thread;
    std::function<void()> next;   // the task waiting; empty when none
    bool busy = false;            // the thread is running a task
    std::exception_ptr failure;   // what the last task threw, until wait takes it
    bool stopping = false;
    bool failed = false;          // no thread could be started
};

// Runs the parts of one round of work at once: part 0 on the calling thread, each other part on a
// worker of its own, and returns when every part is done. The workers live as long as the crew, so
// that one crew serves the many rounds of one large task (the passes of a sort) without starting
// threads for each. A part whose worker has no thread runs on the calling thread.
class crew {
public:
    // Room for rounds of up to `parts` parts.
    explicit crew(unsigned parts) : helpers(parts > 1 ? parts - 1 : 0), workers(helpers > 0 ? std::make_unique<worker[]>(helpers) : nullptr) {}

    // work(part) for parts 0 to parts - 1; parts beyond the crew's room run on the calling thread
    // too. What a part throws is thrown once every part is done (the first, when several throw).
    template <class Work>
    void run(unsigned parts, const Work& work) {
        const unsigned others = std::min(parts > 0 ? parts - 1 : 0, helpers);
        std::exception_ptr thrown;
        const auto attempt = [&thrown](const auto& step) {
            try {
                step();
            } catch (...) {
                if (!thrown) thrown = std::current_exception();
            }
        };
        for (unsigned t = 1; t <= others; ++t)
            if (!workers[t - 1].post([&work, t] { work(t); })) attempt([&] { work(t); });
        if (parts > 0) attempt([&] { work(0); });
        for (unsigned t = others + 1; t < parts; ++t) attempt([&] { work(t); });
        for (unsigned t = 1; t <= others; ++t) attempt([&] { workers[t - 1].wait(); });
        if (thrown) std::rethrow_exception(thrown);
    }

private:
    unsigned helpers;                   // workers: one fewer than the parts of a round
    std::unique_ptr<worker[]> workers;
};

// Backs memory with pages a little ahead of a writer, on a worker, so that the system's work on
// fresh pages (finding them, clearing them) runs beside the writer instead of inside its first
// write to each. The writer asks for a range shortly before it reaches it.
class prefaulter {
public:
    // Backs the n bytes from p on the worker. A range asked while the worker is busy waits; a
    // later one takes its place, the writer having moved on.
    void ask(void* p, size_t n);
    // A writer that fills memory upward, as far as `end`, has reached p: asks for the large page
    // after the next one (up to `end`) and returns the start of the next large page, where the
    // writer comes again.
    uintptr_t ahead(const void* p, const void* end);
    // Ends the worker once it is done with the range in hand; the memory may be freed after.
    void stop() { pages.stop(); }

private:
    worker pages;
};

// Starts fetching the cache line at p into the caches, ahead of its use; p need not be a valid
// address. The compiler's own prefetch counts as free of effects, so that a function doing
// nothing else (a helper that fetches, once inlined) may be dropped whole: this one is kept.
inline void prefetch(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
#endif
}

// Random reads asked for ahead of a walk over items whose data lie anywhere in memory (rows held
// in memory re-read in sorted order or as join matches, group nodes in key order), each read a
// cache miss and most a walk of the page tables too. A fetch that walks the page tables holds the
// processor until the walk is done, so fetches asked for one step at a time wait for each other:
// at every eighth step they are asked for eight items at once, so that their misses overlap. At
// step s, entry(i) asks for the fetch of the entry of each item i from s + 16 to s + 23, and
// data(i) for what the entry of each item from s + 8 to s + 15 points to (its entry came by then);
// at step 0, both for the items after the first, which is read at once (a walk of one item asks
// for nothing). Items end before `end`; entry and data fetch with prefetch above. The one home of
// this schedule.
template <class Entry, class Data>
inline void fetchAhead(size_t step, size_t end, const Entry& entry, const Data& data) {
    if (step % 8 != 0) return;
    for (size_t i = step == 0 ? 1 : step + 16; i < std::min(step + 24, end); ++i) entry(i);
    for (size_t i = step == 0 ? 1 : step + 8; i < std::min(step + 16, end); ++i) data(i);
}

// The size of a large page, and the alignment of the memory below.
inline constexpr size_t largePageBytes = size_t(2) << 20;

// Memory for a large array that is filled from end to end, in whole large pages from 2 MiB on
// (see preferLargePages); null when there is none. Released with free().
void* allocateLarge(size_t n);

// Memory for a large array of which only a first part may ever be filled: aligned to a large
// page, n rounded up to whole large pages, but in small pages until the caller asks for large
// ones (preferLargePages) where it expects to fill them; pages never touched cost nothing.
// Null when there is none. Released with free().
void* reserveLarge(size_t n);

// The same, all zero bytes; released with free().
void* allocateLargeZeroed(size_t n);

// An allocator of such memory, for the vectors of a row or more per row of a file. Growing a
// vector leaves the new elements of a plain type unset, to be written once.
template <class T>
struct largeAllocator {
    using value_type = T;
    largeAllocator() = default;
    template <class U>
    largeAllocator(const largeAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = allocateLarge(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    template <class U>
    void construct(U* p) noexcept(noexcept(U())) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const largeAllocator<U>&) const { return true; }
};

// The processor cores this process may run on (its affinity mask), at least 1. Asked once.
unsigned usableCores();

// The memory limit in bytes that a control group tree mounted at `root` sets for the group
// named in `selfCgroup` (the text of /proc/self/cgroup); -1 when no limit is set. Both the
// unified hierarchy (memory.max) and the older memory controller (memory.limit_in_bytes)
// are understood.
int64_t cgroupMemoryLimit(const std::filesystem::path& root, const std::string& selfCgroup);

// Marks the bytes of `blocks` 64-byte blocks from p, one bit per byte (bit i of word k for
// byte 64k + i): in `lines` the newlines; in `stops` the newlines and `delim`; in `quotes`
// the newlines and double quotes. Reads every byte of every block.
void markBytes(const char* p, size_t blocks, char delim, uint64_t* lines, uint64_t* stops, uint64_t* quotes);
// Fills n bytes from the operating system's random source; throws std::system_error when
// the source fails.
void randomBytes(void* out, size_t n);

// Opens `url` in the user's default browser (xdg-open) without waiting for it and without a
// shell: the address is one argument. A missing opener or a failure to start it is ignored.
void openBrowser(const std::string& url);

// Writes a page that sends the browser on to `url` into a file only this user may read (mode
// 0600, in $XDG_RUNTIME_DIR, else in a new folder of mode 0700 in the temporary folder), so an
// address that carries a secret appears in no process's argument list, and opens that file
// with openBrowser. Returns the file (and the folder it made) to remove once the address is no
// longer needed; empty when nothing could be written, and then nothing is opened.
std::vector<std::filesystem::path> openBrowserPrivately(const std::string& url);

// Opens `path` for appending, creating it when missing (0666 less the umask), and gives its
// file descriptor, or -1 with the reason in `why`: the system's, in lower case ("no such file
// or directory", "permission denied", ...). With regularOnly it takes only a regular file or a
// new one, and never waits while opening (a named pipe without a reader fails at once): anything
// else there, a folder, a named pipe, a device or a socket, fails with "not a regular file".
int openAppend(const std::string& path, bool regularOnly, std::string& why);

// Writes all n bytes at p to fd as one whole (the rows of a result, say), so that a file ends
// only where some whole write ended, however the process ends: an ending signal that the process
// catches (endSignals) lets a write under way finish first (endBySignal), and a write that fails
// on a regular file it was extending (a full disk) cuts the file back to its length before the
// call. 0, or the errno of the failure.
int writeWhole(int fd, const void* p, size_t n);

// What openRead opened.
enum class inputKind : uint8_t {
    regular, // a regular file
    pipe,    // a named pipe, or a pipe reached through a name (/dev/stdin): read it with readPipe
};

// Opens `path` for reading, as openAppend opens for writing: its file descriptor, or -1 with the
// reason in `why`, the system's in lower case, or "only a regular file or a pipe can be read" for
// anything else (a folder, a device, a socket). Never waits: a named pipe opens at once, whether
// a writer has it open or not, and reads of it do not wait (readPipe waits for it).
int openRead(const std::string& path, inputKind& kind, std::string& why);

// The system's text for an error number, as a clause: its first letter in lower case ("no such
// file or directory", "permission denied", ...), as openAppend and openRead give their reasons.
std::string reasonOf(int error);

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path tempFolder();

// A new empty file with no name, in the temporary folder, open for reading and writing; it is
// gone once its descriptor is closed. Its descriptor, or -1 with the reason in `why`, as
// openAppend gives it.
int unnamedTempFile(std::string& why);

// Overwrites n bytes with zeros in a way the compiler may not drop (for keys and passwords).
void wipe(void* p, size_t n);

// Ends the process as a write to a pipe whose reader has gone ends a command-line tool: by the
// signal SIGPIPE with its default action, also when the process inherited it ignored or blocked.
[[noreturn]] void endByClosedPipe();

// Ends the process by the signal `sig` with its default action, also when it is blocked or
// ignored: so whatever started the process (a shell, a script's loop) learns that it ended by
// that signal, as it would have without a handler, and stops too where it stops on it. A whole
// write under way (writeWhole) ends first, a second at most (one that waits on a pipe nobody
// reads is cut), and none begins after; the terminal's echo comes back if a password prompt had
// switched it off. Flushes nothing: the caller writes out what it must first.
[[noreturn]] void endBySignal(int sig);

// Catches, for as long as it lives, the signals that ask a process to end (interrupt, termination
// and hang-up), so that the process can end in order and then by that signal (endBySignal). Each
// signal is handed to `onSignal` with its number, on a thread of the catcher's own, one at a time
// in the order they came. A signal that the process inherited ignored (hang-up under nohup, say)
// stays ignored. Make it before the process starts any other thread: the signals are blocked in
// the calling thread, and every thread started after inherits that mask, so none takes the signal
// with its default action. After it is gone the signals are unblocked in the calling thread and
// take their default course again. One at a time in the process.
class endSignals {
public:
    explicit endSignals(std::function<void(int)> onSignal);
    ~endSignals();
    endSignals(const endSignals&) = delete;
    endSignals& operator=(const endSignals&) = delete;

private:
    void watch();
    void release(); // closes the descriptors and unblocks the signals
    std::function<void(int)> onSignal;
    int signalFd = -1; // reads the caught signals
    int wakeFd = -1;   // written to end the watching thread
    std::thread watcher;
};

// A stop for the waits of one piece of work (a query and the queries inside it) on something
// outside the process: raised once, from any thread, it stays raised, and each wait that heeds it
// (readPipe, waitFor) ends at once, a wait begun after the raise too. The descriptor that waits
// poll is made at the first wait, so a latch that no wait heeds costs no descriptor.
class stopLatch {
public:
    stopLatch() = default;
    ~stopLatch();
    stopLatch(const stopLatch&) = delete;
    stopLatch& operator=(const stopLatch&) = delete;

    void raise();
    bool raised() const { return up.load(); }
    // Waits at most `limit` for the raise: true once raised.
    bool waitFor(std::chrono::milliseconds limit);
    // A descriptor that polls readable once the latch is raised; -1 when none can be made (a wait
    // then looks at raised() every tenth of a second).
    int descriptor();

private:
    std::mutex lock;             // orders the making of the descriptor against a raise
    int fd = -1;                 // an event counter, counted up by the raise
    std::atomic<bool> up{false}; // raised
};

// What readPipe came to.
enum class pipeRead : uint8_t {
    bytes,   // bytes were read
    end,     // the pipe has ended: a writer came and every writer has gone
    stopped, // the stop was raised
    failed,  // the system refused the read: errno says why
};

// Reads the next bytes of a pipe that openRead opened, at most n into p (`got` of them), waiting as
// long as it takes, unless `stop` (may be null: no stop) is raised: for a writer, while none has
// opened a named pipe since openRead, and for the writer's bytes. A writer that goes without
// writing leaves an empty pipe, which ends; a second writer that has the pipe open when the first
// goes keeps it going.
pipeRead readPipe(int fd, char* p, size_t n, size_t& got, stopLatch* stop);

// A thread with a stack of a size of its own choosing (address space only: pages are taken as
// they are touched), for the query stages that walk trees recursively. Every other thread of
// the process keeps the system's default stack. The owner joins it, or lets it run to its end
// on its own (detach); destroying or overwriting a thread that still runs joins it first.
class thread {
public:
    thread() = default;
    // Starts `body` on a new thread whose stack holds at least `stackBytes`. Throws
    // std::system_error when no thread can be started (for want of memory or address space,
    // std::errc::resource_unavailable_try_again).
    thread(size_t stackBytes, std::function<void()> body);
    ~thread();
    thread(thread&& other) noexcept;
    thread& operator=(thread&& other) noexcept;
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    bool joinable() const { return running; }
    void join();
    void detach();

private:
    pthread_t handle{};   // valid while running
    bool running = false; // started and neither joined nor detached
};

// Switches echo off on the terminal that standard input reads from, for as long as it lives.
// The previous mode comes back on every way out: the end of the scope, an exception, and an
// interrupt, quit, hang-up or termination signal (the signal then takes its earlier course).
// Nothing changes when standard input is not a terminal. One at a time in the process.
class hiddenInput {
public:
    hiddenInput();
    ~hiddenInput();
    hiddenInput(const hiddenInput&) = delete;
    hiddenInput& operator=(const hiddenInput&) = delete;

    bool active() const { return hidden; } // echo was switched off

private:
    std::unique_lock<std::mutex> turn;
    bool hidden = false;
};

} // namespace termos

// The home folder that replaces "~/" in a file name (termos::homeDir).
std::string gethome();
