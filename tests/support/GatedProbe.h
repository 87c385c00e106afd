#pragma once
// A clip-availability probe for tests: checks of paths under /proc (a mount
// of its own) wait until released, standing in for a share that does not
// answer; every other path "exists" when its name does not say "gone". The
// probe runs on whatever thread asks; release() from any thread.

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/ui/mainwindow/ClipAvailabilityChecker.h"

namespace korvane::test {

struct GatedProbe {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> calls{0};
    std::atomic<int> hungCalls{0};
    std::atomic<int> returned{0};
    std::atomic<bool> offGuiThread{true};
    QThread* gui = QThread::currentThread();

    korvane::app::ui::ClipAvailability operator()(const QString& path)
    {
        ++calls;
        if (QThread::currentThread() == gui)
            offGuiThread = false;
        if (path.startsWith("/proc/")) {
            ++hungCalls;
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return released; });
        }
        korvane::app::ui::ClipAvailability found;
        found.exists = !path.contains("gone");
        found.reason = found.exists ? QString() : QStringLiteral("File not found");
        ++returned;
        return found;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }
};

} // namespace korvane::test
