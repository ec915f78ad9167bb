/*
 * Checks the access gate. An accessGate built from only its two ports draws a fresh token of 32
 * lowercase hex digits and a fresh 16-letter page name under .localhost. A gate given a token and
 * a name builds its origin and address from them. The host, origin, bearer and subprotocol checks
 * run against such a fixed gate on port 8060. The content type, query and target helpers are
 * tested as free functions.
 */
#include "app/gate.h"

#include <gtest/gtest.h>

#include <set>

TEST(gate, TokensAndPageNamesAreFreshAndMakeTheAddress) {
    accessGate a(8060, 8061), b(8060, 8061);
    EXPECT_EQ(a.token().size(), 32u);
    EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.token(), b.token());
    // A name of its own for each run: an origin nothing was left for in the browser.
    const std::string label = a.pageName().substr(0, a.pageName().find('.'));
    EXPECT_EQ(a.pageName(), label + ".localhost");
    EXPECT_EQ(label.size(), 16u);
    // The label draws only on the 32 characters a to z and 2 to 7, so each of its 16 places comes
    // from a 32-letter alphabet.
    EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
    EXPECT_NE(a.pageName(), b.pageName());
    // Sixty-four gates give 64 × 16 = 1024 drawn letters, so a draw that never yields one of the
    // 32 letters would leave seen short of 32.
    std::set<char> seen;
    for (int i = 0; i < 64; ++i) {
        accessGate g(8060, 8061);
        seen.insert(g.pageName().begin(), g.pageName().begin() + 16);
    }
    EXPECT_EQ(seen.size(), 32u) << "every letter of the alphabet is drawn";
    // A gate given a token and a name keeps both, so its origin and address can be checked as
    // exact strings, with the token placed after #token= in the address.
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff", "k3f9q2xd8mwz7hb4");
    EXPECT_EQ(g.pageName(), "k3f9q2xd8mwz7hb4.localhost");
    EXPECT_EQ(g.pageOrigin(), "http://k3f9q2xd8mwz7hb4.localhost:8060");
    EXPECT_EQ(g.pageAddress(), "http://k3f9q2xd8mwz7hb4.localhost:8060/#token=00112233445566778899aabbccddeeff");
}

