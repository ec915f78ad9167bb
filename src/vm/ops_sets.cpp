// The distinct-rows and value-set family's work outside the handlers: making the sets a query
// needs, the sets of each new group, and the `in` subqueries, each run in a machine of its own
// before the program starts.
#include <algorithm>

#include "base/utils.h"
#include "query/opcode.h"
#include "vm/vmachine.h"

void setsData::build(const querySpecs& q) {
    for (int kind : q.settypes) valueSets.push_back(makeValueSet(kind));
    // The distinct aggregates of a grouped query are registered first, so the per-group filters
    // name sets 0 to n - 1 of a group: each group gets a set of those kinds.
    int perGroup = 0;
    bool copied = false, kept = false;
    for (const opcode& op : q.bytecode) {
        if (op.code == DIST_ARG && op.p3 != 0) perGroup = std::max(perGroup, op.p2 + 1);
        copied = copied || op.code == DIST_NORM;
        kept = kept || op.code == DIST_NOALLOC;
    }
    if (size_t(perGroup) > q.settypes.size()) error("Internal error: a distinct aggregate has no value set");
    groupSetKinds.assign(q.settypes.begin(), q.settypes.begin() + perGroup);
    if ((copied || kept) && q.distinctTypes.size() != size_t(std::max(q.colspec, 0)))
        error("Internal error: the distinct rows have ", q.distinctTypes.size(), " column types for ", q.colspec,
              " columns");
    if (copied) copiedRows = std::make_unique<copiedRowSet>(q.distinctTypes);
    if (kept) keptRows = std::make_unique<keptRowSet>(q.distinctTypes);
}

bool setsData::insertInGroup(int32_t& group, smallNumberSet* small, int aggregate, const dat& value) {
    const int kind = groupSetKinds[size_t(aggregate)];
    if (kind == 0 && !value.isnull()) {
        const smallNumberSet::result r = small[aggregate].insert(numberKey(value));
        if (r != smallNumberSet::FULL) return r == smallNumberSet::ADDED;
    }
    if (group == 0) group = ++groupsNumbered;
    std::unique_ptr<keyedValueSet>& table = kind == 0 ? groupNumbers : groupTexts;
    if (!table) table = std::make_unique<keyedValueSet>(kind);
    return table->insert(uint64_t(uint32_t(group)) << 32 | uint32_t(aggregate), value);
}

void vmachine::startSubqueries() {
    sets.subqueryResults.clear();
    for (subquery& sq : query->subqueries) {
        if (sq.child && sq.child->isSubquery == 1) {
            // A failure of the child's run leaves through here, its machine gone first.
            auto child = std::make_unique<vmachine>(*sq.child);
            child->run();
            auto& built = child->sets.valueSets;
            if (sq.setIdx < 0 || size_t(sq.setIdx) >= built.size())
                error("Internal error: subquery ", sets.subqueryResults.size(), " has no value set");
            sq.result = std::move(built[size_t(sq.setIdx)]);
        }
        sets.subqueryResults.push_back(sq.result.get());
    }
}
