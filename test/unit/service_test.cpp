// The local service as a process: the built program started on ports it chooses itself, driven
// by a small HTTP and WebSocket client, the way the page and anything else on the machine reach it.
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/embedsite.h"
#include "base/utils.h"
#include "numberedrows.h"
#include "programexec.h"
#include "tempfiles.h"

extern char** environ;

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Long enough for a sanitizer build on a busy machine; waits that expect nothing are short.
constexpr auto patience = 60s;

using fieldList = std::vector<std::pair<std::string, std::string>>;

std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// `defaults` with `changes` applied: a change replaces the field of its name. A field with an
// empty value stays in the list as the mark that removes that field from defaults merged later;
// it is never sent.
fieldList merged(fieldList defaults, const fieldList& changes) {
    for (const auto& [name, value] : changes) {
        std::erase_if(defaults, [&](const auto& f) { return lowered(f.first) == lowered(name); });
        defaults.emplace_back(name, value);
    }
    return defaults;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as a process in a folder of its own (its working directory, its configuration
// folder and its standard error file), with standard output read as it comes.
class serviceProcess {
public:
    // The program starts as from an interactive shell: no signal blocked, the ending signals at
    // their default action, except the hang-up when `ignoreHangUp` (as under nohup).
    serviceProcess(const std::filesystem::path& dir, const std::vector<std::string>& env, const std::vector<std::string>& args,
                   bool ignoreHangUp = false)
        : dir(dir) {
        std::vector<std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string v = *e;
            if (v.rfind("XDG_CONFIG_HOME=", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("VELMARIN_", 0) != 0)
                vars.push_back(v);
        }
        for (std::string v : {"XDG_CONFIG_HOME=" + (dir / "cfg").string(), "HOME=" + dir.string(),
                              std::string("VELMARIN_HTTP_PORT=0"), std::string("VELMARIN_WS_PORT=0"),
                              std::string("VELMARIN_NO_BROWSER=1"), std::string("VELMARIN_IDLE_CHECKS=600")})
            vars.push_back(v);
        for (const std::string& v : env) {
            std::string name = v.substr(0, v.find('=') + 1);
            std::erase_if(vars, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
            vars.push_back(v);
        }
        std::vector<std::string> argvText{VELMARIN_BINARY};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string errPath = (dir / ".stderr").string();

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        pid = fork();
        if (pid == 0) {
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int none = open("/dev/null", O_RDONLY);
            if (err < 0 || none < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(none, 0);
            dup2(out[1], 1);
            dup2(err, 2);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
            if (ignoreHangUp) std::signal(SIGHUP, SIG_IGN);
            sigset_t unblocked;
            sigemptyset(&unblocked);
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        reader = std::thread([this, fd = out[0]] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard<std::mutex> guard(lock);
                if (n <= 0) {
                    outputEnded = true;
                    changed.notify_all();
                    break;
                }
                output.append(buf, size_t(n));
                changed.notify_all();
            }
            close(fd);
        });
    }

    ~serviceProcess() {
        if (exitStatus == notExited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        reader.join();
    }

    // Waits until the program says where it serves; false when it ended instead.
    bool started() {
        std::unique_lock<std::mutex> guard(lock);
        static const std::regex lines(
            "Go to http://([a-z2-7]{16}\\.localhost):([0-9]+)/#token=([0-9a-f]{32}) to use graphic interface\n"
            "WebSocket channel on port ([0-9]+)\n");
        std::smatch m;
        changed.wait_for(guard, patience, [&] { return outputEnded || std::regex_search(output, m, lines); });
        if (!std::regex_search(output, m, lines)) return false;
        pageName = m[1];
        httpPort = uint16_t(std::stoi(m[2]));
        token = m[3];
        wsPort = uint16_t(std::stoi(m[4]));
        return true;
    }

    // The exit status once the process has ended within `wait`, as a shell shows it (128 and the
    // signal's number for one that a signal ended); nullopt while it runs.
    std::optional<int> exited(std::chrono::milliseconds wait) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (exitStatus == notExited) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                endedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + endedBy;
                break;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return exitStatus;
    }

    std::string stdoutText() {
        std::lock_guard<std::mutex> guard(lock);
        return output;
    }
    std::string stderrText() const { return slurp(dir / ".stderr"); }

    // Waits for standard error to hold `text`.
    bool logged(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + patience;
        while (stderrText().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Waits for standard output to hold `text`.
    bool printed(const std::string& text) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, patience, [&] { return output.find(text) != std::string::npos || outputEnded; }) &&
               output.find(text) != std::string::npos;
    }

    pid_t processId() const { return pid; }
    // Once it has exited: the signal that ended it, 0 when it ended by itself.
    int signalThatEnded() const { return endedBy; }

    std::string pageName; // the page's host name, new at every start
    uint16_t httpPort = 0;
    uint16_t wsPort = 0;
    std::string token;

private:
    static constexpr int notExited = -1000;
    std::filesystem::path dir;
    pid_t pid = -1;
    int exitStatus = notExited;
    int endedBy = 0;
    std::thread reader;
    std::mutex lock;                 // guards output and outputEnded
    std::condition_variable changed; // signalled when output grows or ends
    std::string output;
    bool outputEnded = false;
};

struct reply {
    int status = 0;
    std::map<std::string, std::string> fields; // lower-case names
    std::string body;

    std::string field(const std::string& name) const {
        auto it = fields.find(lowered(name));
        return it == fields.end() ? std::string() : it->second;
    }
};

// One request on a connection of its own. A field named Host replaces the default one, which
// names 127.0.0.1 and the port.
reply httpCall(uint16_t port, const std::string& method, const std::string& target, const fieldList& fields,
               const std::string& body) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    for (const auto& [name, value] : merged({{"Host", "127.0.0.1:" + std::to_string(port)}}, fields))
        if (!value.empty()) req.insert(name, value);
    req.body() = body;
    if (method != "GET" || !body.empty()) req.prepare_payload();
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::flat_buffer buffer;
    beast::error_code failure;
    bool done = false;
    stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) {
            failure = ec;
            done = true;
            return;
        }
        http::async_write(stream, req, [&](beast::error_code ec, size_t) {
            if (ec) {
                failure = ec;
                done = true;
                return;
            }
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, size_t) {
                failure = ec;
                done = true;
            });
        });
    });
    ioc.run_for(patience);
    if (!done) throw std::runtime_error("no reply to " + method + " " + target);
    if (failure) throw std::runtime_error(method + " " + target + ": " + failure.message());
    reply r;
    r.status = parser.get().result_int();
    for (const auto& f : parser.get()) r.fields[lowered(std::string(f.name_string()))] = std::string(f.value());
    r.body = parser.get().body();
    return r;
}

// A page's end of the WebSocket channel: messages are collected as they come, on a thread of the
// client's own; sends are made on that thread too.
class wsClient {
public:
    wsClient(uint16_t port, const std::string& host, const fieldList& fields, const std::string& target = "/socket/")
        : ws(ioc) {
        ws.set_option(websocket::stream_base::decorator([fields](websocket::request_type& req) {
            for (const auto& [name, value] : fields)
                if (!value.empty()) req.set(name, value);
        }));
        bool done = false;
        beast::get_lowest_layer(ws).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
                // The work guard keeps the loop from running out of work: it is stopped instead.
                if (ec) {
                    failure = ec;
                    done = true;
                    ioc.stop();
                    return;
                }
                ws.async_handshake(response, host, target, [&](beast::error_code ec) {
                    failure = ec;
                    done = true;
                    ioc.stop();
                });
            });
        ioc.run_for(patience);
        if (!done) throw std::runtime_error("no WebSocket handshake");
        ioc.restart();
        if (failure) return;
        ws.read_message_max(0);
        read();
        runner = std::thread([this] { ioc.run(); });
    }

    ~wsClient() {
        net::post(ioc, [this] {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
        work.reset();
        if (runner.joinable()) runner.join();
    }

    bool isOpen() const { return !failure; }
    int refusedStatus() const { return response.result_int(); }
    std::string refusedText() const { return response.body(); }
    // The subprotocol the service answered with; empty for none.
    std::string answeredProtocol() const { return std::string(response[http::field::sec_websocket_protocol]); }

    // The next message, pings included; nullopt when none came within `wait` or the channel ended.
    std::optional<json> next(std::chrono::milliseconds wait = patience) {
        std::unique_lock<std::mutex> guard(lock);
        if (!arrived.wait_for(guard, wait, [&] { return !inbox.empty() || ended; }) || inbox.empty()) return std::nullopt;
        json m = json::parse(inbox.front());
        inbox.pop_front();
        return m;
    }

    // The next message that is not a ping nor a query's progress: the lines a query that runs for
    // half a second or more shows (a busy machine makes any query one), and the empty note that ends them.
    std::optional<json> nextMessage(std::chrono::milliseconds wait = patience) {
        static const std::regex progress("|(Scanned|Read|Found) [0-9]+ .*|Sorting|Processing indexes");
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            std::optional<json> m = next(std::max(left, 0ms));
            if (!m) return m;
            if ((*m)["type"] == 1) continue;
            if ((*m)["type"] == 0 && (*m)["text"].is_string() && std::regex_match((*m)["text"].get<std::string>(), progress))
                continue;
            return m;
        }
    }

    // The next note whose text begins with `start`, skipping everything else.
    std::optional<std::string> noteStarting(const std::string& start, std::chrono::milliseconds wait = patience) {
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            std::optional<json> m = next(std::max(left, 0ms));
            if (!m) return std::nullopt;
            if ((*m)["type"] == 0 && (*m)["text"].get<std::string>().rfind(start, 0) == 0) return (*m)["text"];
        }
    }

    void send(const std::string& text) {
        std::promise<void> sent;
        net::post(ioc, [&] {
            ws.text(true);
            ws.async_write(net::buffer(text), [&](beast::error_code, size_t) { sent.set_value(); });
        });
        sent.get_future().wait();
    }

    // True once the service has ended the channel (within `wait`).
    bool endedWithin(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, wait, [&] { return ended; });
    }

    void close() {
        std::promise<void> closed;
        net::post(ioc, [&] { ws.async_close(websocket::close_code::normal, [&](beast::error_code) { closed.set_value(); }); });
        closed.get_future().wait();
    }

private:
    void read() {
        ws.async_read(buffer, [this](beast::error_code ec, size_t) {
            std::lock_guard<std::mutex> guard(lock);
            if (ec) {
                ended = true;
            } else {
                inbox.push_back(beast::buffers_to_string(buffer.data()));
                buffer.consume(buffer.size());
            }
            arrived.notify_all();
            if (!ec) read();
        });
    }

    net::io_context ioc;
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    websocket::stream<beast::tcp_stream> ws;
    websocket::response_type response; // the service's answer to the handshake
    beast::error_code failure;           // why the handshake failed
    beast::flat_buffer buffer;
    std::thread runner;
    std::mutex lock;                     // guards inbox and ended
    std::condition_variable arrived;
    std::deque<std::string> inbox;
    bool ended = false;
};

// A bare TCP connection that sends what a test says and reads only when asked: the tools of the
// attacks the service must outlast, and of clients that break the channel's protocol.
class rawClient {
public:
    rawClient(net::io_context& ioc, uint16_t port) : sock(ioc) {
        boost::system::error_code ec;
        sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    }

