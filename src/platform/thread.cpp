// POSIX threads, whose attributes set the stack's size (the standard library's threads cannot).
#include "platform/thread.h"

#include <memory>
#include <system_error>

namespace termos {

namespace {
// The body of a thread, handed to it through its one start argument.
void* runBody(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}
} // namespace

thread::thread(size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0) throw std::system_error(e, std::generic_category());
    int e = pthread_attr_setstacksize(&attr, stackBytes);
    auto* arg = new std::function<void()>(std::move(body));
    if (e == 0) e = pthread_create(&handle, &attr, runBody, arg);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete arg;
        throw std::system_error(e, std::generic_category());
    }
    running = true;
}

thread::~thread() {
    if (running) join();
}

thread::thread(thread&& other) noexcept : handle(other.handle), running(other.running) { other.running = false; }

thread& thread::operator=(thread&& other) noexcept {
    if (this != &other) {
        if (running) join();
        handle = other.handle;
        running = other.running;
        other.running = false;
    }
    return *this;
}

void thread::join() {
    if (!running) return;
    pthread_join(handle, nullptr);
    running = false;
}

void thread::detach() {
    if (!running) return;
    pthread_detach(handle);
    running = false;
}

} // namespace termos
