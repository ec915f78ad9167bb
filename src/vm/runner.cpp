// Query tasks and the registry: every entry is added and removed by its own task, and read by
// the stop and password walks, all under one lock that is never held while a query compiles
// or runs.
#include "vm/runner.h"

#include <functional>
#include <iterator>
#include <system_error>

#include "base/utils.h"
#include "compile/prepare.h"
#include "platform/thread.h"

queryQueue::queryQueue(compileStep step) : compile(step) {}

queryQueue qrunner(prepareQuery);

namespace {
// Runs `work` on a thread of its own whose stack has room for the deepest tree the compile
// stages accept (they walk it recursively). The thread runs to its end on its own; the task is
// ready once `work` has returned or thrown. When no such thread can be started (for want of
// memory or address space) the query is refused: the caller's own stack is too small for the
// deepest tree, so running it there could overflow it.
template <class R>
pendingTask<R> startTask(std::function<R()> work) {
    using outcome = typename pendingTask<R>::outcome;
    auto job = std::make_shared<std::packaged_task<outcome()>>([work = std::move(work)] {
        outcome out;
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                out.value.emplace(work());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    std::future<outcome> done = job->get_future();
    try {
        termos::thread(queryStackBytes, [job] { (*job)(); }).detach();
    } catch (const std::system_error& e) {
        error("Could not start the query: no thread with a stack of ", queryStackBytes >> 20,
              " MiB can be started (", e.what(), ")");
    }
    return pendingTask<R>(std::move(done));
}
} // namespace

std::shared_ptr<singleQueryResult> queryQueue::task(querySpecs& q, bool json) {
    // Everything the query reads of the settings comes from its own copy, on this thread too.
    settingsScope use(q.config);
    std::list<entry>::iterator me;
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.emplace_back();
        me = std::prev(entries.end());
        me->query = &q;
        me->session = q.sessionId;
    }
    // However the task ends, it removes its own entry. The machine leaves the registry under the
    // lock, so no stop walk can reach it, and is destroyed after the lock is released.
    struct remover {
        queryQueue& queue;
        std::list<entry>::iterator me;
        ~remover() {
            std::unique_ptr<vmachine> machine;
            {
                std::lock_guard<std::mutex> guard(queue.lock);
                machine = std::move(me->machine);
                queue.entries.erase(me);
            }
        }
    } removeOnExit{*this, me};

    int code = compile(q);
    if (code != CMD_RUN) {
        std::shared_ptr<singleQueryResult> listing;
        if (code == CMD_SHOW) listing = showTables(q);
        uint32_t draw;
        {
            std::lock_guard<std::mutex> guard(rngLock);
            draw = rng();
        }
        std::lock_guard<std::mutex> guard(lock);
        me->result = std::move(listing);
        me->id = int32_t(draw);
    } else {
        auto built = std::make_unique<vmachine>(q);
        vmachine* machine = built.get();
        {
            std::lock_guard<std::mutex> guard(lock);
            me->machine = std::move(built);
            me->id = machine->id;
        }
        machine->run();
        if (q.outputjson) {
            auto res = machine->getJsonResult();
            std::lock_guard<std::mutex> guard(lock);
            me->result = std::move(res);
        }
    }
    std::shared_ptr<singleQueryResult> res;
    {
        std::lock_guard<std::mutex> guard(lock);
        res = me->result;
    }
    if (json) perr("Got json result\n");
    return res;
}

pendingTask<void> queryQueue::runquery(querySpecs& q) {
    return startTask<void>([this, &q] { task(q, false); });
}

pendingTask<std::shared_ptr<singleQueryResult>> queryQueue::runqueryJson(querySpecs& q) {
    q.outputjson = true;
    return startTask<std::shared_ptr<singleQueryResult>>([this, &q] {
        auto res = task(q, true);
        perr("Remove query from queue\n");
        return res;
    });
}

namespace {
// A running machine ends at its next jump; a query that compiles ends at its wait on a pipe, the
// one it is in or its next: the latch stays raised.
void stopEntry(queryQueue::entry& e) {
    if (e.machine) e.machine->endQuery();
    if (e.query != nullptr) e.query->stops->raise();
}
} // namespace

void queryQueue::stopAll() {
    std::lock_guard<std::mutex> guard(lock);
    for (entry& e : entries) stopEntry(e);
}

void queryQueue::stopSession(int64_t session) {
    std::lock_guard<std::mutex> guard(lock);
    for (entry& e : entries)
        if (e.session == session) stopEntry(e);
}

void queryQueue::setPassword(int64_t session, int64_t ask, std::string password) {
    if (ask == 0) return;
    std::lock_guard<std::mutex> guard(lock);
    for (entry& e : entries) {
        if (e.session != session || e.query == nullptr || e.query->passAsk.load() != ask) continue;
        e.query->setPassword(std::move(password));
        return;
    }
}

size_t queryQueue::size() {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

void runPlainQuery(querySpecs& q) { qrunner.runquery(q).get(); }

std::shared_ptr<singleQueryResult> runJsonQuery(querySpecs& q) { return qrunner.runqueryJson(q).get(); }

void stopAllQueries() { qrunner.stopAll(); }

void stopSessionQueries(long long session) { qrunner.stopSession(session); }

void returnPassword(long long session, long long ask, std::string password) {
    qrunner.setPassword(session, ask, std::move(password));
}
