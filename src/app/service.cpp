// The local service: its start and orderly end, the routing of HTTP requests through the gate,
// the page channel's messages, and the threads that run the queries of the page.
#include "app/service.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/embedsite.h"
#include "app/gate.h"
#include "app/netserver.h"
#include "app/sessions.h"
#include "app/webapi.h"
#include "base/utils.h"
#include "platform/browser.h"
#include "platform/signals.h"
#include "query/password.h"
#include "vm/messager.h"
#include "vm/runner.h"

using nlohmann::json;

namespace {

// The threads that answer query requests, one per request: a query may run for minutes or
// wait for its password, and the page's other requests must not wait behind it.
class requestWorkers {
public:
    void start(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(lock);
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([job = std::move(job), done] {
            try {
                job();
            } catch (...) {
                // The job answers every failure itself; nothing may end the process from here.
            }
            done->store(true);
        });
        running.push_back({std::move(t), std::move(done)});
    }

    // Returns once every request has been answered, stopping again and again the queries that
    // still run: a query that was compiling at the last stop may have started its machine since.
    void finish() {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                reap();
                if (running.empty()) return;
            }
            stopAllQueries();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    struct worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap() {
        for (auto it = running.begin(); it != running.end();) {
            if (!it->done->load()) {
                ++it;
                continue;
            }
            it->thread.join();
            it = running.erase(it);
        }
    }

    std::mutex lock;            // guards running
    std::list<worker> running;  // started and not yet joined
};

httpReply plainReply(int status, std::string text) {
    return httpReply{status,
                     {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}},
                     std::move(text)};
}

httpReply jsonReply(int status, std::string body) {
    return httpReply{status,
                     {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}},
                     std::move(body)};
}

httpReply fileReply(const siteFile& file, const accessGate& gate, std::string_view updateOrigin) {
    // Kept by no cache: a page of this origin comes only from this run.
    return httpReply{200,
                     {{"Content-Type", std::string(file.contentType)},
                      {"X-Content-Type-Options", std::string(siteNoSniff)},
                      {"Content-Security-Policy", sitePolicy(gate.pageName(), gate.wsPort(), updateOrigin)},
                      {"Cache-Control", "no-store"}},
                     std::string(reinterpret_cast<const char*>(file.bytes), file.size)};
}

// Why a request or a channel's handshake is refused, by the check that failed.
const char* const wrongHost =
    "The service answers only requests addressed to its page's name, localhost, 127.0.0.1 or [::1] with its own port\n";
const char* const notThePage = "The service answers only its own page\n";
const char* const openPrinted =
    "Open the address that the service printed when it started: it holds the key of this run\n";

httpReply routeJson(const routeReply& reply) { return jsonReply(reply.status, reply.body); }

// Judges one request by its head alone, so that a refusal never waits for, nor holds, the body.
// Every request must name the service by its page's name or a loopback host, and its port. The
// page's files are the same for everyone and hold no data (the page finds its token in its own
// address and storage), but they are served only at the page's own origin, new at every run,
// which nothing left in the browser by an earlier holder of the port can reach; they need no body
// and no token. The API needs the token, and its POSTs must be JSON from the page.
httpVerdict screen(const accessGate& gate, std::string_view updateOrigin, requestWorkers& workers,
                   const httpRequest& head) {
    if (!gate.serviceHost(head.host, gate.httpPort())) return {plainReply(403, wrongHost), false, {}};
    const bool proven = gate.bearer(head.authorization);
    auto refuse = [proven](httpReply reply) { return httpVerdict{std::move(reply), proven, {}}; };
    auto pass = [proven](httpAnswer answer) { return httpVerdict{std::nullopt, proven, std::move(answer)}; };
    auto [path, query] = splitTarget(head.target);
    if (head.method == "GET" && path != "/info") {
        if (!gate.pageHost(head.host, gate.httpPort())) return refuse(plainReply(404, openPrinted));
        return pass([&gate, updateOrigin, target = head.target](std::string, httpRespond respond) {
            respond(fileReply(findSiteFile(target), gate, updateOrigin));
        });
    }
    if (!proven) {
        httpReply unproven = plainReply(401, openPrinted);
        unproven.fields.emplace_back("WWW-Authenticate", "Bearer");
        return refuse(std::move(unproven));
    }
    if (head.method == "GET")
        return pass([query = std::string(query)](std::string body, httpRespond respond) {
            respond(routeJson(infoRoute(false, query, body)));
        });
    if (head.method != "POST") {
        httpReply wrongMethod = plainReply(405, "Method not allowed\n");
        wrongMethod.fields.emplace_back("Allow", "GET, POST");
        return refuse(std::move(wrongMethod));
    }
    if (!head.origin.empty() && !gate.fromPage(head.origin)) return refuse(plainReply(403, notThePage));
    if (!jsonContentType(head.contentType))
        return refuse(plainReply(415, "The service takes only application/json requests\n"));
    if (path == "/info")
        return pass([query = std::string(query)](std::string body, httpRespond respond) {
            respond(routeJson(infoRoute(true, query, body)));
        });
    if (path != "/query/") return refuse(plainReply(404, "Not found\n"));
    // A query may run for minutes or wait for its password: it runs on a thread of its own.
    return pass([&workers](std::string body, httpRespond respond) {
        try {
            workers.start([body = std::move(body), respond] {
                routeReply reply = queryRoute(body);
                respond(jsonReply(reply.status, std::move(reply.body)));
            });
        } catch (const std::system_error& e) {
            respond(plainReply(503, st("Cannot start the query: ", e.what(), '\n')));
        }
    });
}

