/*
 * Lets one removal at a time run, using a busy flag guarded by a mutex that is free while the
 * removal itself works.
 */
#include "app/export/disk/StagingFolderRemoval.h"

korvane::platform::OwnRemoval StagingFolderRemoval::run(const Removal& remove, const std::function<void()>& progressed)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A waiter wakes at a step or at the end; progressed is called here with mutex_ held, so
        // it must not call run on this object.
        for (unsigned long long seen = steps_; busy_; seen = steps_) {
            changed_.wait(lock, [&] { return !busy_ || steps_ != seen; });
            if (progressed)
                progressed();
        }
        busy_ = true;
    }
    // Ended however `remove` ends.
    struct Release {
        StagingFolderRemoval& self;
        ~Release()
        {
            {
                const std::lock_guard<std::mutex> lock(self.mutex_);
                self.busy_ = false;
            }
            self.changed_.notify_all();
        }
    } release{*this};
    return remove([this, &progressed] {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++steps_;
        }
        changed_.notify_all();
        if (progressed)
            progressed();
    });
}