    // Sends the bytes; a connection the service closed already takes nothing, and that is no failure.
    // False when they could not all be sent.
    bool send(const std::string& bytes) {
        boost::system::error_code ec;
        net::write(sock, net::buffer(bytes), ec);
        return !ec;
    }

    // What arrives within `wait`, until `enough` holds of it or the service closes the connection.
    std::string read(std::chrono::milliseconds wait, const std::function<bool(const std::string&)>& enough) {
        auto until = std::chrono::steady_clock::now() + wait;
        std::string got;
        while (!closed && !enough(got)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd pfd{sock.native_handle(), POLLIN, 0};
            if (poll(&pfd, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(sock.native_handle(), buf, sizeof buf, 0);
            if (n <= 0) closed = true;
            else got.append(buf, size_t(n));
        }
        return got;
    }

    // True once the service has closed the connection, within `wait`; what it sent is dropped.
    bool closedWithin(std::chrono::milliseconds wait) {
        read(wait, [](const std::string&) { return false; });
        return closed;
    }

private:
    tcp::socket sock;
    bool closed = false;
};

// A frame as a client sends it: final, masked.
std::string clientFrame(uint8_t opcode, const std::string& payload) {
    std::string f;
    f += char(0x80 | opcode);
    f += char(0x80 | payload.size()); // under 126 bytes
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

// A file whose scan takes seconds: every row is tried against ten patterns that never match.
const char* const slowQuery =
    "select a from 'slow.csv' where b like '%q%z%x%q%z%x%q%z%x%q%z%x%q%z%x%q%z%x%q%z%x%q%z%x%q%z%x%' or "
    "b like '%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%z%q%j%' or "
    "b like '%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%j%x%z%' or "
    "b like '%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%x%j%q%' or "
    "b like '%q%q%z%z%x%x%j%j%q%q%z%z%x%x%j%j%q%q%z%z%x%x%j%j%q%q%z%z%x%x%' or "
    "b like '%z%z%q%q%j%j%x%x%z%z%q%q%j%j%x%x%z%z%q%q%j%j%x%x%z%z%q%q%j%j%' or "
    "b like '%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%x%z%' or "
    "b like '%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%j%q%' or "
    "b like '%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%q%x%' or "
    "b like '%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%z%j%'";

class service : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(std::filesystem::path(TEST_DATA_DIR) / "people.csv", tmp.path / "people.csv");
    }

    // Starts the program; fails the test when it does not say where it serves.
    void start(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {}) {
        svc = std::make_unique<serviceProcess>(tmp.path, env, args);
        ASSERT_TRUE(svc->started()) << svc->stdoutText() << svc->stderrText();
        bearer = "Bearer " + svc->token;
        offer = "velmarin, velmarin.token." + svc->token;
    }

    std::string pageHost() const { return svc->pageName + ":" + std::to_string(svc->httpPort); }
    std::string pageOrigin() const { return "http://" + pageHost(); }

    reply get(const std::string& target, const fieldList& changes = {}) {
        return httpCall(svc->httpPort, "GET", target, merged({{"Authorization", bearer}}, changes), "");
    }
    // A file of the page, asked for as the browser asks at the printed address.
    reply file(const std::string& target, const fieldList& changes = {}) {
        return httpCall(svc->httpPort, "GET", target, merged({{"Host", pageHost()}}, changes), "");
    }
    reply post(const std::string& target, const std::string& body, const fieldList& changes = {}) {
        return httpCall(svc->httpPort, "POST", target,
                        merged({{"Authorization", bearer}, {"Content-Type", "application/json"}, {"Origin", pageOrigin()}}, changes),
                        body);
    }
    reply query(const json& request) { return post("/query/", request.dump()); }
    json queryJson(const json& request) {
        reply r = query(request);
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    }

    // A page's channel, opened as the page opens it unless changes say otherwise.
    std::unique_ptr<wsClient> page(const fieldList& changes = {}, const std::string& host = "",
                                   const std::string& target = "/socket/") {
        return std::make_unique<wsClient>(svc->wsPort, host.empty() ? "localhost:" + std::to_string(svc->wsPort) : host,
                                          merged({{"Origin", pageOrigin()}, {"Sec-WebSocket-Protocol", offer}}, changes), target);
    }
    // A page's channel and its session id, the first message it gets.
    std::pair<std::unique_ptr<wsClient>, int64_t> session() {
        auto p = page();
        EXPECT_TRUE(p->isOpen());
        std::optional<json> first = p->next();
        EXPECT_TRUE(first && (*first)["type"] == 7) << (first ? first->dump() : "nothing");
        return {std::move(p), first ? (*first)["id"].get<int64_t>() : 0};
    }

    // A channel opened by hand, with the page's handshake; returns once its session id came.
    std::unique_ptr<rawClient> rawChannel(net::io_context& ioc) {
        auto c = std::make_unique<rawClient>(ioc, svc->wsPort);
        c->send("GET /socket/ HTTP/1.1\r\nHost: localhost:" + std::to_string(svc->wsPort) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\nOrigin: " + pageOrigin() + "\r\nSec-WebSocket-Protocol: " + offer + "\r\n\r\n");
        std::string got = c->read(patience, [](const std::string& g) { return g.find("\"type\":7}") != std::string::npos; });
        EXPECT_EQ(got.rfind("HTTP/1.1 101", 0), 0u) << got;
        EXPECT_NE(got.find("Sec-WebSocket-Protocol: velmarin\r\n"), std::string::npos) << got;
        return c;
    }

    // Rows enough that a scan with slowQuery takes seconds even in an optimised build.
    void writeSlowFile() {
        std::ofstream out(tmp.path / "slow.csv");
        out << "a,b\n";
        uint64_t x = 88172645463325252ull;
        std::string line;
        for (int i = 0; i < 60000; ++i) {
            line = std::to_string(i) + ",";
            for (int k = 0; k < 200; ++k) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                line += char('a' + x % 26);
            }
            out << line << '\n';
        }
    }

    // `env` and what opens the browser: a stand-in opener on PATH that writes down what it was given
    // (its argument, the mode of the file it names, its blocked signals, the file's text), and a
    // private runtime folder for that file.
    std::vector<std::string> withOpener(std::vector<std::string> env) {
        const std::filesystem::path bin = tmp.path / "bin", runtime = tmp.path / "run";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::filesystem::remove(openerLog());
        const std::string log = openerLog().string();
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nf=${1#file://}\n"
                                           "{ echo \"$*\"; stat -c %a \"$f\"; grep SigBlk /proc/$$/status; cat \"$f\"; } > " +
                                               log + ".part && mv " + log + ".part " + log + "\n";
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        for (std::string v : {std::string("VELMARIN_NO_BROWSER="), "XDG_RUNTIME_DIR=" + runtime.string(),
                              "PATH=" + bin.string() + ":/usr/bin:/bin"})
            env.push_back(v);
        return env;
    }
    std::filesystem::path openerLog() const { return tmp.path / "opener.log"; }

    // Saves every row of big.csv to saved.csv for session `id`, on a thread of its own; returns once
    // the file holds more than `bytes`. The service may end before it answers: the thread ends then.
    std::thread saveBigFile(int64_t id, uintmax_t bytes) {
        std::thread saving([this, id] {
            try {
                query({{"sessionId", id}, {"query", "select * from 'big.csv'"}, {"fileIO", 288}, {"savePath", "saved"}});
            } catch (const std::exception&) {
                // Ended before it answered.
            }
        });
        auto until = std::chrono::steady_clock::now() + patience;
        std::error_code ec;
        while ((std::filesystem::file_size(tmp.path / "saved.csv", ec) <= bytes || ec) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return saving;
    }
    // The file the service made for the browser.
    std::string redirectFile() const {
        return (tmp.path / "run" / ("velmarin-" + std::to_string(svc->processId()) + ".html")).string();
    }
    struct opening {
        std::string argument, mode, blocked, page;
    };
    // What the stand-in opener was given, once it has run.
    opening waitForOpener() {
        auto until = std::chrono::steady_clock::now() + patience;
        while (!std::filesystem::exists(openerLog()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        std::istringstream lines(slurp(openerLog()));
        opening o;
        std::getline(lines, o.argument);
        std::getline(lines, o.mode);
        std::getline(lines, o.blocked);
        std::getline(lines, o.page, '\0');
        return o;
    }

    tempDir tmp;
    std::unique_ptr<serviceProcess> svc;
    std::string bearer; // the Authorization field the page sends
    std::string offer;  // the subprotocols the page offers its channel
};

// The listening sockets of process `pid` at a port, in /proc/net/tcp or tcp6, by local address in
// the file's hex form. The table is read in pieces while other processes open and close sockets,
// so a line may come twice: a socket counts once, by its inode.
std::vector<std::string> listeners(const char* table, uint16_t port, pid_t pid) {
    std::set<std::string> owned;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) owned.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    std::map<std::string, std::string> byInode;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        size_t colon = local.find(':');
        if (state == "0A" && local.substr(colon + 1) == wanted && owned.count(inode) != 0)
            byInode[inode] = local.substr(0, colon);
    }
    std::vector<std::string> out;
    for (const auto& [inode, address] : byInode) out.push_back(address);
    return out;
}

} // namespace

TEST_F(service, ListensOnTheLoopbackOnlyAtThePortsItPrints) {
    start();
    EXPECT_NE(svc->httpPort, 0);
    EXPECT_NE(svc->wsPort, 0);
    EXPECT_NE(svc->httpPort, svc->wsPort);
    for (uint16_t port : {svc->httpPort, svc->wsPort}) {
        EXPECT_EQ(listeners("/proc/net/tcp", port, svc->processId()), std::vector<std::string>{"0100007F"}) << port;
        std::vector<std::string> six = listeners("/proc/net/tcp6", port, svc->processId());
        if (!six.empty()) {
            EXPECT_EQ(six, std::vector<std::string>{"00000000000000000000000001000000"}) << port;
        }
    }
    EXPECT_EQ(svc->stdoutText(), "Go to http://" + svc->pageName + ":" + std::to_string(svc->httpPort) + "/#token=" +
                                     svc->token + " to use graphic interface\nWebSocket channel on port " +
                                     std::to_string(svc->wsPort) + "\n");
    // A name of its own at every start: nothing an earlier holder of the port left in a browser
    // (a service worker, a cached page) belongs to the origin of the printed address.
    std::filesystem::create_directory(tmp.path / "second");
    serviceProcess second(tmp.path / "second", {}, {});
    ASSERT_TRUE(second.started());
    EXPECT_NE(second.pageName, svc->pageName);
}

TEST_F(service, AnUpdateAddressReachesThePageAndItsPolicy) {
    start({"VELMARIN_UPDATE_URL=https://updates.example.org/latest", "VELMARIN_DOWNLOAD_URL=https://example.org/get"});
    json state = json::parse(get("/info?info=getState").body);
    EXPECT_EQ(state["updateUrl"], "https://updates.example.org/latest");
    EXPECT_EQ(state["downloadUrl"], "https://example.org/get");
    EXPECT_EQ(file("/").field("Content-Security-Policy"), sitePolicy(svc->pageName, svc->wsPort, "https://updates.example.org"));
    // The service keeps them: a page's state cannot change them.
    post("/info?info=setState", R"({"updateUrl":"https://elsewhere.example.org/"})");
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["updateUrl"], "https://updates.example.org/latest");
}

TEST_F(service, AnAddressSettingThatIsNoWebAddressEndsTheStart) {
    serviceProcess failing(tmp.path, {"VELMARIN_UPDATE_URL=https://a.org/'; script-src *"}, {});
    EXPECT_EQ(failing.exited(patience), 1);
    EXPECT_EQ(failing.stderrText(), "Error: VELMARIN_UPDATE_URL must be an http or https address: https://a.org/'; script-src *\n");
}

TEST_F(service, APortInUseEndsTheStartNamingIt) {
    net::io_context ioc;
    tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::string port = std::to_string(taken.local_endpoint().port());
    for (const char* variable : {"VELMARIN_HTTP_PORT=", "VELMARIN_WS_PORT="}) {
        serviceProcess failing(tmp.path, {variable + port}, {});
        EXPECT_EQ(failing.exited(patience), 1) << variable;
        EXPECT_EQ(failing.stderrText(), "Error: Cannot listen on 127.0.0.1 port " + port + ": Address already in use\n");
        EXPECT_EQ(failing.stdoutText(), "");
    }
}

TEST_F(service, EveryApiRequestAndTheChannelNeedTheTokenAndNoCookieIsSet) {
    start();
    std::string wrong = svc->token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string cookieWithToken = "velmarin-" + std::to_string(svc->httpPort) + "=" + svc->token;
    const std::string openPrinted =
        "Open the address that the service printed when it started: it holds the key of this run\n";
    for (const std::string& a : {std::string(), "Bearer " + wrong, "Bearer " + svc->token.substr(1), svc->token,
                                 "Basic " + svc->token}) {
        reply refused = get("/info?info=getState", {{"Authorization", a}});
        EXPECT_EQ(refused.status, 401) << a;
        EXPECT_EQ(refused.body, openPrinted);
        EXPECT_EQ(refused.field("WWW-Authenticate"), "Bearer");
        EXPECT_EQ(post("/query/", R"({"sessionId":0,"query":"select name from people.csv"})", {{"Authorization", a}}).status,
                  401)
            << a;
        EXPECT_EQ(post("/info?info=setState", "{}", {{"Authorization", a}}).status, 401) << a;
        EXPECT_EQ(post("/info?info=fileClick", "{}", {{"Authorization", a}}).status, 401) << a;
    }
    // A cookie is no key, whatever it holds.
    EXPECT_EQ(get("/info?info=getState", {{"Authorization", ""}, {"Cookie", cookieWithToken}}).status, 401);
    for (const std::string& offered : {std::string(), std::string("velmarin"), "velmarin, velmarin.token." + wrong,
                                       "velmarin, " + svc->token}) {
        auto refused = page({{"Sec-WebSocket-Protocol", offered}});
        EXPECT_FALSE(refused->isOpen()) << offered;
        EXPECT_EQ(refused->refusedStatus(), 403) << offered;
    }
    EXPECT_FALSE(page({{"Sec-WebSocket-Protocol", ""}, {"Cookie", cookieWithToken}})->isOpen());
    auto [p, id] = session();
    EXPECT_GT(id, 0);
    EXPECT_EQ(p->answeredProtocol(), "velmarin");
    // The answer is a subprotocol the client offered, or none: never the one that holds the token.
    auto tokenOnly = page({{"Sec-WebSocket-Protocol", "velmarin.token." + svc->token}});
    EXPECT_TRUE(tokenOnly->isOpen());
    EXPECT_EQ(tokenOnly->answeredProtocol(), "");
    EXPECT_EQ(get("/info?info=getState").status, 200);
    EXPECT_EQ(get("/info?info=getState", {{"Authorization", "bearer  " + svc->token}}).status, 200);

    // The page's files are the same for everyone and hold no data; none sets a cookie, and the
    // old address form is only the page.
    for (const siteFile& f : siteFiles()) {
        reply r = file(std::string(f.path));
        EXPECT_EQ(r.status, 200) << f.path;
        EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(f.bytes), f.size)) << f.path;
        EXPECT_EQ(r.field("Set-Cookie"), "") << f.path;
    }
    reply old = file("/?token=" + svc->token);
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.field("Set-Cookie"), "");
    EXPECT_EQ(old.body, file("/").body);
}

