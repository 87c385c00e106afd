// The opt-in background prewarm of a queue item's clip: one worker thread
// opens the file with a decoder of its own, seeks to where playback will
// start and reads a few frames, so that the first reads of a slow volume are
// under way before the engine needs them. Requests come from the GUI thread;
// they are debounced, de-duplicated and cooled down, and only the newest one
// counts. The worker shares no decoder and touches no widget.
#include "app/ui/mainwindow/MainWindow.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/ui/mainwindow/FilePrewarmSettings.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/KrvcRebuiltDecoderAdapter.h"
#include "core/decode/RawFrame.h"

namespace {

constexpr int kDuplicateWindowFrames = 8;
constexpr auto kCooldown = std::chrono::seconds(2);
constexpr int kDebounceSteps = 15;
constexpr auto kDebounceStep = std::chrono::milliseconds(10);

bool samePosition(const std::string& path, bool reverse, int frame, const std::string& otherPath, bool otherReverse,
                  int otherFrame)
{
    return path == otherPath && reverse == otherReverse && std::abs(frame - otherFrame) < kDuplicateWindowFrames;
}

} // namespace

bool MainWindow::isFilePrewarmEnabled()
{
    static const bool enabled = [] {
        const std::optional<std::string> value = korvane::app::envText("KORVANE_FILE_PREWARM");
        return korvane::app::ui::filePrewarmPolicy(value ? value->c_str() : nullptr);
    }();
    return enabled;
}

bool MainWindow::prewarmPolicyOn()
{
    return prewarmPolicyOverride ? *prewarmPolicyOverride : isFilePrewarmEnabled();
}

void MainWindow::scheduleFilePrewarm(const std::string& path, int frame, bool reverse)
{
    if (path.empty())
        return;
    if (QFileInfo(QString::fromStdString(path)).suffix().compare(QLatin1String("krvc"), Qt::CaseInsensitive) != 0)
        return;
    if (!prewarmPolicyOn()) {
        LogStream(LogLevel::Info) << "[Prewarm] skipped file=" << path << " reason=policy-disabled (default-off-or-MAS)";
        return;
    }
    if (!startPrewarmThread())
        return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(prewarmMutex);
    frame = std::max(frame, 0);
    const auto sameAs = [&](const PrewarmRequest& r) {
        return samePosition(path, reverse, frame, r.path, r.reverse, r.frame);
    };
    const bool duplicate = (prewarmPendingValid && sameAs(prewarmPending)) || (prewarmActiveValid && sameAs(prewarmActive));
    const bool cooldown = samePosition(path, reverse, frame, prewarmLast.path, prewarmLast.reverse, prewarmLast.frame) &&
                          now - prewarmLast.completedAt < kCooldown;
    if (duplicate || cooldown) {
        LogStream(LogLevel::Info) << "[Prewarm] skipped file=" << path << " reason="
                                  << (duplicate ? "duplicate_pending" : "cooldown");
        return;
    }
    prewarmPending = PrewarmRequest{path, frame, reverse, prewarmRequestSerial.fetch_add(1) + 1};
    prewarmPendingValid = true;
    prewarmCondition.notify_all();
}

// A thread that cannot be created must not end the program from a GUI slot:
// the request is left unserved and a later one tries again.
bool MainWindow::startPrewarmThread()
{
    if (!prewarmPolicyOn())
        return false;
    if (prewarmThread.joinable())
        return true;
    {
        const std::lock_guard<std::mutex> lock(prewarmMutex);
        prewarmStopRequested = false;
    }
    std::function<void()> body = [this] { prewarmWorker(); };
    try {
        prewarmThread = prewarmThreadStarter ? prewarmThreadStarter(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& e) {
        LogStream(LogLevel::Warn) << "[Prewarm] worker thread could not be started (" << e.what()
                                  << "); request left unserved";
        return false;
    }
    return prewarmThread.joinable();
}

void MainWindow::prewarmWorker()
{
    const std::optional<std::string> framesValue = korvane::app::envText("KORVANE_PREWARM_FRAMES");
    const int framesPerRequest = korvane::app::ui::prewarmFramesPerRequest(framesValue ? framesValue->c_str() : nullptr);
    std::unique_lock<std::mutex> lock(prewarmMutex);
    for (;;) {
        prewarmCondition.wait(lock, [this] { return prewarmStopRequested || prewarmPendingValid; });
        if (prewarmStopRequested)
            return;
        const PrewarmRequest request = prewarmPending;
        prewarmPendingValid = false;
        prewarmActive = request;
        prewarmActiveValid = true;
        lock.unlock();

        int startFrame = 0;
        const int decoded = prewarmServe(request, framesPerRequest, startFrame);

        lock.lock();
        if (decoded > 0 && prewarmRequestSerial.load() == request.serial) {
            prewarmLast = PrewarmCompleted{request.path, request.frame, request.reverse, std::chrono::steady_clock::now()};
            LogStream(LogLevel::Info) << "[Prewarm] background_io_only=1 file=" << request.path
                                      << " startFrame=" << startFrame << " reverse=" << (request.reverse ? 1 : 0)
                                      << " decoded=" << decoded;
        }
        if (prewarmActiveValid && prewarmActive.serial == request.serial) {
            prewarmActive = PrewarmRequest{};
            prewarmActiveValid = false;
        }
    }
}

// Debounces, then reads up to `framesPerRequest` frames of the request's clip
// with a decoder of its own; the frames read (0 when the request was
// superseded or the clip could not be read). Runs without the mutex.
int MainWindow::prewarmServe(const PrewarmRequest& request, int framesPerRequest, int& startFrame)
{
    const auto superseded = [&] { return prewarmRequestSerial.load() != request.serial; };
    for (int step = 0; step < kDebounceSteps && !superseded(); ++step)
        std::this_thread::sleep_for(kDebounceStep);
    if (superseded())
        return 0;

    const std::shared_ptr<korvane::core::Decoder> decoder = korvane::core::createDecoder(request.path);
    if (!decoder || !decoder->open(request.path))
        return 0;
    const int64_t frames = decoder->frameCount();
    if (frames <= 0)
        return 0;
    int64_t start = request.reverse ? std::max<int64_t>(request.frame - framesPerRequest + 1, 0) : request.frame;
    start = std::clamp<int64_t>(start, 0, frames - 1);
    startFrame = static_cast<int>(start);
    if (!decoder->seek(start))
        return 0;
    if (auto* krvc = dynamic_cast<korvane::core::KrvcRebuiltDecoderAdapter*>(decoder.get()))
        return static_cast<int>(krvc->warmUpReads(static_cast<uint64_t>(framesPerRequest)));
    korvane::core::RawFrame scratch;
    int decoded = 0;
    while (decoded < framesPerRequest && !superseded() && decoder->decodeNextFrame(scratch))
        ++decoded;
    return decoded;
}
