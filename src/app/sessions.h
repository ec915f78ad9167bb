// The pages open on the local service, one WebSocket connection each, and the ways the rest of
// the program reaches one page: a note, a request for the encryption password, and the
// service's ends of the progress sink and the password source.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "query/password.h"
#include "vm/messager.h"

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
// Sessions with a connection (a non-empty handle): the service ends itself only while it is 0.
extern std::atomic<int> clientCount;

// A new session id: a random number from 1 to 2^53 - 1 (a page keeps it as a double), drawn from
// the system's random source and never given twice in the process, so no page can guess
// another's id or be given the id of a page that left.
int64_t newSessionId();

// Registration by the WebSocket server when a page connects, and removal when it leaves.
// Adding an id again replaces its handle; removing an id that is gone changes nothing.
void addSession(int64_t sessionId, std::shared_ptr<pageConnection> page);
void removeSession(int64_t sessionId);

// Send to the page of one session; a session that is not open drops the message.
void sendMessage(int64_t sessionId, const std::string& text);
void sendPassPrompt(int64_t sessionId);

// The service's progress sink: each line goes to standard error as on the command line, and as a
// note to the page of the query's session; the end of the progress empties that note.
progressSink& pageProgress();
// The service's password source: asks the page of the query's session (SK_PASS) and waits for
// its answer, which the WebSocket server hands over through returnPassword.
passwordSource& pagePasswords();