// A page of another site may re-point its own name at 127.0.0.1 (DNS rebinding): the browser
// then sends that name as Host, and the service refuses it, the page's files included. The page's
// files are served at the page's name of this run alone: at a loopback name, whose origin an
// earlier holder of the port may have filled with its own service worker and cached files, they
// are not, and the reply says where the page is.
TEST_F(service, OnlyThePagesNameAndLoopbackNamesWithTheServicesPortAreAnswered) {
    start();
    const std::string p = std::to_string(svc->httpPort);
    const std::string elsewhere = std::string(svc->pageName[0] == 'a' ? "b" : "a") + svc->pageName.substr(1);
    for (const std::string& host : {"attacker.example:" + p, "localhost:" + std::to_string(svc->httpPort + 1),
                                    std::string("localhost"), "127.0.0.1.attacker.example:" + p, elsewhere + ":" + p,
                                    svc->pageName + ":" + std::to_string(svc->wsPort), "x." + svc->pageName + ":" + p}) {
        EXPECT_EQ(get("/info?info=getState", {{"Host", host}}).status, 403) << host;
        EXPECT_EQ(get("/", {{"Host", host}}).status, 403) << host;
        EXPECT_EQ(get("/main.js", {{"Host", host}}).status, 403) << host;
        EXPECT_EQ(post("/query/", R"({"sessionId":0,"query":"select name from people.csv"})", {{"Host", host}}).status, 403)
            << host;
    }
    EXPECT_EQ(get("/info?info=getState", {{"Host", ""}}).status, 403) << "no Host at all";
    std::string upper = pageHost();
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& host : {"localhost:" + p, "127.0.0.1:" + p, "[::1]:" + p, "LOCALHOST:" + p, pageHost(), upper})
        EXPECT_EQ(get("/info?info=getState", {{"Host", host}}).status, 200) << host;
    for (const std::string& host : {"localhost:" + p, "127.0.0.1:" + p, "[::1]:" + p}) {
        for (const char* target : {"/", "/main.js", "/index.html"}) {
            reply r = file(target, {{"Host", host}});
            EXPECT_EQ(r.status, 404) << host << target;
            EXPECT_EQ(r.body, "Open the address that the service printed when it started: it holds the key of this run\n");
            EXPECT_EQ(r.field("Cache-Control"), "no-store");
        }
    }
    EXPECT_EQ(file("/", {{"Host", upper}}).status, 200);
    const std::string w = std::to_string(svc->wsPort);
    for (const std::string& host : {"attacker.example:" + w, "localhost:" + p, pageHost(), elsewhere + ":" + w})
        EXPECT_EQ(page({}, host)->refusedStatus(), 403) << host;
    for (const std::string& host : {"127.0.0.1:" + w, "localhost:" + w, svc->pageName + ":" + w})
        EXPECT_TRUE(page({}, host)->isOpen()) << host;
}

TEST_F(service, PostsMustBeJsonAndComeFromThePage) {
    start();
    const std::string body = R"({"sessionId":0,"query":"select name from people.csv where age > 50"})";
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x", ""}) {
        reply r = post("/query/", body, {{"Content-Type", type}});
        EXPECT_EQ(r.status, 415) << type;
        EXPECT_EQ(r.body, "The service takes only application/json requests\n");
        EXPECT_EQ(post("/info?info=setState", "{}", {{"Content-Type", type}}).status, 415) << type;
    }
    // A loopback origin belongs to whatever held the port before: only the page's own is the page.
    for (const std::string& origin : {std::string("http://attacker.example"), std::string("null"),
                                      "http://localhost:" + std::to_string(svc->wsPort),
                                      "http://localhost:" + std::to_string(svc->httpPort),
                                      "http://127.0.0.1:" + std::to_string(svc->httpPort)}) {
        reply r = post("/query/", body, {{"Origin", origin}});
        EXPECT_EQ(r.status, 403) << origin;
        EXPECT_EQ(r.body, "The service answers only its own page\n");
        EXPECT_EQ(post("/info?info=fileClick", "{}", {{"Origin", origin}}).status, 403) << origin;
    }
    EXPECT_EQ(post("/query/", body, {{"Origin", ""}}).status, 200) << "a request without Origin is no browser's cross-site one";
    EXPECT_EQ(post("/query/", body, {{"Content-Type", "application/json; charset=utf-8"}}).status, 200);
    reply r = post("/query/", body);
    EXPECT_EQ(r.field("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(r.field("Content-Type"), "application/json");
    EXPECT_EQ(r.field("Cache-Control"), "no-store");
    EXPECT_EQ(httpCall(svc->httpPort, "OPTIONS", "/query/", {{"Authorization", bearer}, {"Origin", "http://attacker.example"}}, "")
                  .status,
              405);
    EXPECT_EQ(post("/elsewhere", "{}").status, 404);
    EXPECT_EQ(httpCall(svc->httpPort, "PUT", "/info?info=setState", {{"Authorization", bearer}}, "{}").status, 405);
    // The page's channel opens only from the page.
    for (const std::string& origin : {std::string("http://attacker.example"), std::string("null"), std::string(),
                                      "http://localhost:" + std::to_string(svc->httpPort)})
        EXPECT_EQ(page({{"Origin", origin}})->refusedStatus(), 403) << origin;
    EXPECT_EQ(page({}, "", "/elsewhere")->refusedStatus(), 403);
}

// A refusal is known from the request's head: it comes at once, while the body it announces has
// not been sent, and the connection closes after it, so nothing of that body is ever held. The
// same holds for a body on a request that needs none, a page file: nothing proves the token there.
TEST_F(service, RefusalsComeFromTheHeadBeforeAnyOfTheBody) {
    start();
    const std::string p = std::to_string(svc->httpPort);
    std::string wrong = svc->token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string loopback = "Host: localhost:" + p + "\r\n", json = "Content-Type: application/json\r\n";
    const std::string proven = loopback + "Authorization: " + bearer + "\r\n";
    const std::string eightMB = "Content-Length: 8000000\r\n";
    const std::string openPrinted = "Open the address that the service printed when it started: it holds the key of this run\n";
    const struct {
        const char* why;
        std::string head; // the request line and fields, without the blank line
        int status;
        std::string text;
        std::string after = {}; // sent after the head: the start of a body
    } rows[] = {
        {"a Host of another site", "POST /query/ HTTP/1.1\r\nHost: attacker.example:" + p + "\r\n" + json + eightMB, 403,
         "The service answers only requests addressed to its page's name, localhost, 127.0.0.1 or [::1] with its own port\n"},
        {"a page file at a loopback name", "GET / HTTP/1.1\r\n" + loopback + eightMB, 404, openPrinted},
        {"no token", "POST /query/ HTTP/1.1\r\n" + loopback + json + eightMB, 401, openPrinted},
        {"a wrong token", "POST /info?info=setState HTTP/1.1\r\n" + loopback + "Authorization: Bearer " + wrong + "\r\n" + json + eightMB,
         401, openPrinted},
        {"another site's origin", "POST /query/ HTTP/1.1\r\n" + proven + json + "Origin: http://attacker.example\r\n" + eightMB,
         403, "The service answers only its own page\n"},
        {"no JSON", "POST /query/ HTTP/1.1\r\n" + proven + "Content-Type: text/plain\r\n" + eightMB, 415,
         "The service takes only application/json requests\n"},
        {"an unknown path", "POST /elsewhere HTTP/1.1\r\n" + proven + json + eightMB, 404, "Not found\n"},
        {"an unknown method", "PUT /info?info=setState HTTP/1.1\r\n" + proven + json + eightMB, 405, "Method not allowed\n"},
        {"a body on a page file", "GET / HTTP/1.1\r\nHost: " + pageHost() + "\r\n" + eightMB, 413,
         "The request body is too large\n"},
        {"a body in chunks on a page file", "GET /main.js HTTP/1.1\r\nHost: " + pageHost() + "\r\nTransfer-Encoding: chunked\r\n",
         413, "The request body is too large\n", "100000\r\nxxxx"},
        {"a body over the limit", "POST /info?info=setState HTTP/1.1\r\n" + proven + json + "Content-Length: 9000000\r\n", 413,
         "The request body is too large\n"},
    };
    net::io_context ioc;
    for (const auto& r : rows) {
        rawClient c(ioc, svc->httpPort);
        c.send(r.head + "\r\n" + r.after);
        const std::string got = c.read(20s, [](const std::string&) { return false; });
        EXPECT_TRUE(c.closedWithin(0ms)) << r.why << ": the connection stays open";
        EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(r.status) + " ", 0), 0u) << r.why << ": " << got;
        EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << r.why;
        const size_t blank = got.find("\r\n\r\n");
        EXPECT_EQ(blank == std::string::npos ? got : got.substr(blank + 4), r.text) << r.why;
    }
    EXPECT_EQ(get("/info?info=getState").status, 200);
}

