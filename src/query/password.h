// The encryption password of a query that encrypts or decrypts without one written in it:
// asked through a password source, the console unless the program sets another.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

class querySpecs;

// Where a query that needs a password and holds none gets one. The program chooses the source
// when it starts: the console prompt on the command line; the local service sets one that asks
// the page of the query's session (pagePasswords, app/sessions.h).
class passwordSource {
public:
    virtual ~passwordSource() = default;
    // The password the user gave for `q`, possibly empty; fails through error() with the
    // user-facing message when none comes. Runs on the query's own thread.
    virtual std::string ask(querySpecs& q) = 0;
};

// "Enter encryption password:" on standard error, then one word from standard input, read with
// the terminal's echo off. One prompt at a time in the process.
passwordSource& consolePasswords();

// Sets the source of every later prompt; null restores the console. Set before queries run.
void setPasswordSource(passwordSource* source);

// How long a query waits for a password handed over by querySpecs::setPassword. Tests shorten it.
extern std::atomic<std::chrono::milliseconds> passwordWait;

// Waits, at most passwordWait, for the password that querySpecs::setPassword hands to `q` (one
// that came before the wait is taken at once); fails with "Timed out while waiting for
// encryption password", or with "Stopped while waiting for encryption password" once
// endPasswordWaits was called. For sources whose answer arrives on another thread.
std::string awaitPassword(querySpecs& q);

// Ends every wait of awaitPassword, now and later: the process is ending, and no answer will
// come. Its queries then fail within a tenth of a second.
void endPasswordWaits();
