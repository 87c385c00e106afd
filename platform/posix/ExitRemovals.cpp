#include "platform/posix/ExitRemovals.h"

#include "common/PathTarget.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// One noted entry. A file's note is a slot whose name storage is reused, so
// that a writer of many files (a sequence's frames) allocates nothing for
// them; the other kinds carry their removal.
struct ExitEntry {
    uint64_t id = 0; // 0: a free slot
    dev_t device = 0;
    ExitOrder order = ExitOrder::File;
    int folder = -1; // a file's folder: a descriptor of the note's own
    std::string name;
    FileIdentity identity;
    // Given what to call as it progresses.
    std::function<OwnRemoval(const std::function<void()>&)> remove;

    OwnRemoval run(const std::function<void()>& progressed) const
    {
        return remove ? remove(progressed) : removeOwnFileAt(folder, name, identity);
    }
};

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
uint64_t g_nextId = 1;
std::vector<ExitEntry> g_entries;

// A free slot of the notes, made when there is none; under g_mutex.
ExitEntry& freeSlot()
{
    for (ExitEntry& entry : g_entries) {
        if (entry.id == 0)
            return entry;
    }
    return g_entries.emplace_back();
}

// A descriptor of its own of the held folder `folder`, -1 when it cannot be
// had.
int ownCopy(int folder)
{
    return folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 3) : -1;
}

// The removals of one device, run by a thread of their own.
struct DeviceRemoval {
    explicit DeviceRemoval(int count, Clock::time_point start)
        : entries(count), lastProgress(start.time_since_epoch().count())
    {
    }
    const int entries;
    std::atomic<Clock::rep> lastProgress; // an entry removed, a file of a folder looked at
    int answered = 0;                     // under ExitRun::mutex
    bool done = false;                    // under ExitRun::mutex

    void progressed() { lastProgress.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point last() const { return Clock::time_point(Clock::duration(lastProgress.load())); }
};

// What the threads of one removeForExit share; it outlives a call that
// returned at its bound.
struct ExitRun {
    std::mutex mutex;
    std::condition_variable done;
    std::deque<DeviceRemoval> devices; // made before the threads start
    int removed = 0;
    int left = 0;
};

void removeEntries(const std::vector<ExitEntry>& entries, const std::shared_ptr<ExitRun>& run, DeviceRemoval& device)
{
    const std::function<void()> progressed = [&device] { device.progressed(); };
    for (const ExitEntry& entry : entries) {
        OwnRemoval result = OwnRemoval::Failed;
        try {
            result = entry.run(progressed);
        } catch (...) {
        }
        device.progressed();
        std::lock_guard<std::mutex> lock(run->mutex);
        ++device.answered;
        if (result == OwnRemoval::Removed || result == OwnRemoval::Absent)
            ++run->removed;
        else
            ++run->left;
    }
    std::lock_guard<std::mutex> lock(run->mutex);
    device.done = true;
    run->done.notify_all();
}

// Waits, under `lock`, until every device of `run` is done or has made no
// progress for `bounds.stall`, or `bounds.overall` from `start` has passed;
// then counts what each device left undone.
void waitForDevices(std::unique_lock<std::mutex>& lock, ExitRun& run, const ExitRemovalBounds& bounds,
                    Clock::time_point start, ExitRemovalReport& report)
{
    const Clock::time_point end = start + bounds.overall;
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = end;
        bool settled = true;
        for (const DeviceRemoval& device : run.devices) {
            const Clock::time_point stalls = device.last() + bounds.stall;
            if (device.done || now >= stalls)
                continue;
            settled = false;
            wake = std::min(wake, stalls);
        }
        if (settled || now >= end)
            break;
        run.done.wait_until(lock, wake);
    }
    const Clock::time_point now = Clock::now();
    for (const DeviceRemoval& device : run.devices) {
        if (device.done)
            continue;
        const int undone = device.entries - device.answered;
        if (now >= device.last() + bounds.stall)
            report.unanswered += undone;
        else
            report.unfinished += undone;
    }
    report.removed = run.removed;
    report.left = run.left;
}

} // namespace

