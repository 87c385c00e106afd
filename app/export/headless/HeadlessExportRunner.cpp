/*
 * Runs a batch export of clips from the event loop and turns its outcome into a process exit code.
 * prepare() checks the options, builds the items and connects the export manager to the handlers
 * here; start() launches the run, and the handlers log progress and count completions. The run
 * ends in finish(), reached from the last completion, from the manager's end report or from a
 * start that cannot go ahead, and finished_ lets it take effect once. stopForSignal() only records
 * the signal and asks for a cancel; finish() later puts that signal in place of the exit code.
 */
#include "app/export/headless/HeadlessExportRunner.h"

#include "app/export/disk/ExportFolder.h"

#include "app/export/video/ExportFormatAvailability.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/run/ExportManager.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/correction/CalibrationRawCorrector.h"
#include "platform/posix/TerminationSignals.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

namespace korvane::app {

namespace {

// The export run hands every clip trim the frame-count rule of the command
// line through the trim's own context.
KrvcExportFunction withFrameCountMode(KrvcExportFunction inner, int mode)
{
    // The context arrives const, so the wrapper changes a copy, and only its frameCountMode. The
    // inner function and the mode are captured by value, which keeps the wrapper usable after
    // prepare() has returned.
    return [inner = std::move(inner), mode](const KrvcExportContext& ctx, int fileIndex,
                                            ExportProgressCallback progress,
                                            ExportOverallProgressCallback overall, uint64_t framesBefore,
                                            uint64_t framesTotal, std::chrono::steady_clock::time_point start) {
        KrvcExportContext withMode = ctx;
        withMode.frameCountMode = mode;
        return inner(withMode, fileIndex, std::move(progress), std::move(overall), framesBefore, framesTotal,
                     start);
    };
}

} // namespace

QString formatProgressLine(const QString& tag, int percent, const QString& detail)
{
    if (detail.isEmpty())
        return QStringLiteral("[%1] %2%").arg(tag).arg(percent);
    // The detail is filled in last, so a percent sign followed by a digit inside it is not taken
    // for a placeholder. Tag "all", 40 and "elapsed=3 remain=5" give "[all] 40% elapsed=3
    // remain=5".
    return QStringLiteral("[%1] %2% %3").arg(tag).arg(percent).arg(detail);
}

void logActualExportFps(QElapsedTimer* timer, int* lastFrames, int frames, bool force)
{
    if (!timer || !lastFrames || frames < 0)
        return;
    // An invalid timer means there is no earlier point to measure from, so this count becomes the
    // baseline and no rate is logged.
    if (!timer->isValid()) {
        timer->start();
        *lastFrames = frames;
        return;
    }
    // A count that has not grown leaves timer and baseline alone, so the waiting time still counts
    // towards the next rate.
    if (frames <= *lastFrames)
        return;
    const qint64 elapsed = timer->elapsed();
    const int delta = frames - *lastFrames;
    // Zero elapsed milliseconds is refused even with force, because the rate below divides by it.
    if ((!force && elapsed < 250) || elapsed <= 0)
        return;
    // 30 new frames in 500 ms give 30 * 1000.0 / 500 = 60.
    LogStream(LogLevel::Info) << "EXPORT_ACTUAL_FPS: " << delta * 1000.0 / static_cast<double>(elapsed);
    // Timer and count move together, so that the next rate covers only what comes after this log
    // line.
    timer->restart();
    *lastFrames = frames;
}

void scheduleApplicationExit(int code)
{
    // The exit runs from the event loop, after the calling handler has returned.
    // QCoreApplication::exit() does nothing while no loop is running, so a direct call made too
    // early would be lost.
    QTimer::singleShot(0, QCoreApplication::instance(), [code] { QCoreApplication::exit(code); });
}

QString krvcCountModeName(int mode)
{
    switch (mode) {
    case 1: return QStringLiteral("file-derived");
    case 2: return QStringLiteral("decoder");
    case 3: return QStringLiteral("both");
    default: return QStringLiteral("default");
    }
}

HeadlessExportRunner::HeadlessExportRunner(const HeadlessExportOptions& options, QObject* parent)
    : QObject(parent), options_(options)
{
}

void HeadlessExportRunner::setExportServices(ExportManagerServices services)
{
    services_ = std::move(services);
}

bool HeadlessExportRunner::prepare(QString* errorText)
{
    // A null errorText is accepted here; the failure then shows in the return value alone.
    auto failWith = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };

