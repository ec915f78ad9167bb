// One entry of a join index: a value of the joined file and the row it came from.
#pragma once

#include <cstdint>

#include "base/dat.h"

struct valpos {
    datunion val; // the joined file's value; a text points to a text the index owns
    int64_t pos;  // row position of the row it came from
};
