// Linux: xdg-open started as a grandchild that belongs to init, with no shell and none of the
// program's descriptors; the private page goes to a file of mode 0600.
#include "platform/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/folders.h"

namespace termos {

namespace {
// The full path of a program found on PATH, or empty.
std::string findProgram(const std::string& name) {
    const char* found = std::getenv("PATH");
    const std::string path = found == nullptr ? std::string() : std::string(found);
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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = privateFolder(runtime == nullptr ? std::string() : std::string(runtime));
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

} // namespace termos