ExitRemoval& ExitRemoval::operator=(ExitRemoval&& other) noexcept
{
    if (this != &other) {
        forget();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void ExitRemoval::forget()
{
    if (id_ == 0)
        return;
    int folder = -1;
    std::function<OwnRemoval(const std::function<void()>&)> remove;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (ExitEntry& entry : g_entries) {
            if (entry.id != id_)
                continue;
            entry.id = 0;
            folder = entry.folder;
            entry.folder = -1;
            remove.swap(entry.remove);
            break;
        }
    }
    id_ = 0;
    // Outside the lock: what the removal kept goes with it.
    if (folder >= 0)
        ::close(folder);
}

namespace {

using ExitRemovalCall = std::function<OwnRemoval(const std::function<void()>&)>;

// Notes `remove` for an entry on `device`; an empty note when there is no
// memory for it.
ExitRemoval noteRemoval(dev_t device, ExitOrder order, ExitRemovalCall remove)
{
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        ExitEntry& entry = freeSlot();
        entry.device = device;
        entry.order = order;
        entry.remove = std::move(remove);
        entry.id = g_nextId++;
        return ExitRemoval(entry.id);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

ExitRemoval noteForExit(dev_t device, ExitOrder order, std::function<OwnRemoval()> remove)
{
    if (!remove)
        return {};
    try {
        return noteRemoval(device, order, [remove = std::move(remove)](const std::function<void()>&) {
            return remove();
        });
    } catch (const std::bad_alloc&) {
        return {};
    }
}

ExitRemoval noteProgressingForExit(dev_t device, ExitOrder order,
                                   std::function<OwnRemoval(const std::function<void()>& progressed)> remove)
{
    return remove ? noteRemoval(device, order, std::move(remove)) : ExitRemoval{};
}

ExitRemoval noteFileForExit(int folder, const std::string& name, const FileIdentity& identity)
{
    if (!identity.known)
        return {};
    const int held = ownCopy(folder);
    if (held < 0)
        return {};
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        ExitEntry& entry = freeSlot();
        entry.id = g_nextId++;
        entry.device = identity.device;
        entry.order = ExitOrder::File;
        entry.folder = held;
        entry.name.assign(name);
        entry.identity = identity;
        return ExitRemoval(entry.id);
    } catch (const std::bad_alloc&) {
        ::close(held);
        return {};
    }
}

ExitRemoval noteFolderForExit(int folder, const std::string& name, const FileIdentity& identity,
                              std::shared_ptr<const WrittenFiles> written)
{
    const int fd = identity.known ? ownCopy(folder) : -1;
    if (fd < 0)
        return {};
    auto held = std::make_shared<const common::HeldFolder>(fd);
    if (!written)
        written = std::make_shared<const WrittenFiles>();
    try {
        return noteRemoval(identity.device, ExitOrder::Folder,
                           [held, name, identity, written](const std::function<void()>& progressed) {
                               return removeOwnFolderAt(held->fd(), name, identity, *written, progressed);
                           });
    } catch (const std::bad_alloc&) {
        return {};
    }
}

ExitRemovalReport removeForExit(const ExitRemovalBounds& bounds)
{
    const Clock::time_point start = Clock::now();
    std::vector<ExitEntry> entries;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        entries.swap(g_entries);
    }
    // The descriptors of the notes stay open to the end of the process.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ExitEntry& e) { return e.id == 0; }),
                  entries.end());
    ExitRemovalReport report;
    if (entries.empty())
        return report;
    std::stable_sort(entries.begin(), entries.end(), [](const ExitEntry& a, const ExitEntry& b) {
        return a.order < b.order;
    });
    std::map<dev_t, std::vector<ExitEntry>> byDevice;
    for (ExitEntry& entry : entries)
        byDevice[entry.device].push_back(std::move(entry));

    auto run = std::make_shared<ExitRun>();
    std::unique_lock<std::mutex> lock(run->mutex);
    for (auto& [device, list] : byDevice) {
        const int count = static_cast<int>(list.size());
        DeviceRemoval& removal = run->devices.emplace_back(count, start);
        try {
            std::thread([list = std::move(list), run, &removal] { removeEntries(list, run, removal); }).detach();
        } catch (...) {
            run->devices.pop_back();
            report.unanswered += count;
        }
    }
    waitForDevices(lock, *run, bounds, start, report);
    return report;
}

} // namespace korvane::platform
