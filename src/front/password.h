// The encryption password of a query that encrypts or decrypts without one written in it:
// asked on the console, or from the page that sent the query.
#pragma once

#include <atomic>
#include <chrono>

// How long a query run for a page waits for the page to send the password. Tests shorten it.
extern std::atomic<std::chrono::milliseconds> passwordWait;
