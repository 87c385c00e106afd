// Loaded into a program under test with LD_PRELOAD: every question to the
// log's queue how many lines it holds (spdlog's thread_pool::queue_size,
// which the logging thread asks for each line) first sleeps
// KORVANE_SLOW_LOG_QUEUE_US microseconds (2000 when not set). What the
// logging thread does around that question then spans the end of the run,
// which a loaded machine gives only now and then: a short run shows in a few
// tries what a race there does.
//
// The first question creates the file KORVANE_SLOW_LOG_QUEUE_REPORT names
// (when set), so that a test sees the delay took effect (it cannot where
// spdlog is built into the program rather than a shared library).

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <ctime>

namespace spdlog::details {
class thread_pool;
}

namespace {

using QueueSize = size_t (*)(spdlog::details::thread_pool*);

std::atomic<bool> g_reported{false};

void reportOnce()
{
    if (g_reported.exchange(true))
        return;
    if (const char* path = std::getenv("KORVANE_SLOW_LOG_QUEUE_REPORT")) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

// spdlog::details::thread_pool::queue_size()
extern "C" size_t _ZN6spdlog7details11thread_pool10queue_sizeEv(spdlog::details::thread_pool* self)
{
    static const QueueSize real =
        reinterpret_cast<QueueSize>(::dlsym(RTLD_NEXT, "_ZN6spdlog7details11thread_pool10queue_sizeEv"));
    reportOnce();
    const char* text = std::getenv("KORVANE_SLOW_LOG_QUEUE_US");
    const long us = text ? std::atol(text) : 2000;
    const timespec pause{us / 1000000, (us % 1000000) * 1000};
    ::nanosleep(&pause, nullptr);
    return real ? real(self) : 0;
}
