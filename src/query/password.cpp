// The password prompt through the chosen source, the hand-over of a password that arrives on
// another thread, and the console source.
#include "query/password.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <mutex>

#include "base/utils.h"
#include "platform/terminal.h"
#include "query/query.h"

std::atomic<std::chrono::milliseconds> passwordWait{std::chrono::seconds(60)};

namespace {
class consoleSource : public passwordSource {
public:
    std::string ask(querySpecs&) override {
        static std::mutex console; // one prompt on the console at a time
        std::lock_guard<std::mutex> guard(console);
        std::cerr << "Enter encryption password:\n" << std::flush;
        termos::hiddenInput hidden;
        // One word: a password typed on the console cannot hold blanks.
        std::string password;
        std::cin >> password;
        return password;
    }
};

std::atomic<passwordSource*> chosenSource{nullptr};
std::atomic<bool> waitsEnded{false};
constexpr std::chrono::milliseconds waitSlice{100}; // how soon a wait sees endPasswordWaits
} // namespace

passwordSource& consolePasswords() {
    static consoleSource console;
    return console;
}

void setPasswordSource(passwordSource* source) { chosenSource.store(source); }

std::string awaitPassword(querySpecs& q) {
    std::future<std::string> answer = q.passPromise.get_future();
    const auto until = std::chrono::steady_clock::now() + passwordWait.load();
    // An answer that came before the request is already waiting in the promise.
    for (;;) {
        auto left = until - std::chrono::steady_clock::now();
        if (answer.wait_for(std::min<std::chrono::steady_clock::duration>(std::max(left, left.zero()), waitSlice)) ==
            std::future_status::ready)
            return answer.get();
        if (waitsEnded.load()) error("Stopped while waiting for encryption password");
        if (std::chrono::steady_clock::now() >= until) error("Timed out while waiting for encryption password");
    }
}

void endPasswordWaits() { waitsEnded.store(true); }

void querySpecs::setPassword(std::string text) {
    // The first answer counts; a page that answers again (a second click, a second page of the
    // same session) is ignored rather than failing the caller.
    if (passAnswered.exchange(true)) return;
    passPromise.set_value(std::move(text));
}

void querySpecs::promptPassword() {
    if (!needPass || !password.empty()) return;
    passwordSource* source = chosenSource.load();
    password = (source != nullptr ? *source : consolePasswords()).ask(*this);
    if (password.empty()) error("Encryption password is empty");
}
