// Sets of values filled by the machine: distinct aggregates and the results of `in` subqueries.
#pragma once

#include <cstdint>

class virtualSet {
public:
    virtual ~virtualSet() = default;
};
