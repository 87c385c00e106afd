// Standard error settled for the run, on a caller's pipe that stopped
// reading: a print through the C library's stderr waits a quarter of a
// second at most, later ones not at all until the pipe takes data again,
// and then the count of the lost lines goes first; a write to the
// descriptor itself is refused at once. The case runs in a child process:
// the settling is once per process and replaces the C library's stderr.

#include "platform/posix/StandardStreams.h"
#include "support/ChildProcess.h"
#include "support/OtherUser.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

long msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A pipe that is full and that nobody reads; its ends, the write end
// blocking as a shell's is.
bool fullPipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    return true;
}

// How a stalled stream went, in a process of its own (what a check that
// failed returns).
enum StalledStreamCheck {
    kAllHeld = 0,
    kFirstLineDidNotWait = 2,
    kLaterLinesWaited = 3,
    kStreamFailed = 4,
    kPipeTookALostLine = 5,
    kNoCountOfTheLostLines = 6,
};

struct StreamWriter {
    const char* name;
    int fd;
    const char* tag;
    void (*write)(int n); // writes and flushes the line "lost N"
    bool (*failed)();
};

const StreamWriter kStreamWriters[] = {
    {"stderr", STDERR_FILENO, "stderr", [](int n) { std::fprintf(stderr, "lost %d\n", n); },
     [] { return std::ferror(stderr) != 0; }},
    {"std::cerr", STDERR_FILENO, "stderr", [](int n) { std::cerr << "lost " << n << std::endl; },
     [] { return !std::cerr.good(); }},
    {"std::clog", STDERR_FILENO, "stderr", [](int n) { std::clog << "lost " << n << '\n'; },
     [] { return !std::clog.good(); }},
    {"stdout", STDOUT_FILENO, "stdout",
     [](int n) {
         std::printf("lost %d\n", n);
         std::fflush(stdout);
     },
     [] { return std::ferror(stdout) != 0; }},
    {"std::cout", STDOUT_FILENO, "stdout", [](int n) { std::cout << "lost " << n << std::endl; },
     [] { return !std::cout.good(); }},
};

// `writer`'s descriptor on the full pipe `fds`, the streams settled: the
// first line waits a quarter of a second, later ones not at all, the stream
// never fails, and once the pipe takes data the count of the lost lines
// comes first.
int checkStalledStream(const StreamWriter& writer, const int fds[2])
{
    ::dup2(fds[1], writer.fd);
    korvane::platform::settleStandardStreams();
    auto start = std::chrono::steady_clock::now();
    writer.write(1);
    const long firstMs = msSince(start);
    if (firstMs < 200 || firstMs >= 1000)
        return kFirstLineDidNotWait;
    start = std::chrono::steady_clock::now();
    writer.write(2);
    writer.write(3);
    if (msSince(start) >= 100)
        return kLaterLinesWaited;
    if (writer.failed())
        return kStreamFailed;
    if (korvane::test::readWhatIsThere(fds[0]).find_first_not_of('x') != std::string::npos)
        return kPipeTookALostLine;
    writer.write(4);
    if (korvane::test::readWhatIsThere(fds[0]) != "[" + std::string(writer.tag) + "] 3 lines dropped\nlost 4\n")
        return kNoCountOfTheLostLines;
    return writer.failed() ? kStreamFailed : kAllHeld;
}

} // namespace

// Every stream on stdout and stderr, on a caller's pipe that stopped
// reading: its own pipe, which the run reopens as a description that never
// blocks, and another user's (a run started as a user other than the
// pipe's maker), which it cannot reopen and writes only while poll says
// there is room. Each case in a process of its own.
TEST(StandardStreams, EveryStreamOnAStalledPipeWaitsOnceAndCountsTheLostLines)
{
    if (korvane::test::testChildPart().isEmpty()) {
        korvane::test::runTestPartInChild(QStringLiteral("streams"), {});
        return;
    }
    const std::string whyNoOtherUser = korvane::test::whyNoOtherUser();
    for (const bool otherUsersPipe : {false, true}) {
        if (otherUsersPipe && !whyNoOtherUser.empty()) {
            std::printf("another user's pipe not tried: %s\n", whyNoOtherUser.c_str());
            continue;
        }
        for (const StreamWriter& writer : kStreamWriters) {
            SCOPED_TRACE(std::string(writer.name) + (otherUsersPipe ? ", another user's pipe" : ", own pipe"));
            int fds[2];
            ASSERT_TRUE(fullPipe(fds));
            const std::function<int()> body = [&] { return checkStalledStream(writer, fds); };
            std::fflush(nullptr);
            pid_t child = otherUsersPipe ? korvane::test::startAsOtherUser(body) : ::fork();
            if (child == 0)
                ::_exit(body());
            ::close(fds[0]);
            ::close(fds[1]);
            ASSERT_GT(child, 0);
            EXPECT_EQ(korvane::test::waitForChild(child, 10000), kAllHeld)
                << "see StalledStreamCheck; -1: a write still held the process after 10 s";
        }
    }
}

// A run started as another user on a terminal (its controlling one) that
// it cannot reopen by its descriptor: it reopens it as the controlling
// terminal, so that even a write to the descriptor itself on a terminal
// whose output is stopped (Ctrl-S) is refused at once, never held.
TEST(StandardStreams, AnotherUsersControllingTerminalIsReopenedWithoutBlocking)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::fchmod(terminal, 0600), 0); // the node is the test user's alone
    ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);
    enum { kHeld = 0, kNoControllingTerminal = 2, kWriteNotRefused = 3 };
    std::fflush(nullptr);
    const pid_t child = korvane::test::startAsOtherUser([&] {
        if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
            return int(kNoControllingTerminal);
        ::dup2(terminal, STDERR_FILENO);
        korvane::platform::settleStandardStreams();
        errno = 0;
        return ::write(STDERR_FILENO, "x", 1) == -1 && errno == EAGAIN ? int(kHeld) : int(kWriteNotRefused);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(korvane::test::waitForChild(child, 10000), kHeld) << "-1: the write still held the process after 10 s";
    ::close(terminal);
    ::close(master);
}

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