    if (options_.inputs.isEmpty())
        return failWith(QStringLiteral("Headless export requires at least one input .krvc file."));
    if (options_.out.trimmed().isEmpty())
        return failWith(QStringLiteral("Headless export requires --out <output-path>."));
    // The folder is walked once, here: the export makes its files in the
    // folder this walk holds. Another user's link on the way is refused; a
    // missing folder fails each item as before.
    std::shared_ptr<const korvane::common::HeldFolder> outFolder;
    std::string outError;
    if (holdExportFolder(options_.out.toUtf8().toStdString(), outFolder, outError) == ExportFolderHold::ForeignLink)
        return failWith(QString::fromStdString(outError));
    const int id = parseFormatName(options_.format);
    if (id < 0)
        return failWith(QStringLiteral("Unsupported --format value: %1").arg(options_.format));
    if (!checkFormatAvailable(id, errorText))
        return false;

    // An earlier call that failed part way may have left items behind; they must not be exported
    // along with the new ones.
    items_.clear();
    items_.reserve(static_cast<size_t>(options_.inputs.size()));
    const QString outputName = options_.outputName.trimmed();
    for (const QString& input : options_.inputs) {
        ExportItem item;
        if (!buildItemForInput(input, &item, errorText))
            return false;
        item.formatId = id;
        item.bitrate = options_.bitrate;
        // A negative side is stored as 0.
        item.outputWidth = std::max(0, options_.exportWidth);
        item.outputHeight = std::max(0, options_.exportHeight);
        // One name can serve only one file. With several inputs the name is ignored, so that the
        // items do not all ask for the same output.
        if (options_.inputs.size() == 1 && !outputName.isEmpty()) {
            item.outputNameOverride = outputName.toUtf8().toStdString();
            item.useOutputNameOverride = true;
        }
        items_.push_back(std::move(item));
    }

    // The runner is the QObject parent, so the manager goes with it at the latest; normally
    // finish() lets it go earlier and clears the pointer.
    manager_ = new ExportManager(nullptr, this);
    korvane::core::BadPixelCorrectionParams badPixels;
    badPixels.enabled = options_.badPixelCorrection;
    // Both kinds of detection are on whatever the options say; these choose only the switch and
    // the threshold.
    badPixels.detectHot = true;
    badPixels.detectDead = true;
    badPixels.threshold = options_.badPixelThreshold;
    manager_->setBadPixelCorrectionParams(badPixels);

    if (options_.rawCorrection) {
        // Correction asked for without a calibration file fails the preparation instead of
        // exporting uncorrected clips.
        if (options_.rawCalib.trimmed().isEmpty())
            return failWith(QStringLiteral("RAW correction requires --raw-calib <file.bin>."));
        auto corrector = std::make_shared<korvane::core::CalibrationRawCorrector>();
        std::string message;
        if (!corrector->loadCalibration(options_.rawCalib.toUtf8().toStdString(), &message))
            return failWith(
                QStringLiteral("Failed to load RAW calibration: %1").arg(QString::fromStdString(message)));
        corrector->setCorrectionEnabled(true);
        corrector->setServoEnabled(options_.rawServoEnabled);
        // 0 stays 0, 2 stays 2 and every other value counts as 1, so an option of 7 or -1 gives
        // mode 1.
        corrector->setServoMode(options_.rawServoMode == 2 ? 2 : (options_.rawServoMode != 0 ? 1 : 0));
        // The manual ISO is passed on only when the automatic one is off; otherwise rawIso has no
        // effect.
        if (options_.rawIsoAuto) {
            corrector->setAutoIso(true);
        } else {
            corrector->setAutoIso(false);
            corrector->setManualIso(options_.rawIso);
        }
        manager_->setRawPostProcessor(corrector);
    }

