// The machine state of the distinct-rows and value-set family, owned by the machine as
// vmachine::sets. Its handlers are in ops_sets.inc; startSubqueries and larger work are in
// ops_sets.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/dat.h"
#include "values/rowset.h"
#include "values/valueset.h"

class querySpecs;

struct setsData {
    dat distinctArg{};                                  // the last value the distinct-argument filter let through; may own its text
    std::vector<std::unique_ptr<virtualSet>> valueSets; // one per value-set kind of the query, then each group's own
    std::vector<int> groupSetKinds;                     // the kinds of the sets every new group gets, one per distinct aggregate
    std::vector<virtualSet*> subqueryResults;           // by subquery number: the values its `in` test probes
    std::unique_ptr<copiedRowSet> copiedRows;           // rows DIST_NORM has let through
    std::unique_ptr<keptRowSet> keptRows;               // rows DIST_NOALLOC has let through

    // The sets of the query's value-set kinds, and the row set its `select distinct` uses.
    void build(const querySpecs& q);
    // Appends one set per distinct aggregate for a new group; returns the index of its first,
    // which the group keeps for the filters of its aggregates.
    int32_t addGroupSets();
};
