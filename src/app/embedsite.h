// The web page's built files, compiled into the program (cmake/embedsite.cmake makes the table from
// web/dist at build time) so the local service serves them from memory and needs no files on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct siteFile {
    std::string_view path;        // route path, "/index.html"
    const unsigned char *bytes;   // the file's bytes, not terminated
    uint32_t size;                // byte count
    std::string_view contentType; // value of the Content-Type header field
};

// Every embedded file, in ascending order of path; "/index.html" is always among them.
std::span<const siteFile> siteFiles();

// The file that answers a GET of this request target: the one whose path equals the target's path
// (the query string is ignored); every other path, "/" included, gets the page itself, index.html.
const siteFile &findSiteFile(std::string_view target);

// The Content-Security-Policy sent with every file: the page may load only its own files and talk only
// to its own origin and to the service's WebSocket on the host it was loaded from (pageHost, as the
// Host field named it without its port, e.g. "127.0.0.1", "localhost" or "[::1]"). A policy cannot
// name an IPv6 address, so for "[::1]" it allows the socket's port on any host. A set update origin
// ("https://host:port", made by webOrigin) may be asked for the newest version.
std::string sitePolicy(std::string_view pageHost, uint16_t socketPort, std::string_view updateOrigin = {});

// The origin ("https://host:port") of an http or https address made only of the characters an
// address may hold unescaped, with a host name or IPv4 address and no user information; empty for
// anything else. What it gives is safe to put into the policy.
std::string webOrigin(std::string_view url);

// Sent with every file beside the policy, as the field X-Content-Type-Options.
inline constexpr std::string_view siteNoSniff = "nosniff";
