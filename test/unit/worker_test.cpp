// The worker that runs the background work of the engine, and the crew of a large sort
// (platform/worker.h): their own tests, which the thread sanitizer build runs too.
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

// A worker runs its tasks on a thread of its own, one at a time; a task handed while an earlier one
// waits takes its place; wait hands on what the last task threw, once, and cancel forgets it; a
// stopped worker refuses every task.
TEST(termos, WorkerRunsTheLastTaskHandedAndHandsOnItsFailure) {
    termos::worker w;
    std::thread::id where;
    ASSERT_TRUE(w.post([&] { where = std::this_thread::get_id(); }));
    w.wait();
    EXPECT_NE(where, std::this_thread::get_id());

    std::promise<void> begun, release;
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_TRUE(w.post([&begun, gate] {
        begun.set_value();
        gate.wait();
    }));
    begun.get_future().wait();
    std::atomic<int> second{0}, third{0};
    ASSERT_TRUE(w.post([&] { ++second; }));
    ASSERT_TRUE(w.post([&] { ++third; })); // takes the waiting task's place
    release.set_value();
    w.wait();
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(third.load(), 1);

    ASSERT_TRUE(w.post([] { throw std::runtime_error("read failed"); }));
    EXPECT_THROW(w.wait(), std::runtime_error);
    EXPECT_NO_THROW(w.wait());
    ASSERT_TRUE(w.post([] { throw std::runtime_error("read failed"); }));
    w.cancel();
    EXPECT_NO_THROW(w.wait());

    w.stop();
    bool ran = false;
    EXPECT_FALSE(w.post([&] { ran = true; }));
    w.wait();
    EXPECT_FALSE(ran);
}

// A crew runs every part of a round once, on its own threads and the caller's, round after round
// on the same threads; parts beyond its room run too, and a part's failure is thrown once every
// part is done.
TEST(termos, CrewRunsEveryPartOnceAndWaitsForAllBeforeAFailure) {
    for (unsigned room : {1u, 2u, 4u}) {
        termos::crew team(room);
        for (unsigned parts : {1u, 3u, 4u, 6u}) {
            std::vector<std::atomic<int>> ran(parts);
            team.run(parts, [&](unsigned t) { ++ran[t]; });
            for (unsigned t = 0; t < parts; ++t) EXPECT_EQ(ran[t].load(), 1) << room << " " << parts << " " << t;
        }
        std::vector<std::atomic<int>> done(4);
        EXPECT_THROW(team.run(4,
                              [&](unsigned t) {
                                  if (t == 1) throw std::runtime_error("part failed");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  ++done[t];
                              }),
                     std::runtime_error);
        EXPECT_EQ(done[0].load() + done[2].load() + done[3].load(), 3) << room;
    }
}
