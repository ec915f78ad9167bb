// The pages open on the local service, one WebSocket connection each, and the two ways the
// rest of the program talks to one page: a note, and a request for the encryption password.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// What the message layer needs of an open connection. The WebSocket server provides it.
class pageConnection {
public:
    virtual ~pageConnection() = default;
    // Queues one text frame; returns without waiting for it to reach the page.
    virtual void send(std::string frame) = 0;
};

// Message types on the page channel (the `type` member of every JSON message).
enum socketMessage : int {
    SK_MSG = 0,       // system to page: a note for the message line
    SK_PING = 1,      // system to page: keep-alive
    SK_PONG = 2,      // reserved
    SK_STOP = 3,      // page to system: stop every running query
    SK_DIRLIST = 4,   // reserved
    SK_FILECLICK = 5, // reserved
    SK_PASS = 6,      // system to page: a query needs a password; page to system: the password
    SK_ID = 7,        // system to page: the session id, sent first
};

// Session id -> connection; an empty handle counts as no connection. Guarded by seslock.
extern std::map<int64_t, std::shared_ptr<pageConnection>> connections;
extern std::mutex seslock;
extern std::atomic<int> clientCount; // registered pages; never below 0

// Registration by the WebSocket server when a page connects, and removal when it leaves.
void addSession(int64_t sessionId, std::shared_ptr<pageConnection> page);
void removeSession(int64_t sessionId);

// Send to the page of one session; a session that is not open drops the message.
void sendMessage(int64_t sessionId, const std::string& text);
void sendPassPrompt(int64_t sessionId);
