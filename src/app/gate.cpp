// The checks of the local service's gate: Host, Origin, Content-Type and the token.
#include "app/gate.h"

#include <array>

#include "platform/secrets.h"

namespace {

// ASCII-only lower-casing: only A to Z change and every other byte is kept, so Host, Origin and
// scheme comparisons ignore case without depending on the locale.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Only spaces and tabs are removed, from both ends; a value of blanks alone becomes empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Compared with the lowered host after its port is cut off; "[::1]" keeps its brackets because the
// Host field carries an IPv6 address in them.
constexpr std::array<std::string_view, 3> loopbackNames = {"localhost", "127.0.0.1", "[::1]"};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-style decoding: "a%2Fb+c" gives "a/b c". A '%' without two hex digits after it is copied as
// it is, and a decoded byte may be any value, NUL included.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// Each of the 16 random bytes becomes two hex digits, high half first: 0xa7 gives "a7", so the
// token is 32 characters.
accessGate::accessGate(uint16_t httpPort, uint16_t wsPort) : pagePort(httpPort), socketPort(wsPort) {
    unsigned char bits[16];
    termos::randomBytes(bits, sizeof bits);
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : bits) {
        secret += digits[b >> 4];
        secret += digits[b & 15];
    }
    // The label need not be secret, only unforeseeable: no earlier holder of the port can have
    // left anything in the browser for an origin it could not name.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
    // Ten bytes are 80 bits, read five at a time into 16 letters. `held` counts the bits in `pool`
    // not yet used, and each letter takes the highest five of them, so nothing is left over at the
    // end.
    termos::randomBytes(bits, 10);
    uint64_t pool = 0;
    int held = 0;
    for (int i = 0; i < 10; ++i) {
        pool = pool << 8 | bits[i];
        for (held += 8; held >= 5; held -= 5) name += letters[(pool >> (held - 5)) & 31];
    }
    name += ".localhost";
    // Only the stack buffer is cleared; the token and the name stay in their strings.
    termos::wipe(bits, sizeof bits);
}

accessGate::accessGate(uint16_t httpPort, uint16_t wsPort, std::string token, std::string label)
    : pagePort(httpPort), socketPort(wsPort), secret(std::move(token)), name(lowered(label) + ".localhost") {}

std::string accessGate::pageOrigin() const { return "http://" + name + ":" + std::to_string(pagePort); }

std::string accessGate::pageAddress() const { return pageOrigin() + "/#token=" + secret; }

bool accessGate::loopbackHost(std::string_view host, uint16_t port) {
    // The last colon separates the port, so "[::1]:8080" splits correctly; the port text must
    // equal the decimal form exactly, so "08080" or a missing port fails.
    size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) return false;
    std::string name = lowered(host.substr(0, colon));
    for (std::string_view n : loopbackNames)
        if (name == n) return true;
    return false;
}

bool accessGate::pageHost(std::string_view host, uint16_t port) const {
    return lowered(host) == name + ":" + std::to_string(port);
}

bool accessGate::fromPage(std::string_view origin) const { return lowered(origin) == pageOrigin(); }

bool accessGate::bearer(std::string_view authorization) const {
    authorization = trimmed(authorization);
    // The scheme ends at the first space after trimming; a tab there does not count as a
    // separator.
    size_t blank = authorization.find(' ');
    if (blank == std::string_view::npos || lowered(authorization.substr(0, blank)) != "bearer") return false;
    return isToken(trimmed(authorization.substr(blank + 1)));
}

namespace {

// Calls `take` with each subprotocol of a Sec-WebSocket-Protocol field, blanks around it removed.
template <class F>
void eachOffer(std::string_view protocols, F take) {
    // Empty items are passed on too: "a,,b" yields "a", "" and "b".
    while (!protocols.empty()) {
        size_t end = protocols.find(',');
        take(trimmed(protocols.substr(0, end)));
        protocols = end == std::string_view::npos ? std::string_view() : protocols.substr(end + 1);
    }
}

} // namespace

bool accessGate::offersToken(std::string_view protocols) const {
    bool found = false;
    // Every offer is looked at, so the time taken does not tell where a wrong token differs.
    eachOffer(protocols, [&](std::string_view offer) {
        if (offer.substr(0, tokenProtocolPrefix.size()) == tokenProtocolPrefix &&
            isToken(offer.substr(tokenProtocolPrefix.size())))
            found = true;
    });
    return found;
}

bool offersProtocol(std::string_view protocols, std::string_view name) {
    bool found = false;
    eachOffer(protocols, [&](std::string_view offer) { found = found || offer == name; });
    return found;
}

bool accessGate::isToken(std::string_view given) const {
    // Only the length ends the comparison early; every byte is then compared, whatever the first
    // difference.
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

bool jsonContentType(std::string_view field) {
    // Only the media type before the first ';' counts: "Application/JSON; charset=utf-8" matches.
    return lowered(trimmed(field.substr(0, field.find(';')))) == "application/json";
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // Names are matched exactly and are not decoded; for "a=1&a=2" the first wins, and "a"
        // with no '=' gives an empty value.
        if (key.empty() || key != name) continue;
        return eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
    // Only the first '?' splits, so a later '?' stays in the query.
    size_t q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}