// What a refused client goes on sending is read and dropped for a short while only: one that
// never stops is cut off, and cannot keep the service reading for it.
TEST_F(service, AClientThatGoesOnSendingAfterItsRefusalIsCutOff) {
    start();
    net::io_context ioc;
    rawClient c(ioc, svc->httpPort);
    c.send("POST /query/ HTTP/1.1\r\nHost: localhost:" + std::to_string(svc->httpPort) +
           "\r\nContent-Type: application/json\r\nContent-Length: 8000000\r\n\r\n");
    const std::string reply = c.read(patience, [](const std::string& g) { return g.find("of this run\n") != std::string::npos; });
    EXPECT_EQ(reply.rfind("HTTP/1.1 401 ", 0), 0u) << reply;
    const std::string piece(size_t(64) << 10, 'x');
    const auto from = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - from < patience && c.send(piece)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - from, 15s) << "the service went on reading";
    EXPECT_EQ(get("/info?info=getState").status, 200);
}

// A refused handshake says which check failed, as an HTTP refusal does, and echoes nothing it was
// offered.
TEST_F(service, ARefusedChannelIsToldWhy) {
    start();
    std::string wrong = svc->token;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string w = std::to_string(svc->wsPort);
    const std::string wrongHost =
        "The service answers only requests addressed to its page's name, localhost, 127.0.0.1 or [::1] with its own port\n";
    const std::string openPrinted = "Open the address that the service printed when it started: it holds the key of this run\n";
    const struct {
        const char* why;
        fieldList changes;
        std::string host;
        std::string target;
        std::string text;
    } rows[] = {
        {"another path", {}, "", "/elsewhere", "This port carries the page's WebSocket channel only, at /socket/\n"},
        {"a Host of another site", {}, "attacker.example:" + w, "/socket/", wrongHost},
        {"the HTTP port in Host", {}, pageHost(), "/socket/", wrongHost},
        {"another site's origin", {{"Origin", "http://attacker.example"}}, "", "/socket/", "The service answers only its own page\n"},
        {"no origin", {{"Origin", ""}}, "", "/socket/", "The service answers only its own page\n"},
        {"no token", {{"Sec-WebSocket-Protocol", "velmarin"}}, "", "/socket/", openPrinted},
        {"a wrong token", {{"Sec-WebSocket-Protocol", "velmarin, velmarin.token." + wrong}}, "", "/socket/", openPrinted},
    };
    for (const auto& r : rows) {
        auto refused = page(r.changes, r.host, r.target);
        EXPECT_FALSE(refused->isOpen()) << r.why;
        EXPECT_EQ(refused->refusedStatus(), 403) << r.why;
        EXPECT_EQ(refused->refusedText(), r.text) << r.why;
    }
}

TEST_F(service, RequestsAndMessagesHaveLimits) {
    start();
    reply big = post("/info?info=setState", std::string((8 << 20) + 1, ' '));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(post("/info?info=setState", "{\"x\":\"" + std::string((8 << 20) - 8, 'x') + "\"}").status, 200)
        << "8 MiB is still taken";
    EXPECT_EQ(get("/info?info=getState", {{"X-Padding", std::string(40000, 'x')}, {"X-Padding-2", std::string(40000, 'x')}}).status, 431);
    auto [p, id] = session();
    p->send(R"({"type":2,"text":")" + std::string(70000, 'x') + "\"}");
    EXPECT_TRUE(p->endedWithin(patience)) << "a message over 64 KiB closes the channel";
}

TEST_F(service, GetStateAtTheStart) {
    start();
    const std::string d = tmp.path.string();
    const std::string listing = R"({"dirs":[")" + d + R"(/cfg"],"files":[")" + d + R"(/people.csv"],"mode":"","parent":")" +
                                tmp.path.parent_path().string() + R"(","path":")" + d + R"("})";
    reply r = get("/info?info=getState");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.field("Content-Type"), "application/json");
    EXPECT_EQ(r.field("Cache-Control"), "no-store");
    EXPECT_EQ(r.body, R"({"configpath":")" + d + R"(/cfg/velmarin/config.txt","notifyUpdate":true,"openDirList":)" + listing +
                          R"(,"saveDirList":)" + listing + R"(,"version":"1.60","wsPort":)" + std::to_string(svc->wsPort) + "}");
    EXPECT_EQ(httpCall(svc->httpPort, "POST", "/info?info=getState",
                       {{"Authorization", bearer}, {"Content-Type", "application/json"}}, "{}").body, r.body);
    EXPECT_EQ(get("/info").body, "{}");
    EXPECT_EQ(get("/info?info=nothing").body, "{}");
    EXPECT_EQ(post("/info?info=nothing", "not even JSON").body, "{}");
}

TEST_F(service, SetStateReplacesTheStateButNotWhatTheServiceKeeps) {
    start({}, {"-x"});
    const std::string posted =
        R"({"currentQuery":"select 1","haveInfo":true,"history":[{"query":"a"}],"openDirList":{},"saveDirList":{}})";
    reply r = post("/info?info=setState", posted);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    const std::string kept = R"({"configpath":")" + tmp.path.string() +
                             R"(/cfg/velmarin/config.txt","currentQuery":"select 1","haveInfo":true,"history":[{"query":"a"}],)"
                             R"("notifyUpdate":false,"openDirList":{},"saveDirList":{},"version":"1.60","wsPort":)" +
                             std::to_string(svc->wsPort) + "}";
    EXPECT_EQ(get("/info?info=getState").body, kept);
    // A GET changes nothing.
    reply onGet = get("/info?info=setState");
    EXPECT_EQ(onGet.status, 405);
    EXPECT_EQ(onGet.body, R"({"error":"setState needs a POST"})");
    EXPECT_EQ(get("/info?info=fileClick").status, 405);
    // A body that is no JSON object is answered with an error, and the service goes on.
    reply notJson = post("/info?info=setState", "{nope");
    EXPECT_EQ(notJson.status, 200);
    EXPECT_EQ(json::parse(notJson.body)["error"].get<std::string>().rfind("[json.exception.parse_error.101]", 0), 0u)
        << notJson.body;
    EXPECT_EQ(post("/info?info=setState", "[1,2]").body, R"({"error":"The page state must be a JSON object"})");
    EXPECT_EQ(get("/info?info=getState").body, kept);
}

// What the page sends with a fileClick reaches the console only with debug output on.
TEST_F(service, AFileClickIsEchoedOnlyWithDebugOutput) {
    const std::string body = json{{"mode", "open"}, {"path", tmp.path.string()}}.dump();
    for (bool debug : {false, true}) {
        start({}, debug ? std::vector<std::string>{"-d"} : std::vector<std::string>{});
        EXPECT_EQ(post("/info?info=fileClick", body).status, 200);
        EXPECT_EQ(svc->stderrText().find(body) != std::string::npos, debug) << svc->stderrText();
    }
}

TEST_F(service, FileClickListsAndKeepsTheListingOfItsMode) {
    start();
    const std::filesystem::path d = tmp.path / "D";
    std::filesystem::create_directories(d / "Data");
    std::filesystem::create_directories(d / ".git");
    for (const char* name : {"b.TSV", "a.csv", "notes.txt"}) std::ofstream(d / name) << "x\n";
    std::filesystem::create_symlink("loop", d / "loop");
    const std::string D = d.string();
    const std::string listing = R"({"dirs":[")" + D + R"(/Data"],"files":[")" + D + R"(/a.csv",")" + D + R"(/b.TSV",")" + D +
                                R"(/notes.txt"],"mode":"open","parent":")" + tmp.path.string() + R"(","path":")" + D + R"("})";
    reply r = post("/info?info=fileClick", json{{"path", D + "/"}, {"mode", "open"}, {"sessionId", 1}}.dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, listing);
    json state = json::parse(get("/info?info=getState").body);
    EXPECT_EQ(state["openDirList"].dump(), listing);
    EXPECT_EQ(state["saveDirList"]["path"], tmp.path.string());

    reply relative = post("/info?info=fileClick", json{{"path", "D/Data"}, {"mode", "save"}}.dump());
    const std::string saved = R"({"dirs":[],"files":[],"mode":"save","parent":")" + D + R"(","path":")" + D + R"(/Data"})";
    EXPECT_EQ(relative.body, saved);
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["saveDirList"].dump(), saved);
    // Another mode lists without keeping.
    EXPECT_EQ(json::parse(post("/info?info=fileClick", json{{"path", D}, {"mode", "x"}}.dump()).body)["mode"], "x");
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["openDirList"].dump(), listing);

    reply notDir = post("/info?info=fileClick", json{{"path", D + "/a.csv"}, {"mode", "open"}}.dump());
    EXPECT_EQ(notDir.status, 200);
    EXPECT_EQ(notDir.body, R"({"error":")" + D + R"(/a.csv is not a directory"})");
    reply notJson = post("/info?info=fileClick", "path=/");
    EXPECT_EQ(json::parse(notJson.body)["error"].get<std::string>().rfind("[json.exception.parse_error.101]", 0), 0u);
    EXPECT_EQ(get("/info?info=getState").status, 200) << "the service goes on";

    // A path with a control character is refused as a save path is: a NUL would list the folder
    // before it, under names that hold it.
    const std::string control = "A folder path cannot hold control characters: ";
    for (const auto& [path, shown] : {std::pair{D + std::string(1, '\0') + "/a.csv", D + "\\x00/a.csv"},
                                      std::pair{D + std::string(1, '\0'), D + "\\x00"},
                                      std::pair{D + "\n", D + "\\x0a"}, std::pair{D + "/\x1b[2J", D + "/\\x1b[2J"}}) {
        reply refused = post("/info?info=fileClick", json{{"path", path}, {"mode", "open"}}.dump());
        EXPECT_EQ(refused.status, 200);
        EXPECT_EQ(refused.body, json({{"error", control + shown}}).dump()) << shown;
    }
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["openDirList"].dump(), listing) << "nothing was kept";
}

