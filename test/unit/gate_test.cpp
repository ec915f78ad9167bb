#include "app/gate.h"

#include <gtest/gtest.h>

#include <set>

TEST(gate, TokensAreFreshAndCarriedInTheAddressFragment) {
    accessGate a(8060, 8061), b(8060, 8061);
    EXPECT_EQ(a.token().size(), 32u);
    EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.token(), b.token());
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(g.pageAddress(), "http://localhost:8060/#token=00112233445566778899aabbccddeeff");
}

TEST(gate, HostMustNameTheLoopbackAndThePort) {
    struct row {
        const char* host;
        bool admitted;
    };
    const row rows[] = {
        {"localhost:8060", true},        {"LocalHost:8060", true},      {"127.0.0.1:8060", true},
        {"[::1]:8060", true},            {"localhost", false},          {"localhost:8061", false},
        {"localhost:80600", false},      {"attacker.example:8060", false}, {"127.0.0.2:8060", false},
        {"localhost.attacker.example:8060", false}, {"[::ffff:127.0.0.1]:8060", false}, {"", false},
        {":8060", false},                {"localhost:8060:8060", false},
    };
    for (const row& r : rows) EXPECT_EQ(accessGate::loopbackHost(r.host, 8060), r.admitted) << r.host;
}

TEST(gate, OnlyThePagesOwnOriginsAreAdmitted) {
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff");
    for (const char* origin : {"http://localhost:8060", "http://127.0.0.1:8060", "http://[::1]:8060", "HTTP://LOCALHOST:8060"})
        EXPECT_TRUE(g.pageOrigin(origin)) << origin;
    for (const char* origin : {"null", "", "http://localhost:8061", "https://localhost:8060", "http://evil.example:8060",
                               "http://localhost:8060/", "http://localhost"})
        EXPECT_FALSE(g.pageOrigin(origin)) << origin;
}

TEST(gate, TheTokenComesAsABearerOrAsAnOfferedSubprotocol) {
    accessGate g(8060, 8061, "00112233445566778899aabbccddeeff");
    const std::string t = g.token();
    struct row {
        std::string authorization;
        bool admitted;
    };
    const row bearers[] = {
        {"Bearer " + t, true},        {"bearer " + t, true},         {"  BEARER   " + t + " ", true},
        {"", false},                  {t, false},                    {"Bearer", false},
        {"Bearer " + t.substr(1), false}, {"Bearer " + t + "0", false}, {"Basic " + t, false},
        {"Bearer " + t + " extra", false}, {"Bearerx " + t, false},
    };
    for (const row& r : bearers) EXPECT_EQ(g.bearer(r.authorization), r.admitted) << r.authorization;
    const row offers[] = {
        {"velmarin, velmarin.token." + t, true},   {"velmarin.token." + t, true},
        {"chat,velmarin.token." + t + " ,x", true}, {"velmarin", false},
        {"", false},                               {"velmarin.token." + t.substr(1), false},
        {"velmarin.token." + t + "0", false},       {"velmarin.tokens." + t, false},
        {t, false},                                {"VELMARIN.TOKEN." + t, false},
    };
    for (const row& r : offers) EXPECT_EQ(g.offersToken(r.authorization), r.admitted) << r.authorization;
    EXPECT_TRUE(g.isToken(t));
    EXPECT_FALSE(g.isToken(""));
}

TEST(gate, ContentTypeAndQueryString) {
    EXPECT_TRUE(jsonContentType("application/json"));
    EXPECT_TRUE(jsonContentType("Application/JSON; charset=utf-8"));
    EXPECT_FALSE(jsonContentType("text/plain"));
    EXPECT_FALSE(jsonContentType("application/x-www-form-urlencoded"));
    EXPECT_FALSE(jsonContentType("multipart/form-data; boundary=x"));
    EXPECT_FALSE(jsonContentType(""));

    EXPECT_EQ(queryParameter("info=getState", "info"), "getState");
    EXPECT_EQ(queryParameter("a=1&info=set%53tate&info=other", "info"), "setState");
    EXPECT_EQ(queryParameter("=x&info=a+b%2", "info"), "a b%2");
    EXPECT_EQ(queryParameter("inf%6F=getState", "info"), std::nullopt) << "names are not decoded";
    EXPECT_EQ(queryParameter("info", "info"), "");
    EXPECT_EQ(queryParameter("", "info"), std::nullopt);

    EXPECT_EQ(splitTarget("/info?info=getState"), std::make_pair(std::string_view("/info"), std::string_view("info=getState")));
    EXPECT_EQ(splitTarget("/"), std::make_pair(std::string_view("/"), std::string_view()));
}
