// SIGTERM, SIGINT and SIGHUP as bytes on a pipe from the install to the
// process's exit; a signal ignored at start stays ignored; the pipe never
// takes a closed standard descriptor. Each case runs in a child of its own:
// the install is once per process.

#include "platform/posix/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace korvane::platform;

namespace {

// Runs `body` in a forked child; its return value is the child's exit code
// (0 for a pass, else the number of the failed check). -1 when the child
// ended otherwise (by a signal).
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

void setDisposition(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

} // namespace

TEST(TerminationSignals, TakesEachSignalInOrderAndRemembersTheFirst)
{
    EXPECT_EQ(inChild([] {
                  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                      setDisposition(signal, SIG_DFL);
                  if (installTerminationSignals() < 0)
                      return 1;
                  if (takeTerminationSignal() != 0 || firstTerminationSignal() != 0)
                      return 2; // nothing yet, and no blocking
                  for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGTERM})
                      ::raise(signal);
                  const std::vector<int> taken = {takeTerminationSignal(), takeTerminationSignal(),
                                                  takeTerminationSignal(), takeTerminationSignal(),
                                                  takeTerminationSignal()};
                  if (taken != std::vector<int>{SIGHUP, SIGTERM, SIGINT, SIGTERM, 0})
                      return 3;
                  if (firstTerminationSignal() != SIGHUP)
                      return 4;
                  // A second install changes nothing.
                  if (installTerminationSignals() != terminationSignalFd())
                      return 5;
                  ::raise(SIGINT);
                  return takeTerminationSignal() == SIGINT && firstTerminationSignal() == SIGHUP ? 0 : 6;
              }),
              0);
    EXPECT_STREQ(terminationSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(terminationSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(terminationSignalName(SIGHUP), "SIGHUP");
}

TEST(TerminationSignals, AnIgnoreInheritedAtStartStaysButSigtermIsAlwaysTaken)
{
    // A script's background job starts with SIGINT ignored, nohup with
    // SIGHUP ignored; an ignored SIGTERM is taken all the same.
    EXPECT_EQ(inChild([] {
                  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                      setDisposition(signal, SIG_IGN);
                  if (installTerminationSignals() < 0)
                      return 1;
                  ::raise(SIGINT);
                  ::raise(SIGHUP);
                  if (takeTerminationSignal() != 0 || firstTerminationSignal() != 0)
                      return 2;
                  struct sigaction now = {};
                  ::sigaction(SIGINT, nullptr, &now);
                  if (now.sa_handler != SIG_IGN)
                      return 3;
                  ::raise(SIGTERM);
                  return takeTerminationSignal() == SIGTERM ? 0 : 4;
              }),
              0);
}

TEST(TerminationSignals, ThePipeTakesNoClosedStandardDescriptor)
{
    EXPECT_EQ(inChild([] {
                  ::close(0);
                  ::close(1);
                  const int fd = installTerminationSignals();
                  if (fd <= 2)
                      return 1;
                  if (::fcntl(0, F_GETFD) != -1 || ::fcntl(1, F_GETFD) != -1)
                      return 2; // left for the start-up to hold on /dev/null
                  if ((::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0 || (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
                      return 3;
                  ::raise(SIGTERM);
                  return takeTerminationSignal() == SIGTERM ? 0 : 4;
              }),
              0);
}
