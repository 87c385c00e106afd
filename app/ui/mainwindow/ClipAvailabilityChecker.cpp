#include "app/ui/mainwindow/ClipAvailabilityChecker.h"

#include <QDir>
#include <QFile>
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

#include "common/MountPoints.h"
#include "common/MountWalk.h"

namespace korvane::app::ui {

using common::followWithinMounts;
using common::MountWalk;
using common::nextMountOf;
using common::readMountPoints;
using common::startMountWalk;

namespace {

constexpr qint64 kMountTableMaxAgeMs = 5000;
// Answers go to the GUI thread in batches of at most this many, and at once
// when the queue runs dry.
constexpr size_t kAnswerBatch = 256;
const std::string kOverflowLane = std::string("\0overflow", 9);

// A steady clock: a wall-clock step must not make a check look stalled, nor
// an answer look newer than it is.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 nowMs()
{
    return nowNs() / 1000000;
}

// String work only: nothing here may touch the path's file system.
std::string absoluteName(const QString& path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    return QFile::encodeName(absolute).toStdString();
}

} // namespace

// One path on its way: how far its links have been followed (not begun
// before its first worker takes it).
struct ClipAvailabilityChecker::Job {
    QString path;
    std::optional<MountWalk> walk;
    MountTable mounts;
};

// What a worker found: an answer, or a walk that goes on on another mount.
struct ClipAvailabilityChecker::Outcome {
    Job job;
    bool handedOn = false;
    std::string nextMount;
    ClipAvailability answer;
    qint64 lookedAtNs = 0;
};

struct ClipAvailabilityChecker::Shared {
    Probe probe;
    std::mutex receiverMutex;
    ClipAvailabilityChecker* receiver = nullptr; // null once the checker is gone

    void post(std::vector<Outcome> batch)
    {
        const std::lock_guard lock(receiverMutex);
        if (!receiver)
            return;
        ClipAvailabilityChecker* target = receiver;
        auto held = std::make_shared<std::vector<Outcome>>(std::move(batch));
        QMetaObject::invokeMethod(
            target, [target, held] { target->deliver(*held); }, Qt::QueuedConnection);
    }
};

struct ClipAvailabilityChecker::Lane {
    // The mount this lane checks; the overflow lane checks every mount but
    // the dedicated ones (fixed once it exists).
    std::string mount;
    std::vector<std::string> dedicated;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stop = false;
    std::atomic<qint64> busySinceMs{0};
    std::thread thread;

    bool owns(const std::string& other) const
    {
        if (mount == kOverflowLane)
            return std::find(dedicated.begin(), dedicated.end(), other) == dedicated.end();
        return other == mount;
    }

    Outcome check(Job job, const Probe& probe) const
    {
        Outcome outcome;
        const std::vector<std::string>& mounts = *job.mounts;
        if (!job.walk)
            job.walk = startMountWalk(mounts, absoluteName(job.path));
        if (!followWithinMounts(*job.walk, mounts, [this](const std::string& m) { return owns(m); })) {
            outcome.handedOn = true;
            outcome.nextMount = nextMountOf(mounts, *job.walk);
        } else {
            outcome.lookedAtNs = nowNs();
            outcome.answer = probe(job.path);
        }
        outcome.job = std::move(job);
        return outcome;
    }

