#include "core/playback/FrameReadyCallbackSlot.h"

#include <algorithm>

namespace korvane::core {

// The deleter of a lease: gives the lease back and wakes a waiting replace().
struct FrameReadyCallbackSlot::Release {
    std::shared_ptr<State> state;
    std::shared_ptr<Entry> entry;
    std::thread::id thread;

    void operator()(const Callback*)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        --entry->leases;
        auto& byThread = entry->leasesByThread;
        const auto it = std::find_if(byThread.begin(), byThread.end(),
                                     [this](const auto& item) { return item.first == thread; });
        if (it != byThread.end() && --it->second <= 0)
            byThread.erase(it);
        // Let go of the entry before replace() can see the lease gone, so
        // that the replaced callback is destroyed there, not here later.
        // When this is the last reference, it goes outside the lock.
        if (entry.use_count() > 1)
            entry.reset();
        state->released.notify_all();
    }
};

FrameReadyCallbackSlot::FrameReadyCallbackSlot() : state_(std::make_shared<State>()) {}

int FrameReadyCallbackSlot::leasesOfThread(const Entry& entry, std::thread::id thread)
{
    for (const auto& [id, count] : entry.leasesByThread) {
        if (id == thread)
            return count;
    }
    return 0;
}

FrameReadyCallbackSlot::Lease FrameReadyCallbackSlot::load() const
{
    const std::thread::id thread = std::this_thread::get_id();
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        entry = state_->current;
        if (!entry)
            return {};
        ++entry->leases;
        auto& byThread = entry->leasesByThread;
        const auto it = std::find_if(byThread.begin(), byThread.end(),
                                     [thread](const auto& item) { return item.first == thread; });
        if (it != byThread.end())
            ++it->second;
        else
            byThread.emplace_back(thread, 1);
    }
    // Made outside the lock: should it throw, the deleter runs and takes it.
    const Callback* callback = &entry->callback;
    return Lease(callback, Release{state_, std::move(entry), thread});
}

void FrameReadyCallbackSlot::replace(Callback callback)
{
    std::shared_ptr<Entry> next = callback ? std::make_shared<Entry>(std::move(callback)) : nullptr;
    std::shared_ptr<Entry> old; // destroyed after the lock is released
    const std::thread::id thread = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(state_->mutex);
    old = std::exchange(state_->current, std::move(next));
    if (!old)
        return;
    state_->released.wait(lock, [&] { return old->leases <= leasesOfThread(*old, thread); });
}

} // namespace korvane::core
