#include "platform/posix/ExitRemovals.h"

#include "common/PathTarget.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

struct ExitEntry {
    uint64_t id = 0;
    dev_t device = 0;
    ExitOrder order = ExitOrder::File;
    std::function<OwnRemoval()> remove;
};

std::mutex g_mutex;
uint64_t g_nextId = 1;
std::vector<ExitEntry> g_entries;

// A descriptor of its own of the held folder `folder`, shared by the
// removal; null when it cannot be had.
std::shared_ptr<const common::HeldFolder> ownCopy(int folder)
{
    const int fd = folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0)
        return nullptr;
    return std::make_shared<const common::HeldFolder>(fd);
}

// What the threads of one removeForExit share; it outlives a call that
// returned at its bound.
struct ExitRun {
    std::mutex mutex;
    std::condition_variable done;
    int devicesLeft = 0;
    int removed = 0;
    int left = 0;
    int answered = 0;
};

void removeEntries(std::vector<ExitEntry> entries, const std::shared_ptr<ExitRun>& run)
{
    for (ExitEntry& entry : entries) {
        OwnRemoval result = OwnRemoval::Failed;
        try {
            result = entry.remove();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(run->mutex);
        ++run->answered;
        if (result == OwnRemoval::Removed || result == OwnRemoval::Absent)
            ++run->removed;
        else
            ++run->left;
    }
    std::lock_guard<std::mutex> lock(run->mutex);
    --run->devicesLeft;
    run->done.notify_all();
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
    ExitEntry dropped;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = std::find_if(g_entries.begin(), g_entries.end(),
                                     [this](const ExitEntry& e) { return e.id == id_; });
        if (it != g_entries.end()) {
            dropped = std::move(*it);
            *it = std::move(g_entries.back());
            g_entries.pop_back();
        }
    }
    id_ = 0;
    // `dropped` closes its descriptors here, outside the lock.
}

ExitRemoval noteForExit(dev_t device, ExitOrder order, std::function<OwnRemoval()> remove)
{
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        const uint64_t id = g_nextId++;
        g_entries.push_back(ExitEntry{id, device, order, std::move(remove)});
        return ExitRemoval(id);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

ExitRemoval noteFileForExit(int folder, const std::string& name, const FileIdentity& identity)
{
    auto held = ownCopy(folder);
    if (!held || !identity.known)
        return {};
    return noteForExit(identity.device, ExitOrder::File,
                       [held, name, identity] { return removeOwnFileAt(held->fd(), name, identity); });
}

ExitRemoval noteFolderForExit(int folder, const std::string& name, const FileIdentity& identity,
                              std::shared_ptr<const WrittenFiles> written)
{
    auto held = ownCopy(folder);
    if (!held || !identity.known)
        return {};
    if (!written)
        written = std::make_shared<const WrittenFiles>();
    return noteForExit(identity.device, ExitOrder::Folder, [held, name, identity, written] {
        return removeOwnFolderAt(held->fd(), name, identity, *written);
    });
}

ExitRemovalReport removeForExit(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<ExitEntry> entries;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        entries.swap(g_entries);
    }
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
    int started = 0;
    for (auto& [device, list] : byDevice) {
        const int count = static_cast<int>(list.size());
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            ++run->devicesLeft;
        }
        try {
            std::thread(removeEntries, std::move(list), run).detach();
            started += count;
        } catch (...) {
            std::lock_guard<std::mutex> lock(run->mutex);
            --run->devicesLeft;
            report.unanswered += count;
        }
    }
    std::unique_lock<std::mutex> lock(run->mutex);
    run->done.wait_until(lock, deadline, [&run] { return run->devicesLeft == 0; });
    report.removed = run->removed;
    report.left = run->left;
    report.unanswered += started - run->answered;
    return report;
}

} // namespace korvane::platform
