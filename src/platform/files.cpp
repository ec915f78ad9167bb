// Linux: open with the flags that keep a named pipe from waiting, and a look at what the path
// holds (stat) that names what a refusal is about.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/ending.h"
#include "platform/folders.h"

namespace termos {

std::string reasonOf(int error) {
    std::string text = std::generic_category().message(error);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

namespace {
// Opens `path` with `flags` and keeps it only when `accepted` (null: anything) takes what it
// opened, whose description is left in `info`. A refusal gives `refusal` when the path holds
// something of a kind not accepted, whether it opened or not: a folder, a pipe without a reader
// and a socket fail before they can be looked at, and the system's reasons for them (no such
// device, ...) would not say what is wrong. Else it gives the system's reason.
int openChecked(const std::string& path, int flags, bool (*accepted)(mode_t), const char* refusal,
                struct stat& info, std::string& why) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        why = accepted != nullptr && stat(path.c_str(), &info) == 0 && !accepted(info.st_mode) ? refusal
                                                                                                 : reasonOf(error);
        return -1;
    }
    if (accepted == nullptr) return fd;
    const bool known = fstat(fd, &info) == 0;
    if (!known || !accepted(info.st_mode)) {
        why = known ? refusal : reasonOf(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool regular(mode_t mode) { return S_ISREG(mode); }

bool readable(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }
} // namespace

lookup lookUp(const std::string& path, std::string& why) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return lookup::found;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return lookup::absent;
    why = reasonOf(error);
    return lookup::refused;
}

int openAppend(const std::string& path, bool regularOnly, std::string& why) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
    // Without waiting: a named pipe then fails at once instead of waiting for a reader. Writes
    // to a regular file do not heed the flag.
    if (regularOnly) flags |= O_NONBLOCK;
    struct stat info {};
    return openChecked(path, flags, regularOnly ? regular : nullptr, "not a regular file", info, why);
}

int openRead(const std::string& path, inputKind& kind, fileIdentity& identity, std::string& why) {
    // Without waiting: a named pipe opens at once, writer or not. Reads of a regular file do not
    // heed the flag.
    struct stat info {};
    const int fd = openChecked(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, readable,
                               "only a regular file or a pipe can be read", info, why);
    if (fd < 0) return -1;
    kind = S_ISFIFO(info.st_mode) ? inputKind::pipe : inputKind::regular;
    identity = fileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
    return fd;
}

int64_t sizeOf(int fd, std::string& why) {
    struct stat info {};
    if (fstat(fd, &info) == 0) return int64_t(info.st_size);
    why = reasonOf(errno);
    return -1;
}

std::timed_mutex ending::writeTurn;

int writeWhole(int fd, const void* data, size_t n) {
    std::lock_guard<std::timed_mutex> turn(ending::writeTurn);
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

} // namespace termos
