// The export worker's run over the items: the checks of every item, its
// output folders and disk preflight, and the dispatch to its exporter.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "app/export/disk/DirectorySize.h"
#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/DiskSpace.h"
#include "app/export/disk/ExportFolder.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/run/ExportManager.h"
#include "app/export/run/ExportRunCounters.h"
#include "common/Logging.h"
#include "core/decode/SourceType.h"

namespace fs = std::filesystem;

namespace korvane::app {

namespace {

// Used in two ways: added on top of every projected output size, and compared alone with the free
// space when no estimate can be made and again just before an item is dispatched.
constexpr uint64_t kReserveBytes = 1073741824; // 1 GiB kept free on every export volume

struct ItemFailure {
    QString message;
};

// Fits the range into a clip of known length: a chosen range is clamped, a
// missing or inverted one becomes the whole clip. True when the range changed.
bool fitRangeToClip(ExportItem& item)
{
    // With no known clip length there is nothing to clamp to, so the range stays as it came and
    // prepareItem decides whether it is usable.
    if (item.sourceFrameCount <= 0)
        return false;
    // Frame numbers are zero-based, so a clip of 100 frames ends at 99. The cap keeps a longer
    // 64-bit count from wrapping when it is narrowed to the 32-bit range fields.
    const int32_t last = static_cast<int32_t>(
        std::min<int64_t>(item.sourceFrameCount - 1, std::numeric_limits<int32_t>::max()));
    const int32_t oldStart = item.rangeStart;
    const int32_t oldEnd = item.rangeEnd;
    const bool oldFlag = item.rangeInitialized;
    if (item.rangeInitialized && item.rangeEnd >= item.rangeStart) {
        // The order matters: start is settled first, then end is cut to the clip and lifted to
        // start if it fell below it. With 100 frames, 120 to 150 becomes 99 to 99, and -5 to -2
        // becomes 0 to 0.
        if (item.rangeStart < 0)
            item.rangeStart = 0;
        if (item.rangeStart > last)
            item.rangeStart = last;
        if (item.rangeEnd > last)
            item.rangeEnd = last;
        if (item.rangeEnd < item.rangeStart)
            item.rangeEnd = item.rangeStart;
    } else {
        item.rangeStart = 0;
        item.rangeEnd = last;
        item.rangeInitialized = true;
    }
    const bool changed = oldStart != item.rangeStart || oldEnd != item.rangeEnd;
    // The cached count belongs to the old range.
    if (changed) {
        // Zeroed first because the whole item is passed to the count function, which must not be
        // handed the count of the old range.
        item.outputFrameCount = 0;
        item.outputFrameCount = static_cast<int64_t>(outputFrameCountForItem(item));
    }
    // A range that already spanned the whole clip but was not marked as initialized also reports
    // true, although its frame count is not recomputed.
    return changed || oldFlag != item.rangeInitialized;
}

// Free bytes of the volume of path; false when they cannot be read.
bool availableBytes(const SpaceProbe& probe, const fs::path& path, uint64_t& available)
{
    std::error_code ec;
    const fs::space_info info = probe(path, ec);
    if (ec)
        return false;
    // This is the space an unprivileged process may use, which can be less than the volume's free
    // space.
    available = info.available;
    return true;
}

std::string sizeText(uint64_t bytes) { return formatByteSize(bytes); }

// The size of the source: a clip file, or the files of a DNG sequence folder.
uint64_t sourceSizeBytes(const std::string& filePath)
{
    const fs::path source = fs::u8path(filePath);
    LogStream(LogLevel::Info) << "ExportManager: preparing decoder for path=" << filePath;
    uint64_t sourceBytes = 0;
    std::error_code ec;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // falls through to the last branch and yields 0.
    if (!filePath.empty() && fs::is_regular_file(source, ec)) {
        const uintmax_t size = fs::file_size(source, ec);
        // On error file_size returns the largest uintmax_t value, which would wreck every
        // estimate, so 0 stands for an unknown size. The preflight then skips its projection and
        // checks the reserve alone.
        sourceBytes = ec ? 0 : static_cast<uint64_t>(size);
        LogStream(LogLevel::Info) << "ExportManager: file size=" << sourceBytes << " bytes";
    } else if (!filePath.empty() && fs::is_directory(source, ec)) {
        sourceBytes = directoryTotalBytes(source);
        LogStream(LogLevel::Info) << "ExportManager: DNG sequence size=" << sourceBytes << " bytes";
    } else {
        LogStream(LogLevel::Info) << "ExportManager: source does not exist or stat failed: " << filePath;
    }
    return sourceBytes;
}

// The projected size of the item's output against the free space of the
// export root, and the root's own reserve; the reason when it does not fit.
QString preflightDiskSpace(const ExportItem& item, const ExportTargetPaths& paths, const fs::path& rootPath,
                           uint64_t sourceBytes, uint64_t rangeCount, const SpaceProbe& probe)
{
    QString preflightError;
    try {
        // Without a clip length the range is taken as the whole source, so the source size is
        // spread over the exported frames only.
        const uint64_t frames =
            item.sourceFrameCount > 0 ? static_cast<uint64_t>(item.sourceFrameCount) : rangeCount;
        if (item.sourceWidth < 1 || item.sourceHeight < 1)
            LogStream(LogLevel::Info)
                << "ExportManager: using conservative size estimate without decoder probe for file="
                << item.filePath;
        std::string message;
        // Stays true when no projection is made, which is the case for a video file or a source of
        // unknown size. Those items are held only to the reserve check further down.
        bool ok = true;
        if (paths.outputKind != ExportOutputKind::DngSequence || sourceBytes == 0) {
            if (paths.outputKind == ExportOutputKind::KrvcClip && sourceBytes > 0) {
                // The estimate is given the source size, its frame count and the range count, so
                // that a trim need not be charged for the whole clip.
                const uint64_t payload = estimateKrvcTrimBytes(sourceBytes, frames, rangeCount);
                const uint64_t need = payload + kReserveBytes;
                LogStream(LogLevel::Info) << "ExportManager: KRVC estimate projectedNeed=" << need << " ("
                                          << sizeText(need) << ")" << " payloadEstimate=" << payload
                                          << " (" << sizeText(payload) << ")";
                ok = EnsureSpaceAvailable(rootPath, need, "low disk space", "preflight-krvc-estimate",
                                          message, probe);
            }
        } else if (item.sourceWidth > 0 && item.sourceHeight > 0 && rangeCount > 0) {
            // dispatchItem sets standardDng with the same test; the two must agree, or the space
            // projected here belongs to another kind of DNG than the one written.
            const bool standard = item.formatId == 0 || item.formatId == 5;
            // The floor is two bytes per pixel plus 1 MiB. For 3840 x 2160 that is 16588800 +
            // 1048576 = 17637376 bytes, and half of it, 8818688, for the legacy kind.
            uint64_t floorBytes = static_cast<uint64_t>(item.sourceWidth)
                                      * static_cast<uint64_t>(item.sourceHeight) * 2
                                  + 1048576;
            if (!standard)
                floorBytes /= 2;
            // The larger of the source's average frame and the floor is used, because a strongly
            // compressed source would otherwise make the projection too small. The inner max
            // prevents a division by zero.
            const uint64_t perFrame = std::max(sourceBytes / std::max<uint64_t>(frames, 1), floorBytes);
            const uint64_t perFrameMargin = withSafetyMargin(perFrame);
            // The margin is applied per frame, before multiplying by the range; the reserve is
            // added once and carries no margin.
            const uint64_t need = perFrameMargin * rangeCount + kReserveBytes;
            LogStream(LogLevel::Info) << "ExportManager: " << (standard ? "standard" : "legacy")
                                      << " DNG estimate perFrame=" << perFrameMargin << " ("
                                      << sizeText(perFrameMargin) << ") projectedNeed=" << need << " ("
                                      << sizeText(need) << ")";
            ok = EnsureSpaceAvailable(rootPath, need, "low disk space", "", message, probe);
        } else {
            // Reached for a DNG sequence whose dimensions are unknown, so the projection can rest
            // only on the source size and the range count.
            const uint64_t need = estimateSequenceBytes(sourceBytes, rangeCount) + kReserveBytes;
            ok = EnsureSpaceAvailable(rootPath, need, "low disk space", "", message, probe);
        }
        if (!ok) {
            preflightError = QString::fromStdString(message);
        } else {
            // Covers items that had no projection as well as those that passed it. If the free
            // space cannot be read here, the item is let through.
            uint64_t available = 0;
            if (availableBytes(probe, rootPath, available) && available < kReserveBytes)
                preflightError = QString::fromStdString(reserveShortfallMessage(kReserveBytes, available, ""));
        }
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "ExportManager: pre-create dir space check failed: " << e.what();
        // An exception during the check refuses this item with its text instead of ending the run.
        preflightError = QString::fromUtf8(e.what());
    }
    return preflightError;
}

// Throws when the output folder's volume has less than the reserve left;
// a space that cannot be read is only logged.
void requireOutputReserve(const SpaceProbe& probe, const std::string& outputDir)
{
    try {
        uint64_t available = 0;
        if (availableBytes(probe, fs::u8path(outputDir), available) && available < kReserveBytes) {
            LogStream(LogLevel::Error) << "ExportManager: Insufficient disk space: "
                                       << formatByteSize(available) << " available";
            throw std::runtime_error("insufficient disk space in the output folder");
        }
    } catch (const std::runtime_error&) {
        // The shortage thrown above is itself a std::exception, so this handler must come before
        // the general one, which would only log it. The rethrown error reaches runItem and fails
        // the item.
        throw;
    } catch (const std::exception& e) {
        LogStream(LogLevel::Warn) << "ExportManager: Failed to check disk space: " << e.what();
    }
}

// Removes what a failed item left at a target the run made its own (never
// the source itself, nor what another run owns).
void removeTargetAfterError(const ExportTargetPaths& paths, const std::string& source)
{
    // Called from runItem's catch block: an exception escaping from here would leave runItem and
    // end the loop for all remaining items, so it is swallowed.
    try {
        if (!paths.targetPath.empty() && !exportTargetIsSource(paths.targetPath, source))
            (void)removeOwnExportOutput(paths, {});
    } catch (...) {
    }
}

} // namespace

// Hands the item to one of three exporters and translates each result into the common ItemOutcome
// that finishItem accounts for. It relies on prepareItem having accepted the range and claimed the
// target, and lets exporter exceptions pass to runItem.
ExportManager::ItemOutcome ExportManager::dispatchItem(const ExportItem& item, int fileIndex,
                                                        const ExportTargetPaths& paths, uint64_t sourceBytes,
                                                        bool rawCorrection, RunCounters& run)
{
    const uint64_t start = static_cast<uint64_t>(item.rangeStart);
    // Both ends are included, so 10 to 19 is 10 frames. Widening to 64 bits before the subtraction
    // keeps the added 1 from overflowing on a range that ends at the 32-bit maximum.
    const uint64_t count = static_cast<uint64_t>(int64_t(item.rangeEnd) - int64_t(item.rangeStart) + 1);
    const uint64_t sourceFrames = item.sourceFrameCount > 0 ? static_cast<uint64_t>(item.sourceFrameCount) : count;
    // A null processor tells the exporter that no correction applies. Otherwise the shared pointer
    // keeps the processor alive for the length of the export.
    std::shared_ptr<korvane::core::RawPostProcessor> processor = rawCorrection ? rawPostProcessor_ : nullptr;

    ExportProgressCallback progress = [this](int p, const std::string& label, int e, int r) {
        forwardFileProgress(p, label, e, r);
    };
    ExportOverallProgressCallback overall = [this](int p, int i, int e, int r) {
        forwardOverallProgress(p, i, e, r);
    };

    // Every exporter waits on the run's own pause and cancel primitives.
    auto attachRunControls = [this](ExportRunControl& ctx) { ctx = runControl(); };

    ItemOutcome outcome;
    outcome.outputKind = paths.outputKind;
    // Tested before outputKind, so a target that needs the encoder goes to the video exporter
    // whatever kind was resolved; the outcome's kind is set to match.
    if (paths.requiresEncoder) {
        outcome.outputKind = ExportOutputKind::VideoFile;
        VideoExportContext ctx;
        ctx.item = item;
        ctx.outputPath = paths.finalVideoPath;
        // The path derived from the held folder is preferred, so that output goes into the folder
        // that was claimed even if the original path has since come to lead elsewhere.
        ctx.outputDir = paths.outputFolder ? heldFolderPath(*paths.outputFolder) : paths.outputDir;
        ctx.outputFolder = paths.outputFolder;
        ctx.startFrame = start;
        ctx.frameCount = count;
        // The same function builds the run's frame total, so planned frames and total are in the
        // same units. They may differ from frameCount, which counts source frames in the range.
        ctx.plannedFrames = outputFrameCountForItem(item);
        ctx.overrideWidth = overrideWidth_;
        ctx.overrideHeight = overrideHeight_;
        ctx.rawPostProcessor = processor;
        ctx.badPixelParams = badPixelParams_;
        attachRunControls(ctx);
        // The frames accounted so far, the run's total and its start time go along so that overall
        // progress can span all items and not just this one.
        const VideoExportResult r = services_.exportVideo(ctx, fileIndex, progress, overall, run.framesAccounted,
                                                          run.totalFrames, run.start);
        outcome.framesDone = r.framesDelivered;
        outcome.framesExpected = r.plannedFrames;
        outcome.cancelled = r.cancelled;
        outcome.failed = r.failed;
        outcome.errorText = r.errorText;
        outcome.resultPath = r.outputPath;
        outcome.outputBytes = r.outputBytes;
        outcome.written = r.written;
    } else if (paths.outputKind == ExportOutputKind::KrvcClip) {
        KrvcExportContext ctx;
        ctx.item = item;
        ctx.outputDir = paths.outputFolder ? heldFolderPath(*paths.outputFolder) : paths.outputDir;
        ctx.outputPath = paths.targetPath;
        ctx.outputFolder = paths.outputFolder;
        ctx.startFrame = start;
        ctx.frameCount = count;
        ctx.sourceFrameCount = sourceFrames;
        ctx.sourceFileBytes = sourceBytes;
        ctx.frameCountMode = 0;
        attachRunControls(ctx);
        const KrvcExportResult r = services_.exportKrvcClip(ctx, fileIndex, progress, overall, run.framesAccounted,
                                                            run.totalFrames, run.start);
        outcome.framesDone = r.framesWritten;
        // The expected count is the range itself here, whereas the other two exporters report
        // their own expected figure.
        outcome.framesExpected = count;
        outcome.cancelled = r.cancelled;
        outcome.failed = r.failed;
        outcome.errorText = r.errorText;
        outcome.written = r.written;
        outcome.outputKept = r.primaryKept;
    } else {
        // Every target that is neither encoded nor a KRVC clip ends up here, so the kind is fixed
        // to a DNG sequence for the accounting.
        outcome.outputKind = ExportOutputKind::DngSequence;
        DngExportContext ctx;
        ctx.item = item;
        ctx.outputDir = paths.outputDir;
        ctx.outputFolder = paths.outputFolder;
        ctx.written = paths.written;
        ctx.startFrame = start;
        ctx.frameCount = count;
        ctx.sourceFrameCount = sourceFrames;
        ctx.sourceBytes = sourceBytes;
        ctx.standardDng = item.formatId == 0 || item.formatId == 5;
        ctx.rawPostProcessor = processor;
        ctx.badPixelParams = badPixelParams_;
        attachRunControls(ctx);
        const DngExportResult r = services_.exportDngSequence(ctx, fileIndex, progress, overall,
                                                              run.framesAccounted, run.totalFrames, run.start);
        outcome.framesDone = r.framesWritten;
        outcome.framesExpected = r.framesExpected;
        outcome.cancelled = r.cancelled;
        outcome.failed = r.failed;
        outcome.errorText = r.error;
    }
    return outcome;
}

// The control holds only pointers to this manager's members, so copies of it all follow the same
// flags and must not outlive the manager.
ExportRunControl ExportManager::runControl()
{
    ExportRunControl control;
    control.cancelFlag = &cancelFlag_;
    control.pauseFlag = &pauseFlag_;
    control.pauseMutex = &pauseMutex_;
    control.pauseCondition = &pauseCondition_;
    return control;
}

void ExportManager::waitWhilePausedBeforeItem(RunCounters& run, const ExportItem& item)
{
    const ExportRunControl control = runControl();
    if (!control.holding())
        return;
    LogStream(LogLevel::Info) << "ExportManager: Thread entering PAUSE wait state for file=" << item.filePath;
    const auto paused = control.waitWhilePaused();
    LogStream(LogLevel::Info) << "ExportManager: Thread RESUMING from PAUSE state";
    // Shifting the start by the pause keeps elapsed time honest: 100 seconds after the start with
    // a 30-second pause counts as 70.
    run.start += paused;
}

// Returns an empty string when the item may run, otherwise the reason for refusing it. Checks that
// create nothing for the item come first and the claim comes last, so a refusal before it leaves
// no target behind.
QString ExportManager::prepareItem(ExportItem& item, int fileIndex, ItemPlan& plan, WriteTestCache& writeTests)
{
    if (item.filePath.empty() || !korvane::core::isSupportedSource(item.filePath)) {
        LogStream(LogLevel::Error) << "ExportManager: input file missing or inaccessible: " << item.filePath;
        return QStringLiteral("Source file not found or inaccessible");
    }

    // A root set on the manager overrides the item's own folder, so all items then share one entry
    // in the write-test cache.
    const std::string root = !outputRoot_.isEmpty() ? outputRoot_.toStdString() : item.outputDir;

    // runExport has already fitted the items; fitting again leaves a fitted range unchanged and
    // keeps this method correct on its own.
    fitRangeToClip(item);
    // When the clip length is unknown, only an explicitly set, non-negative and ordered range can
    // be exported, since there is no length to build a default from.
    if (item.sourceFrameCount <= 0
        && (!item.rangeInitialized || item.rangeStart < 0 || item.rangeEnd < item.rangeStart))
        return QStringLiteral("Cannot export: source frame range is unavailable");

    plan.rawCorrection = rawPostProcessor_ && rawPostProcessor_->isEnabled();

    if (root.empty())
        return QStringLiteral("Export folder is not configured");
    const fs::path rootPath = fs::u8path(root);
    // The root is walked and held once per run: every file of its items is
    // made in the folder found then.
    auto cached = writeTests.find(root);
    // Failures are cached too: a root that could not be held or written to refuses each later item
    // that uses it without being tried again in this run.
    if (cached == writeTests.end()) {
        CheckedRoot checked;
        if (heldOutputRoot_ && root == outputRoot_.toStdString())
            checked.folder = heldOutputRoot_;
        else
            (void)holdExportFolder(root, checked.folder, checked.holdError);
        if (checked.folder) {
            // An empty writeError is what later marks the root as writable, so success clears it
            // and a failure without text is given a message.
            if (services_.folderWriteTest(checked.folder->fd(), rootPath, checked.writeError))
                checked.writeError.clear();
            else if (checked.writeError.empty())
                checked.writeError = "Export folder write test failed";
        }
        cached = writeTests.emplace(root, std::move(checked)).first;
    }
    if (!cached->second.folder)
        return QString::fromStdString(cached->second.holdError);

    plan.paths = services_.resolveTarget(root, item, plan.rawCorrection);
    plan.paths.rootFolder = cached->second.folder;
    const ExportTargetPaths& paths = plan.paths;

    // Checked only after the target is resolved, so that the target path can still be announced
    // for the item before it is refused.
    if (!cached->second.writeError.empty()) {
        emit SendExportTarget(fileIndex, QString::fromStdString(paths.targetPath));
        return QString::fromStdString(cached->second.writeError);
    }

    LogStream(LogLevel::Info) << "ExportManager: resolved export target"
                              << " fileIndex=" << fileIndex << " source=" << item.filePath
                              << " target=" << paths.targetPath << " finalVideoPath=" << paths.finalVideoPath;

    if (paths.outputKind == ExportOutputKind::KrvcClip
        && korvane::core::detectSourceType(item.filePath) != korvane::core::SourceType::Krvc)
        return QStringLiteral("KRVC Clip export is only supported for KRVC sources");

    if (item.rangeEnd < item.rangeStart) {
        LogStream(LogLevel::Error) << "ExportManager: Invalid range [start=" << item.rangeStart
                                   << ", end=" << item.rangeEnd << "] for file=" << item.filePath;
        return QStringLiteral("Invalid export range (End < Start)");
    }
    const uint64_t rangeCount = static_cast<uint64_t>(int64_t(item.rangeEnd) - int64_t(item.rangeStart) + 1);

    // The volume of the folder held, whatever its path leads to now.
    const QString preflightError = preflightDiskSpace(item, paths, fs::path(heldFolderPath(*paths.rootFolder)),
                                                      plan.sourceBytes, rangeCount, services_.spaceProbe);
    if (!preflightError.isEmpty())
        return preflightError;

    // The root is held (a file's folder); a sequence folder is created by
    // the claim itself, exclusively, in it.
    itemWithOutput_.store(fileIndex);
    // The plan owns the claim and lives until the end of the item's loop pass, so the claim object
    // outlasts the export and its cleanup.
    plan.nameClaim = std::make_shared<korvane::platform::NameClaim>();
    std::string claimError;
    if (!claimExportTarget(plan.paths, *plan.nameClaim, claimError)) {
        LogStream(LogLevel::Info) << "ExportManager: failed to create outdir " << paths.outputDir
                                  << " error=" << claimError << " verify_error=";
        // What failed, with the system's reason (too long, no permission, no
        // space) rather than a guess.
        return QString::fromStdString(claimError) + QLatin1Char('.');
    }
    return QString();
}

// Returns false only when something threw. An exporter that reports failure or cancellation in its
// outcome still gives true, because finishItem has then dealt with it and a second report would
// count the item twice.
bool ExportManager::runItem(const ExportItem& item, int fileIndex, const ItemPlan& plan, RunCounters& run)
{
    try {
        // The preflight measured the root before the claim; this looks at the item's own output
        // folder right before writing begins.
        requireOutputReserve(services_.spaceProbe, plan.paths.outputFolder ? heldFolderPath(*plan.paths.outputFolder)
                                                                           : plan.paths.outputDir);
        emit SendExportTarget(fileIndex, QString::fromStdString(plan.paths.targetPath));
        const ItemOutcome outcome =
            dispatchItem(item, fileIndex, plan.paths, plan.sourceBytes, plan.rawCorrection, run);
        finishItem(run, outcome, item, fileIndex, plan.paths);
        return true;
    } catch (...) {
        LogStream(LogLevel::Error) << "ExportManager: per-item error caught for index=" << fileIndex;
        removeTargetAfterError(plan.paths, item.filePath);
        return false;
    }
}

void ExportManager::runExport()
{
    // A destructor does the closing work so that it happens on the early return, after a cancel
    // and after an exception alike. The flags are cleared before the signal, so a directly
    // connected receiver already sees the run as over.
    struct FinishStep {
        ExportManager* self;
        ~FinishStep()
        {
            LogStream(LogLevel::Info) << "ExportManager: overall export logic completed.";
            self->started_.store(false);
            self->runActive_.store(false);
            emit self->SendExportFinished();
        }
    } finishStep{this};

    std::vector<ExportItem> items;
    {
        std::lock_guard<std::mutex> lock(itemsMutex_);
        // The run works on a copy taken under the lock, so later changes to the list neither
        // affect it nor have to wait for it.
        items = items_;
    }
    LogStream(LogLevel::Info) << "ExportManager::runExport items_count=" << items.size();
    if (items.empty())
        return;

    try {
        std::ostringstream tid;
        tid << std::this_thread::get_id();
        LogStream(LogLevel::Info) << "ExportManager: runExport thread id=" << tid.str();

        // Ranges that the clip's length widens or narrows change the item's
        // frame count; fit them all before the run's total is taken.
        for (ExportItem& item : items)
            fitRangeToClip(item);

        RunCounters run;
        for (const ExportItem& item : items)
            run.totalFrames += outputFrameCountForItem(item);
        run.start = std::chrono::steady_clock::now();
        LogStream(LogLevel::Info) << "ExportManager: entering export loop totalFiles=" << items.size()
                                  << " totalAllFrames=" << run.totalFrames;

        WriteTestCache writeTests;
        int fileIndex = 0;

        for (const ExportItem& queued : items) {
            // prepareItem may alter the range, so each pass works on its own copy.
            ExportItem item = queued;

            // The pause comes before the cancel test, so a cancel made while waiting is noticed
            // before the item is touched.
            waitWhilePausedBeforeItem(run, item);
            if (cancelFlag_.load()) {
                LogStream(LogLevel::Info) << "ExportManager: Cancel requested, breaking export loop";
                break;
            }

            // The index is advanced after the report, which still needs the failed item's own
            // number. Each finished item advances it exactly once, here or after a completed run.
            auto fail = [&](const QString& message) {
                reportItemFailure(run, item, fileIndex, message);
                ++fileIndex;
            };

            ItemPlan plan;
            plan.sourceBytes = sourceSizeBytes(item.filePath);
            // A source that answered only after a cancel: nothing of the
            // item is begun.
            if (cancelFlag_.load()) {
                LogStream(LogLevel::Info) << "ExportManager: Cancel requested while the source was probed";
                break;
            }
            // From here on the item is begun: what its folder's check, its
            // claim and its exporter make is removed if it is cancelled.
            LogStream(LogLevel::Info) << "ExportManager: taking fileIndex=" << fileIndex
                                      << " source=" << item.filePath;
            itemTaken_.store(fileIndex);
            // Cleared in the reverse order of setting, so an item is not seen as having output
            // while no item is marked as taken.
            const auto endItem = [this] {
                itemWithOutput_.store(-1);
                itemTaken_.store(-1);
            };
            const QString refusal = prepareItem(item, fileIndex, plan, writeTests);
            if (!refusal.isEmpty()) {
                endItem();
                fail(refusal);
                continue;
            }

            LogStream(LogLevel::Info) << "ExportManager: starting export for fileIndex=" << fileIndex
                                      << " source=" << item.filePath << " outdir=" << plan.paths.outputDir
                                      << " target=" << plan.paths.targetPath;
            const bool ran = runItem(item, fileIndex, plan, run);
            endItem();
            if (!ran) {
                fail(tr("Export failed (check logs)"));
                continue;
            }
            ++fileIndex;

            if (cancelFlag_.load())
                break;
        }

        // Sends a closing 100 percent when the accounted frames fall short, for example 200 of
        // 240, or when there was nothing to count. The index is that of the last item handled,
        // kept at 0 or above.
        if (!cancelFlag_.load() && (run.totalFrames == 0 || run.framesAccounted < run.totalFrames))
            emit SendSaveAllSig(100, std::max(fileIndex - 1, 0), run.elapsedSeconds(), 0);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error) << "ExportManager: exception in runExport: " << e.what();
        // The index -1 marks an error of the whole run rather than of one item.
        emit SendExportError(-1, QString::fromUtf8(e.what()));
    } catch (...) {
        LogStream(LogLevel::Error) << "ExportManager: unknown exception in runExport";
        emit SendExportError(-1, QStringLiteral("Unknown critical error in export process"));
    }
}

} // namespace korvane::app
