// The HTTP/1.1 server of the local service. Each connection reads one request at a time: its
// head first, which the service's screen refuses at once or lets through, then its body, which
// goes to the answer the screen gave; the next request is read once the reply is written. A
// request has a few seconds for its head; only one whose head proves the token may bring a body,
// and it has longer for it. The connections that have not proven the token give way to new ones
// when every slot is taken. Every operation of a connection, the reply an answer sends from
// another thread included, runs on that connection's own strand.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <iostream>
#include <limits>
#include <optional>

#include "app/netshared.h"
#include "app/netserver.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using netshared::field;
using namespace std::chrono_literals;

namespace {

// A connection that a reply ends is closed this long after the reply at the latest; until then
// what the client still sends is read and dropped, and, from a connection that has not proven the
// token, only this much: enough for any request that was on its way when the reply went out.
constexpr auto drainTime = 5s;
constexpr size_t drainBytes = size_t(64) << 10;

// Errors that only say the connection ended.
bool quietEnd(const beast::error_code& ec) {
    return ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
           ec == beast::error::timeout || ec == net::error::connection_reset || ec == net::error::broken_pipe ||
           ec == net::error::not_connected;
}

} // namespace

// Connections refer to their server by a plain pointer: they live in the event loop's handlers
// and in the respond functions of requests being answered, and the server outlives both (the
// loop is its last member, so the handlers it still holds go first when it is destroyed).
struct httpServer::impl {
    class connection;

    serverLimits limits;
    httpScreen screen;
    std::unique_ptr<netshared::slotTable<connection>> slots;
    std::vector<tcp::acceptor> acceptors;
    net::io_context ioc{1};
    net::steady_timer pause{ioc}; // between accept attempts when out of file descriptors

    // The listening sockets go before the loop they belong to; the loop then goes before the
    // members its remaining handlers touch.
    ~impl() { acceptors.clear(); }

    void accept(tcp::acceptor& a);
    void shutdown();
};

class httpServer::impl::connection : public std::enable_shared_from_this<connection> {
public:
    connection(tcp::socket&& socket, impl* server) : stream(std::move(socket)), server(server) {}

    void start() {
        net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->readHeader(); });
    }

    // Posted by the server's stop: the connection ends where it stands.
    void close() {
        net::post(stream.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream.close();
            if (self->held) self->held->cancel();
        });
    }

    netshared::slotTable<connection>::place slot; // this connection's place among the server's slots
    bool admitted = false;                        // it has one

    ~connection() {
        if (admitted) server->slots->leave(slot);
    }

