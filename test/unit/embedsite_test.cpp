/*
 * Checks the embedded web site against the built files on disk and the page's header policy.
 * builtFiles reads every visible file under WEB_DIST_DIR into a map keyed by its route path, and
 * the first test checks each one through findSiteFile and then checks the other way through
 * siteFiles. The remaining tests cover how findSiteFile picks a file for any request target, the
 * content types, and the strings sitePolicy and webOrigin build.
 */
#include "app/embedsite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {
std::string bytesOf(const siteFile &f) {
    return {reinterpret_cast<const char *>(f.bytes), f.size};
}

// The built files on disk by route path, hidden files (the build stamp) left out.
std::map<std::string, std::string> builtFiles() {
    std::map<std::string, std::string> files;
    // Without a build folder the map stays empty, so the first test checks only that the table
    // holds nothing but the placeholder page.
    if (!fs::is_directory(WEB_DIST_DIR))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(WEB_DIST_DIR)) {
        auto rel = fs::relative(entry.path(), WEB_DIST_DIR).generic_string();
        // The front check skips a hidden file or folder at the top, such as ".stamp". The "/."
        // search skips one further down, such as "assets/.x", and anything inside a hidden folder.
        if (!entry.is_regular_file() || rel.front() == '.' || rel.find("/.") != std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The file is opened in binary mode and read whole, so the comparison is byte for byte.
        files["/" + rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}
} // namespace

TEST(embedsite, EveryBuiltFileIsEmbeddedWithItsBytes) {
    auto onDisk = builtFiles();
    for (const auto &[path, bytes] : onDisk) {
        // An unknown path gets the page rather than a failure, so comparing the path first shows
        // which file is missing before its bytes are compared.
        const siteFile &f = findSiteFile(path);
        ASSERT_EQ(f.path, path);
        EXPECT_EQ(f.size, bytes.size()) << path;
        EXPECT_EQ(bytesOf(f), bytes) << path;
    }
    for (const siteFile &f : siteFiles()) {
        if (onDisk.count(std::string(f.path)))
            continue;
        // Only the placeholder page may be embedded without a built file behind it.
        EXPECT_EQ(f.path, "/index.html");
        EXPECT_NE(bytesOf(f).find("built without its web page"), std::string::npos);
    }
}

TEST(embedsite, TableIsSortedAndTyped) {
    auto files = siteFiles();
    ASSERT_FALSE(files.empty());
    // Each path must sort strictly before the next, so two entries with one path also fail.
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_LT(files[i - 1].path, files[i].path);
    const std::map<std::string, std::string> types = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/main.js", "text/javascript; charset=utf-8"},
        {"/main.css", "text/css; charset=utf-8"},
        {"/robots.txt", "text/plain; charset=utf-8"},
        {"/manifest.json", "application/manifest+json"},
    };
    for (const siteFile &f : files) {
        auto want = types.find(std::string(f.path));
        // Only the listed paths have a fixed type; every other file just needs some type.
        if (want != types.end())
            EXPECT_EQ(f.contentType, want->second) << f.path;
        else
            EXPECT_FALSE(f.contentType.empty()) << f.path;
    }
}

TEST(embedsite, UnknownPathsGetThePage) {
    const siteFile &page = findSiteFile("/index.html");
    ASSERT_EQ(page.path, "/index.html");
    // Addresses are compared, so each target must give the very table entry of the page. The
    // targets cover an empty target, a trailing slash, other letter case, a ".." step and a
    // missing leading slash.
    for (std::string_view target : {"/", "", "/anything/else", "/index.html/", "/INDEX.HTML", "/favicon.ico",
                                    "/info", "/../web/dist/index.html", "index.html"})
        EXPECT_EQ(&findSiteFile(target), &page) << target;
}

TEST(embedsite, QueryStringIsNotPartOfThePath) {
    for (const siteFile &f : siteFiles()) {
        // Both a query with a value and a bare "?" are dropped before the lookup.
        EXPECT_EQ(&findSiteFile(std::string(f.path) + "?v=1"), &f);
        EXPECT_EQ(&findSiteFile(std::string(f.path) + "?"), &f);
    }
}

TEST(embedsite, PolicyAllowsOnlyTheOwnOriginAndItsSocket) {
    EXPECT_EQ(sitePolicy("127.0.0.1", 8061),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; manifest-src 'self'; "
              "connect-src 'self' ws://127.0.0.1:8061; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'");
    EXPECT_NE(sitePolicy("localhost", 40123).find("connect-src 'self' ws://localhost:40123;"), std::string::npos);
    // A bracketed IPv6 host gives a wildcard host in the socket source, while the port stays.
    EXPECT_NE(sitePolicy("[::1]", 40123).find("connect-src 'self' ws://*:40123;"), std::string::npos);
    // A third argument follows the socket in connect-src.
    EXPECT_NE(sitePolicy("localhost", 40123, "https://updates.example.org")
                  .find("connect-src 'self' ws://localhost:40123 https://updates.example.org;"),
              std::string::npos);
}

// The update address's origin goes into the policy: only a plain http or https address gives one.
TEST(embedsite, OnlyAPlainWebAddressHasAnOrigin) {
    // An empty origin in a row means the address gives none.
    struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://updates.example.org/latest?x=1", "https://updates.example.org"},
        {"http://127.0.0.1:8999/v", "http://127.0.0.1:8999"},
        {"https://example.org", "https://example.org"},
        {"https://example.org#top", "https://example.org"},
        {"", ""},
        {"ftp://example.org/", ""},
        {"javascript:alert(1)", ""},
        {"https://", ""},
        {"https://a.org/'; script-src *", ""},       // would add to the policy
        {"https://a.org;/", ""},
        {"https://a.org/x,https://b.org", ""},
        {"https://user@a.org/", ""},
        {"https://[::1]:80/", ""},
        {"https://a.org:/", ""},
        {"https://a.org:123456/", ""},
        {"https://a.org:8o/", ""},
        {"https://*.org/", ""},
        {"HTTPS://a.org/", ""},
    };
    for (auto& c : cases) EXPECT_EQ(webOrigin(c.url), c.origin) << c.url;
}
