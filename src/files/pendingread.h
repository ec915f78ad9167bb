// A read posted to a thread of its own ahead of its use: the line buffer's next stretch of a file,
// the next stretch of rows of a re-reading pass. Its user takes it on reaching where it starts,
// or drops it on going elsewhere.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/worker.h"

// At most one read is in hand at a time, known by where it starts (a file offset, a rank: never
// negative). What the read fills belongs to its user, who touches it only once the read is taken,
// dropped or stopped.
class pendingRead {
public:
    // Posts `read`, which starts at `at`, on the thread, where no read is in hand. False, the
    // read not run, when there is no thread for it: the user reads when it gets there.
    bool post(int64_t at, std::function<void()> read) {
        assert(from < 0 && at >= 0);
        if (!thread.post(std::move(read))) return false;
        from = at;
        return true;
    }
    // A read is in hand, taken by no one yet.
    bool inHand() const { return from >= 0; }
    // True when the read in hand starts at `at`: waits until it is done, and throws what it
    // threw, in the user's order of events. False, the read left in hand, for any other place.
    bool take(int64_t at) {
        if (from < 0 || from != at) return false;
        from = -1;
        thread.wait();
        return true;
    }
    // Waits for a read no one will take; what it threw does not matter.
    void drop() {
        if (from < 0) return;
        thread.cancel();
        from = -1;
    }
    // drop, then ends the thread: what the read filled may be freed after.
    void stop() {
        thread.stop();
        from = -1;
    }

private:
    termos::worker thread; // runs the read
    int64_t from = -1;     // where the read in hand starts; -1 when none
};
