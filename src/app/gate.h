// What the local service admits. It listens on the loopback addresses only. Its page lives at an
// origin of this run alone: a fresh random name under "localhost." (which names this machine by
// definition, and which browsers resolve themselves), so nothing that an earlier holder of the port
// left in the browser for another origin (a service worker, a cached file, storage) reaches the
// page or its address. A request must name the service by that name or a loopback host and its
// own port (so a page of another site cannot reach it through a name it re-points at 127.0.0.1),
// must come from the page's origin when it says where it comes from, and must prove the launch
// token. The token travels in the printed address's fragment, which no browser sends to any
// server; the page keeps it in its own origin's storage and sends it with each API request as
// "Authorization: Bearer" and with its channel's handshake as a subprotocol. No cookie is set or
// read: a browser would send a cookie to every port of the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class accessGate {
public:
    // A fresh token of 128 bits and a fresh page name, both from the system's random source.
    accessGate(uint16_t httpPort, uint16_t wsPort);
    // A gate with a given token and page label (tests).
    accessGate(uint16_t httpPort, uint16_t wsPort, std::string token, std::string label);

    const std::string& token() const { return secret; }
    uint16_t httpPort() const { return pagePort; }
    uint16_t wsPort() const { return socketPort; }

    // The page's host name: 16 random characters of a-z and 2-7 (80 bits), then ".localhost".
    const std::string& pageName() const { return name; }
    // The page's origin, "http://" + pageName() + ":" + the HTTP port.
    std::string pageOrigin() const;
    // The address the service prints and opens: the page's origin, "/", and the token in the fragment.
    std::string pageAddress() const;

    // The Host field names this machine's loopback ("localhost", "127.0.0.1" or "[::1]") and `port`.
    static bool loopbackHost(std::string_view host, uint16_t port);
    // The Host field is the page's name (any case) and `port`.
    bool pageHost(std::string_view host, uint16_t port) const;
    // The Host field names the service: a loopback host or the page's name, and `port`.
    bool serviceHost(std::string_view host, uint16_t port) const { return loopbackHost(host, port) || pageHost(host, port); }
    // The Origin field is the page's origin (any case).
    bool fromPage(std::string_view origin) const;
    // The Authorization field is "Bearer" (any case) and the token.
    bool bearer(std::string_view authorization) const;
    // One of the subprotocols that the Sec-WebSocket-Protocol field offers (comma-separated) is
    // tokenProtocolPrefix and the token.
    bool offersToken(std::string_view protocols) const;
    // `given` is the token; compared in a time that does not depend on where they differ.
    bool isToken(std::string_view given) const;

private:
    uint16_t pagePort;   // the HTTP port
    uint16_t socketPort; // the WebSocket port
    std::string secret;  // 32 lower-case hexadecimal digits
    std::string name;    // the page's host name, lower case
};

// The page offers its channel the subprotocols channelProtocol and tokenProtocolPrefix + token;
// the service answers with channelProtocol when it was offered (a server may only pick an offered
// one), else with none, and never with the one that holds the token.
inline constexpr std::string_view channelProtocol = "velmarin";
inline constexpr std::string_view tokenProtocolPrefix = "velmarin.token.";

// One of the subprotocols that a Sec-WebSocket-Protocol field offers (comma-separated) is `name`.
bool offersProtocol(std::string_view protocols, std::string_view name);

// The media type of a Content-Type field is application/json (any parameters, any case).
bool jsonContentType(std::string_view field);

// The value of the first parameter `name` of a query string: pairs split at "&", names taken as
// they are, values percent-decoded ("+" is a blank); pairs without a name are ignored.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

// A target split into its path and its query string (without the "?").
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target);