// The page's channel opens at its path with a Host that names the service, from the page's own
// origin, offering the token; a refusal names the check that failed, never what was offered.
wsAdmission admitChannel(const accessGate& gate, const wsHandshake& h) {
    std::string_view path = splitTarget(h.target).first;
    if (path != "/socket" && path != "/socket/")
        return {"This port carries the page's WebSocket channel only, at /socket/\n", {}};
    if (!gate.serviceHost(h.host, gate.wsPort())) return {wrongHost, {}};
    if (!gate.fromPage(h.origin)) return {notThePage, {}};
    if (!gate.offersToken(h.protocols)) return {openPrinted, {}};
    return {std::nullopt, offersProtocol(h.protocols, channelProtocol) ? std::string(channelProtocol) : std::string()};
}

// A message of a page: stop its own queries, or the password that one of its queries asked for
// (the prompt named the query, and the answer names it back).
void pageMessage(int64_t session, const std::string& text) {
    json m;
    try {
        m = parseRequestJson(text);
    } catch (const std::exception&) {
        return;
    }
    if (!m.is_object()) return;
    auto type = m.find("type");
    if (type == m.end() || !type->is_number()) return;
    switch (type->get<int>()) {
    case SK_STOP:
        // A page stops only what it started: queries of other pages run on.
        stopSessionQueries(session);
        consoleLine("stopped queries");
        break;
    case SK_PASS: {
        auto given = m.find("text");
        auto asking = m.find("query");
        std::string password = given != m.end() && given->is_string() ? given->get<std::string>() : std::string();
        if (asking != m.end() && asking->is_number_integer()) returnPassword(session, asking->get<int64_t>(), std::move(password));
        break;
    }
    default:
        break;
    }
}

int64_t wholeSetting(const char* name, int64_t fallback, int64_t lo, int64_t hi, const char* meaning) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    std::string_view v(text);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
        error(name, " must be ", meaning, " from ", lo, " to ", hi, ": ", v);
    return n;
}

// An address setting: empty, or an http or https address that webOrigin accepts (the update
// address becomes part of the page's security policy, so nothing else may pass).
std::string addressSetting(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return {};
    if (webOrigin(text).empty()) error(name, " must be an http or https address: ", text);
    return text;
}

} // namespace

serviceSettings serviceSettingsFromEnvironment() {
    serviceSettings s;
    s.httpPort = uint16_t(wholeSetting("VELMARIN_HTTP_PORT", s.httpPort, 0, 65535, "a port number (0: any free port)"));
    s.wsPort = uint16_t(wholeSetting("VELMARIN_WS_PORT", s.wsPort, 0, 65535, "a port number (0: any free port)"));
    s.idleChecks = int(wholeSetting("VELMARIN_IDLE_CHECKS", s.idleChecks, 1, 1000000, "a number of checks"));
    s.passwordWaitMs = wholeSetting("VELMARIN_PASSWORD_WAIT_MS", s.passwordWaitMs, 0, 86400000, "a number of milliseconds");
    const char* noBrowser = std::getenv("VELMARIN_NO_BROWSER");
    s.openBrowser = noBrowser == nullptr || *noBrowser == '\0';
    s.updateUrl = addressSetting("VELMARIN_UPDATE_URL");
    s.downloadUrl = addressSetting("VELMARIN_DOWNLOAD_URL");
    return s;
}