TEST(gate, HostMustNameTheServiceAndThePort) {
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff", "k3f9q2xd8mwz7hb4");
    // Each row says whether the Host value is a loopback host and whether it is the page's own
    // name. serviceHost must accept exactly the rows where either is true.
    struct row {
        const char* host;
        bool loopback; // a loopback host: the API's, for programs
        bool page;     // the page's own name: its files too
    };
    const row rows[] = {
        {"localhost:8060", true, false},
        {"LocalHost:8060", true, false},
        {"127.0.0.1:8060", true, false},
        {"[::1]:8060", true, false},
        {"k3f9q2xd8mwz7hb4.localhost:8060", false, true},
        {"K3F9Q2XD8MWZ7HB4.LOCALHOST:8060", false, true},
        {"k3f9q2xd8mwz7hb4.localhost:8061", false, false},
        {"k3f9q2xd8mwz7hb4.localhost", false, false},
        {"aaaaaaaaaaaaaaaa.localhost:8060", false, false},
        {"x.k3f9q2xd8mwz7hb4.localhost:8060", false, false},
        {"k3f9q2xd8mwz7hb4.localhost.attacker.example:8060", false, false},
        {"localhost", false, false},
        {"localhost:8061", false, false},
        {"localhost:80600", false, false},
        {"attacker.example:8060", false, false},
        {"127.0.0.2:8060", false, false},
        {"localhost.attacker.example:8060", false, false},
        {"[::ffff:127.0.0.1]:8060", false, false},
        {"", false, false},
        {":8060", false, false},
        {"localhost:8060:8060", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(accessGate::loopbackHost(r.host, 8060), r.loopback) << r.host;
        EXPECT_EQ(g.pageHost(r.host, 8060), r.page) << r.host;
        EXPECT_EQ(g.serviceHost(r.host, 8060), r.loopback || r.page) << r.host;
    }
}

TEST(gate, OnlyThePagesOwnOriginIsAdmitted) {
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff", "k3f9q2xd8mwz7hb4");
    // The scheme and the name compare without regard to case, but the rest must match exactly: a
    // trailing slash, https or another port is refused.
    for (const char* origin : {"http://k3f9q2xd8mwz7hb4.localhost:8060", "HTTP://K3F9Q2XD8MWZ7HB4.localhost:8060"})
        EXPECT_TRUE(g.fromPage(origin)) << origin;
    // A loopback origin is any earlier holder's of the port: never the page's.
    for (const char* origin : {"http://localhost:8060", "http://127.0.0.1:8060", "http://[::1]:8060", "null", "",
                               "http://k3f9q2xd8mwz7hb4.localhost:8061", "https://k3f9q2xd8mwz7hb4.localhost:8060",
                               "http://aaaaaaaaaaaaaaaa.localhost:8060", "http://k3f9q2xd8mwz7hb4.localhost:8060/",
                               "http://k3f9q2xd8mwz7hb4.localhost", "http://evil.example:8060"})
        EXPECT_FALSE(g.fromPage(origin)) << origin;
}

TEST(gate, TheTokenComesAsABearerOrAsAnOfferedSubprotocol) {
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff", "k3f9q2xd8mwz7hb4");
    const std::string t = g.token();
    struct row {
        std::string authorization;
        bool admitted;
    };
    // The scheme word matches without regard to case, and blanks around it are skipped. The token
    // must then follow as the only remaining word, whole and exact.
    const row bearers[] = {
        {"Bearer " + t, true},        {"bearer " + t, true},         {"  BEARER   " + t + " ", true},
        {"", false},                  {t, false},                    {"Bearer", false},
        {"Bearer " + t.substr(1), false}, {"Bearer " + t + "0", false}, {"Basic " + t, false},
        {"Bearer " + t + " extra", false}, {"Bearerx " + t, false},
    };
    for (const row& r : bearers) EXPECT_EQ(g.bearer(r.authorization), r.admitted) << r.authorization;
    // The offered list is split at commas and blanks are trimmed. One entry must be
    // velmarin.token. followed by the exact token, and that prefix matches in lowercase only.
    const row offers[] = {
        {"velmarin, velmarin.token." + t, true},   {"velmarin.token." + t, true},
        {"chat,velmarin.token." + t + " ,x", true}, {"velmarin", false},
        {"", false},                               {"velmarin.token." + t.substr(1), false},
        {"velmarin.token." + t + "0", false},       {"velmarin.tokens." + t, false},
        {t, false},                                {"VELMARIN.TOKEN." + t, false},
    };
    for (const row& r : offers) EXPECT_EQ(g.offersToken(r.authorization), r.admitted) << r.authorization;
    // The service may answer only with a subprotocol the client offered.
    for (const row& r : {row{"velmarin, velmarin.token." + t, true}, row{" x ,velmarin", true},
                         row{"velmarin.token." + t, false}, row{"velmarinx", false}, row{"VELMARIN", false}, row{"", false}})
        EXPECT_EQ(offersProtocol(r.authorization, channelProtocol), r.admitted) << r.authorization;
    // isToken refuses the empty string, so an empty credential never counts as the token.
    EXPECT_TRUE(g.isToken(t));
    EXPECT_FALSE(g.isToken(""));
}

TEST(gate, ContentTypeAndQueryString) {
    // Only the media type before any semicolon counts, compared without regard to case, and its
    // parameters are ignored.
    EXPECT_TRUE(jsonContentType("application/json"));
    EXPECT_TRUE(jsonContentType("Application/JSON; charset=utf-8"));
    EXPECT_FALSE(jsonContentType("text/plain"));
    EXPECT_FALSE(jsonContentType("application/x-www-form-urlencoded"));
    EXPECT_FALSE(jsonContentType("multipart/form-data; boundary=x"));
    EXPECT_FALSE(jsonContentType(""));

    EXPECT_EQ(queryParameter("info=getState", "info"), "getState");
    // The first occurrence of the name wins, and its value is percent-decoded, so %53 gives S.
    EXPECT_EQ(queryParameter("a=1&info=set%53tate&info=other", "info"), "setState");
    // A plus becomes a space, and a percent sign without two hex digits after it stays as it is.
    // The empty name before = does not match.
    EXPECT_EQ(queryParameter("=x&info=a+b%2", "info"), "a b%2");
    EXPECT_EQ(queryParameter("inf%6F=getState", "info"), std::nullopt) << "names are not decoded";
    // A name with no = yields an empty value. Only a name that is absent gives nullopt.
    EXPECT_EQ(queryParameter("info", "info"), "");
    EXPECT_EQ(queryParameter("", "info"), std::nullopt);

    // The target splits at ? into path and query, and a target without ? gets an empty query.
    EXPECT_EQ(splitTarget("/info?info=getState"), std::make_pair(std::string_view("/info"), std::string_view("info=getState")));
    EXPECT_EQ(splitTarget("/"), std::make_pair(std::string_view("/"), std::string_view()));
}