    // The defaults are filled in before the wrapping. A wrapped empty function would look set, so
    // the default exporter would not take its place and the call inside the wrapper would fail.
    ExportManagerServices services = completedExportManagerServices(services_);
    services.exportKrvcClip = withFrameCountMode(std::move(services.exportKrvcClip), options_.krvcCountMode);
    manager_->setServices(std::move(services));

    manager_->setOutputDir(options_.out, items_.size() > 1, 0);
    manager_->setHeldOutputRoot(std::move(outFolder));
    manager_->setExportItems(items_);
    // The override needs both sides: a width of 1920 with a height of 0 stays in the items but
    // sets no override here.
    if (options_.exportWidth > 0 && options_.exportHeight > 0)
        manager_->setOutputSizeOverride(options_.exportWidth, options_.exportHeight);

    // The handlers are connected after the last check that can fail, so a failed prepare() leaves
    // none of them attached.
    connect(manager_, &ExportManager::SendExportTarget, this, &HeadlessExportRunner::onExportTarget);
    connect(manager_, &ExportManager::SendSaveSig, this, &HeadlessExportRunner::handleFileProgress);
    connect(manager_, &ExportManager::SendSaveAllSig, this, &HeadlessExportRunner::handleOverallProgress);
    connect(manager_, &ExportManager::SendExportError, this, &HeadlessExportRunner::onExportError);
    connect(manager_, &ExportManager::SendFileCompleted, this, &HeadlessExportRunner::onFileCompleted);
    // A run that stops early (a full disk, a cancel, an error outside any
    // item) ends without a completion report for every item; its end must
    // still end the mode.
    connect(manager_, &ExportManager::SendExportFinished, this, &HeadlessExportRunner::onExportFinished);
    return true;
}

void HeadlessExportRunner::start()
{
    // Without a manager there is nothing to run, but the event loop is already waiting for an end,
    // so the mode finishes with 2.
    if (!manager_) {
        finish(2);
        return;
    }
    LogStream(LogLevel::Info) << "HeadlessExportRunner: start format=" << options_.format
                              << " files=" << items_.size() << " out=" << options_.out;
    LogStream(LogLevel::Info) << "[HeadlessExportRunner::start] target fps="
                              << (options_.fps > 0.0 ? options_.fps : 24.0);
    const int id = parseFormatName(options_.format);
    if (const ExportFormatInfo* row = exportFormatById(id))
        LogStream(LogLevel::Info) << "HeadlessExportRunner: runtime format support display=" << row->name
                                  << " available=" << (exportEncoderAvailable(*row) ? 1 : 0);
    if (id == 6)
        LogStream(LogLevel::Info) << "HeadlessExportRunner: krvc count-mode="
                                  << krvcCountModeName(options_.krvcCountMode);
    // The invalid timer makes the first reported frame count the baseline, which keeps the time
    // before it out of the rate. The -1 tells onFileCompleted() that no count has come yet.
    fpsTimer_.invalidate();
    lastFpsFrames_ = -1;
    // A signal that came before this call was only recorded, as there was no run to cancel.
    // finish() replaces the 2 with the code of the signal.
    if (stopSignal_ != 0) {
        // Stopped before anything was written.
        finish(2);
        return;
    }
    // Set before the launch, so that a stop arriving from here on reaches the manager's cancel().
    started_ = true;
    manager_->startPause();
}

