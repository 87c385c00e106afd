// The clip trim run: start-up reserve, clean start, primary pass, optional
// comparison pass with the decoder rule, progress with the runtime disk guard.

#include "app/export/krvc/KrvcExporter.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/export/disk/DiskEstimates.h"
#include "common/Logging.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace korvane::app {

namespace {

constexpr uint64_t kMinimumReserveBytes = 1073741824;
constexpr uint64_t kGrowthThresholdBytes = 134217728;
constexpr int64_t kGrowthIntervalMs = 5000;
constexpr uint64_t kObservedSampleFrames = 8;
constexpr auto kReportInterval = std::chrono::milliseconds(80);

bool flagSet(const std::atomic<bool>* flag)
{
    return flag && flag->load();
}

int wholeSeconds(Clock::time_point since)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
    return static_cast<int>(std::clamp<int64_t>(s, 0, std::numeric_limits<int>::max()));
}

int remainingSeconds(uint64_t done, uint64_t total, int elapsed)
{
    if (done == 0)
        return -1;
    if (done >= total)
        return 0;
    const unsigned __int128 r = static_cast<unsigned __int128>(total - done) * elapsed / done;
    return static_cast<int>(std::min<unsigned __int128>(r, std::numeric_limits<int>::max()));
}

int percentOf(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return 0;
    const unsigned __int128 p = static_cast<unsigned __int128>(part) * 100 / whole;
    return static_cast<int>(std::min<unsigned __int128>(p, 100));
}

struct ChunkReportState {
    int lastPercent = -1;
    uint64_t lastFrames = std::numeric_limits<uint64_t>::max();
    bool reported = false;
    Clock::time_point lastReport{};
};

} // namespace

