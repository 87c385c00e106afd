// The log's sinks on outputs that stop taking lines: a pipe whose reader
// keeps it open but stops reading costs one bounded wait, later lines are
// dropped at once, and the first line that gets through again says how many
// were lost. A write that fails (a full disk) is dropped and counted alike.

#include "common/LogSinks.h"
#include "support/StoppableShare.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/logger.h>

using korvane::common::ConsoleLogSink;
using korvane::common::SharedFileLogSink;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kWait{200};

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Fills the pipe behind `writeFd` until it takes nothing more.
void fill(int writeFd)
{
    const int flags = ::fcntl(writeFd, F_GETFL);
    ::fcntl(writeFd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(writeFd, block.data(), block.size()) > 0) {
    }
    ::fcntl(writeFd, F_SETFL, flags);
}

// Everything the pipe holds now, without the filler.
std::string drain(int readFd)
{
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(readFd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    std::erase(text, 'x');
    return text;
}

std::shared_ptr<spdlog::logger> plainLogger(spdlog::sink_ptr sink)
{
    auto logger = std::make_shared<spdlog::logger>("test", std::move(sink));
    logger->set_pattern("%l %v");
    return logger;
}

} // namespace

TEST(LogSinks, APipeThatStopsReadingCostsOneWaitAndTheDropsAreCounted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.filePath("log.fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        // The pipe's write end for the test to fill, and the sink on it.
        std::function<spdlog::sink_ptr(int& testWriteFd)> make;
    };
    int consoleRead = -1;
    int fifoRead = -1;
    const Case cases[] = {
        {"console on a pipe (the window's standard output)",
         [&](int& testWriteFd) -> spdlog::sink_ptr {
             int fds[2];
             if (::pipe(fds) != 0)
                 return nullptr;
             consoleRead = fds[0];
             testWriteFd = fds[1]; // blocking, as a shell makes it
             return std::make_shared<ConsoleLogSink>(fds[1], kWait);
         }},
        {"log file that is a FIFO",
         [&](int& testWriteFd) -> spdlog::sink_ptr {
             fifoRead = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
             testWriteFd = ::open(fifo.c_str(), O_WRONLY);
             return std::make_shared<SharedFileLogSink>(fifo, 1 << 20, 3, kWait);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int testWriteFd = -1;
        const spdlog::sink_ptr sink = c.make(testWriteFd);
        ASSERT_TRUE(sink);
        const int readFd = consoleRead >= 0 ? consoleRead : fifoRead;
        ASSERT_GE(readFd, 0);
        ASSERT_EQ(::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK), 0);
        const auto logger = plainLogger(sink);

        logger->info("before the stall");
        fill(testWriteFd);
        const Clock::time_point first = Clock::now();
        logger->info("the first line without room");
        const long long firstMs = msSince(first);
        EXPECT_GE(firstMs, kWait.count() - 20);
        EXPECT_LT(firstMs, 2000);

        const Clock::time_point rest = Clock::now();
        for (int i = 0; i < 50; ++i)
            logger->info("line {}", i);
        EXPECT_LT(msSince(rest), kWait.count()) << "a stalled output is not waited for again";

        const std::string held = drain(readFd);
        EXPECT_EQ(held, "info before the stall\n");
        logger->warn("after the reader came back");
        EXPECT_EQ(drain(readFd), "warning [logger] 51 lines dropped\nwarning after the reader came back\n");
        logger->info("and on");
        EXPECT_EQ(drain(readFd), "info and on\n");

        ::close(testWriteFd);
        ::close(readFd);
        consoleRead = -1;
        fifoRead = -1;
    }
}

// A stalled output whose reader takes some of it again (a pipe of one page,
// which says it has room only once it is empty) is waited for again: the
// next line waits for the room and goes out with the count.
TEST(LogSinks, AStalledPipeThatIsReadAgainGetsTheNextLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    const auto logger = plainLogger(std::make_shared<ConsoleLogSink>(fds[1], kWait));
    fill(fds[1]);
    logger->info("lost");
    char part[100];
    ASSERT_EQ(::read(fds[0], part, sizeof part), 100) << "the reader takes a little, the page stays full";
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char rest[4096];
        (void)!::read(fds[0], rest, sizeof rest);
    });
    logger->info("seen");
    reader.join();
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(drain(fds[0]), "warning [logger] 1 line dropped\ninfo seen\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

// A console write into a pipe whose reader has gone fails as any write
// does: the line is dropped, the process lives on.
TEST(LogSinks, APipeWithoutReaderIsAFailedWrite)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_IGN); // as the program sets it
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(10);
        ::close(fds[0]);
        const auto logger = plainLogger(std::make_shared<ConsoleLogSink>(fds[1], kWait));
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 20; ++i)
            logger->info("line {}", i);
        ::_exit(msSince(start) < kWait.count() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Lines that a full disk refused are counted in the first one written
// after room came back (here a file-size limit stands for the disk).
TEST(LogSinks, LinesAFullDiskRefusedAreCounted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("korvane.log").toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const auto logger = plainLogger(std::make_shared<SharedFileLogSink>(path, 1 << 20, 3, kWait));
        logger->info("fits");
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = 10;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 3; ++i)
            logger->info("refused {}", i);
        limit.rlim_cur = was;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        logger->info("room again");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string text;
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    EXPECT_EQ(text, "info fits\nwarning [logger] 3 lines dropped\ninfo room again\n");
}

// The log file on a share that stops answering: the first line waits its
// bound, the lines after it are dropped at once while its write has not
// returned, and once the share answers the file goes on, saying how many
// it lost.
TEST(LogSinks, AFileOnAStoppedShareCostsOneWaitAndSaysWhatItLostOnceItAnswers)
{
    korvane::test::StoppableShare share("korvane_log_sink_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    const auto logger = plainLogger(
        std::make_shared<SharedFileLogSink>((share.mountPoint() / "run.log").string(), 1 << 20, 3, kWait));
    const auto fileText = [&share] {
        std::ifstream in(share.source() / "run.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    logger->info("before the stop");
    share.stop(10000);
    const Clock::time_point first = Clock::now();
    logger->info("the first line while stopped");
    const long long firstMs = msSince(first);
    EXPECT_LT(firstMs, kWait.count() + 500);

    const Clock::time_point rest = Clock::now();
    for (int i = 0; i < 50; ++i)
        logger->info("line {}", i);
    EXPECT_LT(msSince(rest), kWait.count()) << "a file that does not answer is not waited for again";

    share.resume();
    EXPECT_FALSE(share.watchdogFired());
    // The write left under way lands once the share answers.
    const Clock::time_point resumed = Clock::now();
    while (fileText().find("while stopped") == std::string::npos && msSince(resumed) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logger->warn("after the share answered");
    EXPECT_EQ(fileText(), "info before the stop\ninfo the first line while stopped\n"
                          "warning [logger] 50 lines dropped\nwarning after the share answered\n");
}
