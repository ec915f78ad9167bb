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

std::string sitePolicy(std::string_view pageHost, uint16_t socketPort, std::string_view updateOrigin) {
    std::string policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                         "manifest-src 'self'; connect-src 'self' ws://";
    // Browsers refuse an IPv6 literal in a policy; such a page gets its socket's port on any host.
    policy.append(pageHost.starts_with('[') ? std::string_view("*") : pageHost);
    policy += ':';
    policy += std::to_string(socketPort);
    if (!updateOrigin.empty()) {
        policy += ' ';
        policy.append(updateOrigin);
    }
    policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}

std::string webOrigin(std::string_view url) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    std::string_view scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") return {};
    const std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/?#[]@!$&()*+=:%";
    if (url.find_first_not_of(allowed) != std::string_view::npos) return {};
    std::string_view rest = url.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A host name or an IPv4 address, and a port: no user information, no IPv6 literal.
    if (authority.empty() || authority.find_first_of("@[]") != std::string_view::npos) return {};
    std::string_view host = authority.substr(0, authority.find(':'));
    if (host.empty() || host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.") !=
                            std::string_view::npos)
        return {};
    if (host.size() < authority.size()) {
        std::string_view port = authority.substr(host.size() + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
    }
    return std::string(scheme) + "://" + std::string(authority);
}