KrvcExportResult KrvcExporter::run(const KrvcExportContext& ctx, int fileIndex,
                                   ExportProgressCallback progress,
                                   ExportOverallProgressCallback overall,
                                   uint64_t framesDoneBefore, uint64_t framesTotalAll,
                                   Clock::time_point exportStart) const
{
    KrvcExportResult result;
    const fs::path outputDir(ctx.outputDir);
    const fs::path outputPath(ctx.outputPath);
    Clock::time_point itemStart = Clock::now();
    Clock::time_point runExportStart = exportStart;
    GrowthSampler sampler;
    const uint64_t baselineEstimate =
        estimateKrvcTrimBytes(ctx.sourceFileBytes, ctx.sourceFrameCount, ctx.frameCount)
        + kMinimumReserveBytes;

    auto reportProgress = [&](int percent, uint64_t done, uint64_t total, bool final) {
        if (fs::exists(outputPath)) {
            const uint64_t observed = fs::file_size(outputPath);
            if (observed > 0) {
                const uint64_t d = std::min(done, total);
                const uint64_t perFrame =
                    total == 0 ? 0 : baselineEstimate / total + (baselineEstimate % total != 0);
                const uint64_t need = estimateRemainingBytes(observed, d, total - d, perFrame,
                                                             kObservedSampleFrames, 0);
                const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          Clock::now().time_since_epoch())
                                          .count();
                if (updateObservedGrowth(sampler, observed, nowNs, kGrowthThresholdBytes,
                                         kGrowthIntervalMs)) {
                    LogStream(LogLevel::Info)
                        << "KrvcExporter: runtime disk check triggered doneFrames=" << d
                        << " estimateSource="
                        << (d >= kObservedSampleFrames ? "observed" : "startup-baseline")
                        << " observedBytes=" << observed << " (" << formatByteSize(observed)
                        << ") remainingNeedBytes=" << need << " (" << formatByteSize(need) << ")";
                    requireSpaceAvailable(outputDir, need, "KrvcExporter runtime disk check",
                                          "runtime-observed-growth", spaceProbe_);
                }
            }
        }
        const int elapsed = wholeSeconds(itemStart);
        const int remaining = final ? -2 : remainingSeconds(done, total, elapsed);
        if (progress)
            progress(percent, std::to_string(done) + "/" + std::to_string(total), elapsed,
                     remaining);
        if (overall && framesTotalAll != 0) {
            const uint64_t od = std::min(std::min(done, total) + framesDoneBefore, framesTotalAll);
            const int overallElapsed = wholeSeconds(runExportStart);
            const int overallRemaining =
                final ? -2 : remainingSeconds(od, framesTotalAll, overallElapsed);
            overall(percentOf(framesDoneBefore + done, framesTotalAll), fileIndex,
                    overallElapsed, overallRemaining);
        }
    };

    auto waitWhilePaused = [&] {
        if (!flagSet(ctx.pauseFlag) || flagSet(ctx.cancelFlag))
            return;
        LogStream(LogLevel::Info) << "KrvcExporter: thread entering PAUSE state";
        const Clock::time_point pausedAt = Clock::now();
        auto stillPaused = [&] { return flagSet(ctx.pauseFlag) && !flagSet(ctx.cancelFlag); };
        if (ctx.pauseMutex && ctx.pauseCondition) {
            std::unique_lock<std::mutex> lock(*ctx.pauseMutex);
            ctx.pauseCondition->wait(lock, [&] { return !stillPaused(); });
        } else {
            while (stillPaused())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto pausedFor = Clock::now() - pausedAt;
        itemStart += pausedFor;
        runExportStart += pausedFor;
        LogStream(LogLevel::Info) << "KrvcExporter: thread RESUMING from PAUSE state";
    };

    auto makeChunkCallback = [&](uint64_t totalFrames, int startPercent,
                                 int spanPercent) -> CopyChunkCallback {
        if (totalFrames == 0 || spanPercent <= 0)
            return {};
        auto state = std::make_shared<ChunkReportState>();
        return [&, state, totalFrames, startPercent, spanPercent](uint64_t copied,
                                                                  uint64_t totalBytes) {
            waitWhilePaused();
            if (flagSet(ctx.cancelFlag))
                return false;
            if (totalBytes != 0) {
                const uint64_t done = std::min(copied, totalBytes);
                const int percent =
                    startPercent
                    + static_cast<int>(static_cast<unsigned __int128>(spanPercent) * done
                                       / totalBytes);
                const uint64_t frames = std::min<uint64_t>(
                    static_cast<uint64_t>(static_cast<unsigned __int128>(totalFrames) * done
                                          / totalBytes),
                    totalFrames);
                const Clock::time_point now = Clock::now();
                const bool due = copied >= totalBytes
                                 || (percent != state->lastPercent && frames != state->lastFrames
                                     && (!state->reported
                                         || now - state->lastReport >= kReportInterval));
                if (due) {
                    state->lastPercent = percent;
                    state->lastFrames = frames;
                    state->lastReport = now;
                    state->reported = true;
                    reportProgress(percent, frames, totalFrames,
                                   percent >= 99 || frames >= totalFrames);
                }
            }
            return true;
        };
    };

    // Deletes a failed pass's output unless the pass refused because that
    // output is the source, then fills the result.
    auto failPass = [&](const std::string& passOutput, int rule, const std::string& message) {
        if (sameFileRefusal(ctx.item.filePath, passOutput).empty())
            removeFileIfExists(passOutput);
        if (flagSet(ctx.cancelFlag)) {
            result.cancelled = true;
            result.errorText.clear();
        } else {
            result.failed = true;
            result.errorText =
                "KRVC trim (" + frameCountModeName(rule) + " mode) failed: " + message;
        }
    };

    try {
        if (ctx.frameCount != 0)
            requireSpaceAvailable(outputDir, kMinimumReserveBytes, "low disk space",
                                  "startup-minimum-reserve", spaceProbe_);
        if (progress)
            progress(0, "0/" + std::to_string(ctx.frameCount), 0, -1);
        if (flagSet(ctx.cancelFlag)) {
            result.cancelled = true;
            return result;
        }
        if (overall && framesTotalAll != 0)
            overall(percentOf(framesDoneBefore, framesTotalAll), fileIndex,
                    wholeSeconds(runExportStart), -1);

        const int primaryRule = ctx.frameCountMode == 2 ? kRuleDecoder : kRuleFileDerived;
        const std::string refusal = sameFileRefusal(ctx.item.filePath, ctx.outputPath);
        if (!refusal.empty()) {
            result.failed = true;
            result.errorText =
                "KRVC trim (" + frameCountModeName(primaryRule) + " mode) failed: " + refusal;
            return result;
        }
        // An old output that cannot be removed stops the run: opening it for
        // writing anyway could write through another name of a file we must
        // not touch.
        std::error_code statusError;
        const fs::file_status oldStatus = fs::symlink_status(outputPath, statusError);
        if (!statusError && oldStatus.type() != fs::file_type::not_found) {
            std::error_code removeError;
            fs::remove(outputPath, removeError);
            if (removeError) {
                result.failed = true;
                result.errorText = "KRVC trim (" + frameCountModeName(primaryRule)
                                   + " mode) failed: Failed to remove existing KRVC target: "
                                   + ctx.outputPath + " (" + removeError.message() + ")";
                return result;
            }
        }

        const uint64_t total = std::max<uint64_t>(ctx.frameCount, 1);
        reportProgress(1, 0, total, false);
        uint64_t frameBytes = 0;
        uint64_t copiedFrames = 0;
        std::string message;
        bool ok = false;
        {
            CopyChunkCallback onChunk =
                makeChunkCallback(total, 1, ctx.frameCountMode == 3 ? 49 : 99);
            ok = copyFrameRange(ctx, primaryRule, frameBytes, copiedFrames, message, onChunk);
        }
        if (!ok) {
            failPass(ctx.outputPath, primaryRule, message);
            return result;
        }

        std::string comparisonPath;
        uint64_t secondaryFrameBytes = 0;
        uint64_t secondaryFrames = 0;
        if (ctx.frameCountMode == 3) {
            comparisonPath = fs::path(ctx.outputPath).replace_extension(".decoder.krvc").string();
            KrvcExportContext comparison = ctx;
            comparison.outputPath = comparisonPath;
            reportProgress(50, total / 2, total, false);
            std::string secondaryMessage;
            bool secondaryOk = false;
            {
                CopyChunkCallback onChunk = makeChunkCallback(total, 50, 49);
                secondaryOk = copyFrameRange(comparison, kRuleDecoder, secondaryFrameBytes,
                                             secondaryFrames, secondaryMessage, onChunk);
            }
            if (!secondaryOk) {
                failPass(comparisonPath, kRuleDecoder, secondaryMessage);
                // A cancelled item leaves nothing behind; a failed one keeps
                // the primary clip for the caller to judge.
                if (result.cancelled)
                    removeFileIfExists(ctx.outputPath);
                return result;
            }
        }

        LogStream(LogLevel::Info) << "KrvcExporter: trim completed source=" << ctx.item.filePath
                                  << " primaryOut=" << ctx.outputPath
                                  << " primaryMode=" << frameCountModeName(primaryRule)
                                  << " start=" << ctx.startFrame << " count=" << ctx.frameCount
                                  << " frameSize(primary)=" << frameBytes
                                  << " copiedFrames(primary)=" << copiedFrames;
        if (ctx.frameCountMode == 3)
            LogStream(LogLevel::Info) << "KrvcExporter: comparison output path=" << comparisonPath
                                      << " secondaryMode=" << frameCountModeName(kRuleDecoder)
                                      << " frameSize(secondary)=" << secondaryFrameBytes
                                      << " copiedFrames(secondary)=" << secondaryFrames;

        result.framesWritten = copiedFrames;
        const uint64_t n = std::max<uint64_t>(copiedFrames, 1);
        reportProgress(99, n, n, true);
        return result;
    } catch (const std::exception& e) {
        result.framesWritten = 0;
        result.failed = true;
        result.errorText = e.what();
    } catch (...) {
        result.framesWritten = 0;
        result.failed = true;
        result.errorText = "KRVC trim failed with an unexpected error";
    }
    return result;
}

} // namespace korvane::app
