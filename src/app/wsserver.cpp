// The WebSocket server of the local service. A channel opens with an HTTP upgrade request that
// the service's gate looks at first, within a few seconds of connecting; connections whose
// handshake the gate has not admitted give way to new ones when every slot is taken. Once open,
// each channel reads messages one at a time and writes the frames queued for it one at a time,
// all on its own strand, whichever thread queued them. A timer on the event loop ticks once a
// second until the service says to end.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <iostream>
#include <optional>

#include "app/netshared.h"
#include "app/netserver.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using netshared::field;
using netshared::joinedFields;
using namespace std::chrono_literals;

namespace {

constexpr auto closingTime = 5s; // for the closing handshake, and for the reply to the opening one
constexpr auto endingTime = 300ms; // for a page to answer the close when the server ends
constexpr auto tickTime = 1s;

// Errors that only say the channel ended.
bool quietEnd(const beast::error_code& ec) {
    return ec == net::error::operation_aborted || ec == websocket::error::closed || ec == net::error::eof ||
           ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::bad_descriptor || ec == net::error::not_connected;
}

} // namespace

// Channels refer to their server by a plain pointer, as the HTTP connections do: the loop is the
// server's last member, so the handlers it still holds go before the rest of it.
struct wsServer::impl {
    class channel;

    serverLimits limits;
    wsEvents events;
    std::unique_ptr<netshared::slotTable<channel>> slots; // trusted: the handshake was admitted
    std::vector<tcp::acceptor> acceptors;
    net::io_context ioc{1};
    net::steady_timer ticker{ioc};
    net::steady_timer pause{ioc}; // between accept attempts when out of file descriptors
    bool ending = false;          // shutdown has begun; event-loop thread only

    // The listening sockets go before the loop they belong to; the loop then goes before the
    // members its remaining handlers touch.
    ~impl() { acceptors.clear(); }

    void accept(tcp::acceptor& a);
    void tick();
    void shutdown();
};

class wsServer::impl::channel : public pageConnection, public std::enable_shared_from_this<channel> {
public:
    channel(tcp::socket&& socket, impl* server) : ws(std::move(socket)), server(server) {}

    ~channel() override {
        if (admitted) server->slots->leave(slot);
    }

    void start() {
        net::dispatch(ws.get_executor(), [self = shared_from_this()] { self->readHandshake(); });
    }

    // From any thread: the frame joins this channel's queue on its own strand.
    void send(std::string frame) override {
        net::post(ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            self->enqueue(std::move(frame));
        });
    }

    // Posted by the end of the server: the closing handshake, for endingTime at most, as the
    // service ends without waiting on any page (one that is stopped or suspended answers
    // nothing, and a frame being written to it may never finish). A connection whose handshake
    // is not done is only closed.
    void close() {
        net::post(ws.get_executor(), [self = shared_from_this()] {
            if (!self->isOpen) return beast::get_lowest_layer(self->ws).close();
            self->giveUp.expires_after(endingTime);
            self->giveUp.async_wait([self](beast::error_code ec) {
                if (!ec) beast::get_lowest_layer(self->ws).close();
            });
            self->ws.async_close(websocket::close_code::going_away, [self](beast::error_code ec) {
                if (ec) self->ended(ec);
                self->giveUp.cancel();
            });
        });
    }

    netshared::slotTable<channel>::place slot; // this connection's place among the server's slots
    bool admitted = false;                     // it has one