void runServer() {
    serviceSettings settings = serviceSettingsFromEnvironment();
    globalSettings.tableOutput = false;
    if (int sig = serve(settings); sig != 0) {
        std::cout.flush();
        std::cerr.flush();
        termos::endBySignal(sig);
    }
}

int serve(const serviceSettings& settings) {
    serverLimits limits;
    requestWorkers workers;
    std::optional<accessGate> gate;
    wsServer* channel = nullptr;
    int idleChecks = 0; // consecutive checks that found no page; WebSocket thread only

    // Both ports are taken before anything else: a port in use ends the start at once. The
    // handlers run only once the servers run, when the gate is set.
    const std::string updateOrigin = webOrigin(settings.updateUrl);
    httpServer http(settings.httpPort, limits,
                    [&](const httpRequest& head) { return screen(*gate, updateOrigin, workers, head); });
    wsEvents events;
    events.admit = [&](const wsHandshake& h) { return admitChannel(*gate, h); };
    events.opened = [](std::shared_ptr<pageConnection> page) {
        int64_t id = newSessionId();
        page->send(json{{"id", id}, {"type", SK_ID}}.dump());
        pageSessions.add(id, std::move(page));
        consoleLine("opened websocket connection ", id);
        return id;
    };
    events.message = pageMessage;
    events.closed = [](int64_t id) {
        pageSessions.remove(id);
        consoleLine("closed websocket connection ", id);
    };
    events.failed = [](int64_t id, const std::string& what) {
        consoleLine("Error in connection ", id, ": ", what);
    };
    const std::string ping = json{{"type", SK_PING}}.dump();
    events.tick = [&] {
        channel->broadcast(ping);
        if (pageSessions.open() >= 1) {
            idleChecks = 0;
            return true;
        }
        return ++idleChecks < settings.idleChecks || !globalSettings.exit_automatically;
    };
    wsServer ws(settings.wsPort, limits, std::move(events));
    channel = &ws;
    gate.emplace(http.port(), ws.port());

    // The files that lead the browser to the address (they hold the token) go with the service,
    // however it ends.
    std::mutex openedLock;
    std::vector<std::filesystem::path> opened; // guarded by openedLock
    auto removeOpened = [&] {
        std::lock_guard<std::mutex> hold(openedLock);
        std::error_code ignored;
        for (const auto& p : opened) std::filesystem::remove(p, ignored);
        opened.clear();
    };
    // An interrupt, a termination or a hang-up ends the service in order, as its idle end does,
    // and then the process by that signal; a second one, while the first is being served, ends it
    // at once (between two writes of rows). The queries and the waits for passwords end first:
    // nothing a page does or fails to do with its channel's close may keep them running. Caught
    // from here on: no thread of the service has started yet.
    std::atomic<int> endedBy{0};
    std::optional<termos::endSignals> catcher;
    catcher.emplace([&](int sig) {
        if (endedBy.exchange(sig) == 0) {
            endPasswordWaits();
            stopAllQueries();
            return ws.stop();
        }
        removeOpened();
        termos::endBySignal(sig);
    });

    initState(ws.port(), settings.updateUrl, settings.downloadUrl);
    setProgressSink(&pageProgress());
    setPasswordSource(&pagePasswords());
    passwordWait.store(std::chrono::milliseconds(settings.passwordWaitMs));
    perr("starting http server\n");
    std::cout << "Go to " << gate->pageAddress() << " to use graphic interface\n"
              << "WebSocket channel on port " << ws.port() << '\n'
              << std::flush;

    std::thread wsThread([&ws] { ws.run(); });
    std::thread httpThread([&http] { http.run(); });
    // The opener gets a private file that leads to the address, never the address itself: a
    // process's arguments are open to every user of the machine.
    if (settings.openBrowser) {
        std::lock_guard<std::mutex> hold(openedLock);
        opened = termos::openBrowserPrivately(gate->pageAddress());
    }

    wsThread.join();
    // No page will answer a password any more: the queries waiting for one end now.
    endPasswordWaits();
    stopAllQueries();
    http.stop();
    workers.finish();
    httpThread.join();
    workers.finish(); // a request the loop took between the first finish and its stop
    removeOpened();
    // A signal that comes from now on takes its default course.
    catcher.reset();
    return endedBy.load();
}