void HeadlessExportRunner::stopForSignal(int signal)
{
    const char* name = korvane::platform::terminationSignalName(signal);
    // The first signal fixes the exit code and must not be overwritten: SIGTERM after SIGINT still
    // ends with 130.
    if (finished_ || stopSignal_ != 0) {
        LogStream(LogLevel::Info) << "HeadlessExportRunner: received " << name << "; the export "
                                  << (finished_ ? "has ended" : "is already stopping");
        return;
    }
    // Recorded before the cancel: should cancel() report back before it returns, onFileCompleted()
    // and finish() already see the stop.
    stopSignal_ = signal;
    LogStream(LogLevel::Info) << "HeadlessExportRunner: received " << name << "; stopping the export with "
                              << kept_.size() << " of " << items_.size() << " files finished";
    // The cancel reaches the item in flight through the run's own controls;
    // the run then ends with its finish report. Before the start nothing
    // runs that could report.
    if (manager_ && started_)
        manager_->cancel();
}

void HeadlessExportRunner::onExportTarget(int fileIndex, const QString& folder)
{
    LogStream(LogLevel::Info) << "HeadlessExportRunner: target file=" << fileIndex << " " << folder;
    if (fileIndex >= 0 && static_cast<size_t>(fileIndex) < items_.size()) {
        // Sized to the whole item list at the first target, so targets may arrive in any order.
        // Items not yet announced keep an empty string, and later calls change nothing.
        targets_.resize(items_.size());
        targets_[static_cast<size_t>(fileIndex)] = folder;
    }
}

void HeadlessExportRunner::onExportError(int fileIndex, const QString& message)
{
    LogStream(LogLevel::Error) << "HeadlessExportRunner: error file=" << fileIndex << " " << message;
    // An error marks the whole run as failed without ending it here; the code is used once the
    // last completion comes in.
    exitCode_ = 2;
}

void HeadlessExportRunner::onFileCompleted(int fileIndex, bool success, bool outputKept)
{
    // The exit code has been given out by now, so a late completion must not change the counts or
    // the list of kept files.
    if (finished_)
        return;
    // Forces a last rate line for the file. The count passed is one above the stored one, just
    // enough to pass the growth test: with 119 stored and 40 ms on the timer, the call sees 120
    // and logs 1 * 1000.0 / 40 = 25.
    if (lastFpsFrames_ >= 0)
        logActualExportFps(&fpsTimer_, &lastFpsFrames_, lastFpsFrames_ + 1, true);
    LogStream(LogLevel::Info) << "HeadlessExportRunner: done file=" << fileIndex
                              << " success=" << (success ? 1 : 0);
    // targets_ stays empty until a first target is announced, so an item that fails before that
    // has no path to keep or to log.
    const bool known = fileIndex >= 0 && static_cast<size_t>(fileIndex) < targets_.size();
    // Whether the output was kept decides this list, not success, which is reported separately.
    if (outputKept && known)
        kept_.append(targets_[static_cast<size_t>(fileIndex)]);
    // An item the stop caught before its output took its name leaves none.
    if (!outputKept && known && stopSignal_ != 0)
        LogStream(LogLevel::Info) << "HeadlessExportRunner: removed unfinished "
                                  << targets_[static_cast<size_t>(fileIndex)];
    // One failed item is enough for exit code 2; a later success does not reset it.
    if (!success)
        exitCode_ = 2;
    // Failures count as well as successes: three items of which one failed reach 3 and finish with
    // 2.
    ++completedFiles_;
    if (completedFiles_ >= static_cast<int>(items_.size()))
        finish(exitCode_);
}

void HeadlessExportRunner::onExportFinished()
{
    // After a complete run the last completion has already ended the mode. Returning here keeps
    // the error line below out of the log of a good export.
    if (finished_)
        return;
    LogStream(stopSignal_ != 0 ? LogLevel::Info : LogLevel::Error)
        << "HeadlessExportRunner: export ended with " << kept_.size() << " of " << items_.size()
        << " files completed";
    // A fixed 2, because exitCode_ can still be 0 when the run ended early without any item having
    // failed.
    finish(2);
}

