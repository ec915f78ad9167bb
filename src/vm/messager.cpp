// The progress messager: one repeating thread at a time, woken early by its stop promise.
#include "vm/messager.h"

#include <chrono>
#include <cstdio>

#include "app/sessions.h"
#include "app/termos.h"
#include "front/utils.h"

messager::~messager() { halt(); }

void messager::halt() {
    if (!thread.joinable()) return;
    stopPromise.set_value();
    thread.join();
}

void messager::show(const char* format, const progressCounter* a, const progressCounter* b) {
    snprintf(buffer, sizeof buffer, format, static_cast<long long>(a->load(std::memory_order_relaxed)),
             static_cast<long long>(b->load(std::memory_order_relaxed)));
    if (termos::stderrIsTerminal()) fprintf(stderr, "\r\033[2K%s", buffer);
    if (runmode == 1) sendMessage(session, buffer);
}

void messager::start(const char* format, const progressCounter* a, const progressCounter* b) {
    halt();
    if (a == nullptr) a = &zero;
    if (b == nullptr) b = &zero;
    stopPromise = std::promise<void>();
    thread = std::thread([this, format, a, b, stopped = stopPromise.get_future()] {
        if (!quiet.load()) show(format, a, b);
        while (stopped.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
            quiet.store(false);
            show(format, a, b);
        }
    });
}

void messager::say(const char* format, const progressCounter* a, const progressCounter* b) {
    halt();
    if (quiet.load()) return;
    show(format, a != nullptr ? a : &zero, b != nullptr ? b : &zero);
}

void messager::stop() {
    halt();
    if (!quiet.load() && termos::stderrIsTerminal()) fputs("\r\033[2K\r", stderr);
    if (runmode == 1) sendMessage(session, "");
}
