/*
 * Runs each clip's file check and decoder open on its own detached thread and hands the result
 * back through a slot held by both that thread and the opener's map. The thread stores the result,
 * then posts a queued call that makes the opener emit its signal if a result is still waiting. A
 * caller that waits can take the result first, so the later call may find nothing to announce. The
 * map entry lasts until its result is taken, and until then another open of that path starts no
 * thread.
 */
#include "app/ui/mainwindow/ClipOpener.h"

#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/decode/Decoder.h"

namespace korvane::app::ui {

struct ClipOpener::Open {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ClipOpenResult> result;
};

struct ClipOpener::Shared {
    Probe probe;
    std::mutex receiverMutex;
    ClipOpener* receiver = nullptr; // null once the opener is gone

    void post(const QString& path)
    {
        // Held until the call is queued, so the destructor cannot finish in between and leave
        // target dangling; Qt discards calls still queued to a destroyed object.
        const std::lock_guard lock(receiverMutex);
        if (!receiver)
            return;
        ClipOpener* target = receiver;
        QMetaObject::invokeMethod(target, [target, path] { target->deliver(path); }, Qt::QueuedConnection);
    }
};

namespace {

ClipOpenResult openClip(const ClipOpener::Probe& probe, const QString& path,
                        std::shared_ptr<korvane::core::Decoder> cached, const ClipOpener::Factory& factory)
{
    ClipOpenResult result;
    result.lookedAtNs = ClipAvailabilityChecker::lookTimeNs();
    result.availability = probe(path);
    if (!result.availability.exists || !result.availability.reason.isEmpty())
        return result;
    if (cached) {
        result.decoder = std::move(cached);
        return result;
    }
    if (!factory)
        return result;
    // An exception leaving a std::thread ends the process, so a throwing factory or open counts as
    // a failed one: the decoder stays empty while availability still reports the file as present.
    try {
        const std::string file = path.toStdString();
        std::shared_ptr<korvane::core::Decoder> decoder = factory(file);
        if (decoder && decoder->open(file))
            result.decoder = std::move(decoder);
    } catch (const std::exception&) {
    } catch (...) {
    }
    return result;
}

} // namespace

ClipOpener::ClipOpener(Probe probe, QObject* parent) : QObject(parent), shared(std::make_shared<Shared>())
{
    shared->probe = std::move(probe);
    shared->receiver = this;
}

ClipOpener::~ClipOpener()
{
    const std::lock_guard lock(shared->receiverMutex);
    shared->receiver = nullptr;
}

void ClipOpener::open(const QString& path, std::shared_ptr<korvane::core::Decoder> cached, Factory factory)
{
    if (opens.contains(path))
        return;
    auto open = std::make_shared<Open>();
    opens.insert(path, open);
    std::thread([open, sharedState = shared, path, cached = std::move(cached), factory = std::move(factory)]() mutable {
        ClipOpenResult result = openClip(sharedState->probe, path, std::move(cached), factory);
        {
            const std::lock_guard lock(open->mutex);
            open->result = std::move(result);
        }
        open->done.notify_all();
        // Posted only after the result is stored: deliver ignores an open without one, so the
        // opposite order could lose the announcement.
        sharedState->post(path);
    }).detach();
}

std::optional<ClipOpenResult> ClipOpener::waitFor(const QString& path, int ms)
{
    const auto it = opens.constFind(path);
    if (it == opens.constEnd())
        return std::nullopt;
    const std::shared_ptr<Open> open = it.value();
    {
        std::unique_lock lock(open->mutex);
        if (!open->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open->result.has_value(); }))
            return std::nullopt;
    }
    return take(path);
}

std::optional<ClipOpenResult> ClipOpener::take(const QString& path)
{
    const auto it = opens.find(path);
    if (it == opens.end())
        return std::nullopt;
    std::optional<ClipOpenResult> result;
    {
        const std::lock_guard lock(it.value()->mutex);
        result = std::move(it.value()->result);
    }
    // An unfinished open stays in the map, since removing it would let a second thread start on
    // the same path.
    if (result)
        opens.erase(it);
    return result;
}

bool ClipOpener::isOpening(const QString& path) const
{
    return opens.contains(path);
}

void ClipOpener::deliver(const QString& path)
{
    // Taken already by a caller that waited for it, or a newer open of the
    // path under way.
    const auto it = opens.constFind(path);
    if (it == opens.constEnd())
        return;
    {
        const std::lock_guard lock(it.value()->mutex);
        if (!it.value()->result)
            return;
    }
    emit answered(path);
}

} // namespace korvane::app::ui
