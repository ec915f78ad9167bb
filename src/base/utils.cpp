// Messages, debug output, the settings and the start-up state shared by every stage.
#include "base/utils.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <unordered_map>


const std::string version = "1.60";

const std::regex csvPat(".*\\.csv$", std::regex::icase);
const std::regex tsvPat(".*\\.tsv$", std::regex::icase);
const std::regex hidPat(".*/\\.[^/]+$");
const std::regex filelike(".*[/\\\\\\.].*");

// Seeded from the system clock's tick count, cut to 32 bits, so each run draws a different
// sequence.
std::mt19937 rng(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
std::mutex rngLock;

settings globalSettings;

namespace {
// Null means the thread has no settingsScope and works under globalSettings; each thread starts
// with its own null.
thread_local const settings* threadSettings = nullptr;
} // namespace

const settings& currentSettings() { return threadSettings != nullptr ? *threadSettings : globalSettings; }

// Scopes nest: each keeps the pointer it replaces, so they must end in reverse order of creation.
settingsScope::settingsScope(const settings& s) : previous(threadSettings) { threadSettings = &s; }

settingsScope::~settingsScope() { threadSettings = previous; }

// Only exceptions derived from std::exception are caught here; any other kind leaves this function
// still thrown.
std::string handle_err(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

namespace {
const char* const dbcolors[] = {
    "\033[38;5;82m", "\033[38;5;205m", "\033[38;5;87m",
    "\033[38;5;196m", "\033[38;5;208m", "\033[38;5;82m",
};
std::mutex dbmtx;
std::unordered_map<std::thread::id, const char*> threadcolors;
std::atomic<unsigned> colorCounter{0};
} // namespace

void perr(std::string&& text) {
    if (!debugging()) return;
    std::lock_guard<std::mutex> guard(dbmtx);
    // A thread gets its colour on its first debug line, cycling through the six in order of first
    // appearance; the entry stays until resetDebugColors.
    auto [it, fresh] = threadcolors.try_emplace(std::this_thread::get_id(), nullptr);
    if (fresh) it->second = dbcolors[colorCounter++ % 6];
    // One write, as consoleLine: lines of other threads that are not debug lines come in between.
    if (currentSettings().stderrTerminal) std::cerr << st(it->second, text, "\033[0m\n") << std::flush;
    else std::cerr << st(text, '\n') << std::flush;
}

void resetDebugColors() {
    std::lock_guard<std::mutex> guard(dbmtx);
    threadcolors.clear();
    colorCounter = 0;
}

traceScope::traceScope(int& depth, std::string entryText, exitText exit)
    : depth(depth), entry(std::move(entryText)), onExit(exit), active(debugging()) {
    if (active) perr(std::string(4 * depth, ' ') + entry);
    // The depth counts even when not printing, so nested traces that do print keep their
    // indentation; at depth 2 the entry line gets 8 blanks.
    ++depth;
}

traceScope::~traceScope() {
    // Lowered before printing so the exit line sits under its own entry line.
    --depth;
    if (active) perr(std::string(4 * depth, ' ') + onExit(entry));
}

