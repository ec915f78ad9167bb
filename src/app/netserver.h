// The two network servers of the local service, with the network library kept inside their own
// sources: an HTTP/1.1 server whose requests a handler answers now or later from another thread,
// and a WebSocket server that carries the page channel. Each listens on the loopback addresses
// 127.0.0.1 and ::1 only and runs its connections on one event-loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sessions.h"

// What a client may send, how long it may take, and how many may be connected at once. A
// connection that has not proven the token (the verdict on its request's head) gets only
// `headTime` for its request's head or for its channel's handshake, and a request that has not
// proven it may carry no body; when every slot is taken, the oldest such connection is closed to
// make room for a new one, so sockets that send little, nothing or too much cannot lock the page
// out nor make the service hold what they send.
struct serverLimits {
    size_t bodyBytes = size_t(8) << 20;     // a larger request body is refused with 413, before any of it is read
    size_t headerBytes = size_t(64) << 10;  // larger request header fields are refused with 431
    size_t messageBytes = size_t(64) << 10; // a larger WebSocket message closes the channel
    size_t queuedFrames = 4096;             // a page that reads no more than this falls behind and is closed
    int connections = 384;                  // slots of one server; the two servers stay well below 1024 open files
    std::chrono::milliseconds headTime{5000};       // an untrusted request or handshake, from its first byte
    std::chrono::milliseconds transferTime{300000}; // a trusted request's body, or a reply
};

// A request's head: its body is read only once the service has let the head through.
struct httpRequest {
    std::string method;        // as sent: "GET", "POST", ...
    std::string target;        // the path and the query string
    std::string host;          // the Host field; empty when absent
    std::string origin;        // the Origin field; empty when absent
    std::string contentType;   // the Content-Type field; empty when absent
    std::string authorization; // the Authorization field; empty when absent
};

struct httpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> fields; // header fields besides Content-Length
    std::string body;
};

// Sends the reply of one request. Call it once, from any thread.
using httpRespond = std::function<void(httpReply)>;
// Answers a request that its head let through, once its body is read (empty for one that has
// not proven the token), at once or later from another thread, through the given respond. Runs
// on the event-loop thread: what takes long belongs on a thread of its own.
using httpAnswer = std::function<void(std::string body, httpRespond)>;

// What the service makes of a request from its head alone, before any of its body is read.
struct httpVerdict {
    std::optional<httpReply> refusal; // sent at once: the body is never read, and the connection closes
    bool trusted = false;             // the head proves the token: the body gets transferTime and up to
                                      // bodyBytes, and the connection is never closed to make room
    httpAnswer answer;                // for a request not refused
};
using httpScreen = std::function<httpVerdict(const httpRequest& head)>;

class httpServer {
public:
    // Listens at `port` on both loopback addresses (0: a free port, the same on both); fails
    // with a message naming the address and the port when that port cannot be used.
    httpServer(uint16_t port, serverLimits limits, httpScreen screen);
    ~httpServer();
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    uint16_t port() const;
    // Runs the event loop on the calling thread until stop.
    void run();
    // From any thread: closes the listening sockets and every connection; run then returns.
    // Destroy the server only once every respond it handed out has been called or dropped.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> self;
};

// The opening request of a WebSocket channel, as far as the gate looks at it.
struct wsHandshake {
    std::string target;    // path and query string
    std::string host;      // the Host field
    std::string origin;    // the Origin field
    std::string protocols; // the Sec-WebSocket-Protocol field: the subprotocols offered
};

// Whether to complete a channel's handshake.
struct wsAdmission {
    std::optional<std::string> refusal; // why not: the text of the 403 reply; none admits the channel
    std::string protocol;               // the offered subprotocol to answer with; empty: none
};

// What the WebSocket server asks of the service; all called on its event-loop thread.
struct wsEvents {
    std::function<wsAdmission(const wsHandshake&)> admit;
    std::function<int64_t(std::shared_ptr<pageConnection>)> opened;     // a channel is open: its session id
    std::function<void(int64_t session, const std::string&)> message;   // a text message of that session
    std::function<void(int64_t session)> closed;                        // the channel is gone
    std::function<void(int64_t session, const std::string&)> failed;    // it failed (before closed is called)
    std::function<bool()> tick;                                         // once a second; false ends the server
};

class wsServer {
public:
    // Listens as httpServer does.
    wsServer(uint16_t port, serverLimits limits, wsEvents events);
    ~wsServer();
    wsServer(const wsServer&) = delete;
    wsServer& operator=(const wsServer&) = delete;

    uint16_t port() const;
    // Runs the event loop on the calling thread until a tick ends it: then the listening sockets
    // and every channel are closed (a page has a moment to answer the close, not more), and run
    // returns.
    void run();
    // From any thread: queues the frame on every open channel.
    void broadcast(const std::string& frame);
    // From any thread: ends the server as a tick that says to end does; no tick comes after it.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> self;
};
