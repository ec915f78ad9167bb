// The password prompt: over the page's channel in server mode, on the console with echo off
// otherwise. querySpecs::setPassword hands a page's answer to the waiting query.
#include "front/password.h"

#include <future>
#include <iostream>
#include <mutex>

#include "app/sessions.h"
#include "app/termos.h"
#include "front/query.h"
#include "front/utils.h"

std::atomic<std::chrono::milliseconds> passwordWait{std::chrono::seconds(60)};

void querySpecs::setPassword(std::string text) { passPromise.set_value(std::move(text)); }

void querySpecs::promptPassword() {
    if (!needPass || !password.empty()) return;
    if (runmode == 1) {
        sendPassPrompt(sessionId);
        std::future<std::string> answer = passPromise.get_future();
        // An answer that came before the request is already waiting in the promise.
        if (answer.wait_for(passwordWait.load()) != std::future_status::ready)
            error("Timed out while waiting for encryption password");
        password = answer.get();
    } else {
        static std::mutex console; // one prompt on the console at a time
        std::lock_guard<std::mutex> guard(console);
        std::cerr << "Enter encryption password:\n" << std::flush;
        termos::hiddenInput hidden;
        // One word: a password typed on the console cannot hold blanks.
        std::cin >> password;
    }
    if (password.empty()) error("Encryption password is empty");
}