    static void run(const std::shared_ptr<Lane>& lane, const std::shared_ptr<Shared>& shared)
    {
        std::vector<Outcome> batch;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(lane->mutex);
                if (lane->queue.empty() && !batch.empty()) {
                    lock.unlock();
                    shared->post(std::exchange(batch, {}));
                    lock.lock();
                }
                lane->wake.wait(lock, [&] { return lane->stop || !lane->queue.empty(); });
                if (lane->stop)
                    return;
                job = std::move(lane->queue.front());
                lane->queue.pop_front();
            }
            lane->busySinceMs = nowMs();
            batch.push_back(lane->check(std::move(job), shared->probe));
            lane->busySinceMs = 0;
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
    for (auto& lane : lanes) {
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

const ClipAvailabilityChecker::MountTable& ClipAvailabilityChecker::currentMounts()
{
    const qint64 now = nowMs();
    if (!mountTable || now - mountTableReadMs > kMountTableMaxAgeMs) {
        mountTable = std::make_shared<const std::vector<std::string>>(readMountPoints());
        mountTableReadMs = now;
        firstLanes.clear();
    }
    return mountTable;
}

std::shared_ptr<ClipAvailabilityChecker::Lane> ClipAvailabilityChecker::laneOfMount(const std::string& mount)
{
    const auto owning = [&](const std::string& m) {
        return std::find_if(lanes.begin(), lanes.end(), [&](const auto& lane) { return lane->mount == m; });
    };
    auto found = owning(mount);
    if (found == lanes.end() && static_cast<int>(lanes.size()) >= kMaxLanes - 1)
        found = owning(kOverflowLane);
    if (found != lanes.end())
        return *found;
    auto lane = std::make_shared<Lane>();
    lane->mount = static_cast<int>(lanes.size()) >= kMaxLanes - 1 ? kOverflowLane : mount;
    if (lane->mount == kOverflowLane) {
        for (const auto& other : lanes)
            lane->dedicated.push_back(other->mount);
    }
    lane->thread = std::thread(&Lane::run, lane, shared);
    lanes.push_back(lane);
    return lane;
}

// Where a check of `path` begins: on the lane of the mount its spelling
// names, which follows its links from there.
std::shared_ptr<ClipAvailabilityChecker::Lane> ClipAvailabilityChecker::laneOfCheck(const QString& path)
{
    const MountTable& mounts = currentMounts();
    if (const auto known = firstLanes.constFind(path); known != firstLanes.constEnd())
        return known.value();
    std::shared_ptr<Lane> lane = laneOfMount(nextMountOf(*mounts, startMountWalk(*mounts, absoluteName(path))));
    firstLanes.insert(path, lane);
    return lane;
}

void ClipAvailabilityChecker::queue(Job job, const std::shared_ptr<Lane>& lane)
{
    outstanding.insert(job.path, lane);
    bool wasEmpty = false;
    {
        const std::lock_guard lock(lane->mutex);
        wasEmpty = lane->queue.empty();
        lane->queue.push_back(std::move(job));
    }
    // The worker waits only on an empty queue.
    if (wasEmpty)
        lane->wake.notify_one();
}

void ClipAvailabilityChecker::request(const QString& path)
{
    if (outstanding.contains(path))
        return;
    if (path.trimmed().isEmpty() || inlineChecks) {
        remember(path, shared->probe(path));
        return;
    }
    const std::shared_ptr<Lane> lane = laneOfCheck(path);
    queue(Job{path, std::nullopt, mountTable}, lane);
}

std::optional<ClipAvailability> ClipAvailabilityChecker::known(const QString& path) const
{
    const auto it = answers.constFind(path);
    if (it == answers.constEnd())
        return std::nullopt;
    return it.value().availability;
}

void ClipAvailabilityChecker::remember(const QString& path, const ClipAvailability& availability)
{
    remember(path, availability, nowNs());
}

void ClipAvailabilityChecker::remember(const QString& path, const ClipAvailability& availability, qint64 lookedAtNs)
{
    Known& known = answers[path];
    if (known.lookedAtNs > lookedAtNs)
        return;
    known.availability = availability;
    known.lookedAtNs = lookedAtNs;
}

qint64 ClipAvailabilityChecker::lookTimeNs()
{
    return nowNs();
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
    // The lane of its check in flight, else of its last answer: the mount it
    // really lives on.
    std::shared_ptr<Lane> lane = outstanding.value(path);
    if (const auto known = answers.constFind(path); !lane && known != answers.constEnd())
        lane = known.value().lane;
    if (!lane)
        lane = laneOfCheck(path);
    const qint64 since = lane->busySinceMs;
    return since != 0 && nowMs() - since > ms;
}

void ClipAvailabilityChecker::deliver(std::vector<Outcome>& batch)
{
    for (Outcome& outcome : batch) {
        if (outcome.handedOn)
            queue(std::move(outcome.job), laneOfMount(outcome.nextMount));
        else
            deliverAnswer(outcome);
    }
}

void ClipAvailabilityChecker::deliverAnswer(Outcome& outcome)
{
    const QString& path = outcome.job.path;
    std::shared_ptr<Lane> lane = outstanding.take(path);
    auto it = answers.find(path);
    if (it == answers.end()) {
        answers.insert(path, Known{std::move(outcome.answer), outcome.lookedAtNs, std::move(lane)});
        emit answered(path, true);
        return;
    }
    Known& known = it.value();
    known.lane = std::move(lane);
    if (known.lookedAtNs > outcome.lookedAtNs) {
        // The caller looked itself after this check did: its answer stands.
        emit answered(path, false);
        return;
    }
    const bool changed = !known.availability.sameState(outcome.answer);
    known.availability = std::move(outcome.answer);
    known.lookedAtNs = outcome.lookedAtNs;
    emit answered(path, changed);
}

} // namespace korvane::app::ui
