/*
 * Keeps one registry, under one mutex, of the work objects alive now, beside the time the last of
 * them ended and the time the last one not undone ended. A work object enters the list when built,
 * leaves it when destroyed, and stamps its own atomic time in between. A deadline object holds no
 * copy of this: it reads the registry anew at each question, so its answer can move later or
 * earlier between two calls.
 */
#include "common/ProgressingWork.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::vector<const ProgressingWork*> g_running;
std::optional<Clock::time_point> g_lastKeptEnd;
std::optional<Clock::time_point> g_lastEnd; // kept or undone

} // namespace

ProgressingWork::ProgressingWork(std::string what)
    : what_(std::move(what)), last_(Clock::now().time_since_epoch().count())
{
    // last_ is set before the object is listed, so a reader that finds it there already has its
    // start as first progress.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.push_back(this);
}

ProgressingWork::~ProgressingWork()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.erase(std::find(g_running.begin(), g_running.end(), this));
    // Taken under the lock, so that whoever sees the list empty also sees the end that emptied it.
    const Clock::time_point now = Clock::now();
    g_lastEnd = now;
    if (!undoing_)
        g_lastKeptEnd = now;
}

void ProgressingWork::progressed()
{
    last_.store(Clock::now().time_since_epoch().count());
}

Clock::time_point ProgressingWork::lastProgress() const
{
    return Clock::time_point(Clock::duration(last_.load()));
}

namespace {

// `bound` after the latest progress of the work running (its start counts);
// while none runs, `bound` after the end of the last kept since `since`.
// nullopt when there is neither.
std::optional<Clock::time_point> progressingWorkBound(std::chrono::milliseconds bound, Clock::time_point since,
                                                      bool* running)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *running = !g_running.empty();
    if (g_running.empty()) {
        if (g_lastKeptEnd && *g_lastKeptEnd >= since)
            return *g_lastKeptEnd + bound;
        return std::nullopt;
    }
    Clock::time_point latest = Clock::time_point::min();
    // The work that moved last decides, so a stalled one does not shorten the bound while another
    // advances.
    for (const ProgressingWork* work : g_running)
        latest = std::max(latest, work->lastProgress());
    return latest + bound;
}

std::string millisecondsText(Clock::duration d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

} // namespace

ProgressExtendedDeadline::ProgressExtendedDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds bound,
                                                   Clock::time_point start)
    : limit_(limit), bound_(bound), start_(start)
{
}

Clock::time_point ProgressExtendedDeadline::deadline() const
{
    bool running = false;
    const Clock::time_point plain = start_ + limit_;
    const auto until = progressingWorkBound(bound_, start_, &running);
    // With a limit of 5000 ms and a bound of 2000 ms, progress at 4000 gives 6000 and extends;
    // progress at 2500 gives 4500, and 5000 stands.
    if (!until || *until <= plain)
        return plain;
    // Stays set even if the bound shrinks again; overrun() reads it later.
    extended_ = true;
    return *until;
}

std::chrono::milliseconds ProgressExtendedDeadline::nextLook() const
{
    // Rounded up, so 0.3 ms left waits 1 ms instead of counting as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kProgressRecheck);
}

std::string ProgressExtendedDeadline::overrun(const std::string& start) const
{
    const std::string plain = "within " + std::to_string(limit_.count()) + " ms of " + start;
    bool running = false;
    (void)progressingWorkBound(bound_, start_, &running);
    if (running)
        return plain + ", nor within " + std::to_string(bound_.count())
               + " ms of the last step of a move that must not be cut (its file system does not answer)";
    if (extended_)
        return plain + ", nor by the end of the move of its files that held it, "
               + millisecondsText(Clock::now() - start_) + " after it (the steps after the move are slow)";
    return plain + " (a thread waits on files that do not answer)";
}

bool progressingWorkEndedSince(Clock::time_point since)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_running.empty() && g_lastEnd && *g_lastEnd >= since;
}

std::string progressingWorkLeft()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string text;
    // The reference from what() stays valid here, since a destructor must take this mutex first.
    for (const ProgressingWork* work : g_running)
        text += (text.empty() ? "" : "; ") + work->what();
    return text;
}

} // namespace korvane::common
