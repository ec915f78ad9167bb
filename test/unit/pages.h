// A page connection for the tests: keeps every frame it was asked to send, safe to read while
// another thread sends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/sessions.h"

class recordingPage : public pageConnection {
public:
    void send(std::string frame) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(std::move(frame));
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }

private:
    std::mutex lock;
    std::vector<std::string> frames;
};
