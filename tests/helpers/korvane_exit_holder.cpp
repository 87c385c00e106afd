// A process that ends in a chosen way while it holds a file open, for the
// tests of how a process's end is judged (support/ProgramEnd.h):
//
//   korvane_exit_holder WAY FILE
//
// opens FILE, prints "ready" and waits for a line on standard input; then
//   last-main   its only thread, the main one, exits (the last to close FILE)
//   last-other  the main thread exits, then a second thread, the last one
//   main-only   the main thread exits, a second thread goes on (sleeps)
//   held-write  a second thread writes to FILE (opened for writing); once
//               that thread waits for the FUSE server, the process exits
// Every thread is named like the fields of a stat line (") Z 0 0 0 0 0 4"),
// so that a reader that takes the first ')' for the name's end reads a
// thread that has entered exit.

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr const char kName[] = ") Z 0 0 0 0 0 4";

// The state letter of thread `tid` of this process (field 3 of its stat,
// after the last ')').
char threadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether thread `tid` of this process waits for a FUSE server's answer
// (its kernel stack; root may read it).
bool waitsInFuse(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stack");
    const std::string stack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stack.find("request_wait_answer") != std::string::npos;
}

// Only the calling thread exits (exit(2), not exit_group(2)).
[[noreturn]] void exitThisThread()
{
    for (;;)
        ::syscall(SYS_exit, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string way = argv[1];
    if (way != "last-main" && way != "last-other" && way != "main-only" && way != "held-write")
        return 2;
    const int fd = ::open(argv[2], way == "held-write" ? O_WRONLY : O_RDONLY);
    if (fd < 0) {
        std::perror("open");
        return 2;
    }
    ::prctl(PR_SET_NAME, kName);
    const pid_t pid = ::getpid();
    if (way == "last-other" || way == "main-only") {
        std::thread([pid, last = way == "last-other"] {
            ::prctl(PR_SET_NAME, kName);
            // Goes on until the main thread has exited, then exits too or
            // sleeps on.
            while (threadState(pid) != 'Z')
                ::usleep(1000);
            if (last)
                ::_exit(0);
            for (;;)
                ::pause();
        }).detach();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    if (way == "held-write") {
        static std::atomic<pid_t> writer{0};
        std::thread([fd] {
            ::prctl(PR_SET_NAME, kName);
            writer = static_cast<pid_t>(::syscall(SYS_gettid));
            (void)!::write(fd, "x", 1);
        }).detach();
        for (int waited = 0; waited < 5000 && (writer == 0 || !waitsInFuse(writer)); ++waited)
            ::usleep(1000);
    }
    if (way == "last-main" || way == "held-write")
        ::_exit(0);
    exitThisThread();
}
