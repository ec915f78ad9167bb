// The registry of running queries and the two ways a query is run: each on a task of its own
// while the caller waits, reachable from the page for a stop or a password while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "query/query.h"
#include "vm/output.h"
#include "vm/vmachine.h"

// A task running on a thread of its own, as the caller waits for it. A failure crosses as a value
// that `get` moves out and rethrows on the waiting thread, so the exception is freed by the thread
// that reads its message and never by the worker dropping the task afterwards (that order would
// rest only on the runtime's own reference count, which the thread checker cannot see).
template <class R>
class pendingTask {
public:
    using stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct outcome {
        std::optional<stored> value;
        std::exception_ptr error;
    };

    explicit pendingTask(std::future<outcome> done) : done(std::move(done)) {}

    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& limit) const {
        return done.wait_for(limit);
    }

    // The task's value, or its exception rethrown here; once only.
    R get() {
        outcome out = done.get();
        if (out.error) std::rethrow_exception(std::move(out.error));
        if constexpr (!std::is_void_v<R>) return std::move(*out.value);
    }

private:
    std::future<outcome> done;
};

// The compile pipeline as the runner calls it: 0 for a program to run, else a command code.
using compileStep = int (*)(querySpecs&);

class queryQueue {
public:
    struct entry {
        std::unique_ptr<vmachine> machine;         // null until the query's machine is built
        std::shared_ptr<singleQueryResult> result; // the JSON result, or the alias list of "show"
        querySpecs* query = nullptr;               // owned by the caller, alive until the task ends
        int32_t id = 0;                            // the machine's id, or a random draw without one
        int64_t session = 0;                       // the query's page session
    };

    explicit queryQueue(compileStep step);

    // Start the task of a query on a thread of its own; when none can be started the query is
    // refused here, by throwing. The JSON task sets the query's JSON-output flag first.
    pendingTask<void> runquery(querySpecs& q);
    pendingTask<std::shared_ptr<singleQueryResult>> runqueryJson(querySpecs& q);

    // Ends every machine that runs at its next jump, and every wait on a pipe of a query that
    // compiles, now or later (a stop leaves the query's stop latch raised); queries that compile
    // otherwise run on.
    void stopAll();
    // The same for the queries of one page session only.
    void stopSession(int64_t session);
    // Hands the password to the query of the session whose prompt `ask` names (querySpecs::passAsk);
    // a password for a prompt no query of that session made reaches none.
    void setPassword(int64_t session, int64_t ask, std::string password);
    // Entries now in the registry.
    size_t size();

    compileStep compile; // the pipeline every task runs first

private:
    std::shared_ptr<singleQueryResult> task(querySpecs& q, bool json);

    std::mutex lock;           // guards the list and every entry's fields
    std::list<entry> entries;  // in the order the tasks started
};

// The one registry of the process.
extern queryQueue qrunner;

// Run a query through qrunner and wait; the task's failure is rethrown here.
void runPlainQuery(querySpecs& q);
std::shared_ptr<singleQueryResult> runJsonQuery(querySpecs& q);

// The page's stop and password messages.
void stopAllQueries();
void stopSessionQueries(long long session);
void returnPassword(long long session, long long ask, std::string password);
