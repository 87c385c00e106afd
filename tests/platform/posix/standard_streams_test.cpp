// Standard error settled for the run, on a caller's pipe that stopped
// reading: a print through the C library's stderr waits a quarter of a
// second at most, later ones not at all until the pipe takes data again,
// and then the count of the lost lines goes first; a write to the
// descriptor itself is refused at once. The case runs in a child process:
// the settling is once per process and replaces the C library's stderr.

#include "platform/posix/StandardStreams.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

long msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

TEST(StandardStreams, AStderrThatStopsReadingCostsOneWaitAndCountsTheLostLines)
{
    if (korvane::test::testChildPart().isEmpty()) {
        korvane::test::runTestPartInChild(QStringLiteral("stalled stderr"), {});
        return;
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0); // the caller's pipe blocks, as a shell's does
    ::dup2(fds[1], STDERR_FILENO);
    korvane::platform::settleStandardStreams();

    auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "lost %d\n", 1);
    const long firstMs = msSince(start);
    EXPECT_GE(firstMs, 200) << "the first line waits for room";
    EXPECT_LT(firstMs, 1000);
    start = std::chrono::steady_clock::now();
    std::fputs("lost 2\nlost 3\n", stderr);
    std::fprintf(stderr, "lost %d\n", 4);
    EXPECT_LT(msSince(start), 100) << "later lines wait no more";
    errno = 0;
    EXPECT_EQ(::write(STDERR_FILENO, "x", 1), -1);
    EXPECT_EQ(errno, EAGAIN) << "the descriptor itself never blocks";

    EXPECT_EQ(korvane::test::readWhatIsThere(fds[0]).find_first_not_of('x'), std::string::npos);
    std::fputs("seen\n", stderr);
    EXPECT_EQ(korvane::test::readWhatIsThere(fds[0]), "[stderr] 4 lines dropped\nseen\n");
}