void HeadlessExportRunner::handleFileProgress(int percent, const QString& label, int elapsedSec, int remainSec)
{
    // Repeated percentages are dropped before the rate is looked at too, so frame counts within
    // one percent step are not measured.
    if (percent == lastFilePercent_)
        return;
    lastFilePercent_ = percent;
    const QStringList parts = label.split(QLatin1Char('/'));
    // A label such as "120/2400" yields the frame count 120. Without a slash, or with no valid
    // number in front of it, the rate is skipped and the progress line is still written.
    if (parts.size() >= 2) {
        bool ok = false;
        const int n = parts.front().trimmed().toInt(&ok, 10);
        if (ok && n >= 0)
            logActualExportFps(&fpsTimer_, &lastFpsFrames_, n, percent > 99);
    }
    const QString detail = QStringLiteral("%1 elapsed=%2 remain=%3").arg(label).arg(elapsedSec).arg(remainSec);
    logMessage(formatProgressLine(QStringLiteral("file"), percent, detail));
}

void HeadlessExportRunner::handleOverallProgress(int percent, int, int elapsedSec, int remainSec)
{
    // Remembered apart from the file percentage, so that equal values of the two do not suppress
    // each other.
    if (percent == lastOverallPercent_)
        return;
    lastOverallPercent_ = percent;
    const QString detail = QStringLiteral("elapsed=%1 remain=%2").arg(elapsedSec).arg(remainSec);
    logMessage(formatProgressLine(QStringLiteral("all"), percent, detail));
}

void HeadlessExportRunner::logMessage(const QString& text)
{
    LogStream(LogLevel::Info) << "HeadlessExportRunner: " << text;
}

// A run let go while its item in flight held its output: the worker that
// would remove that output waits on a file system (the output's or a
// clip's, or the slow steps after a sequence's move), and the process ends
// without it. The end of the process removes
// what the run made where its folder answers (its own line says how much);
// the rest stays for the next export's clean-up.
void HeadlessExportRunner::logOutputLeftByLetGo() const
{
    // The index stays -1 when there is no manager or the run was not let go, and nothing is logged
    // then.
    const int index = manager_ && manager_->runLetGo() ? manager_->letGoWithOutputOf() : -1;
    if (index < 0 || static_cast<size_t>(index) >= targets_.size() || targets_[static_cast<size_t>(index)].isEmpty())
        return;
    LogStream(LogLevel::Warn) << "HeadlessExportRunner: let go unfinished " << targets_[static_cast<size_t>(index)]
                              << " while its export waits on " << manager_->letGoWaitsOn()
                              << "; the end of the process removes it if its folder answers, else the next export "
                                 "there";
}

void HeadlessExportRunner::finish(int code)
{
    // The end of the run is reported after the last completion; whichever
    // comes first ends the mode, once.
    if (finished_)
        return;
    // Set before the manager is let go, so that a handler called during that finds the mode ended
    // and returns.
    finished_ = true;
    if (manager_) {
        // This asks the manager about the run, so it has to come before the manager is deleted or
        // handed over.
        logOutputLeftByLetGo();
        // A run let go still blocks its worker: the manager goes once it
        // has ended (or with the process).
        if (manager_->runLetGo())
            manager_->deleteWhenFinished(false);
        else
            delete manager_;
        // Cleared in both cases, since start() tests this pointer and must not reach a manager
        // that is gone.
        manager_ = nullptr;
    }
    if (stopSignal_ != 0) {
        // The signal wins over the code passed in, even when every item was completed: SIGINT is 2
        // and gives 130.
        code = 128 + stopSignal_;
        LogStream(LogLevel::Info) << "HeadlessExportRunner: stopped by "
                                  << korvane::platform::terminationSignalName(stopSignal_) << "; kept "
                                  << kept_.size() << " of " << items_.size() << " files";
        for (const QString& target : kept_)
            LogStream(LogLevel::Info) << "HeadlessExportRunner: kept " << target;
    }
    exitCode_ = code;
    LogStream(LogLevel::Info) << "HeadlessExportRunner: finish exitCode=" << code;
    scheduleApplicationExit(code);
}

} // namespace korvane::app
