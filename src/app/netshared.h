// What the two server sources share (and only they include it: it brings in the network
// library): listening sockets on the loopback addresses, and reading request header fields.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/utils.h"

namespace netshared {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// One listening socket; `ec` tells why it could not be made.
inline tcp::acceptor listenAt(net::io_context& ioc, const tcp::endpoint& at, boost::system::error_code& ec) {
    tcp::acceptor a(ioc);
    a.open(at.protocol(), ec);
    if (ec) return a;
    // A restarted service may take its port again while old connections linger (TIME_WAIT);
    // on this system the option never lets two servers listen on one port.
    a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && at.address().is_v6()) a.set_option(net::ip::v6_only(true), ec);
    if (!ec) a.bind(at, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        a.close(ignored);
    }
    return a;
}

[[noreturn]] inline void cannotListen(const net::ip::address& at, uint16_t port, const boost::system::error_code& ec) {
    error("Cannot listen on ", at.to_string(), " port ", port, ": ", ec.message());
}

// Listens on 127.0.0.1 and ::1 at `port`; with 0, at a free port that both have free. A system
// without IPv6 loopback gets 127.0.0.1 alone. Fails naming the address and the port.
inline std::vector<tcp::acceptor> listen(net::io_context& ioc, uint16_t port) {
    const auto v4 = net::ip::make_address("127.0.0.1");
    const auto v6 = net::ip::make_address("::1");
    for (int attempt = 0;; ++attempt) {
        boost::system::error_code ec;
        std::vector<tcp::acceptor> out;
        out.push_back(listenAt(ioc, tcp::endpoint(v4, port), ec));
        if (ec) cannotListen(v4, port, ec);
        uint16_t chosen = out[0].local_endpoint().port();
        tcp::acceptor six = listenAt(ioc, tcp::endpoint(v6, chosen), ec);
        if (!ec) {
            out.push_back(std::move(six));
            return out;
        }
        if (ec == boost::system::errc::address_not_available || ec == net::error::address_family_not_supported)
            return out;
        // The free port of 127.0.0.1 may be taken on ::1: draw again.
        if (port == 0 && ec == net::error::address_in_use && attempt < 50) continue;
        cannotListen(v6, chosen, ec);
    }
}

// Closes every listening socket; a socket already closed is no error.
inline void closeAll(std::vector<tcp::acceptor>& acceptors) {
    for (tcp::acceptor& a : acceptors) {
        boost::system::error_code ignored;
        a.close(ignored);
    }
}

// Runs the loop until it has no more work. A handler never lets an exception out; should one do
// so all the same, the loop goes on.
inline void runLoop(net::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << "Error: " << e.what() << '\n';
        }
    }
}

// The value of a header field; empty when absent.
inline std::string field(const boost::beast::http::fields& fields, boost::beast::http::field name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->value());
}

// Every field of that name, joined by "; " (how cookies sent in several fields read as one).
inline std::string joinedFields(const boost::beast::http::fields& fields, boost::beast::http::field name) {
    std::string out;
    for (auto it = fields.find(name); it != fields.end() && it->name() == name; ++it) {
        if (!out.empty()) out += "; ";
        out.append(it->value().data(), it->value().size());
    }
    return out;
}

} // namespace netshared
