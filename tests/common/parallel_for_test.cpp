/*
 * Checks the index loop parallelFor by counting what its body does under different thread limits.
 * The first test lets six callers loop at the same time and reads their counters only after
 * joining them all; the others run one loop at a time on captured locals.
 */
#include "common/ParallelFor.h"
#include "common/UsableCpus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using korvane::common::parallelFor;

TEST(ParallelForTest, EveryIndexRunsOnceForManyCallersAtOnce)
{
    constexpr size_t kCount = 997;
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(6);
    // Atomics can be neither copied nor moved, so each row is built at full size, its counters
    // zero, and the whole vector is moved in.
    for (auto& r : runs)
        r = std::vector<std::atomic<int>>(kCount);
    for (size_t c = 0; c < runs.size(); ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                parallelFor(kCount, c == 0 ? 1u : 0u, [&](size_t i) { runs[c][i].fetch_add(1); });
        });
    }
    for (auto& t : callers)
        t.join();
    for (const auto& r : runs)
        for (const auto& n : r)
            ASSERT_EQ(n.load(), 20);
}

TEST(ParallelForTest, OneThreadRunsOnTheCallerAndNothingRunsForNoIndices)
{
    std::set<std::thread::id> threads;
    // The set has no lock; a limit of 1 keeps every insert on the calling thread.
    parallelFor(50, 1, [&](size_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});

    int calls = 0;
    parallelFor(0, 0, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(ParallelForTest, WorkersTakePartWhenAllowed)
{
    if (korvane::common::usableCpuCount() < 2)
        GTEST_SKIP() << "one usable CPU";
    // Each index waits until a second thread has joined, or gives up.
    std::atomic<int> inside{0};
    std::atomic<bool> met{false};
    parallelFor(2, 2, [&](size_t) {
        inside.fetch_add(1);
        for (int spin = 0; spin < 2000000 && !met.load(); ++spin) {
            if (inside.load() == 2)
                met = true;
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(met.load());
}