TEST_F(service, QueryRouteAnswersWithEveryResultInOrder) {
    start();
    json reply1 = queryJson({{"sessionId", 0}, {"query", "select name from people.csv where age > 44;  \n"}});
    EXPECT_EQ(reply1.dump(),
              R"({"clipped":false,"entries":[{"colnames":["name"],"numcols":1,"numrows":2,"query":"select name from people.csv where age > 44","rowlimit":20000,"status":0,"types":[5],"vals":[["Chiara"],["Farid"]]}],"message":"","note":"","originalQuery":"select name from people.csv where age > 44","status":2})");
    // The text as the service writes it, members in their fixed order.
    reply raw = query({{"sessionId", 0}, {"query", "select name, age from people.csv where age > 50; select 'a;b' from people.csv where name = 'Hugo' -- x;y\n;"}});
    EXPECT_EQ(raw.body,
              R"({"entries":[{"numrows":1,"rowlimit":10000,"numcols":2,"types":[5,1],"colnames":["name","age"],"vals":[["Farid","51"]],"status":0,"query":"select name, age from people.csv where age > 50"},)"
              R"({"numrows":1,"rowlimit":20000,"numcols":1,"types":[5],"colnames":["col1"],"vals":[["a;b"]],"status":0,"query":" select 'a;b' from people.csv where name = 'Hugo' "}],)"
              R"("status":2,"originalQuery":"select name, age from people.csv where age > 50; select 'a;b' from people.csv where name = 'Hugo' -- x;y\n","clipped":false,"message":"","note":""})");
    EXPECT_TRUE(svc->printed("webquery 0: select name, age from people.csv where age > 50\nwebquery 1:  select 'a;b'"));

    // A failing query fails the whole request: no entries, its message, the text as sent.
    const std::string three = "select name from people.csv; select name frm people.csv; select age from people.csv";
    json failed = queryJson({{"sessionId", 0}, {"query", three}});
    EXPECT_EQ(failed.dump(), json({{"clipped", false}, {"entries", json::array()}, {"message", "Expected 'from' clause or comma before next selection. Found: 'people.csv'"},
                                   {"note", ""}, {"originalQuery", three}, {"status", 1}})
                                 .dump());
    EXPECT_EQ(queryJson({{"sessionId", 0}, {"query", "select name from people.csv;; select age from people.csv"}})["message"],
              "Expected 'select' or file name. Found: END Of INPUT");
    // Alias commands give no entry.
    json none = queryJson({{"sessionId", 0}, {"query", "-- only a comment"}});
    EXPECT_EQ(none["status"], 2);
    EXPECT_EQ(none["entries"], json::array());
}

TEST_F(service, RequestNumbersMustBeWholeAndInRange) {
    start();
    const std::string q = "select name from people.csv where age > 50";
    const std::string sessionMessage = "sessionId must be a whole number from 0 to 9007199254740991";
    const std::string fileMessage = "fileIO must be a whole number from -2147483648 to 2147483647";
    struct row {
        json request;
        std::string message; // empty: the query runs
    };
    const row rows[] = {
        {{{"query", q}}, sessionMessage},
        {{{"query", q}, {"sessionId", ""}}, sessionMessage},
        {{{"query", q}, {"sessionId", 1.5}}, sessionMessage},
        {{{"query", q}, {"sessionId", -1}}, sessionMessage},
        {{{"query", q}, {"sessionId", 9007199254740992}}, sessionMessage},
        {{{"query", q}, {"sessionId", true}}, sessionMessage},
        {{{"query", q}, {"sessionId", 12.0}}, ""},
        {{{"query", q}, {"sessionId", 9007199254740991}}, ""},
        {{{"query", q}, {"sessionId", 0}, {"fileIO", 32.5}}, fileMessage},
        {{{"query", q}, {"sessionId", 0}, {"fileIO", 4294967328}}, fileMessage},
        {{{"query", q}, {"sessionId", 0}, {"qamount", 1e300}}, "qamount must be a whole number from -2147483648 to 2147483647"},
        {{{"query", q}, {"sessionId", 0}, {"fileIO", true}}, ""},
        {{{"query", q}, {"sessionId", 0}, {"fileIO", "32"}}, ""},
        {json::array(), sessionMessage},
    };
    for (const row& r : rows) {
        json reply = queryJson(r.request);
        EXPECT_EQ(reply["message"], r.message) << r.request.dump();
        EXPECT_EQ(reply["status"], r.message.empty() ? 2 : 1) << r.request.dump();
        if (r.message.empty()) {
            EXPECT_EQ(reply["entries"][0]["vals"], json::array({json::array({"Farid"})})) << r.request.dump();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path / ".csv")) << "fileIO true or a text does not save";
    json notJson = json::parse(post("/query/", "{\"query\":").body);
    EXPECT_EQ(notJson["status"], 1);
    EXPECT_EQ(notJson["message"].get<std::string>().rfind("[json.exception.parse_error.101]", 0), 0u);
}

TEST_F(service, SavedFilesAndTheNoteThatNamesThem) {
    start();
    auto [p, id] = session();
    const std::string two = "select name from people.csv where age > 50; select age from people.csv where name = 'Hugo'";
    auto save = [&, id = id](const std::string& text, const std::string& path) {
        return queryJson({{"sessionId", id}, {"query", text}, {"fileIO", 288}, {"savePath", path}});
    };
    json r = save(two, "out");
    EXPECT_EQ(r["status"], 2);
    EXPECT_EQ(r["entries"].size(), 2u);
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to out-1.csv, out-2.csv"}, {"type", 0}}));
    EXPECT_EQ(r["note"], "Saved to out-1.csv, out-2.csv") << "the reply carries its note too";
    EXPECT_EQ(slurp(tmp.path / "out-1.csv"), "name\nFarid\n");
    EXPECT_EQ(slurp(tmp.path / "out-2.csv"), "age\n41\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "out.csv"));

    save("select name from people.csv where age > 50", "one");
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to one.csv"}, {"type", 0}}));
    save("select name from people.csv where age > 50", "Up.CSV");
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to Up.CSV"}, {"type", 0}}));
    save(two, "Two.CSV");
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to Two-1.csv, Two-2.csv"}, {"type", 0}}));
    EXPECT_EQ(slurp(tmp.path / "Two-2.csv"), "age\n41\n");

    // A file that cannot be written fails its query, and names no file.
    json failed = save("select name from people.csv", "missing/x.csv");
    EXPECT_EQ(failed["status"], 1);
    EXPECT_EQ(failed["message"], "Could not open missing/x.csv for writing: no such file or directory");
    // A later query that fails still leaves the earlier file, and the note names it.
    failed = save("select name from people.csv where age > 50; select name frm people.csv", "part");
    EXPECT_EQ(failed["status"], 1);
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to part-1.csv"}, {"type", 0}}));
    EXPECT_EQ(failed["note"], "Saved to part-1.csv");
    EXPECT_EQ(slurp(tmp.path / "part-1.csv"), "name\nFarid\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "part-2.csv"));
    // A query of comments only saves nothing, and the note says so.
    EXPECT_EQ(save("-- nothing to save", "none")["status"], 2);
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "none.csv"));
    EXPECT_EQ(p->nextMessage(), json({{"text", "Nothing ran: the query holds only comments"}, {"type", 0}}));
    EXPECT_EQ(p->nextMessage(1500ms), std::nullopt);
}

TEST_F(service, AQueryWithoutAResultSaysWhatItDid) {
    start();
    auto [p, id] = session();
    auto run = [&, id = id](const std::string& text) { return queryJson({{"sessionId", id}, {"query", text}}); };
    struct row {
        std::string query;
        size_t entries;
        std::string note;
    };
    const row rows[] = {
        {"add folk people.csv", 0, "Added alias folk"},
        {"select name from folk where age > 50; drop folk", 1, "Dropped alias folk"},
        {"/* nothing */ -- at all", 0, "Nothing ran: the query holds only comments"},
        {"add a people.csv; add b people.csv nh; -- why", 0,
         "Added alias a; Added alias b; Nothing ran: the query holds only comments"},
    };
    for (const row& r : rows) {
        json reply = run(r.query);
        EXPECT_EQ(reply["status"], 2) << r.query;
        EXPECT_EQ(reply["entries"].size(), r.entries) << r.query;
        EXPECT_EQ(p->nextMessage(), json({{"text", r.note}, {"type", 0}})) << r.query;
        EXPECT_EQ(reply["note"], r.note) << r.query;
    }
    // An alias made before a later query failed is there: the note says so beside the error.
    json failed = run("drop a; select name frm people.csv");
    EXPECT_EQ(failed["status"], 1);
    EXPECT_EQ(p->nextMessage(), json({{"text", "Dropped alias a"}, {"type", 0}}));
    EXPECT_EQ(failed["note"], "Dropped alias a");
    // A query with a result, and one that failed at once, need no note.
    run("select name from people.csv");
    run("drop a");
    EXPECT_EQ(p->nextMessage(1500ms), std::nullopt);
}

TEST_F(service, ClippedResultsAreNamedInANote) {
    {
        std::ofstream wide(tmp.path / "wide.csv");
        wide << "a,b,c,d\n";
        for (int i = 0; i < 10001; ++i) wide << i << ',' << i << ',' << i << ',' << i << '\n';
    }
    start();
    auto [p, id] = session();
    const std::string two = "select a, b from wide.csv; select a, b, c, d from wide.csv";
    json r = queryJson({{"sessionId", id}, {"query", two}});
    EXPECT_EQ(r["entries"][0]["rowlimit"], 10000);
    EXPECT_EQ(r["entries"][0]["numrows"], 10001);
    EXPECT_EQ(r["entries"][0]["vals"].size(), 10000u);
    EXPECT_EQ(r["entries"][1]["rowlimit"], 5000);
    EXPECT_EQ(r["entries"][1]["vals"].size(), 5000u);
    EXPECT_EQ(p->nextMessage(), json({{"text", "Only showing first 10000 results"}, {"type", 0}}));
    EXPECT_EQ(r["note"], "Only showing first 10000 results");
    // A saving request names only its files.
    queryJson({{"sessionId", id}, {"query", two}, {"fileIO", 288}, {"savePath", "cut"}});
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to cut-1.csv, cut-2.csv"}, {"type", 0}}));
    queryJson({{"sessionId", id}, {"query", "select a from wide.csv where a < 3"}});
    EXPECT_EQ(p->nextMessage(1500ms), std::nullopt) << "nothing was cut";
}

TEST_F(service, EachPageGetsItsOwnIdFirstAndAPingEverySecond) {
    start();
    auto [a, idA] = session();
    auto [b, idB] = session();
    EXPECT_GT(idA, 0);
    EXPECT_LT(idA, int64_t(1) << 53);
    EXPECT_NE(idA, idB);
    for (wsClient* c : {a.get(), b.get()}) {
        std::optional<json> m = c->next();
        EXPECT_EQ(m, json({{"type", 1}}));
        EXPECT_EQ(c->next(), json({{"type", 1}}));
    }
    EXPECT_TRUE(svc->logged("opened websocket connection " + std::to_string(idA) + "\n"));
    // Messages that are not the page's are ignored, and the channel goes on.
    for (const char* m : {"nope", "[]", R"({"type":"3"})", R"({"type":2})", R"({"text":"x"})"}) a->send(m);
    EXPECT_EQ(a->next(), json({{"type", 1}}));
    a->close();
    EXPECT_EQ(b->next(), json({{"type", 1}}));
}

