#include "common/BoundedLook.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

namespace korvane::common {

namespace look_detail {

struct Look {
    std::string key; // what it is shared by; empty for a repeated look (never shared)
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

// One lock for the looks, their queue and their threads; an answer wakes
// every waiter, who looks at its own looks.
struct Board {
    std::mutex mutex;
    std::condition_variable answered; // a look got its answer
    std::condition_variable queued;   // a look waits for a thread
    std::unordered_map<std::string, std::shared_ptr<Look>> outstanding;
    LookQueue queue;
    size_t threads = 0;
    size_t idle = 0; // threads waiting for a look
};

Board* g_board = nullptr;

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
}

// Never destroyed: a look thread may still answer during the process's end.
Board& board()
{
    static const bool made = [] {
        g_board = new Board;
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

void serve()
{
    // Named, so that a look thread is told apart from the libraries' own.
    ::pthread_setname_np(::pthread_self(), kLookThreadName);
    Board& b = board();
    std::unique_lock lock(b.mutex);
    for (;;) {
        ++b.idle;
        const bool got = b.queued.wait_for(lock, kIdleThreadEnd, [&b] { return !b.queue.empty(); });
        --b.idle;
        if (!got) {
            --b.threads;
            return;
        }
        const std::shared_ptr<Look> look = b.queue.pop();
        std::function<LookResult()> work;
        if (!look->repeated)
            work = std::move(look->work);
        lock.unlock();
        LookResult result;
        try {
            // A repeated look's work is left alone by its owner while the
            // look is outstanding.
            result = look->repeated ? look->work() : work();
        } catch (...) {
            result = nullptr;
        }
        // What a one-off look owns goes here, on its own thread.
        work = nullptr;
        lock.lock();
        finish(b, look, std::move(result));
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

// A thread for the queue when every one there is busy, within the cap;
// false when none could be started. Called with the board locked.
bool startThreadIfNeeded(Board& b)
{
    if (b.queue.size() <= b.idle || b.threads >= kMaxLookThreads)
        return true;
    const TerminationSignalsBlocked blocked;
    try {
        std::thread(serve).detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++b.threads;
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

std::shared_ptr<Look> submit(const std::string& key, std::function<LookResult()> work)
{
    Board& b = board();
    const std::lock_guard lock(b.mutex);
    if (const auto found = b.outstanding.find(key); found != b.outstanding.end())
        return found->second;
    auto look = std::make_shared<Look>();
    look->key = key;
    look->started = Clock::now();
    look->work = std::move(work);
    b.queue.push(look);
    if (!startThreadIfNeeded(b) && b.threads == 0) {
        // Nothing would ever take it.
        b.queue.dropNewest();
        return nullptr;
    }
    b.outstanding.emplace(key, look);
    b.queued.notify_one();
    return look;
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
    b.queue.push(look);
    if (!startThreadIfNeeded(b) && b.threads == 0) {
        b.queue.dropNewest();
        look->done = true;
        return false;
    }
    b.queued.notify_one();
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

RepeatedLook::RepeatedLook(std::function<void()> look) : look_(std::make_shared<look_detail::Look>())
{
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

LookAnswers<PathKind> lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit)
{
    std::vector<std::string> keys;
    std::vector<std::function<PathKind()>> looks;
    keys.reserve(paths.size());
    looks.reserve(paths.size());
    for (const std::string& path : paths) {
        keys.push_back(path.empty() ? std::string() : "stat\n" + path);
        looks.emplace_back([path] {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                return PathKind::Nothing;
            return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
        });
    }
    return lookAllWithin<PathKind>(keys, looks, limit);
}

} // namespace korvane::common
