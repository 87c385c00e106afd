// Progress and outcome accounting of an export run: the forwarded exporter
// callbacks, the report of an item that failed a check, and the evaluation
// of an exporter's result.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/export/disk/ExportFolder.h"
#include "app/export/model/ExportFormats.h"
#include "app/export/run/ExportManager.h"
#include "app/export/run/ExportRunCounters.h"
#include "common/Logging.h"

namespace fs = std::filesystem;

namespace korvane::app {

namespace {

constexpr const char* kFatalDiskMarker = "[FATAL_DISK]";
constexpr const char* kFatalDiskPrefix = "[FATAL_DISK] ";

// The user's part of a disk-full text: without the marker and without the
// size figures from " Need" on.
std::string stripFatalDiskText(std::string text)
{
    const std::string prefix = kFatalDiskPrefix;
    if (text.rfind(prefix, 0) == 0)
        text.erase(0, prefix.size());
    const size_t need = text.find(" Need");
    if (need != std::string::npos)
        text.erase(need);
    return text;
}

} // namespace

bool exportTargetIsSource(const std::string& target, const std::string& source)
{
    if (target.empty() || source.empty())
        return false;
    if (target == source)
        return true;
    std::error_code ec;
    const fs::path t = fs::path(target);
    const fs::path s = fs::path(source);
    if (fs::weakly_canonical(t, ec) == fs::weakly_canonical(s, ec) && !ec)
        return true;
    ec.clear();
    return fs::exists(t, ec) && fs::exists(s, ec) && fs::equivalent(t, s, ec) && !ec;
}

void ExportManager::forwardFileProgress(int percent, const std::string& label, int elapsedSec, int remainSec)
{
    emit SendSaveSig(percent, QString::fromStdString(label), elapsedSec, remainSec);
}

void ExportManager::forwardOverallProgress(int percent, int fileIndex, int elapsedSec, int remainSec)
{
    emit SendSaveAllSig(percent, fileIndex, elapsedSec, remainSec);
}

void ExportManager::reportItemFailure(RunCounters& run, const ExportItem& item, int fileIndex,
                                      const QString& message)
{
    const uint64_t n = outputFrameCountForItem(item);
    const uint64_t old = run.framesAccounted;
    run.framesAccounted = std::min(old + n, run.totalFrames);
    const int e = run.elapsedSeconds();
    uint64_t remaining = 0;
    const uint64_t d = old != 0 ? old : run.framesAccounted;
    if (d != 0 && run.framesAccounted < run.totalFrames)
        remaining = (run.totalFrames - run.framesAccounted) * static_cast<uint64_t>(e) / d;
    const int percent =
        run.totalFrames == 0 ? 100 : static_cast<int>(run.framesAccounted * 100 / run.totalFrames);
    emit SendExportError(fileIndex, message);
    emit SendSaveSig(0, QStringLiteral("0/%1").arg(n), e, 0);
    emit SendSaveAllSig(percent, fileIndex, e, static_cast<int>(remaining));
    emit SendFileCompleted(fileIndex, false, false);
}

void ExportManager::finishItem(RunCounters& run, const ItemOutcome& outcome, const ExportItem& item,
                               int fileIndex, const ExportTargetPaths& paths)
{
    const bool video = outcome.outputKind == ExportOutputKind::VideoFile;
    const bool clip = outcome.outputKind == ExportOutputKind::KrvcClip;
    // The exporter's own result decides: a cancel that came after it had
    // finished its output leaves that output whole, and only the next items
    // are cancelled.
    bool incomplete = outcome.cancelled || outcome.failed;
    if (clip)
        incomplete = incomplete || outcome.framesDone == 0;
    else
        incomplete = incomplete || outcome.framesDone < outcome.framesExpected;
    bool errorReported = false;

    if (video) {
        if (outcome.resultPath.empty() || outcome.resultPath != paths.finalVideoPath) {
            emit SendExportError(fileIndex,
                                 QStringLiteral("Export output path mismatch; refusing to mark output complete."));
            LogStream(LogLevel::Error) << "ExportManager: video output path mismatch"
                                       << " expected=" << paths.finalVideoPath
                                       << " actual=" << outcome.resultPath;
            incomplete = true;
            errorReported = true;
        }
        LogStream(LogLevel::Info) << "ExportManager: video result"
                                  << " fileIndex=" << fileIndex << " target=" << paths.targetPath
                                  << " finalVideoPath=" << paths.finalVideoPath
                                  << " resultPath=" << outcome.resultPath << " bytes=" << outcome.outputBytes
                                  << " decoded=" << outcome.framesDone << " expected=" << outcome.framesExpected
                                  << " error=" << (outcome.failed ? 1 : 0);
    }

    if (outcome.failed && !outcome.errorText.empty()) {
        std::string text = outcome.errorText;
        if (!clip && text.find(kFatalDiskMarker) != std::string::npos) {
            cancelFlag_.store(true);
            text = stripFatalDiskText(std::move(text));
        }
        emit SendExportError(fileIndex, QString::fromStdString(text));
        errorReported = true;
    }

    // A complete sequence takes its final name now, never replacing; a
    // cancel that arrived before this point cancels it, however many of its
    // frames are written, as it does a file that has not taken its name.
    if (!paths.stagingDir.empty() && cancelFlag_.load())
        incomplete = true;
    if (!incomplete && !errorReported && !paths.stagingDir.empty()) {
        // A cancel from here on moves a sequence that moves file by file
        // back, or lets it finish: whichever is the shorter way.
        std::string commitError;
        if (!commitSequenceFolder(paths, commitError, &cancelFlag_)) {
            incomplete = true;
            if (!commitError.empty()) {
                emit SendExportError(fileIndex, QString::fromStdString(commitError));
                errorReported = true;
            }
        }
    }

    const uint64_t rangeCount =
        static_cast<uint64_t>(int64_t(item.rangeEnd) - int64_t(item.rangeStart) + 1);
    LogStream(LogLevel::Info) << "ExportManager: finished writing fileIndex=" << fileIndex
                              << " path=" << item.filePath << " finalDecFrames=" << outcome.framesDone
                              << " expected=" << rangeCount;

    const ExportFormatInfo* row = exportFormatById(item.formatId);
    const uint64_t expected = (row && row->requiresEncoder) ? outputFrameCountForItem(item) : rangeCount;
    const uint64_t done = outcome.framesDone;
    uint64_t numerator = std::min(done, expected);
    uint64_t denominator = expected;
    if (done > 0 && done < expected)
        numerator = denominator = done;
    int itemPercent = 0;
    if (denominator != 0) {
        itemPercent = static_cast<int>(std::min<uint64_t>(numerator * 100 / denominator, 100));
        if (incomplete || errorReported)
            itemPercent = std::min(itemPercent, 99);
    }
    const QString label = QStringLiteral("%1/%2").arg(numerator).arg(denominator);

    run.framesAccounted = std::min(run.framesAccounted + expected, run.totalFrames);
    const uint64_t f = run.framesAccounted;
    const int e = run.elapsedSeconds();
    int remaining = 0;
    if (f > 0)
        remaining = f < run.totalFrames
                        ? static_cast<int>((run.totalFrames - f) * static_cast<uint64_t>(e) / f)
                        : 0;
    else
        remaining = run.totalFrames > 0 ? -1 : 0;
    int overallPercent = 0;
    if (run.totalFrames > 0) {
        overallPercent = static_cast<int>(std::min<uint64_t>(f * 100 / run.totalFrames, 100));
        if (incomplete || errorReported)
            overallPercent = std::min(overallPercent, 99);
    }
    emit SendSaveAllSig(overallPercent, fileIndex, e, remaining);
    emit SendSaveSig(itemPercent, label, run.elapsedSeconds(), 0);

    bool success = false;
    if (incomplete) {
        LogStream(LogLevel::Info) << "ExportManager: incomplete export for fileIndex=" << fileIndex
                                  << (outcome.outputKept ? ", keeping target=" : ", removing target=")
                                  << paths.targetPath;
        // Only what this run made is removed: a name it did not get belongs
        // to another run's finished export, and a file that appeared under
        // its name meanwhile is someone else's.
        if (!paths.targetPath.empty() && !exportTargetIsSource(paths.targetPath, item.filePath))
            (void)removeOwnExportOutput(paths, outcome.written);
        if (!cancelFlag_.load() && !errorReported)
            emit SendExportError(fileIndex, QStringLiteral("Export failed or incomplete"));
    } else {
        success = !errorReported;
    }
    emit SendFileCompleted(fileIndex, success, success || outcome.outputKept);
}

} // namespace korvane::app
