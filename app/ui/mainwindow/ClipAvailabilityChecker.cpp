#include "app/ui/mainwindow/ClipAvailabilityChecker.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "app/files/MountPoints.h"

namespace korvane::app::ui {

namespace {

constexpr qint64 kMountTableMaxAgeMs = 5000;
// Answers go to the GUI thread in batches of at most this many, and at once
// when the queue runs dry.
constexpr int kAnswerBatch = 256;
const std::string kOverflowLane = std::string("\0overflow", 9);

// A steady clock: a wall-clock step must not make a check look stalled.
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct ClipAvailabilityChecker::Shared {
    Probe probe;
    std::mutex receiverMutex;
    ClipAvailabilityChecker* receiver = nullptr; // null once the checker is gone

    void post(QList<QPair<QString, ClipAvailability>> batch)
    {
        const std::lock_guard lock(receiverMutex);
        if (!receiver)
            return;
        ClipAvailabilityChecker* target = receiver;
        QMetaObject::invokeMethod(
            target, [target, batch = std::move(batch)] { target->deliver(batch); }, Qt::QueuedConnection);
    }
};

struct ClipAvailabilityChecker::Lane {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QString> queue;
    bool stop = false;
    std::atomic<qint64> busySinceMs{0};
    std::thread thread;

    static void run(const std::shared_ptr<Lane>& lane, const std::shared_ptr<Shared>& shared)
    {
        QList<QPair<QString, ClipAvailability>> batch;
        for (;;) {
            QString path;
            {
                std::unique_lock lock(lane->mutex);
                if (lane->queue.empty() && !batch.isEmpty()) {
                    lock.unlock();
                    shared->post(std::exchange(batch, {}));
                    lock.lock();
                }
                lane->wake.wait(lock, [&] { return lane->stop || !lane->queue.empty(); });
                if (lane->stop)
                    return;
                path = std::move(lane->queue.front());
                lane->queue.pop_front();
            }
            lane->busySinceMs = nowMs();
            ClipAvailability answer = shared->probe(path);
            lane->busySinceMs = 0;
            batch.append({std::move(path), std::move(answer)});
            if (batch.size() >= kAnswerBatch)
                shared->post(std::exchange(batch, {}));
        }
    }
};

ClipAvailabilityChecker::ClipAvailabilityChecker(Probe probe, QObject* parent)
    : QObject(parent), shared(std::make_shared<Shared>())
{
    shared->probe = std::move(probe);
    shared->receiver = this;
}

ClipAvailabilityChecker::~ClipAvailabilityChecker()
{
    {
        const std::lock_guard lock(shared->receiverMutex);
        shared->receiver = nullptr;
    }
    for (auto& [key, lane] : lanes) {
        {
            const std::lock_guard lock(lane->mutex);
            lane->stop = true;
            lane->queue.clear();
        }
        lane->wake.notify_all();
        // A worker inside a check of a share that does not answer cannot be
        // waited for; it holds its own references and ends on its own.
        lane->thread.detach();
    }
}

std::shared_ptr<ClipAvailabilityChecker::Lane> ClipAvailabilityChecker::laneFor(const QString& path)
{
    const qint64 now = nowMs();
    if (mountPointsReadMs < 0 || now - mountPointsReadMs > kMountTableMaxAgeMs) {
        mountPoints = readMountPoints();
        mountPointsReadMs = now;
        lanesOfPaths.clear();
    }
    if (const auto known = lanesOfPaths.constFind(path); known != lanesOfPaths.constEnd())
        return known.value();
    // String work only: nothing here may touch the path's file system.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::string key = mountPointOf(mountPoints, absolute.toStdString());
    auto found = std::find_if(lanes.begin(), lanes.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == lanes.end() && static_cast<int>(lanes.size()) >= kMaxLanes - 1) {
        key = kOverflowLane;
        found = std::find_if(lanes.begin(), lanes.end(), [&](const auto& entry) { return entry.first == key; });
    }
    if (found != lanes.end()) {
        lanesOfPaths.insert(path, found->second);
        return found->second;
    }
    auto lane = std::make_shared<Lane>();
    lane->thread = std::thread(&Lane::run, lane, shared);
    lanes.emplace_back(std::move(key), lane);
    lanesOfPaths.insert(path, lane);
    return lane;
}

void ClipAvailabilityChecker::request(const QString& path)
{
    if (outstanding.contains(path))
        return;
    if (path.trimmed().isEmpty() || inlineChecks) {
        answers.insert(path, shared->probe(path));
        return;
    }
    std::shared_ptr<Lane> lane = laneFor(path);
    outstanding.insert(path, lane);
    bool wasEmpty = false;
    {
        const std::lock_guard lock(lane->mutex);
        wasEmpty = lane->queue.empty();
        lane->queue.push_back(path);
    }
    // The worker waits only on an empty queue.
    if (wasEmpty)
        lane->wake.notify_one();
}

std::optional<ClipAvailability> ClipAvailabilityChecker::known(const QString& path) const
{
    const auto it = answers.constFind(path);
    if (it == answers.constEnd())
        return std::nullopt;
    return it.value();
}

void ClipAvailabilityChecker::remember(const QString& path, const ClipAvailability& availability)
{
    answers.insert(path, availability);
}

void ClipAvailabilityChecker::keepOnly(const QStringList& paths)
{
    const QSet<QString> kept(paths.cbegin(), paths.cend());
    for (auto it = answers.begin(); it != answers.end();) {
        if (kept.contains(it.key()))
            ++it;
        else
            it = answers.erase(it);
    }
}

bool ClipAvailabilityChecker::stalled(const QString& path, int ms)
{
    if (path.trimmed().isEmpty() || inlineChecks)
        return false;
    const qint64 since = laneFor(path)->busySinceMs;
    return since != 0 && nowMs() - since > ms;
}

void ClipAvailabilityChecker::deliver(const QList<QPair<QString, ClipAvailability>>& batch)
{
    for (const auto& [path, answer] : batch) {
        outstanding.remove(path);
        auto it = answers.find(path);
        const bool changed = it == answers.end() || !it.value().sameState(answer);
        if (it == answers.end())
            answers.insert(path, answer);
        else
            it.value() = answer;
        emit answered(path, changed);
    }
}

} // namespace korvane::app::ui
