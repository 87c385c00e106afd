// SIGTERM and SIGINT as bytes on a pipe while the watcher lives; the earlier
// handlers are back once it is gone.

#include "platform/posix/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>

using korvane::platform::TerminationSignals;

namespace {

volatile sig_atomic_t g_earlierHandlerRan = 0;

void earlierHandler(int)
{
    g_earlierHandlerRan = 1;
}

} // namespace

TEST(TerminationSignals, SignalsArriveAsBytesAndTheEarlierHandlersComeBack)
{
    struct sigaction earlier = {};
    earlier.sa_handler = &earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction savedTerm, savedInt;
    ASSERT_EQ(sigaction(SIGTERM, &earlier, &savedTerm), 0);
    ASSERT_EQ(sigaction(SIGINT, &earlier, &savedInt), 0);
    {
        TerminationSignals termination;
        ASSERT_GE(termination.readFd(), 0);
        EXPECT_EQ(termination.takeSignal(), 0); // nothing yet, and no blocking
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_EQ(raise(SIGINT), 0);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_EQ(termination.takeSignal(), SIGTERM);
        EXPECT_EQ(termination.takeSignal(), SIGINT);
        EXPECT_EQ(termination.takeSignal(), SIGTERM);
        EXPECT_EQ(termination.takeSignal(), 0);
        EXPECT_EQ(g_earlierHandlerRan, 0);
        EXPECT_STREQ(korvane::platform::terminationSignalName(SIGTERM), "SIGTERM");
        EXPECT_STREQ(korvane::platform::terminationSignalName(SIGINT), "SIGINT");
    }
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(g_earlierHandlerRan, 1);
    sigaction(SIGTERM, &savedTerm, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
}
