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
    std::vector<std::unique_ptr<virtualSet>> valueSets; // one per value-set kind of the query
    std::vector<int> groupSetKinds;                     // the kinds of the sets every new group gets, one per distinct aggregate
    // Every group's sets of numbers, then of texts, in one table each: the set of distinct
    // aggregate a in the group numbered g is set (g << 32) + a of the table of a's kind.
    std::unique_ptr<keyedValueSet> groupNumbers, groupTexts;
    int32_t groupsNumbered = 0;                         // groups that needed the shared tables
    std::vector<virtualSet*> subqueryResults;           // by subquery number: the values its `in` test probes
    std::unique_ptr<copiedRowSet> copiedRows;           // rows DIST_NORM has let through
    std::unique_ptr<keptRowSet> keptRows;               // rows DIST_NOALLOC has let through

    // The sets of the query's value-set kinds, and the row set its `select distinct` uses.
    void build(const querySpecs& q);
    // Whether the value is new to distinct aggregate `aggregate` of a group, where it is then
    // added: to the group's small set of that aggregate while it has room, else to the shared
    // table under the group's number, given (from 1) when the group first needs it.
    bool insertInGroup(int32_t& group, smallNumberSet* small, int aggregate, const dat& value);
};
