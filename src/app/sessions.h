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
    SK_PASS = 6,      // system to page: the query numbered `query` needs a password; page to system: its password
    SK_ID = 7,        // system to page: the session id, sent first
};

// The pages open on the service: each session id with the connection its messages go through.
// Registration runs on the WebSocket server's thread; messages are sent from the query tasks,
// their progress threads and the HTTP side. Every operation holds the table's one lock, and a
// frame is queued while it is held, so a connection being removed is never sent to after its
// entry is gone.
class sessionTable {
public:
    // Adding an id again replaces its handle; an empty handle counts as no connection.
    void add(int64_t sessionId, std::shared_ptr<pageConnection> page);
    // Removing an id that is gone changes nothing.
    void remove(int64_t sessionId);
    // Queues the frame on the session's connection; false when it has none.
    bool send(int64_t sessionId, const std::string& frame);
    // Sessions with a connection: the service ends itself only while it is 0. Read without the lock.
    int open() const { return count.load(); }

private:
    std::mutex lock;                                                 // guards connections
    std::map<int64_t, std::shared_ptr<pageConnection>> connections; // session id -> connection
    std::atomic<int> count{0};                                       // non-empty handles in connections
};

// The one session table of the process.
extern sessionTable pageSessions;

// A new session id: a random number from 1 to 2^53 - 1 (a page keeps it as a double), drawn from
// the system's random source and never given twice in the process, so no page can guess
// another's id or be given the id of a page that left.
int64_t newSessionId();

// Send to the page of one session; a session that is not open drops the message. The password
// prompt names the query that asks (`ask`), and the page answers with that name; it also carries
// the query's text, which the page shows with the prompt so its user knows which query asks.
void sendMessage(int64_t sessionId, const std::string& text);
void sendPassPrompt(int64_t sessionId, int64_t ask, const std::string& queryText);

// The service's progress sink: each line goes to standard error as on the command line, and as a
// note to the page of the query's session; the end of the progress empties that note.
progressSink& pageProgress();
// The service's password source: names the query's prompt with a number of its own, asks the
// page of the query's session (SK_PASS) and waits for its answer, which the WebSocket server
// hands over through returnPassword. An empty answer is the page's Cancel: the query ends,
// saying so.
passwordSource& pagePasswords();
