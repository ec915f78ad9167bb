// What of the machine this process may use, which sizes its buffers and its threads: memory
// (the physical memory, or less where a control group limits it) and processor cores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace termos {

// Memory this process may use, in whole MiB: the physical memory, lowered to the memory
// limit of the process's control group when one is set. Asked once, then remembered.
int64_t totalram();

// The memory limit in bytes that a control group tree mounted at `root` sets for the group
// named in `selfCgroup` (the text of /proc/self/cgroup); -1 when no limit is set. Both the
// unified hierarchy (memory.max) and the older memory controller (memory.limit_in_bytes)
// are understood.
int64_t cgroupMemoryLimit(const std::filesystem::path& root, const std::string& selfCgroup);

// The processor cores this process may run on (its affinity mask), at least 1. Asked once.
unsigned usableCores();

} // namespace termos
