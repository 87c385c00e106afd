#pragma once
// Holds the player engine's frame-ready callback so that replacing or
// clearing it waits for the calls already under way; any thread may load,
// any thread may replace.
//
// A caller loads the callback as a lease and calls it through the lease.
// While a lease of the old callback lives on another thread, replace()
// waits: once it returns, no call of the old callback is running and none
// can start. Leases held by the replacing thread itself (a callback that
// replaces itself) are not waited for.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::core {

class FrameReadyCallbackSlot {
public:
    using Callback = std::function<void()>;
    // Empty when no callback is set; keep it only for the call.
    using Lease = std::shared_ptr<const Callback>;

    FrameReadyCallbackSlot();
    FrameReadyCallbackSlot(const FrameReadyCallbackSlot&) = delete;
    FrameReadyCallbackSlot& operator=(const FrameReadyCallbackSlot&) = delete;

    Lease load() const;
    // Installs callback (an empty one clears the slot), then waits until
    // every lease of the previous callback taken on other threads is gone.
    void replace(Callback callback);

private:
    struct Entry {
        explicit Entry(Callback fn) : callback(std::move(fn)) {}
        Callback callback;
        int leases = 0;
        std::vector<std::pair<std::thread::id, int>> leasesByThread;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable released;
        std::shared_ptr<Entry> current;
    };
    struct Release;

    static int leasesOfThread(const Entry& entry, std::thread::id thread);

    std::shared_ptr<State> state_;
};

} // namespace korvane::core