// A query may run for long: the page's other requests are answered meanwhile, and a stop ends
// only the queries of the page that sends it.
TEST_F(service, APageStopsItsOwnLongQueryAndNoOtherPageCan) {
    writeSlowFile();
    start();
    auto [a, idA] = session();
    auto [b, idB] = session();
    std::future<json> running = std::async(std::launch::async, [&, idA = idA] {
        return queryJson({{"sessionId", idA}, {"query", slowQuery}});
    });
    ASSERT_TRUE(a->noteStarting("Read ")) << "the query's progress reaches its page";
    EXPECT_EQ(get("/info?info=getState").status, 200);
    EXPECT_EQ(queryJson({{"sessionId", idB}, {"query", "select name from people.csv where age > 50"}})["status"], 2);
    b->send(R"({"type":3})");
    ASSERT_TRUE(a->noteStarting("Read "));
    ASSERT_TRUE(a->noteStarting("Read ")) << "the other page's stop did not end the query";
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    a->send(R"({"type":3})");
    ASSERT_EQ(running.wait_for(patience), std::future_status::ready);
    json r = running.get();
    EXPECT_EQ(r["status"], 2);
    EXPECT_EQ(r["entries"].size(), 1u);
    EXPECT_EQ(a->noteStarting("Query"), "Query stopped");
    EXPECT_TRUE(svc->logged("stopped queries\n"));
}

TEST_F(service, AStoppedSaveIsNeverReportedAsSaved) {
    writeSlowFile();
    start();
    auto [a, id] = session();
    std::future<json> running = std::async(std::launch::async, [&, id = id] {
        return queryJson({{"sessionId", id},
                          {"query", std::string("select name from people.csv; ") + slowQuery + "; select name from people.csv"},
                          {"fileIO", 288},
                          {"savePath", "stop"}});
    });
    ASSERT_TRUE(a->noteStarting("Read "));
    a->send(R"({"type":3})");
    ASSERT_EQ(running.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(running.get()["entries"].size(), 2u) << "the query after the stopped one does not run";
    EXPECT_EQ(a->noteStarting("Query"), "Query stopped; saved to stop-1.csv, partly saved to stop-2.csv");
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "stop-3.csv"));
}

// The prompt names the query that asks; the page's answer names it back and reaches that query
// alone: not another query of the same page, and nothing from another page.
TEST_F(service, APasswordReachesOnlyTheQueryThatAskedForIt) {
    writeSlowFile();
    start({"VELMARIN_PASSWORD_WAIT_MS=1500"});
    auto [a, idA] = session();
    auto [b, idB] = session();
    auto ask = [&](int64_t id, const std::string& text) {
        return std::async(std::launch::async, [&, id, text] { return queryJson({{"sessionId", id}, {"query", text}}); });
    };
    // The number of the next prompt that reaches the page, skipping notes and pings; the prompt
    // carries the text of the query that asks.
    auto promptOn = [](wsClient& c, const std::string& text) -> int64_t {
        for (;;) {
            std::optional<json> m = c.next();
            if (!m) return 0;
            if ((*m)["type"] != 6) continue;
            EXPECT_EQ(m->size(), 3u) << m->dump();
            EXPECT_EQ((*m)["querytext"], text) << m->dump();
            return (*m)["query"].get<int64_t>();
        }
    };
    auto answer = [](int64_t query, const char* text) { return json{{"type", 6}, {"query", query}, {"text", text}}.dump(); };
    const std::string needsOne = "select encrypt(name) from people.csv where age > 50";

    std::future<json> empty = ask(idA, needsOne);
    int64_t first = promptOn(*a, needsOne);
    EXPECT_GT(first, 0);
    a->send(json{{"type", 6}, {"query", first}}.dump());
    EXPECT_EQ(empty.get()["message"], "Query cancelled at the password prompt") << "the answer reached the query";

    std::future<json> foreign = ask(idA, needsOne);
    int64_t second = promptOn(*a, needsOne);
    EXPECT_NE(second, first);
    b->send(answer(second, "not yours"));
    a->send(R"({"type":6,"text":"names no query"})");
    a->send(answer(first, "an earlier prompt"));
    EXPECT_EQ(foreign.get()["message"], "Timed out while waiting for encryption password");

    // A long query of the same page started first; the answer still reaches the query that asked.
    std::future<json> slow = ask(idA, slowQuery);
    ASSERT_TRUE(a->noteStarting("Read "));
    std::future<json> answered = ask(idA, needsOne);
    int64_t third = promptOn(*a, needsOne);
    a->send(answer(third, "s3cret pass"));
    a->send(answer(third, "a second answer"));
    json r = answered.get();
    EXPECT_EQ(r["status"], 2) << r.dump();
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    a->send(R"({"type":3})");
    EXPECT_EQ(slow.get()["status"], 2);
    EXPECT_EQ(b->nextMessage(500ms), std::nullopt) << "the prompts went to the asking page only";

    // A password written in the query is not printed.
    queryJson({{"sessionId", idA}, {"query", "select encrypt(name, 'hunter2') from people.csv"}});
    EXPECT_TRUE(svc->printed("webquery 0: select encrypt(name, ***) from people.csv\n"));
    for (const char* secret : {"hunter2", "s3cret", "not yours"}) {
        EXPECT_EQ(svc->stdoutText().find(secret), std::string::npos) << secret;
        EXPECT_EQ(svc->stderrText().find(secret), std::string::npos) << secret;
    }
}

// The console line of a query shows its text as the scanner reads it, passwords masked, whatever
// comments or quotes surround them.
TEST_F(service, TheConsoleLineMasksPasswordsAsTheScannerReadsThem) {
    start();
    const char* queries[] = {
        "select encrypt/**/(name, 'secretA') as a from people.csv",
        "select encrypt--c\n(name, 'secretB') as a from people.csv",
        "select '--' as a, '/*' as c, encrypt(name, 'secretC') as b from people.csv",
    };
    for (const char* q : queries) {
        json r = queryJson({{"sessionId", 0}, {"query", q}});
        EXPECT_EQ(r["status"], 2) << q << r.dump();
    }
    EXPECT_TRUE(svc->printed("webquery 0: select '--' as a, '/*' as c, encrypt(name, ***) as b from people.csv\n"));
    // Calls that do not parse: the console line and the error line both keep the password out;
    // the page gets the message as it is.
    const struct {
        const char* query;
        const char* shown;
        const char* secret;
    } malformed[] = {
        {"select encrypt(name 'secretD') from people.csv", "select encrypt(name ***) from people.csv", "secretD"},
        {"select decrypt('secretE' name) from people.csv", "select decrypt(*** name) from people.csv", "secretE"},
        {"select encrypt(name, 'secretF'", "select encrypt(name, ***", "secretF"},
        {"select decrypt(name 'secretG' from people.csv", "select decrypt(name *** from people.csv", "secretG"},
    };
    for (const auto& m : malformed) {
        json r = queryJson({{"sessionId", 0}, {"query", m.query}});
        EXPECT_EQ(r["status"], 1) << m.query;
        EXPECT_TRUE(svc->printed(std::string("webquery 0: ") + m.shown + "\n")) << m.shown;
    }
    EXPECT_TRUE(svc->logged("Error: Expect closing parenthesis or comma after expression in crypto function. Found: '***'\n"));
    EXPECT_EQ(queryJson({{"sessionId", 0}, {"query", malformed[0].query}})["message"],
              "Expect closing parenthesis or comma after expression in crypto function. Found: 'secretD'");
    for (const char* secret : {"secretA", "secretB", "secretC", "secretD", "secretE", "secretF", "secretG"}) {
        EXPECT_EQ(svc->stdoutText().find(secret), std::string::npos) << secret;
        EXPECT_EQ(svc->stderrText().find(secret), std::string::npos) << secret << svc->stderrText();
    }
}

TEST_F(service, EndsByItselfWhenNoPageIsOpen) {
    start({"VELMARIN_IDLE_CHECKS=2"});
    auto startedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(svc->exited(patience), 0) << svc->stderrText();
    EXPECT_GE(std::chrono::steady_clock::now() - startedAt, 1500ms);
}

TEST_F(service, AnOpenPageKeepsItRunning) {
    start({"VELMARIN_IDLE_CHECKS=2"});
    auto [a, id] = session();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(svc->exited(0ms), std::nullopt);
    a->close();
    EXPECT_EQ(svc->exited(patience), 0) << svc->stderrText();
    // The console names a session by one form, the decimal number the page has.
    EXPECT_NE(svc->stderrText().find("opened websocket connection " + std::to_string(id) + "\n"), std::string::npos);
    EXPECT_NE(svc->stderrText().find("closed websocket connection " + std::to_string(id) + "\n"), std::string::npos);
}

TEST_F(service, OptionEKeepsItRunningWithoutAPage) {
    start({"VELMARIN_IDLE_CHECKS=1"}, {"-e"});
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(svc->exited(0ms), std::nullopt);
}

TEST_F(service, ThePageIsServedWithItsPolicy) {
    start();
    const siteFile& index = findSiteFile("/");
    const std::string bytes(reinterpret_cast<const char*>(index.bytes), index.size);
    for (const char* target : {"/", "/index.html", "/anything/else?x=1", "/query/"}) {
        reply r = file(target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.body, bytes) << target;
        EXPECT_EQ(r.field("Content-Type"), index.contentType);
        EXPECT_EQ(r.field("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.field("Content-Security-Policy"), sitePolicy(svc->pageName, svc->wsPort));
        EXPECT_EQ(r.field("Content-Length"), std::to_string(index.size));
        // No cache keeps the page past the run.
        EXPECT_EQ(r.field("Cache-Control"), "no-store");
    }
    for (const siteFile& f : siteFiles()) EXPECT_EQ(file(std::string(f.path)).field("Cache-Control"), "no-store") << f.path;
}

// Each refusal says why, and nothing is written: not the file, not a hidden ".csv" in its folder.
TEST_F(service, SavesThatWouldBreakFilesAreRefusedAndWriteNothing) {
    start();
    const std::filesystem::path victim = tmp.path / "victim";
    std::ofstream(victim) << "keep\n";
    ASSERT_EQ(mkfifo((tmp.path / "pipe.csv").c_str(), 0600), 0);
    std::filesystem::create_symlink(tmp.path / "pipe.csv", tmp.path / "link.csv");
    std::filesystem::create_symlink("/dev/null", tmp.path / "device.csv");
    std::filesystem::create_directory(tmp.path / "folder.csv");
    std::filesystem::create_directory(tmp.path / "sub");
    const std::string control = "A save path cannot hold control characters: ";
    const std::string nameless = "No file name to save to";
    struct row {
        std::string savePath;
        std::string message;
        std::string query = "select name from people.csv";
    };
    const std::string v = victim.string();
    const std::string two = "select name from people.csv; select age from people.csv";
    const row rows[] = {
        {v + std::string(1, '\0'), control + v + "\\x00"},
        {v + "\n", control + v + "\\x0a"},
        {v + "\x1b[2J.csv", control + v + "\\x1b[2J.csv"},
        {v + "\x7f", control + v + "\\x7f"},
        {"pipe.csv", "Could not open pipe.csv for writing: not a regular file"},
        {"link.csv", "Could not open link.csv for writing: not a regular file"},
        {"device.csv", "Could not open device.csv for writing: not a regular file"},
        {"folder.csv", "Could not open folder.csv for writing: not a regular file"},
        {"missing/x.csv", "Could not open missing/x.csv for writing: no such file or directory"},
        {"victim/x.csv", "Could not open victim/x.csv for writing: not a directory"},
        {"", nameless},
        {"", nameless, two},
        {"sub/", nameless + ": sub/"},
        {"sub/", nameless + ": sub/", two},
        {"sub/.csv", nameless + ": sub/.csv"},
        {".CSV", nameless + ": .CSV", two},
        {"sub/.", nameless + ": sub/."},
        {"sub/..", nameless + ": sub/.."},
        {"~/", nameless + ": ~/"},
    };
    const auto before = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path)) names.insert(e.path().string());
        return names;
    };
    const std::set<std::string> was = before();
    for (const row& r : rows) {
        json reply = queryJson({{"sessionId", 0}, {"query", r.query}, {"fileIO", 288}, {"savePath", r.savePath}});
        EXPECT_EQ(reply["status"], 1) << r.message;
        EXPECT_EQ(reply["message"], r.message);
    }
    EXPECT_EQ(before(), was) << "no file was made";
    EXPECT_EQ(slurp(victim), "keep\n");
    EXPECT_TRUE(std::filesystem::is_fifo(tmp.path / "pipe.csv"));
    EXPECT_EQ(get("/info?info=getState").status, 200) << "the service goes on";
    EXPECT_EQ(queryJson({{"sessionId", 0}, {"query", "select name from people.csv where age > 50"}, {"fileIO", 288},
                         {"savePath", v}})["status"],
              2);
    EXPECT_EQ(slurp(v + ".csv"), "name\nFarid\n");
}

