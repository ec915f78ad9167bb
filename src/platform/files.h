// Files found and opened by path, in one style: the data files a query looks for (lookUp) and reads
// (openRead) and the files it writes (openAppend), each refused with the system's reason or for what
// the path holds; whole writes; unnamed temporary files. The program's own small text files (settings, aliases, query
// files) are read with the standard library's streams, the same on every system.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace termos {

// The system's text for an error number, as a clause: its first letter in lower case ("no such
// file or directory", "permission denied", ...), as openAppend and openRead give their reasons.
std::string reasonOf(int error);

// Opens `path` for appending, creating it when missing (0666 less the umask), and gives its
// file descriptor, or -1 with the reason in `why`: the system's, in lower case ("no such file
// or directory", "permission denied", ...). With regularOnly it takes only a regular file or a
// new one, and never waits while opening (a named pipe without a reader fails at once): anything
// else there, a folder, a named pipe, a device or a socket, fails with "not a regular file".
int openAppend(const std::string& path, bool regularOnly, std::string& why);

// What a look at a path found: something there, nothing (no such file, or a file where a folder
// was wanted), or no answer (a folder on the way that the user may not enter, say), whose reason
// goes to `why`, as openRead gives it. A look, not an open: opening a named pipe to look would let
// in a writer waiting for its reader, which would then find the pipe broken.
enum class lookup : uint8_t { found, absent, refused };
lookup lookUp(const std::string& path, std::string& why);

// What openRead opened.
enum class inputKind : uint8_t {
    regular, // a regular file
    pipe,    // a named pipe, or a pipe reached through a name (/dev/stdin): read it with readPipe
};

// Which file a descriptor reads: the same for every name of it and every descriptor of it (a named
// pipe, and /dev/stdin while it reads that pipe).
struct fileIdentity {
    uint64_t device = 0; // the file system's device
    uint64_t inode = 0;  // the file's number on it
    auto operator<=>(const fileIdentity&) const = default;
};

// Opens `path` for reading, as openAppend opens for writing: its file descriptor, or -1 with the
// reason in `why`, the system's in lower case, or "only a regular file or a pipe can be read" for
// anything else (a folder, a device, a socket). Never waits: a named pipe opens at once, whether
// a writer has it open or not, and reads of it do not wait (readPipe waits for it).
int openRead(const std::string& path, inputKind& kind, fileIdentity& identity, std::string& why);

// The length in bytes of the regular file open at fd, or -1 with the reason in `why`, as openRead
// gives it.
int64_t sizeOf(int fd, std::string& why);

// Writes all n bytes at p to fd as one whole (the rows of a result, say), so that a file ends
// only where some whole write ended, however the process ends: an ending signal that the process
// catches (endSignals) lets a write under way finish first (endBySignal), and a write that fails
// on a regular file it was extending (a full disk) cuts the file back to its length before the
// call. 0, or the errno of the failure.
int writeWhole(int fd, const void* p, size_t n);

// A new empty file with no name, in the temporary folder, open for reading and writing; it is
// gone once its descriptor is closed. Its descriptor, or -1 with the reason in `why`, as
// openAppend gives it.
int unnamedTempFile(std::string& why);

} // namespace termos
