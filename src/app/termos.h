// Everything that differs from one operating system or processor to another: configuration
// and home folders, console echo, memory size, opening the browser, and the vector byte search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable is set.
std::filesystem::path configDir();

// True when standard error is a terminal, which progress lines (cursor controls) need.
bool stderrIsTerminal();

// The file that holds the saved alias `name`, inside the configuration folder.
std::filesystem::path aliasPath(const std::string& name);

// The home folder that replaces "~/" in a file name: $HOME, else empty.
std::string homeDir();

// Memory this process may use, in whole MiB: the physical memory, lowered to the memory
// limit of the process's control group when one is set. Asked once, then remembered.
int64_t totalram();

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

// Overwrites n bytes with zeros in a way the compiler may not drop (for keys and passwords).
void wipe(void* p, size_t n);

// Makes every thread started from now on get a stack of at least `bytes` (address space only:
// pages are taken as they are touched). Query stages walk trees recursively on such threads.
void setThreadStackSize(size_t bytes);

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
