// Lookup of the page's embedded files by request target, and the headers they are served with.
#include "app/embedsite.h"

#include <algorithm>
#include <cassert>

// Defined in the generated source (cmake/embedsite.cmake), sorted by path.
extern const siteFile siteFileTable[];
extern const std::size_t siteFileCount;

std::span<const siteFile> siteFiles() {
    return {siteFileTable, siteFileCount};
}

const siteFile &findSiteFile(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    auto files = siteFiles();
    auto byPath = [](const siteFile &f, std::string_view p) { return f.path < p; };
    auto it = std::lower_bound(files.begin(), files.end(), path, byPath);
    if (it != files.end() && it->path == path)
        return *it;
    it = std::lower_bound(files.begin(), files.end(), std::string_view("/index.html"), byPath);
    assert(it != files.end() && it->path == "/index.html");
    return *it;
}

std::string sitePolicy(std::string_view pageHost, uint16_t socketPort) {
    std::string policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                         "manifest-src 'self'; connect-src 'self' ws://";
    // Browsers refuse an IPv6 literal in a policy; such a page gets its socket's port on any host.
    policy.append(pageHost.starts_with('[') ? std::string_view("*") : pageHost);
    policy += ':';
    policy += std::to_string(socketPort);
    policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}
