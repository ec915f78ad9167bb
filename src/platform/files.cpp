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
