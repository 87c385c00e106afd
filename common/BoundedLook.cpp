#include "common/BoundedLook.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "common/MountPoints.h"
#include "common/MountWalk.h"

namespace korvane::common {

namespace look_detail {

struct Look {
    std::string key; // what it is shared by; empty for a repeated look (never shared)
    std::string mount; // whose threads run it: its path's mount, once followed
    // The path still to follow to its mount, with the mount table it is
    // followed by; none once followed (or for a look of no path).
    std::optional<MountWalk> walk;
    std::shared_ptr<const std::vector<std::string>> mounts;
    std::chrono::steady_clock::time_point started;
    // A one-off look's work runs once and is dropped on its thread; a
    // repeated one's stays for the next ask.
    std::function<LookResult()> work;
    bool repeated = false;
    bool done = false;
    LookResult result; // null when the look failed
};

} // namespace look_detail

namespace {

using look_detail::Look;
using look_detail::LookResult;
using Clock = std::chrono::steady_clock;

// How often a wait asks whether a termination signal came.
constexpr std::chrono::milliseconds kSignalPoll{20};
// A look thread with nothing to do this long ends.
constexpr std::chrono::seconds kIdleThreadEnd{10};

std::atomic<TerminationCheck> g_terminationCheck{nullptr};

// The looks waiting for a thread, oldest first: a ring whose storage stays,
// so that asking a repeated look again allocates nothing.
class LookQueue {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void push(const std::shared_ptr<Look>& look)
    {
        if (count_ == ring_.size())
            grow();
        ring_[(head_ + count_) % ring_.size()] = look;
        ++count_;
    }
    std::shared_ptr<Look> pop()
    {
        std::shared_ptr<Look> look = std::move(ring_[head_]);
        head_ = (head_ + 1) % ring_.size();
        --count_;
        return look;
    }
    void dropNewest()
    {
        --count_;
        ring_[(head_ + count_) % ring_.size()].reset();
    }

private:
    void grow()
    {
        std::vector<std::shared_ptr<Look>> larger(std::max<size_t>(16, ring_.size() * 2));
        for (size_t i = 0; i < count_; ++i)
            larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_ = std::move(larger);
        head_ = 0;
    }

