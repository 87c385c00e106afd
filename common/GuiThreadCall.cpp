/*
 * Queues work to the application object's thread, either waiting for it or not. A waiting call
 * shares one state between both threads, and its phase, changed under the mutex, decides who wins:
 * the queued call moves Waiting to Running, while the waiter or the dropped call moves Waiting to
 * Abandoned. Once Running, the phase can only become Done, so the waiter stays until the body has
 * finished.
 */
#include "common/GuiThreadCall.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace korvane::app {

namespace {

enum class Phase { Waiting, Running, Done, Abandoned };

struct CallState {
    std::mutex mutex;
    std::condition_variable cv;
    Phase phase = Phase::Waiting;
    std::function<void()> body;
};

// Lives in the queued call; when the call is destroyed unserved (the
// application went away), the waiter learns it at once.
struct DropGuard {
    explicit DropGuard(std::shared_ptr<CallState> s) : state(std::move(s)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    std::shared_ptr<CallState> state;
    ~DropGuard()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->phase == Phase::Waiting) {
            state->phase = Phase::Abandoned;
            state->cv.notify_all();
        }
    }
};

} // namespace

GuiCallOutcome callOnApplicationThread(std::function<void()> body, const std::function<bool()>& abandon)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return GuiCallOutcome::NoApplication;
    // Queuing here would hang: this thread would wait for a call that only it can serve.
    if (QThread::currentThread() == app->thread()) {
        body();
        return GuiCallOutcome::Ran;
    }
    if (QCoreApplication::closingDown())
        return GuiCallOutcome::Abandoned;

    auto state = std::make_shared<CallState>();
    state->body = std::move(body);
    auto guard = std::make_shared<DropGuard>(state);
    QMetaObject::invokeMethod(
        app,
        [state, guard] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // The waiter has given up and returned, so what the body refers to may be gone.
                if (state->phase != Phase::Waiting)
                    return;
                state->phase = Phase::Running;
            }
            // Runs unlocked, so the waiter can still wake and read the phase.
            state->body();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->phase = Phase::Done;
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    // Leaves the queued call as the guard's only owner; otherwise dropping that call would not run
    // the guard's destructor while this thread waits.
    guard.reset();

    std::unique_lock<std::mutex> lock(state->mutex);
    while (true) {
        if (state->phase == Phase::Done)
            return GuiCallOutcome::Ran;
        if (state->phase == Phase::Abandoned)
            return GuiCallOutcome::Abandoned;
        if (state->phase == Phase::Waiting) {
            lock.unlock();
            // Asked without the mutex, so a slow `abandon` does not hold up the application
            // thread. The body may start meanwhile, hence the second look at the phase below.
            const bool giveUp = QCoreApplication::closingDown() || (abandon && abandon());
            lock.lock();
            if (giveUp && state->phase == Phase::Waiting) {
                state->phase = Phase::Abandoned;
                return GuiCallOutcome::Abandoned;
            }
        }
        // The timeout matters: closing down and `abandon` notify nobody, so they have to be
        // polled.
        state->cv.wait_for(lock, std::chrono::milliseconds(10));
    }
}

bool postToApplicationThread(std::function<void()> body)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    QMetaObject::invokeMethod(app, std::move(body), Qt::QueuedConnection);
    return true;
}

} // namespace korvane::app
