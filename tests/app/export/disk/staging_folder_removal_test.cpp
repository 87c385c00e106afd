// The removals of one sequence's hidden folder, one at a time: a removal
// that comes while another runs begins only once that one has ended, passing
// its steps on meanwhile (so that the end at once sees it progress).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/export/disk/StagingFolderRemoval.h"

using korvane::platform::OwnRemoval;

namespace {

// Waits until `done` holds, at most ten seconds (a failure, not a bound).
template <typename Done>
bool waitUntil(Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(StagingFolderRemoval, ASecondRemovalWaitsForTheFirstAndPassesItsStepsOn)
{
    StagingFolderRemoval removal;
    std::atomic<int> secondSawSteps{0};
    std::atomic<bool> firstEnded{false};
    std::atomic<bool> release{false};
    std::atomic<bool> secondBeganAfterTheFirst{false};
    std::atomic<bool> secondRan{false};
    std::atomic<bool> firstBegan{false};

    std::thread first([&] {
        EXPECT_EQ(removal.run([&](const std::function<void()>& stepped) {
            firstBegan.store(true);
            // Steps until the second, waiting, has seen one, then holds on.
            while (secondSawSteps.load() == 0 && !release.load()) {
                stepped();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            firstEnded.store(true);
            return OwnRemoval::Removed;
        }),
                  OwnRemoval::Removed);
    });
    if (!waitUntil([&] { return firstBegan.load(); })) {
        release.store(true);
        first.join();
        FAIL() << "the first removal never began";
    }
    std::thread second([&] {
        EXPECT_EQ(removal.run(
                      [&](const std::function<void()>&) {
                          secondBeganAfterTheFirst.store(firstEnded.load());
                          secondRan.store(true);
                          return OwnRemoval::Absent;
                      },
                      [&] { ++secondSawSteps; }),
                  OwnRemoval::Absent);
    });
    EXPECT_TRUE(waitUntil([&] { return secondSawSteps.load() > 0; })) << "the second saw none of the first's steps";
    EXPECT_FALSE(secondRan.load());
    release.store(true);
    first.join();
    second.join();
    EXPECT_TRUE(secondRan.load());
    EXPECT_TRUE(secondBeganAfterTheFirst.load());
}

} // namespace
