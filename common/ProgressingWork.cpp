#include "common/ProgressingWork.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::vector<const ProgressingWork*> g_running;
std::optional<Clock::time_point> g_lastKeptEnd;

} // namespace

ProgressingWork::ProgressingWork(std::string what)
    : what_(std::move(what)), last_(Clock::now().time_since_epoch().count())
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.push_back(this);
}

ProgressingWork::~ProgressingWork()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.erase(std::find(g_running.begin(), g_running.end(), this));
    if (!undoing_)
        g_lastKeptEnd = Clock::now();
}

void ProgressingWork::progressed()
{
    last_.store(Clock::now().time_since_epoch().count());
}

Clock::time_point ProgressingWork::lastProgress() const
{
    return Clock::time_point(Clock::duration(last_.load()));
}

std::optional<Clock::time_point> progressingWorkBound(std::chrono::milliseconds bound)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_running.empty())
        return g_lastKeptEnd ? std::optional<Clock::time_point>(*g_lastKeptEnd + bound) : std::nullopt;
    Clock::time_point latest = Clock::time_point::min();
    for (const ProgressingWork* work : g_running)
        latest = std::max(latest, work->lastProgress());
    return latest + bound;
}

Clock::time_point extendedByProgressingWork(Clock::time_point deadline, std::chrono::milliseconds bound)
{
    const auto until = progressingWorkBound(bound);
    return until ? std::max(deadline, *until) : deadline;
}

std::string progressingWorkLeft()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string text;
    for (const ProgressingWork* work : g_running)
        text += (text.empty() ? "" : "; ") + work->what();
    return text;
}

} // namespace korvane::common
