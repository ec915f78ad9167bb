// Everything that differs from one operating system to another: configuration and home
// folders, console echo, memory size and opening the browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace termos {

// The configuration folder: $XDG_CONFIG_HOME/velmarin, else $HOME/.config/velmarin; empty
// when neither variable is set.
std::filesystem::path configDir();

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

} // namespace termos
