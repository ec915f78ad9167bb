// Directory listings for the page's file browser.
#include "app/directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/utils.h"
#include "files/filereader.h"

namespace fs = std::filesystem;

namespace {

bool endsWithNoCase(const std::string& text, std::string_view end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - std::ptrdiff_t(end.size()), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
    });
}

// The path made absolute, without "." levels or a trailing separator (not a level: "/home/u/"
// has the parent "/home"). A ".." is resolved through the file system, as opening a file under
// the path would: the folder it leaves is what the levels before it lead to, links followed,
// so "D/far/.." where far links to /usr/share is /usr. Empty when a level before a ".." does
// not exist.
fs::path cleaned(const std::string& text) {
    fs::path p;
    for (const fs::path& level : fs::absolute(text)) {
        if (level == "." || level.empty()) continue;
        if (level != "..") {
            p /= level;
            continue;
        }
        std::error_code ec;
        p = fs::canonical(p, ec);
        if (ec) return {};
        p = p.parent_path();
    }
    return p;
}

} // namespace

nlohmann::json& directory::tojson() {
    json = nlohmann::json{{"dirs", dirs}, {"files", files}, {"mode", mode}, {"parent", parent}, {"path", path}};
    return json;
}

std::shared_ptr<directory> filebrowse(const std::string& text) {
    // The file system would read the path only up to a NUL, and list another folder.
    refuseNulPath(text);
    std::error_code ec;
    fs::path where = text.empty() ? fs::path() : cleaned(text);
    if (where.empty() || !fs::is_directory(where, ec)) error(text, " is not a directory");

    auto listing = std::make_shared<directory>();
    std::vector<std::string> dataFiles, otherFiles;
    // Reading the directory itself must work; an entry that cannot be examined (a link that
    // loops, a name the process may not look at) is only left out.
    for (fs::directory_iterator it(where), end; it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == '.') continue;
        std::error_code statusError;
        fs::file_status status = entry.status(statusError);
        if (statusError) continue;
        std::string full = entry.path().string();
        if (fs::is_directory(status)) {
            listing->dirs.push_back(std::move(full));
        } else if (fs::is_regular_file(status)) {
            bool data = endsWithNoCase(full, ".csv") || endsWithNoCase(full, ".tsv");
            (data ? dataFiles : otherFiles).push_back(std::move(full));
        }
    }
    if (ec) throw fs::filesystem_error("cannot read the directory", where, ec);
    std::sort(listing->dirs.begin(), listing->dirs.end());
    std::sort(dataFiles.begin(), dataFiles.end());
    std::sort(otherFiles.begin(), otherFiles.end());
    listing->files = std::move(dataFiles);
    listing->files.insert(listing->files.end(), otherFiles.begin(), otherFiles.end());
    listing->path = where.string();
    listing->parent = where.parent_path().string();
    return listing;
}
