#include "app/export/run/ExportManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/ExportQueueModel.h"
#include "common/Logging.h"
#include "common/ProgressingWork.h"
#include "platform/posix/TerminationSignals.h"

namespace korvane::app {

namespace {

bool isRenderedFormat(int formatId)
{
    const ExportFormatInfo* row = exportFormatById(formatId);
    return row && row->requiresEncoder;
}

// Video-only settings mean nothing to a DNG sequence or a clip trim.
void normaliseItem(ExportItem& item)
{
    if (!isRenderedFormat(item.formatId)) {
        item.uiParams.emsubFPS = 0;
        item.uiParams.fps = 0.0f;
        item.uiParams.playbackSpeedFactor = 1.0f;
        item.uiParams.playbackMode = 0;
        item.uiParams.playbackOrder = 0;
        item.uiParams.fitRule = 0;
        item.uiParams.outputWidth = 0;
        item.uiParams.outputHeight = 0;
        item.outputWidth = 0;
        item.outputHeight = 0;
    }
    if (item.outputFrameCount == 0)
        item.outputFrameCount = static_cast<int64_t>(outputFrameCountForItem(item));
}

// Managers handed to deleteWhenFinished whose worker has not yet ended.
std::atomic<int> g_runsWindingDown{0};
std::mutex g_windingDownMutex;
std::vector<const ExportManager*> g_windingDown;

// Runs winding down that were not let go: the ones a shutdown waits for.
int runsStillEnding()
{
    std::lock_guard<std::mutex> lock(g_windingDownMutex);
    return static_cast<int>(std::count_if(g_windingDown.begin(), g_windingDown.end(),
                                          [](const ExportManager* m) { return !m->runLetGo(); }));
}
// A shutdown's wait that gave up on blocked runs: later waits do not wait.
std::atomic<bool> g_windDownGaveUp{false};

} // namespace

uint64_t outputFrameCountForItem(const ExportItem& item)
{
    if (item.outputFrameCount != 0)
        return static_cast<uint64_t>(item.outputFrameCount);
    if (item.rangeEnd < item.rangeStart)
        return 1;
    const uint64_t n = static_cast<uint64_t>(
        std::max<int64_t>(int64_t(item.rangeEnd) - int64_t(item.rangeStart) + 1, 1));
    if (!isRenderedFormat(item.formatId))
        return n;
    const double s = std::clamp(static_cast<double>(item.uiParams.playbackSpeedFactor), 1.0, 16.0);
    return std::max<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<double>(n) / s)), 1);
}

ExportManager::ExportManager(std::shared_ptr<ExportQueueModel> queueModel, QObject* parent)
    : QObject(parent), queueModel_(std::move(queueModel)), services_(defaultExportManagerServices())
{
}

ExportManager::~ExportManager()
{
    // The run is joined here; nothing is let go.
    letGoArmed_ = true;
    cancel();
    waitForWorkerServingQueuedCalls();
    joinWorkerThread();
    rawPostProcessor_.reset();
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        items_.clear();
    }
    outputRoot_.clear();
    queueModel_.reset();
}

void ExportManager::setOutputDir(const QString& outputRoot, bool multipleInputs, int outputDirMode)
{
    outputRoot_ = outputRoot;
    heldOutputRoot_.reset();
    multipleInputs_ = multipleInputs;
    outputDirMode_ = outputDirMode;
}

void ExportManager::setHeldOutputRoot(std::shared_ptr<const korvane::common::HeldFolder> folder)
{
    heldOutputRoot_ = std::move(folder);
}

void ExportManager::setExportItems(const std::vector<ExportItem>& items)
{
    std::vector<ExportItem> copy = items;
    for (ExportItem& item : copy)
        normaliseItem(item);
    std::lock_guard<std::mutex> lock(itemsMutex_);
    items_ = std::move(copy);
}

void ExportManager::addExportItem(const ExportItem& item)
{
    ExportItem copy = item;
    normaliseItem(copy);
    std::lock_guard<std::mutex> lock(itemsMutex_);
    items_.push_back(std::move(copy));
}