    std::vector<std::shared_ptr<Look>> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// The looks of one mount waiting for a thread, and how many it runs.
struct MountLine {
    LookQueue queue;
    size_t running = 0;
    bool runnable() const { return !queue.empty() && running < kMaxLookThreadsPerMount; }
};

// One lock for the looks, their queues and their threads; an answer wakes
// every waiter, who looks at its own looks.
struct Board {
    std::mutex mutex;
    std::condition_variable answered; // a look got its answer
    std::condition_variable queued;   // a look waits for a thread
    std::unordered_map<std::string, std::shared_ptr<Look>> outstanding;
    std::map<std::string, MountLine> lines; // by mount
    size_t threads = 0;
    size_t idle = 0; // threads waiting for a look, or started and about to
};

Board* g_board = nullptr;

// The mount table last read (mountTable()), and the open mountinfo whose
// mark says it changed since.
struct KeptMounts {
    std::mutex mutex;
    std::shared_ptr<const std::vector<std::string>> table;
    std::chrono::steady_clock::time_point read;
    int watched = -1;
};
KeptMounts* g_mounts = nullptr;

// A fork's child has none of the look threads, only the forking one: it
// starts with a board of its own (the parent's, locked across the fork,
// is left as it is; its looks are the parent's).
void lockBoardForFork()
{
    g_board->mutex.lock();
}
void unlockBoardAfterFork()
{
    g_board->mutex.unlock();
}
void freshBoardInChild()
{
    g_board = new Board;
    g_mounts = new KeptMounts;
}

// Never destroyed: a look thread may still answer, and a log line look,
// during the process's end.
Board& board()
{
    static const bool made = [] {
        g_board = new Board;
        g_mounts = new KeptMounts;
        ::pthread_atfork(lockBoardForFork, unlockBoardAfterFork, freshBoardInChild);
        return true;
    }();
    (void)made;
    return *g_board;
}

int terminationSignal()
{
    const TerminationCheck check = g_terminationCheck.load(std::memory_order_acquire);
    return check ? check() : 0;
}

void finish(Board& b, const std::shared_ptr<Look>& look, LookResult result)
{
    look->result = std::move(result);
    look->done = true;
    if (!look->repeated) {
        const auto found = b.outstanding.find(look->key);
        if (found != b.outstanding.end() && found->second == look)
            b.outstanding.erase(found);
    }
    b.answered.notify_all();
}

// The looks a free thread could take now.
size_t runnableLooks(const Board& b)
{
    size_t runnable = 0;
    for (const auto& [mount, line] : b.lines) {
        if (line.runnable())
            runnable += std::min(line.queue.size(), kMaxLookThreadsPerMount - line.running);
    }
    return runnable;
}

MountLine* runnableLine(Board& b)
{
    for (auto& [mount, line] : b.lines) {
        if (line.runnable())
            return &line;
    }
    return nullptr;
}

// Follows a look's path while it stays on the mount whose thread runs it;
// false when it goes on on another mount (the look then waits in that
// mount's line). Called without the board's lock.
bool followOnItsMount(Look& look)
{
    if (!look.walk)
        return true;
    const std::string here = look.mount;
    if (!followWithinMounts(*look.walk, *look.mounts, [&here](const std::string& m) { return m == here; })) {
        look.mount = nextMountOf(*look.mounts, *look.walk);
        return false;
    }
    look.walk.reset();
    look.mounts.reset();
    return true;
}

LookResult runWork(Look& look, std::function<LookResult()>& work)
{
    try {
        // A repeated look's work is left alone by its owner while the
        // look is outstanding.
        return look.repeated ? look.work() : work();
    } catch (...) {
        return nullptr;
    }
}

bool startThreadIfNeeded(Board& b);

void serve()
{
    // Named, so that a look thread is told apart from the libraries' own.
    ::pthread_setname_np(::pthread_self(), kLookThreadName);
    Board& b = board();
    std::unique_lock lock(b.mutex);
    // Counted idle from its start (startThreadIfNeeded), so that a burst of
    // looks does not start a thread each before the first ones wait.
    for (;; ++b.idle) {
        MountLine* line = nullptr;
        const bool got = b.queued.wait_for(lock, kIdleThreadEnd, [&b, &line] { return (line = runnableLine(b)); });
        --b.idle;
        if (!got) {
            --b.threads;
            return;
        }
        const std::shared_ptr<Look> look = line->queue.pop();
        ++line->running;
        lock.unlock();
        const bool followed = followOnItsMount(*look);
        std::function<LookResult()> work;
        LookResult result;
        if (followed) {
            if (!look->repeated)
                work = std::move(look->work);
            result = runWork(*look, work);
        }
        // What a one-off look owns goes here, on its own thread.
        work = nullptr;
        lock.lock();
        --line->running;
        if (!followed) {
            // Its path leads onto another mount: it waits for that one's.
            b.lines[look->mount].queue.push(look);
            startThreadIfNeeded(b);
            b.queued.notify_all();
            continue;
        }
        finish(b, look, std::move(result));
        // A mount that ran its most may have more waiting.
        if (line->runnable())
            b.queued.notify_one();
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

// A thread for the looks a free thread could take when every one there is
// busy; false when none could be started. Called with the board locked.
bool startThreadIfNeeded(Board& b)
{
    if (runnableLooks(b) <= b.idle)
        return true;
    const TerminationSignalsBlocked blocked;
    try {
        std::thread(serve).detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++b.threads;
    ++b.idle;
    return true;
}

// The mounts as this process sees them. The kernel marks an open
// mountinfo when the table changes (poll says POLLPRI): a share mounted
// since the last read is then read at once. Read again once a while too (a
// process that entered a mount namespace of its own). Any thread; procfs
// only.
std::shared_ptr<const std::vector<std::string>> mountTable()
{
    constexpr std::chrono::seconds kMaxAge{2};
    board();
    auto& [mutex, table, read, watched] = *g_mounts;
    const std::lock_guard lock(mutex);
    const auto now = Clock::now();
    bool changed = watched < 0;
    if (!changed) {
        pollfd mark{watched, POLLPRI, 0};
        changed = ::poll(&mark, 1, 0) != 0 && (mark.revents & (POLLPRI | POLLERR)) != 0;
    }
    if (!table || changed || now - read > kMaxAge) {
        // Opened before the read: a change during it marks the new one.
        if (watched >= 0)
            ::close(watched);
        watched = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        table = std::make_shared<const std::vector<std::string>>(readMountPoints());
        read = now;
    }
    return table;
}

// Where a look of `path` starts: the mount its name spells, to be followed
// through its links from there. A look of no absolute path runs on a line
// of its own.
void placeLook(Look& look, const std::string& path)
{
    std::string absolute = path;
    if (!path.empty() && path.front() != '/') {
        // The working folder's name asks no file system.
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) != nullptr)
            absolute = std::string(here) + '/' + path;
    }
    if (absolute.empty() || absolute.front() != '/')
        return;
    look.mounts = mountTable();
    look.walk = startMountWalk(*look.mounts, absolute);
    look.mount = nextMountOf(*look.mounts, *look.walk);
}

// Queues a look on its mount's line and makes sure a thread will take it;
// false when nothing ever would. Called with the board locked.
bool queueLook(Board& b, const std::shared_ptr<Look>& look)
{
    MountLine& line = b.lines[look->mount];
    line.queue.push(look);
    if (!startThreadIfNeeded(b) && b.threads == 0) {
        line.queue.dropNewest();
        return false;
    }
    b.queued.notify_all();
    return true;
}

} // namespace

void setLookTerminationCheck(TerminationCheck check)
{
    g_terminationCheck.store(check, std::memory_order_release);
}

size_t lookThreadCount()
{
    Board& b = board();
    const std::lock_guard lock(b.mutex);
    return b.threads;
}

namespace look_detail {

std::shared_ptr<Look> submit(const std::string& key, const std::string& path, std::function<LookResult()> work)
{
    Board& b = board();
    {
        const std::lock_guard lock(b.mutex);
        if (const auto found = b.outstanding.find(key); found != b.outstanding.end())
            return found->second;
    }
    auto look = std::make_shared<Look>();
    look->key = key;
    look->work = std::move(work);
    placeLook(*look, path);
    const std::lock_guard lock(b.mutex);
    // Asked meanwhile by another caller: theirs is the look.
    if (const auto found = b.outstanding.find(key); found != b.outstanding.end())
        return found->second;
    look->started = Clock::now();
    if (!queueLook(b, look))
        return nullptr;
    b.outstanding.emplace(key, look);
    return look;
}

const LookPtr* askedBefore(const std::vector<LookPtr>& asked, const std::string& key)
{
    for (const LookPtr& look : asked) {
        if (look && look->key == key)
            return &look;
    }
    return nullptr;
}

int waitFor(std::span<const std::shared_ptr<Look>> looks, std::chrono::milliseconds limit)
{
    const auto now = Clock::now();
    const auto deadline = now + limit;
    Board& b = board();
    std::unique_lock lock(b.mutex);
    // A look outstanding for a whole bound already is not waited for again.
    const auto pending = [&] {
        return std::any_of(looks.begin(), looks.end(),
                           [&](const std::shared_ptr<Look>& look) {
                               return look && !look->done && look->started + limit > now;
                           });
    };
    while (pending()) {
        if (const int signal = terminationSignal())
            return signal;
        const auto at = Clock::now();
        if (at >= deadline)
            break;
        const bool polled = g_terminationCheck.load(std::memory_order_acquire) != nullptr;
        b.answered.wait_until(lock, polled ? std::min(deadline, at + kSignalPoll) : deadline);
    }
    return terminationSignal();
}

bool resubmit(const std::shared_ptr<Look>& look)
{
    Board& b = board();
    const std::lock_guard lock(b.mutex);
    if (!look->done)
        return false;
    look->done = false;
    look->started = Clock::now();
    if (!queueLook(b, look)) {
        look->done = true;
        return false;
    }
    return true;
}

bool isDone(const std::shared_ptr<Look>& look)
{
    Board& b = board();
    const std::lock_guard lock(b.mutex);
    return look->done;
}

LookResult answerOf(const std::shared_ptr<Look>& look)
{
    Board& b = board();
    const std::lock_guard lock(b.mutex);
    return look->done ? look->result : nullptr;
}

} // namespace look_detail

RepeatedLook::RepeatedLook(const std::string& path, std::function<void()> look)
    : look_(std::make_shared<look_detail::Look>())
{
    // Its path is followed once, on its first ask; later asks go straight
    // to the mount found.
    placeLook(*look_, path);
    look_->repeated = true;
    look_->done = true;
    look_->work = [look = std::move(look)]() -> LookResult {
        look();
        return nullptr;
    };
}

RepeatedLook::~RepeatedLook() = default;

bool RepeatedLook::outstanding() const
{
    return !look_detail::isDone(look_);
}

RepeatedLook::End RepeatedLook::ask(Clock::time_point deadline, int* signal)
{
    if (!look_detail::resubmit(look_))
        return End::NotRun;
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    const int ended = look_detail::waitFor({&look_, 1}, left);
    if (signal)
        *signal = ended;
    return look_detail::isDone(look_) ? End::Answered : End::Unanswered;
}

namespace {

// A stat that reaches the file system: the kernel's kept attributes may
// answer for a share that has stopped.
PathKind pathKindOf(const std::string& path)
{
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &found) == 0)
        return S_ISDIR(found.stx_mode) ? PathKind::Folder : PathKind::File;
    if (errno != ENOSYS)
        return PathKind::Nothing;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathKind::Nothing;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

} // namespace

LookAnswers<PathKind> lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit)
{
    std::vector<LookPlace> places;
    std::vector<std::function<PathKind()>> looks;
    places.reserve(paths.size());
    looks.reserve(paths.size());
    for (const std::string& path : paths) {
        places.push_back(path.empty() ? LookPlace{} : LookPlace{path, "stat"});
        looks.emplace_back([path] { return pathKindOf(path); });
    }
    return lookAllWithin<PathKind>(places, looks, limit);
}

} // namespace korvane::common
