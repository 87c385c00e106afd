#include "app/startup/BoundedPathLook.h"

#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

namespace korvane::app {

namespace {

// A name that does not answer holds one thread; the others go on with the
// rest.
constexpr size_t kMaxLookThreads = 8;
// How often the wait asks whether a termination signal came.
constexpr std::chrono::milliseconds kLookSignalPoll{20};

// What the looking threads and the caller share; it lives as long as the
// last of them.
struct LookState {
    explicit LookState(std::vector<std::string> names) : paths(std::move(names)), found(paths.size()) {}

    const std::vector<std::string> paths;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::optional<PathLook>> found;
    size_t answers = 0;
};

PathLook lookAtName(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathLook::Nothing;
    return S_ISDIR(st.st_mode) ? PathLook::Folder : PathLook::File;
}

void lookAtNextNames(const std::shared_ptr<LookState>& state)
{
    for (;;) {
        const size_t index = state->next.fetch_add(1);
        if (index >= state->paths.size())
            return;
        const PathLook look = lookAtName(state->paths[index]);
        const std::lock_guard lock(state->mutex);
        state->found[index] = look;
        ++state->answers;
        state->answered.notify_all();
    }
}

// Threads started here inherit a mask that keeps the termination signals
// off them.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~TerminationSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

void startLookThreads(const std::shared_ptr<LookState>& state)
{
    const TerminationSignalsBlocked blocked;
    const size_t count = std::min(state->paths.size(), kMaxLookThreads);
    for (size_t i = 0; i < count; ++i)
        std::thread([state] { lookAtNextNames(state); }).detach();
}

} // namespace

PathLooks lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit)
{
    PathLooks looks;
    looks.found.assign(paths.size(), PathLook::Unanswered);
    if ((looks.signal = platform::firstTerminationSignal()) != 0 || paths.empty())
        return looks;
    const auto state = std::make_shared<LookState>(paths);
    startLookThreads(state);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(state->mutex);
    while (state->answers < paths.size()) {
        if ((looks.signal = platform::firstTerminationSignal()) != 0)
            return looks;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        state->answered.wait_until(lock, std::min(deadline, now + kLookSignalPoll));
    }
    looks.signal = platform::firstTerminationSignal();
    for (size_t i = 0; i < paths.size(); ++i)
        looks.found[i] = state->found[i].value_or(PathLook::Unanswered);
    return looks;
}

} // namespace korvane::app
