// Everything that differs from one operating system to another: configuration and home
// folders, console echo, memory size and opening the browser.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable is set.
std::filesystem::path configDir();

// The file that holds the saved alias `name`, inside the configuration folder.
std::filesystem::path aliasPath(const std::string& name);

// The home folder that replaces "~/" in a file name: $HOME, else empty.
std::string homeDir();

// Fills n bytes from the operating system's random source; throws std::system_error when
// the source fails.
void randomBytes(void* out, size_t n);

// Overwrites n bytes with zeros in a way the compiler may not drop (for keys and passwords).
void wipe(void* p, size_t n);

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
