// What the local service admits. It listens on the loopback addresses only, and beyond that a
// request must name the service by a loopback host and its own port (so a page of another site
// cannot reach it through a name it re-points at 127.0.0.1), must come from the service's own
// page when it says where it comes from, and must carry the launch token in a cookie that only
// the browser which opened the printed address holds (so another user of the machine, or a
// page of another site, cannot use it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class accessGate {
public:
    // A fresh token of 128 bits from the system's random source.
    accessGate(uint16_t httpPort, uint16_t wsPort);
    // A gate with a given token (tests).
    accessGate(uint16_t httpPort, uint16_t wsPort, std::string token);

    const std::string& token() const { return secret; }
    uint16_t httpPort() const { return pagePort; }
    uint16_t wsPort() const { return socketPort; }

    // The address the service prints and opens: it carries the token.
    std::string pageAddress() const;
    // "velmarin-" and the HTTP port: cookies are kept per host, not per port, so two services
    // on one machine need names of their own.
    std::string cookieName() const;
    // The Set-Cookie value that hands the token to the browser for good: out of scripts' reach
    // and never sent with a request that another site starts.
    std::string cookieField() const;

    // The Host field names this machine's loopback ("localhost", "127.0.0.1" or "[::1]") and `port`.
    static bool loopbackHost(std::string_view host, uint16_t port);
    // The Origin field is the page's own: http:// with a loopback host and the HTTP port.
    bool pageOrigin(std::string_view origin) const;
    // The Cookie field(s) hold the token under this service's name.
    bool carriesToken(std::string_view cookies) const;
    // `given` is the token; compared in a time that does not depend on where they differ.
    bool isToken(std::string_view given) const;

private:
    uint16_t pagePort;   // the HTTP port
    uint16_t socketPort; // the WebSocket port
    std::string secret;  // 32 lower-case hexadecimal digits
};

// The media type of a Content-Type field is application/json (any parameters, any case).
bool jsonContentType(std::string_view field);

// The value of the first parameter `name` of a query string: pairs split at "&", names taken as
// they are, values percent-decoded ("+" is a blank); pairs without a name are ignored.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

// A target split into its path and its query string (without the "?").
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target);