private:
    void readHandshake() {
        request.emplace();
        request->header_limit(uint32_t(server->limits.headerBytes));
        request->body_limit(0);
        beast::get_lowest_layer(ws).expires_after(server->limits.headTime);
        http::async_read(beast::get_lowest_layer(ws), buffer, *request,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onHandshake(ec); });
    }

    void onHandshake(beast::error_code ec) {
        if (ec) return;
        const auto& req = request->get();
        if (!websocket::is_upgrade(req)) return refuse(http::status::upgrade_required, "This port carries the page's WebSocket channel only\n");
        wsHandshake h{std::string(req.target()), field(req, http::field::host), field(req, http::field::origin),
                      joinedFields(req, http::field::sec_websocket_protocol)};
        wsAdmission admission = server->events.admit(h);
        if (admission.refusal) return refuse(http::status::forbidden, std::move(*admission.refusal));
        server->slots->trust(slot);
        beast::get_lowest_layer(ws).expires_never();
        // A channel that receives nothing for half of idleTime is pinged (a browser answers on
        // its own); one that answers nothing for the other half is let go. The same timer bounds
        // the closing handshake, however it began (the page's close frame, or a frame that broke
        // the protocol): the channel is then dropped even when the other end keeps TCP open.
        ws.set_option(websocket::stream_base::timeout{closingTime, 2 * closingTime, true});
        ws.set_option(websocket::stream_base::decorator([protocol = std::move(admission.protocol)](websocket::response_type& res) {
            res.set(http::field::server, "velmarin");
            if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
        }));
        ws.read_message_max(server->limits.messageBytes);
        ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->onOpen(ec); });
    }

    void refuse(http::status status, std::string text) {
        auto res = std::make_shared<http::response<http::string_body>>(status, request->get().version());
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->set("X-Content-Type-Options", "nosniff");
        res->body() = std::move(text);
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(beast::get_lowest_layer(ws), *res, [self = shared_from_this(), res](beast::error_code, size_t) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    void onOpen(beast::error_code ec) {
        if (ec) return;
        isOpen = true;
        // The session id is queued before this channel can receive anything else, a ping included.
        id = server->events.opened(shared_from_this());
        read();
    }

    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, size_t) { self->onMessage(ec); });
    }

    void onMessage(beast::error_code ec) {
        if (ec) return ended(ec);
        if (ws.got_text()) {
            std::string text = beast::buffers_to_string(buffer.data());
            try {
                server->events.message(id, text);
            } catch (const std::exception& e) {
                consoleLine("Error: ", e.what());
            }
        }
        buffer.consume(buffer.size());
        read();
    }

    void enqueue(std::string frame) {
        if (!isOpen) return;
        if (queue.size() >= server->limits.queuedFrames) {
            // The page reads nothing any more: it is let go rather than kept in memory.
            beast::get_lowest_layer(ws).close();
            return;
        }
        queue.push_back(std::move(frame));
        if (queue.size() == 1) writeNext();
    }

    void writeNext() {
        ws.text(true);
        ws.async_write(net::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->ended(ec);
            self->queue.pop_front();
            if (!self->queue.empty()) self->writeNext();
        });
    }

    // The channel is over, by a close, an error or the end of the server: the service hears of
    // it once.
    void ended(const beast::error_code& ec) {
        if (!isOpen) return;
        isOpen = false;
        queue.clear();
        if (!quietEnd(ec)) server->events.failed(id, ec.category().name() + std::string(":") + std::to_string(ec.value()) +
                                                         ", error message: " + ec.message());
        server->events.closed(id);
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    websocket::stream<beast::tcp_stream> ws;
    net::steady_timer giveUp{ws.get_executor()}; // ends a closing handshake the page does not finish
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> request;
    std::deque<std::string> queue; // frames to send; the front one is being written
    impl* server;
    int64_t id = 0;                // the session id, once open
    bool isOpen = false;           // between the completed handshake and the end
};

void wsServer::impl::accept(tcp::acceptor& a) {
    netshared::acceptInto<channel>(
        a, *slots, pause, "WebSocket", [this](tcp::socket&& socket) { return std::make_shared<channel>(std::move(socket), this); });
}

void wsServer::impl::tick() {
    ticker.expires_after(tickTime);
    ticker.async_wait([this](beast::error_code ec) {
        if (ec || ending) return;
        bool goOn = true;
        try {
            goOn = events.tick();
        } catch (const std::exception& e) {
            consoleLine("Error: ", e.what());
        }
        if (goOn) tick();
        else shutdown();
    });
}

void wsServer::impl::shutdown() {
    if (ending) return;
    ending = true;
    ticker.cancel();
    std::vector<std::shared_ptr<channel>> alive = slots->stop();
    netshared::closeAll(acceptors);
    pause.cancel();
    for (auto& c : alive) c->close();
}

wsServer::wsServer(uint16_t port, serverLimits limits, wsEvents events) : self(std::make_unique<impl>()) {
    self->limits = limits;
    self->events = std::move(events);
    self->slots = std::make_unique<netshared::slotTable<impl::channel>>(size_t(limits.connections));
    self->acceptors = netshared::listen(self->ioc, port);
}

wsServer::~wsServer() = default;

uint16_t wsServer::port() const { return self->acceptors.front().local_endpoint().port(); }

void wsServer::run() {
    for (tcp::acceptor& a : self->acceptors) self->accept(a);
    self->tick();
    netshared::runLoop(self->ioc);
}

void wsServer::broadcast(const std::string& frame) {
    for (auto& c : self->slots->alive(true)) c->send(frame);
}

void wsServer::stop() {
    net::post(self->ioc, [s = self.get()] { s->shutdown(); });
}
