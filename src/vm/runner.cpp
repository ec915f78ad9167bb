// Query tasks and the registry: every entry is added and removed by its own task, and read by
// the stop and password walks, all under one lock that is never held while a query compiles
// or runs.
#include "vm/runner.h"

#include <iterator>

#include "app/termos.h"
#include "compile/prepare.h"
#include "front/utils.h"

queryQueue::queryQueue(compileStep step) : compile(step) {
    // Query tasks and subquery compilations run on threads of their own, where the compile
    // stages walk the tree recursively, one call per level: their stacks are sized for the
    // deepest tree the pipeline accepts.
    termos::setThreadStackSize(queryStackBytes);
}

queryQueue qrunner(prepareQuery);

std::shared_ptr<singleQueryResult> queryQueue::task(querySpecs& q, bool json) {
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

std::future<void> queryQueue::runquery(querySpecs& q) {
    return std::async([this, &q] { task(q, false); });
}

std::future<std::shared_ptr<singleQueryResult>> queryQueue::runqueryJson(querySpecs& q) {
    q.outputjson = true;
    return std::async([this, &q] {
        auto res = task(q, true);
        perr("Remove query from queue\n");
        return res;
    });
}

void queryQueue::stopAll() {
    std::lock_guard<std::mutex> guard(lock);
    for (entry& e : entries)
        if (e.machine) e.machine->endQuery();
}

void queryQueue::setPassword(int64_t session, std::string password) {
    std::lock_guard<std::mutex> guard(lock);
    for (entry& e : entries) {
        if (e.session != session) continue;
        if (e.query != nullptr) e.query->setPassword(std::move(password));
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

void returnPassword(long long session, std::string password) { qrunner.setPassword(session, std::move(password)); }
