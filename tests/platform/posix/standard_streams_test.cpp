// Standard error settled for the run, on a caller's pipe that stopped
// reading: a print through the C library's stderr waits a quarter of a
// second at most, later ones not at all until the pipe takes data again,
// and then the count of the lost lines goes first; a write to the
// descriptor itself is refused at once. The case runs in a forked child:
// the settling is once per process and replaces the C library's stderr.

#include "platform/posix/StandardStreams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a forked child; its return value is the child's exit code
// (0 for a pass, else the number of the failed check), -1 when the child
// ended otherwise.
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// All the pipe holds, read without waiting.
std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

} // namespace

TEST(StandardStreams, AStderrThatStopsReadingCostsOneWaitAndCountsTheLostLines)
{
    EXPECT_EQ(inChild([] {
                  int fds[2];
                  if (::pipe(fds) != 0)
                      return 10;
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
                  if (firstMs < 200 || firstMs > 1000)
                      return 1;
                  start = std::chrono::steady_clock::now();
                  std::fputs("lost 2\nlost 3\n", stderr);
                  std::fprintf(stderr, "lost %d\n", 4);
                  if (msSince(start) > 100)
                      return 2;
                  if (::write(STDERR_FILENO, "x", 1) != -1 || errno != EAGAIN)
                      return 3;

                  if (drain(fds[0]).find_first_not_of('x') != std::string::npos)
                      return 4;
                  std::fputs("seen\n", stderr);
                  return drain(fds[0]) == "[stderr] 4 lines dropped\nseen\n" ? 0 : 5;
              }),
              0);
}