// "~/" in a save path is the home folder, as it is in a query's file names.
TEST_F(service, ASavePathFindsTheHomeFolderAsAQueryDoes) {
    start(); // its home folder is the test's folder
    auto [p, id] = session();
    json r = queryJson({{"sessionId", id}, {"query", "select name from '~/people.csv' where age > 50"}, {"fileIO", 288},
                        {"savePath", "~/home"}});
    EXPECT_EQ(r["status"], 2) << r.dump();
    EXPECT_EQ(slurp(tmp.path / "home.csv"), "name\nFarid\n");
    EXPECT_EQ(p->nextMessage(), json({{"text", "Saved to " + tmp.path.string() + "/home.csv"}, {"type", 0}}));
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "~"));
}

// The browsers' path fields take "~/" as the home folder too: the page lists the folder of a save
// to "~/x.csv" as "~/".
TEST_F(service, AListingFindsTheHomeFolderAsAQueryDoes) {
    start(); // its home folder is the test's folder
    std::filesystem::create_directories(tmp.path / "D");
    for (const auto& [typed, listed] : {std::pair{"~/", tmp.path}, std::pair{"~/D", tmp.path / "D"}}) {
        json listing = json::parse(post("/info?info=fileClick", json{{"path", typed}, {"mode", "save"}}.dump()).body);
        EXPECT_EQ(listing["path"], listed.string()) << typed << ": " << listing.dump();
    }
    EXPECT_EQ(json::parse(post("/info?info=fileClick", json{{"path", "~"}, {"mode", "save"}}.dump()).body)["error"],
              "~ is not a directory")
        << "only \"~/\" is the home folder, as in a query";
}

TEST_F(service, JsonNestedTooDeepIsRefusedInEveryRoute) {
    start();
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const std::string deep = nested(200000);
    const std::string message = "The request's JSON is nested deeper than 64 levels";
    const std::string before = get("/info?info=getState").body;
    for (const char* route : {"/info?info=setState", "/info?info=fileClick"}) {
        reply r = post(route, "{\"history\":" + deep + "}");
        EXPECT_EQ(r.status, 400) << route;
        EXPECT_EQ(r.field("Content-Type"), "application/json");
        EXPECT_EQ(r.body, json({{"error", message}}).dump()) << route;
    }
    reply q = post("/query/", R"({"sessionId":0,"query":"select name from people.csv","x":)" + deep + "}");
    EXPECT_EQ(q.status, 400);
    EXPECT_EQ(json::parse(q.body)["status"], 1);
    EXPECT_EQ(json::parse(q.body)["message"], message);
    EXPECT_EQ(svc->stdoutText().find("webquery"), std::string::npos);
    EXPECT_EQ(get("/info?info=getState").body, before) << "nothing was stored";
    // 64 levels are taken, and come back.
    const std::string kept = "{\"history\":" + nested(63) + "}";
    EXPECT_EQ(post("/info?info=setState", kept).status, 200);
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["history"].dump(), nested(63));
    // On the channel such a message is ignored like any that is not the page's.
    auto [p, id] = session();
    p->send(R"({"type":3,"x":)" + nested(30000) + "}");
    EXPECT_EQ(p->next(), json({{"type", 1}}));
    EXPECT_EQ(svc->stderrText().find("stopped queries"), std::string::npos);
}