void ExportManager::setRawPostProcessor(std::shared_ptr<korvane::core::RawPostProcessor> processor)
{
    rawPostProcessor_ = std::move(processor);
}

void ExportManager::setBadPixelCorrectionParams(korvane::core::BadPixelCorrectionParams params)
{
    badPixelParams_ = params;
}

void ExportManager::setOutputSizeOverride(int width, int height)
{
    overrideWidth_ = width;
    overrideHeight_ = height;
}

void ExportManager::setServices(ExportManagerServices services)
{
    services_ = completedExportManagerServices(std::move(services));
}

void ExportManager::startPause()
{
    if (!started_.exchange(true)) {
        if (workerActive_.load()) {
            // A run let go still blocks its worker; joining it here would
            // hold this thread as long.
            started_.store(false);
            LogStream(LogLevel::Warn) << "ExportManager: not started; the cancelled run before has not ended yet";
            return;
        }
        letGo_.store(false);
        letGoArmed_ = false;
        letGoWithOutput_ = -1;
        letGoWithItem_ = -1;
        itemTaken_.store(-1);
        letGoAfterFileMove_ = false;
        cancelFlag_.store(false);
        pauseFlag_.store(false);
        joinWorkerThread();
        {
            std::lock_guard<std::mutex> lock(threadMutex_);
            workerActive_.store(true);
            runActive_.store(true);
            worker_ = std::thread([this] { workerMain(); });
        }
        LogStream(LogLevel::Info) << "ExportManager: started export worker";
        return;
    }
    const bool old = pauseFlag_.load();
    pauseFlag_.store(!old);
    LogStream(LogLevel::Info) << "ExportManager: Toggle Pause State. Old=" << (old ? 1 : 0)
                              << " New=" << (old ? 0 : 1);
    if (!old) {
        LogStream(LogLevel::Info) << "ExportManager: pause requested (Pausing)";
    } else {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        pauseCondition_.notify_all();
        LogStream(LogLevel::Info) << "ExportManager: resume requested (Un-pausing)";
    }
}

void ExportManager::cancel()
{
    LogStream(LogLevel::Info) << "ExportManager: cancel requested";
    cancelFlag_.store(true);
    pauseFlag_.store(false);
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        pauseCondition_.notify_all();
    }
    started_.store(false);
    armLetGo();
}

void ExportManager::armLetGo()
{
    if (letGoArmed_ || !runActive_.load() || !QCoreApplication::instance() || QThread::currentThread() != thread())
        return;
    letGoArmed_ = true;
    letGoArmedAt_ = std::chrono::steady_clock::now();
    QTimer::singleShot(kCancelLetGoMs, Qt::PreciseTimer, this, [this] { letGoOfBlockedRun(true); });
}

std::string ExportManager::letGoWaitsOn() const
{
    return letGoAfterFileMove_ ? "the slow steps after moving a sequence's files on a file system that answered"
                               : "a file system that does not answer";
}

