// The session table: registration of pages, the messages sent to one of them, and the service's
// progress sink and password source built on them.
#include "app/sessions.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/utils.h"
#include "platform/secrets.h"
#include "query/query.h"

sessionTable pageSessions;

int64_t newSessionId() {
    static std::mutex issuedLock;
    static std::set<int64_t> issued;
    for (;;) {
        uint64_t draw = 0;
        termos::randomBytes(&draw, sizeof draw);
        auto id = int64_t(draw & ((uint64_t(1) << 53) - 1));
        std::lock_guard<std::mutex> guard(issuedLock);
        if (id != 0 && issued.insert(id).second) return id;
    }
}

// The count follows the table under its lock: only a handle really added or really removed
// moves it, so an error followed by a close, a re-added id or an empty handle cannot make it
// reach 0 while a page is open.
void sessionTable::add(int64_t sessionId, std::shared_ptr<pageConnection> page) {
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<pageConnection>& slot = connections[sessionId];
    count += (page ? 1 : 0) - (slot ? 1 : 0);
    slot = std::move(page);
}

void sessionTable::remove(int64_t sessionId) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = connections.find(sessionId);
    if (it == connections.end()) return;
    if (it->second) --count;
    connections.erase(it);
}

bool sessionTable::send(int64_t sessionId, const std::string& frame) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = connections.find(sessionId);
    if (it == connections.end() || !it->second) return false;
    it->second->send(frame);
    return true;
}

namespace {
// Bytes that are not UTF-8 are replaced rather than failing the sender's thread.
void sendToSession(int64_t sessionId, const nlohmann::json& message) {
    pageSessions.send(sessionId, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

class pageSink : public progressSink {
public:
    void show(int64_t session, const char* line) override {
        terminalProgress().show(session, line);
        sendMessage(session, line);
    }
    void clear(int64_t session, bool shown) override {
        terminalProgress().clear(session, shown);
        sendMessage(session, "");
    }
};

class pageSource : public passwordSource {
public:
    std::string ask(querySpecs& q) override {
        // The number names this prompt alone, so an answer reaches the query that asked and no
        // other query of the same page.
        static std::atomic<int64_t> asked{0};
        q.passAsk.store(++asked);
        sendPassPrompt(q.sessionId, q.passAsk.load(), q.querystring);
        std::string answer = awaitPassword(q);
        if (answer.empty()) error("Query cancelled at the password prompt");
        return answer;
    }
};
} // namespace

void sendMessage(int64_t sessionId, const std::string& text) {
    sendToSession(sessionId, nlohmann::json{{"text", text}, {"type", SK_MSG}});
}

void sendPassPrompt(int64_t sessionId, int64_t ask, const std::string& queryText) {
    sendToSession(sessionId, nlohmann::json{{"query", ask}, {"querytext", queryText}, {"type", SK_PASS}});
    perr("sent pass prompt\n");
}

progressSink& pageProgress() {
    static pageSink sink;
    return sink;
}

passwordSource& pagePasswords() {
    static pageSource source;
    return source;
}