private:
    void readHeader() {
        parser.emplace();
        parser->header_limit(uint32_t(server->limits.headerBytes));
        // The size of the body is judged after the head: a refusal of the head comes first.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // Until a head proves the token, this deadline covers the whole request.
        stream.expires_after(server->limits.headTime);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) return refuse(ec);
        version = parser->get().version();
        keepAlive = parser->get().keep_alive();
        httpVerdict verdict;
        try {
            verdict = server->screen(described(parser->get()));
        } catch (const std::exception& e) {
            return failed(e);
        }
        if (verdict.trusted) {
            if (!trustedOnce) server->slots->trust(slot);
            trustedOnce = true;
            stream.expires_after(server->limits.transferTime);
        }
        if (verdict.refusal) return write(std::move(*verdict.refusal), true);
        // A request that has not proven the token needs no body: none is taken from it.
        const uint64_t bodyBytes = verdict.trusted ? server->limits.bodyBytes : 0;
        if (parser->content_length().value_or(0) > bodyBytes) return refuse(http::error::body_limit);
        parser->body_limit(bodyBytes); // a chunked body is counted as it comes
        answer = std::move(verdict.answer);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
    }

    // The request's method, target and the header fields the service looks at.
    static httpRequest described(const http::request<http::string_body>& req) {
        httpRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        r.host = field(req, http::field::host);
        r.origin = field(req, http::field::origin);
        r.contentType = field(req, http::field::content_type);
        r.authorization = field(req, http::field::authorization);
        return r;
    }

    void onRequest(beast::error_code ec) {
        if (ec) return refuse(ec);
        std::string body = std::move(parser->release().body());
        // A request in the hands of its answer may take long (a query): no timer runs meanwhile.
        stream.expires_never();
        auto respond = [self = shared_from_this()](httpReply reply) {
            net::post(self->stream.get_executor(),
                      [self, reply = std::move(reply)]() mutable { self->write(std::move(reply), false); });
        };
        httpAnswer now = std::move(answer);
        try {
            now(std::move(body), std::move(respond));
        } catch (const std::exception& e) {
            failed(e);
        }
    }

    void failed(const std::exception& e) {
        consoleLine("Error: ", e.what());
        write(httpReply{500, {{"Content-Type", "text/plain"}}, "Internal error\n"}, true);
    }

    // A request that could not be read: too large, malformed, or the connection ended.
    void refuse(beast::error_code ec) {
        if (ec == http::error::body_limit) return write(plain(413, "The request body is too large\n"), true);
        if (ec == http::error::header_limit) return write(plain(431, "The request header is too large\n"), true);
        if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return write(plain(400, "Bad request\n"), true);
        if (!quietEnd(ec) && ec != http::error::partial_message)
            consoleLine("HTTP connection: ", ec.message());
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    static httpReply plain(int status, std::string text) {
        return httpReply{status, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                         std::move(text)};
    }

    void write(httpReply reply, bool closeAfter) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status(reply.status), version);
        for (auto& [name, value] : reply.fields) res->set(name, value);
        res->body() = std::move(reply.body);
        res->keep_alive(keepAlive && !closeAfter);
        res->prepare_payload();
        stream.expires_after(server->limits.transferTime);
        http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec) return;
            if (!res->need_eof()) return self->readHeader();
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->drain();
        });
    }

    // After a reply that ends the connection, what the client still sends (the body of a request
    // refused at its head, say) is read through a small buffer and dropped, so that the client
    // reads the reply instead of a reset. Past drainBytes, from a connection that has not proven
    // the token, nothing more is read: the connection is held as it is, and a client that goes on
    // sending waits on its own unread bytes, instead of keeping the loop busy or coming back at
    // once on a new connection. The connection closes when the client does, or drainTime after
    // the reply. The clock is read at each read as well: a stream that always has bytes to read
    // can outrun its timer.
    void drain() {
        parser.reset();
        buffer.clear();
        buffer.shrink_to_fit();
        const auto until = std::chrono::steady_clock::now() + drainTime;
        stream.expires_at(until);
        drainMore(until, trustedOnce ? std::numeric_limits<size_t>::max() : drainBytes);
    }

    void drainMore(std::chrono::steady_clock::time_point until, size_t allowed) {
        stream.async_read_some(net::buffer(scratch), [self = shared_from_this(), until, allowed](beast::error_code ec,
                                                                                                size_t n) {
            if (ec || std::chrono::steady_clock::now() >= until) return;
            if (n < allowed) return self->drainMore(until, allowed - n);
            self->held.emplace(self->stream.get_executor());
            self->held->expires_at(until);
            self->held->async_wait([self](beast::error_code) {});
        });
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    impl* server;
    unsigned version = 11; // of the request being answered
    bool keepAlive = false;
    bool trustedOnce = false; // a request of this connection proved the token
    httpAnswer answer;        // of the request whose body is being read
    char scratch[16384];
    std::optional<net::steady_timer> held; // keeps a drained connection, reading nothing, until its end
};

void httpServer::impl::accept(tcp::acceptor& a) {
    netshared::acceptInto<connection>(
        a, *slots, pause, "HTTP", [this](tcp::socket&& socket) { return std::make_shared<connection>(std::move(socket), this); });
}

void httpServer::impl::shutdown() {
    std::vector<std::shared_ptr<connection>> alive = slots->stop();
    netshared::closeAll(acceptors);
    pause.cancel();
    for (auto& c : alive) c->close();
}

httpServer::httpServer(uint16_t port, serverLimits limits, httpScreen screen) : self(std::make_unique<impl>()) {
    self->limits = limits;
    self->screen = std::move(screen);
    self->slots = std::make_unique<netshared::slotTable<impl::connection>>(size_t(limits.connections));
    self->acceptors = netshared::listen(self->ioc, port);
}

httpServer::~httpServer() = default;

uint16_t httpServer::port() const { return self->acceptors.front().local_endpoint().port(); }

void httpServer::run() {
    for (tcp::acceptor& a : self->acceptors) self->accept(a);
    netshared::runLoop(self->ioc);
}

void httpServer::stop() {
    net::post(self->ioc, [s = self.get()] { s->shutdown(); });
}