void ExportManager::letGoOfBlockedRun(bool outputMayBeBusy)
{
    if (!runActive_.load() || !workerActive_.load())
        return;
    if (outputMayBeBusy && itemWithOutput_.load() >= 0) {
        // The item's exporter may be removing what it made: it gets longer;
        // after a termination signal only a little, since the process's end
        // removes what the run made in every folder that answers
        // (endProcessAtOnce).
        const int total =
            korvane::platform::firstTerminationSignal() ? kCancelLetGoAfterSignalMs : kCancelLetGoWithOutputMs;
        QTimer::singleShot(total - kCancelLetGoMs, Qt::PreciseTimer, this, [this] { letGoOfBlockedRun(false); });
        return;
    }
    // A sequence moving into its final folder file by file finishes while
    // files keep moving: the bound counts from the last one moved, or from
    // the move's end, looked at again often enough that an end shortens it.
    // The timers have given the run its plain time already.
    const korvane::common::ProgressExtendedDeadline moving(std::chrono::milliseconds(0),
                                                           std::chrono::milliseconds(kCancelLetGoWithOutputMs),
                                                           letGoArmedAt_);
    if (const std::chrono::milliseconds wait = moving.nextLook(); wait.count() > 0) {
        QTimer::singleShot(wait, Qt::PreciseTimer, this, [this] { letGoOfBlockedRun(false); });
        return;
    }
    letGoAfterFileMove_ = korvane::common::progressingWorkEndedSince(letGoArmedAt_);
    LogStream(LogLevel::Warn) << "ExportManager: the cancelled run has not ended in time (its worker waits on "
                              << letGoWaitsOn() << "); it ends as cancelled now, its worker on its own";
    if (const std::string left = korvane::common::progressingWorkLeft(); !left.empty())
        LogStream(LogLevel::Warn) << "ExportManager: " << left;
    letGoWithOutput_ = itemWithOutput_.load();
    letGoWithItem_ = itemTaken_.load();
    letGo_.store(true);
    runActive_.store(false);
    emit SendExportFinished();
    // What the worker reports once it goes on belongs to a run already ended.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void ExportManager::joinWorkerThread()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!worker_.joinable())
        return;
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

void ExportManager::waitForWorkerServingQueuedCalls()
{
    // An exporter may wait in a blocking queued call to the application
    // thread (to make or free its GUI-side GL objects). Joining the worker
    // from that thread without serving those calls would never return, so
    // the queued calls are delivered while the worker winds down.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id())
            return;
    }
    while (workerActive_.load()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ExportManager::workerMain()
{
    try {
        runExport();
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "ExportManager: uncaught exception in export worker: " << e.what();
        emit SendExportError(-1, QStringLiteral("Internal export error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        LogStream(LogLevel::Error) << "ExportManager: unknown exception in export worker";
        emit SendExportError(-1, QStringLiteral("Internal export error"));
    }
    workerActive_.store(false);
}

void ExportManager::deleteWhenFinished(bool cancelFirst)
{
    if (cancelFirst)
        cancel();
    if (parent())
        setParent(nullptr);
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        running = worker_.joinable();
    }
    if (running) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !QCoreApplication::closingDown()) {
            ++g_runsWindingDown;
            {
                std::lock_guard<std::mutex> lock(g_windingDownMutex);
                g_windingDown.push_back(this);
            }
            std::thread([this] {
                joinWorkerThread();
                // One step under the lock: a shutdown's wait that no longer
                // sees this run finds it counted off and its deletion queued.
                std::lock_guard<std::mutex> lock(g_windingDownMutex);
                g_windingDown.erase(std::find(g_windingDown.begin(), g_windingDown.end(), this));
                QMetaObject::invokeMethod(this, [this] { deleteLater(); }, Qt::QueuedConnection);
                --g_runsWindingDown;
            }).detach();
            return;
        }
        waitForWorkerServingQueuedCalls();
        joinWorkerThread();
    }
    delete this;
}

bool ExportManager::waitForRunsWindingDown()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return g_runsWindingDown.load() == 0;
    if (g_runsWindingDown.load() == 0)
        return true;
    if (g_windDownGaveUp.load())
        return false;
    LogStream(LogLevel::Info) << "ExportManager: waiting for " << g_runsWindingDown.load()
                              << " stopped export(s) to wind down";
    // A run let go has had its time already; a sequence moving into its
    // final folder gets the time from its last file moved.
    const korvane::common::ProgressExtendedDeadline deadline{std::chrono::milliseconds(kShutdownWindDownMs),
                                                             std::chrono::milliseconds(kShutdownWindDownMs)};
    while (runsStillEnding() > 0 && !deadline.passed()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Their deletion was queued from the winding-down threads.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (const int left = g_runsWindingDown.load(); left > 0) {
        g_windDownGaveUp.store(true);
        LogStream(LogLevel::Warn) << "ExportManager: " << left
                                  << " stopped export(s) still wait on their files; the process ends without them";
        if (const std::string half = korvane::common::progressingWorkLeft(); !half.empty())
            LogStream(LogLevel::Warn) << "ExportManager: " << half;
        return false;
    }
    return true;
}

int ExportManager::runsWindingDown() { return g_runsWindingDown.load(); }

} // namespace korvane::app
