// The session table: registration of pages and the messages sent to one of them.
#include "app/sessions.h"

#include <nlohmann/json.hpp>

#include "front/utils.h"

std::map<int64_t, std::shared_ptr<pageConnection>> connections;
std::mutex seslock;
std::atomic<int> clientCount{0};

void addSession(int64_t sessionId, std::shared_ptr<pageConnection> page) {
    {
        std::lock_guard<std::mutex> guard(seslock);
        connections[sessionId] = std::move(page);
    }
    ++clientCount;
}

void removeSession(int64_t sessionId) {
    {
        std::lock_guard<std::mutex> guard(seslock);
        connections.erase(sessionId);
    }
    // A connection may be removed twice (an error, then the close): the count stops at 0.
    int count = clientCount.load();
    while (!clientCount.compare_exchange_weak(count, count > 0 ? count - 1 : 0)) {
    }
}

namespace {
// Queues a message on the session's connection, if it has one. The frame is queued while
// seslock is held, so a connection being removed is never sent to after its entry is gone.
void sendToSession(int64_t sessionId, const nlohmann::json& message) {
    std::lock_guard<std::mutex> guard(seslock);
    auto it = connections.find(sessionId);
    if (it == connections.end() || !it->second) return;
    // Bytes that are not UTF-8 are replaced rather than failing the sender's thread.
    it->second->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
} // namespace

void sendMessage(int64_t sessionId, const std::string& text) {
    sendToSession(sessionId, nlohmann::json{{"text", text}, {"type", SK_MSG}});
}

void sendPassPrompt(int64_t sessionId) {
    sendToSession(sessionId, nlohmann::json{{"type", SK_PASS}});
    perr("sent pass prompt\n");
}
