// What the two server sources share (and only they include it: it brings in the network
// library): listening sockets on the loopback addresses, and reading request header fields.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/http/fields.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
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
            consoleLine("Error: ", e.what());
        }
    }
}

// The value of a header field; empty when absent.
inline std::string field(const boost::beast::http::fields& fields, boost::beast::http::field name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : std::string(it->value());
}

// Every field of that name, joined by ", " (how a list sent in several fields reads as one).
inline std::string joinedFields(const boost::beast::http::fields& fields, boost::beast::http::field name) {
    std::string out;
    for (auto it = fields.find(name); it != fields.end() && it->name() == name; ++it) {
        if (!out.empty()) out += ", ";
        out.append(it->value().data(), it->value().size());
    }
    return out;
}

// The connections of one server, oldest first, each holding a slot. A connection that proved the
// token is trusted and keeps its slot; one that has not yet done so is cheap to let go: when every
// slot is taken, the oldest of them gives its slot to the newcomer. Safe from any thread.
template <class C>
class slotTable {
    struct slot {
        std::weak_ptr<C> conn;
        bool trusted = false; // proved the token
        bool dropped = false; // let go to make room; its slot is free already
    };

public:
    using place = typename std::list<slot>::iterator;

    explicit slotTable(size_t cap) : cap(cap) {}

    // Takes a new connection in; false when the server stops or every slot is held by a trusted
    // connection. `dropped` receives the connection that made room, for the caller to close.
    bool admit(const std::shared_ptr<C>& c, place& at, std::shared_ptr<C>& dropped) {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return false;
        if (taken >= cap && !dropOldest(dropped)) return false;
        at = slots.insert(slots.end(), slot{c});
        ++taken;
        return true;
    }

    // Lets the oldest untrusted connection go (for want of file descriptors); false when none is left.
    bool makeRoom(std::shared_ptr<C>& dropped) {
        std::lock_guard<std::mutex> guard(lock);
        return dropOldest(dropped);
    }

    void trust(place at) {
        std::lock_guard<std::mutex> guard(lock);
        at->trusted = true;
    }

    // Called once by each admitted connection as it is destroyed.
    void leave(place at) {
        std::lock_guard<std::mutex> guard(lock);
        if (!at->dropped) --taken;
        slots.erase(at);
    }

    // The connections alive, the trusted ones only or all.
    std::vector<std::shared_ptr<C>> alive(bool trustedOnly) {
        std::vector<std::shared_ptr<C>> out;
        std::lock_guard<std::mutex> guard(lock);
        for (slot& s : slots)
            if (!trustedOnly || s.trusted)
                if (auto c = s.conn.lock()) out.push_back(std::move(c));
        return out;
    }

    // No connection is admitted any more; gives every one alive, to be closed.
    std::vector<std::shared_ptr<C>> stop() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        return alive(false);
    }

private:
    bool dropOldest(std::shared_ptr<C>& dropped) {
        for (slot& s : slots) {
            if (s.trusted || s.dropped) continue;
            s.dropped = true;
            --taken;
            dropped = s.conn.lock(); // empty when it is being destroyed right now
            return true;
        }
        return false;
    }

    const size_t cap;
    std::mutex lock;        // guards everything below
    std::list<slot> slots;  // in the order the connections came
    size_t taken = 0;       // slots not dropped
    bool stopping = false;
};

// Accepts connections on `a` until it is closed, each on a strand of its own: `make` builds one
// from its socket, which starts once it has a slot (the connection that made room for it is
// closed; one that gets no slot is dropped). C has the members `slot` and `admitted` and the
// functions start() and close(). When the process runs out of file descriptors, the oldest
// untrusted connection is let go and accepting pauses a moment, instead of failing again at once.
template <class C, class Make>
void acceptInto(tcp::acceptor& a, slotTable<C>& slots, net::steady_timer& pause, const char* what, Make make) {
    a.async_accept(net::make_strand(a.get_executor()), [&a, &slots, &pause, what, make](boost::system::error_code ec,
                                                                                        tcp::socket socket) {
        if (ec) {
            if (!a.is_open()) return;
            if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
                std::shared_ptr<C> dropped;
                if (slots.makeRoom(dropped) && dropped) dropped->close();
                pause.expires_after(std::chrono::milliseconds(50));
                return pause.async_wait([&a, &slots, &pause, what, make](boost::system::error_code) {
                    if (a.is_open()) acceptInto<C>(a, slots, pause, what, make);
                });
            }
            if (ec != net::error::operation_aborted) consoleLine(what, " accept: ", ec.message());
            return acceptInto<C>(a, slots, pause, what, make);
        }
        std::shared_ptr<C> c = make(std::move(socket));
        std::shared_ptr<C> dropped;
        c->admitted = slots.admit(c, c->slot, dropped);
        if (dropped) dropped->close();
        if (c->admitted) c->start();
        acceptInto<C>(a, slots, pause, what, make);
    });
}

} // namespace netshared
