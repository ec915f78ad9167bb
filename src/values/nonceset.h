// The set of nonces handed out, and the search for a free one from a candidate on; the
// cipher keeps one such set for the whole process.
#pragma once

#include <absl/container/btree_set.h>

#include <cstdint>

using nonceSet = absl::btree_set<uint32_t>;

// Inserts and returns the first value from candidate on, wrapping after 4294967295, that is
// not in taken. Fails when the candidate and the 1000000 values after it are all taken.
uint32_t claimNonce(nonceSet& taken, uint32_t candidate);