// Connections that have not proven the token hold a slot briefly and give it up to new ones:
// slow bodies, handshakes that never end and idle sockets, more than there are slots and renewed
// as they are dropped, leave the page's requests and its channel working within a second or two.
TEST_F(service, SlotAttacksLeaveThePageWorking) {
    // The attack holds some 800 sockets at once: more than a default limit of open files leaves.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    start();
    net::io_context ioc;
    std::vector<std::unique_ptr<rawClient>> attackers;
    const std::string slowBody = "POST /query/ HTTP/1.1\r\nHost: localhost:" + std::to_string(svc->httpPort) +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{";
    const std::string slowHandshake = "GET /socket/ HTTP/1.1\r\nHost: localhost:" + std::to_string(svc->wsPort) + "\r\n";
    auto attack = [&] {
        attackers.clear();
        for (int i = 0; i < 400; ++i) {
            attackers.push_back(std::make_unique<rawClient>(ioc, svc->httpPort));
            attackers.back()->send(slowBody);
            attackers.push_back(std::make_unique<rawClient>(ioc, svc->wsPort));
            attackers.back()->send(slowHandshake);
        }
    };
    auto timed = [](const std::function<void()>& work) {
        auto from = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    };
    // A thread sanitizer slows each of the 800 sockets' handlers several times over.
    const auto quick = underSanitizer() ? 5000ms : 2000ms;
    for (int round = 0; round < 3; ++round) {
        attack();
        // The page comes while the attack holds, not in the same instant as its burst of connections.
        std::this_thread::sleep_for(1s);
        EXPECT_LT(timed([&] { EXPECT_EQ(get("/info?info=getState").status, 200); }), quick) << round;
        EXPECT_LT(timed([&] {
                      EXPECT_EQ(queryJson({{"sessionId", 0}, {"query", "select name from people.csv where age > 50"}})["status"], 2);
                  }),
                  quick)
            << round;
        std::pair<std::unique_ptr<wsClient>, int64_t> channel;
        EXPECT_LT(timed([&] { channel = session(); }), quick) << round;
        EXPECT_GT(channel.second, 0);
    }
}

TEST_F(service, AnUntrustedRequestHasAFewSecondsAndATrustedBodyMayTakeLonger) {
    start();
    net::io_context ioc;
    const std::string host = "Host: localhost:" + std::to_string(svc->httpPort) + "\r\n";
    rawClient slowBody(ioc, svc->httpPort);
    slowBody.send("POST /info?info=setState HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{");
    rawClient slowHead(ioc, svc->httpPort);
    slowHead.send("GET /info?info=getState HTTP/1.1\r\n");
    rawClient slowHandshake(ioc, svc->wsPort);
    slowHandshake.send("GET /socket/ HTTP/1.1\r\n");
    rawClient trusted(ioc, svc->httpPort);
    trusted.send("POST /info?info=setState HTTP/1.1\r\n" + host + "Authorization: " + bearer +
                 "\r\nContent-Type: application/json\r\nOrigin: " + pageOrigin() + "\r\nContent-Length: 9\r\n\r\n{");
    auto from = std::chrono::steady_clock::now();
    for (rawClient* c : {&slowBody, &slowHead, &slowHandshake}) EXPECT_TRUE(c->closedWithin(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - from, 15s);
    std::this_thread::sleep_for(7s - (std::chrono::steady_clock::now() - from));
    trusted.send("\"a\":[1]}");
    std::string answer = trusted.read(patience, [](const std::string& g) { return g.find("\r\n\r\n{}") != std::string::npos; });
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(json::parse(get("/info?info=getState").body)["a"], json::array({1}));
}

// The page closes its channel, or breaks it with a frame that is not UTF-8 text, and keeps TCP
// open: the closing handshake has its few seconds, then the channel and its session are gone,
// and the service, with no page left, ends by itself.
TEST_F(service, AChannelClosedOrBrokenWhileTcpStaysOpenIsDroppedWithItsSession) {
    for (const std::string& frame : {clientFrame(8, "\x03\xe8"), clientFrame(1, "\xff\xfe")}) {
        start({"VELMARIN_IDLE_CHECKS=2"});
        net::io_context ioc;
        std::unique_ptr<rawClient> channel = rawChannel(ioc);
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(svc->exited(0ms), std::nullopt) << "the open channel keeps the service running";
        channel->send(frame);
        EXPECT_EQ(svc->exited(30s), 0) << svc->stderrText();
        EXPECT_NE(svc->stderrText().find("closed websocket connection "), std::string::npos);
    }
}

TEST_F(service, EndingByItselfEndsAWaitForAPassword) {
    start({"VELMARIN_IDLE_CHECKS=2", "VELMARIN_PASSWORD_WAIT_MS=600000"});
    auto [a, id] = session();
    std::thread asking([&, id = id] {
        try {
            query({{"sessionId", id}, {"query", "select encrypt(name) from people.csv"}});
        } catch (const std::runtime_error&) {
            // The service ends before it answers.
        }
    });
    std::optional<json> prompt = a->nextMessage();
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["type"], 6);
    a->close();
    EXPECT_EQ(svc->exited(30s), 0) << svc->stderrText();
    asking.join();
    EXPECT_NE(svc->stderrText().find("Error: Stopped while waiting for encryption password\n"), std::string::npos)
        << svc->stderrText();
}

// "D/far/.." lists where a query reading "D/far/../x.csv" reads: the parent of what far leads to.
TEST_F(service, DotDotInAListingLeadsWhereAQueryWouldRead) {
    start();
    const std::filesystem::path d = tmp.path / "D", elsewhere = tmp.path / "elsewhere";
    std::filesystem::create_directories(d);
    std::filesystem::create_directories(elsewhere / "inner");
    std::ofstream(d / "x.csv") << "a\nin D\n";
    std::ofstream(elsewhere / "x.csv") << "a\nelsewhere\n";
    std::filesystem::create_symlink(elsewhere / "inner", d / "far");
    const std::string there = std::filesystem::canonical(elsewhere).string();
    json listing = json::parse(post("/info?info=fileClick", json{{"path", "D/far/.."}, {"mode", "open"}}.dump()).body);
    EXPECT_EQ(listing["path"], there) << listing.dump();
    EXPECT_EQ(listing["files"], json::array({there + "/x.csv"}));
    EXPECT_EQ(listing["dirs"], json::array({there + "/inner"}));
    EXPECT_EQ(queryJson({{"sessionId", 0}, {"query", "select a from 'D/far/../x.csv'"}})["entries"][0]["vals"],
              json::array({json::array({"elsewhere"})}));
    // Each ".." leaves what the levels before it lead to; a level that does not exist lists nothing.
    EXPECT_EQ(json::parse(post("/info?info=fileClick", json{{"path", "D/./far/../../D"}, {"mode", "open"}}.dump()).body)["path"],
              (std::filesystem::canonical(tmp.path) / "D").string());
    EXPECT_EQ(post("/info?info=fileClick", json{{"path", "nowhere/.."}, {"mode", "open"}}.dump()).body,
              R"({"error":"nowhere/.. is not a directory"})");
}

// The browser is started on a file of this user's alone that leads to the address: the token is in
// no process's arguments, and the file is gone once the service ends. The opener starts with no
// signal blocked, whatever the service holds back for itself.
TEST_F(service, TheBrowserIsOpenedOnAPrivateFileNotOnTheAddress) {
    start(withOpener({"VELMARIN_IDLE_CHECKS=3"}));
    opening opened = waitForOpener();
    const std::string file = redirectFile();
    EXPECT_EQ(opened.argument, "file://" + file);
    EXPECT_EQ(opened.argument.find(svc->token), std::string::npos);
    EXPECT_EQ(opened.mode, "600");
    EXPECT_EQ(opened.blocked, "SigBlk:\t0000000000000000");
    EXPECT_NE(opened.page.find("url=http://" + svc->pageName + ":" + std::to_string(svc->httpPort) + "/#token=" +
                               svc->token + "\""),
              std::string::npos)
        << opened.page;
    EXPECT_EQ(svc->exited(patience), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// An interrupt, a termination or a hang-up stops the service in order: the queries end (one that
// waits for its password, one that scans), the file that led the browser to the address goes,
// and the process ends by that signal, as a shell expects of a process the signal ended. A second
// signal while the first is served ends it at once, the file gone all the same.
TEST_F(service, AnEndingSignalStopsItInOrderAndEndsItByThatSignal) {
    writeSlowFile();
    const std::vector<std::vector<int>> cases = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGTERM, SIGINT}};
    for (const std::vector<int>& signals : cases) {
        start(withOpener({"VELMARIN_PASSWORD_WAIT_MS=600000"}));
        waitForOpener();
        const std::string file = redirectFile();
        ASSERT_TRUE(std::filesystem::exists(file));
        auto [p, id] = session();
        auto ask = [&, id = id](const std::string& text) {
            return std::thread([&, id, text] {
                try {
                    query({{"sessionId", id}, {"query", text}});
                } catch (const std::exception&) {
                    // The service may end the connection before it answers.
                }
            });
        };
        std::thread waiting = ask("select encrypt(name) from people.csv");
        std::optional<json> prompt = p->nextMessage();
        ASSERT_TRUE(prompt && (*prompt)["type"] == 6) << (prompt ? prompt->dump() : "nothing");
        std::thread scanning = ask(slowQuery);
        ASSERT_TRUE(p->noteStarting("Read "));
        for (int sig : signals) kill(svc->processId(), sig);
        std::optional<int> status = svc->exited(patience);
        waiting.join();
        scanning.join();
        ASSERT_TRUE(status) << "still running after signal " << signals[0];
        if (signals.size() == 1) {
            EXPECT_EQ(*status, 128 + signals[0]);
            EXPECT_EQ(svc->signalThatEnded(), signals[0]);
            EXPECT_NE(svc->stderrText().find("Error: Stopped while waiting for encryption password\n"), std::string::npos)
                << svc->stderrText();
        } else {
            EXPECT_NE(std::find(signals.begin(), signals.end(), svc->signalThatEnded()), signals.end()) << *status;
        }
        EXPECT_FALSE(std::filesystem::exists(file)) << signals[0];
        EXPECT_NE(svc->stdoutText().find("WebSocket channel on port"), std::string::npos) << "what it wrote reached its reader";
    }
}

// A save of the page ends with a whole row however the service ends: one ending signal stops it in
// order (its rows so far are written out, and the console says the file holds part of them), two in
// a row end the process at once, between two writes of rows. Stopped at several points of the file.
TEST_F(service, ASaveStoppedByASignalLeavesOnlyWholeRows) {
    constexpr uint64_t total = 1500000;
    numberedRows::write(tmp.path / "big.csv", total);
    const uintmax_t whole = std::filesystem::file_size(tmp.path / "big.csv");
    const std::filesystem::path saved = tmp.path / "saved.csv";
    const std::vector<std::vector<int>> cases = {{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGTERM, SIGINT}};
    for (const std::vector<int>& signals : cases) {
        for (uintmax_t at : {uintmax_t(100000), whole / 3}) {
            const std::string where = st("signal ", signals[0], " x", signals.size(), " after ", at, " bytes");
            std::filesystem::remove(saved);
            start();
            auto [p, id] = session();
            std::thread saving = saveBigFile(id, at);
            for (int sig : signals) kill(svc->processId(), sig);
            std::optional<int> status = svc->exited(patience);
            saving.join();
            ASSERT_TRUE(status) << where << ": still running";
            const std::string text = slurp(saved);
            size_t pos = 0;
            uint64_t rows = 0;
            EXPECT_EQ(numberedRows::check(text, pos, rows), "") << where;
            EXPECT_EQ(pos, text.size()) << where;
            EXPECT_LT(rows, total) << where << ": stopped before its end";
            if (signals.size() == 1) {
                EXPECT_EQ(*status, 128 + signals[0]) << where;
                EXPECT_NE(svc->stderrText().find("Query stopped; partly saved to saved.csv\n"), std::string::npos)
                    << where << ": " << svc->stderrText();
            }
        }
    }
}

// A channel whose page never answers the close (a stopped or suspended browser, a program that holds
// the key) holds up neither the queries nor the end: a signal stops the running save at once, and
// the process ends within a second.
TEST_F(service, ASignalEndsItWhateverItsChannelsDo) {
    numberedRows::write(tmp.path / "big.csv", 1500000);
    const std::filesystem::path saved = tmp.path / "saved.csv";
    start();
    net::io_context ioc;
    std::unique_ptr<rawClient> mute = rawChannel(ioc); // reads nothing more, answers nothing
    auto [p, id] = session();
    std::thread saving = saveBigFile(id, 100000);
    const auto signalled = std::chrono::steady_clock::now();
    kill(svc->processId(), SIGTERM);
    std::optional<int> status = svc->exited(patience);
    const auto took = std::chrono::steady_clock::now() - signalled;
    saving.join();
    EXPECT_EQ(status, 128 + SIGTERM);
    // Many times slower under a sanitizer, and still well inside the 5 s a page once had to answer.
    EXPECT_LT(took, underSanitizer() ? 3s : 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(svc->stderrText().find("Query stopped; partly saved to saved.csv\n"), std::string::npos) << svc->stderrText();
    const std::string text = slurp(saved);
    size_t pos = 0;
    uint64_t rows = 0;
    EXPECT_EQ(numberedRows::check(text, pos, rows), "");
    EXPECT_LT(rows, 1500000u);
}

// Whether process `pid` has `file` open.
bool holdsOpen(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == file) return true;
    return false;
}

// A query that waits on a named pipe, for a writer or for the bytes of a writer that has it open and
// writes nothing, in the query itself or in a subquery, is ended by its page's stop, by the service's
// end when no page is left, and by one ending signal: with its failure, never as a result. The pipe
// is let go.
TEST_F(service, AQueryWaitingOnAPipeIsEndedByAStopTheIdleEndAndOneSignal) {
    enum class ender { pageStop, idleEnd, signal };
    struct row {
        const char* what;
        std::string query;
        ender by;
        bool silentWriter; // a writer opens the pipe and never writes
    };
    const std::string plain = "select * from 'p.csv'";
    const row cases[] = {
        {"the page's stop", plain, ender::pageStop, false},
        {"the page's stop, the writer silent", plain, ender::pageStop, true},
        {"the page's stop, in a subquery", "select name from people.csv where name in (select a from 'p.csv')", ender::pageStop, false},
        {"the idle end", plain, ender::idleEnd, false},
        {"a termination signal", plain, ender::signal, false},
    };
    const std::filesystem::path pipe = tmp.path / "p.csv";
    for (const row& c : cases) {
        std::filesystem::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        start({c.by == ender::idleEnd ? "VELMARIN_IDLE_CHECKS=2" : "VELMARIN_IDLE_CHECKS=600"});
        auto [a, id] = session();
        std::future<std::optional<json>> asking = std::async(std::launch::async, [&, id = id]() -> std::optional<json> {
            try {
                return json::parse(query({{"sessionId", id}, {"query", c.query}}).body);
            } catch (const std::exception&) {
                return std::nullopt; // the service ended before it answered
            }
        });
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!holdsOpen(svc->processId(), pipe) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(holdsOpen(svc->processId(), pipe)) << c.what;
        const int writer = c.silentWriter ? open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_TRUE(!c.silentWriter || writer >= 0) << c.what;
        EXPECT_EQ(asking.wait_for(300ms), std::future_status::timeout) << c.what << ": the query waits";
        const std::string failure = "Stopped while waiting for the pipe p.csv";
        switch (c.by) {
        case ender::pageStop: {
            a->send(R"({"type":3})");
            ASSERT_EQ(asking.wait_for(patience), std::future_status::ready) << c.what;
            std::optional<json> r = asking.get();
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ((*r)["status"], 1) << c.what;
            EXPECT_EQ((*r)["message"], failure) << c.what;
            EXPECT_EQ((*r)["entries"].size(), 0u) << c.what;
            EXPECT_FALSE(holdsOpen(svc->processId(), pipe)) << c.what;
            EXPECT_EQ(queryJson({{"sessionId", id}, {"query", "select name from people.csv where age > 50"}})["status"], 2)
                << c.what;
            break;
        }
        case ender::idleEnd:
            a->close();
            EXPECT_EQ(svc->exited(patience), 0) << c.what;
            EXPECT_EQ(asking.wait_for(patience), std::future_status::ready) << c.what;
            break;
        case ender::signal:
            kill(svc->processId(), SIGTERM);
            EXPECT_EQ(svc->exited(patience), 128 + SIGTERM) << c.what;
            EXPECT_EQ(asking.wait_for(patience), std::future_status::ready) << c.what;
            break;
        }
        EXPECT_NE(svc->stderrText().find("Error: " + failure + "\n"), std::string::npos) << c.what << svc->stderrText();
        if (writer >= 0) close(writer);
        svc.reset();
    }
}

// Started with the hang-up ignored (as under nohup), the service keeps on when the terminal goes.
TEST_F(service, AHangUpItWasStartedToIgnoreLeavesItRunning) {
    svc = std::make_unique<serviceProcess>(tmp.path, std::vector<std::string>{}, std::vector<std::string>{}, true);
    ASSERT_TRUE(svc->started());
    bearer = "Bearer " + svc->token;
    kill(svc->processId(), SIGHUP);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(svc->exited(0ms), std::nullopt);
    EXPECT_EQ(get("/info?info=getState").status, 200);
    kill(svc->processId(), SIGTERM);
    EXPECT_EQ(svc->exited(patience), 128 + SIGTERM);
}
