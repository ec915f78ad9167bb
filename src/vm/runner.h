// The registry of running queries and the two ways a query is run: each on a task of its own
// while the caller waits, reachable from the page for a stop or a password while it runs.
#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "front/query.h"
#include "vm/output.h"
#include "vm/vmachine.h"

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

    // Start the task of a query on a thread of its own (or, when none can be started, in the
    // caller once it waits). The JSON task sets the query's JSON-output flag first.
    std::future<void> runquery(querySpecs& q);
    std::future<std::shared_ptr<singleQueryResult>> runqueryJson(querySpecs& q);

    // Ends every machine that runs at its next jump; queries still compiling run on.
    void stopAll();
    // Hands the password to the first query, in start order, of the session.
    void setPassword(int64_t session, std::string password);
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
void returnPassword(long long session, std::string password);
