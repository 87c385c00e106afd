// The clip trim run: start-up reserve, clean start, primary pass, optional
// comparison pass with the decoder rule, progress with the runtime disk guard.

#include "app/export/krvc/KrvcExporter.h"
#include "app/export/model/ExportTargetPath.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/ExportFolder.h"
#include "app/export/model/ExportRunControl.h"
#include "common/Logging.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace korvane::app {

namespace {

// 1 GiB. It is the free space asked for at the start, and it is also added to the size estimate
// that the runtime check spreads over the frames.
constexpr uint64_t kMinimumReserveBytes = 1073741824;
constexpr uint64_t kGrowthThresholdBytes = 134217728;
constexpr int64_t kGrowthIntervalMs = 5000;
constexpr uint64_t kObservedSampleFrames = 8;
// Shortest gap between two progress reports of a copy pass; the first report and the one for the
// last chunk do not wait for it.
constexpr auto kReportInterval = std::chrono::milliseconds(80);

// What the last report of one copy pass showed. The start values match no real percent or frame
// count, so the first chunk counts as a change.
struct ChunkReportState {
    int lastPercent = -1;
    uint64_t lastFrames = std::numeric_limits<uint64_t>::max();
    bool reported = false;
    Clock::time_point lastReport{};
};

// One item's trim: its progress reports with the runtime disk guard, its
// pause waits and the cleanup of a failed pass.
class TrimRun {
public:
    // Keeps references to ctx and spaceProbe, so both must outlive this object. The item's clock
    // starts here, while the clock of the whole export comes from the caller.
    TrimRun(const KrvcExportContext& ctx, int fileIndex, ExportProgressCallback progress,
            ExportOverallProgressCallback overall, uint64_t framesDoneBefore, uint64_t framesTotalAll,
            Clock::time_point exportStart, const SpaceProbe& spaceProbe)
        : ctx_(ctx),
          fileIndex_(fileIndex),
          progress_(std::move(progress)),
          overall_(std::move(overall)),
          framesDoneBefore_(framesDoneBefore),
          framesTotalAll_(framesTotalAll),
          itemStart_(Clock::now()),
          runExportStart_(exportStart),
          spaceProbe_(spaceProbe),
          baselineEstimate_(estimateKrvcTrimBytes(ctx.sourceFileBytes, ctx.sourceFrameCount, ctx.frameCount)
                            + kMinimumReserveBytes)
    {
    }

    KrvcExportResult result;
    // The temporary file the primary pass is writing, while it runs; the
    // disk guard measures it, and the finished clip after it.
    std::string primaryWriting;

    // The start-up reserve, the first reports and the checks on the target;
    // false when the run ends here (result filled).
    bool start(int primaryRule);
    // Runs the disk guard before it reports, so each report is also a point where the trim can end
    // for lack of space.
    void reportProgress(int percent, uint64_t done, uint64_t total, bool final);
    // Reports a copy pass's bytes as frames from startPercent over spanPercent.
    CopyChunkCallback chunkCallback(uint64_t totalFrames, int startPercent, int spanPercent);
    // Fills the result of a failed pass (cancelled when a cancel came).
    void failPass(int rule, const std::string& message);

private:
    void checkDiskGrowth(uint64_t done, uint64_t total);
    void waitWhilePaused();

    const KrvcExportContext& ctx_;
    const int fileIndex_;
    const ExportProgressCallback progress_;
    const ExportOverallProgressCallback overall_;
    const uint64_t framesDoneBefore_;
    const uint64_t framesTotalAll_;
    // Both start times move forward after a pause and are therefore not const.
    Clock::time_point itemStart_;
    Clock::time_point runExportStart_;
    const SpaceProbe& spaceProbe_;
    const uint64_t baselineEstimate_;
    // Carries the growth seen so far from one disk check to the next.
    GrowthSampler sampler_;
};

// The order matters: space first, then the cancel test, then the two checks on the target. The
// space check returns nothing that is looked at here, so a refusal can reach run() only as an
// exception.
bool TrimRun::start(int primaryRule)
{
    const fs::path outputDir(ctx_.outputDir);
    if (ctx_.frameCount != 0)
        requireSpaceAvailable(outputDir, kMinimumReserveBytes, "low disk space", "startup-minimum-reserve",
                              spaceProbe_);
    // Nothing has been copied yet, so there is no rate to estimate from and -1 is passed in place
    // of a remaining time.
    if (progress_)
        progress_(0, "0/" + std::to_string(ctx_.frameCount), 0, -1);
    if (ctx_.cancelRequested()) {
        result.cancelled = true;
        return false;
    }
    if (overall_ && framesTotalAll_ != 0)
        overall_(percentOf(framesDoneBefore_, framesTotalAll_), fileIndex_,
                 wholeSeconds(Clock::now() - runExportStart_), -1);

    // Must come before the test for a taken name: an output path that is the source exists too,
    // and would otherwise get the less exact text.
    const std::string refusal = KrvcExporter::sameFileRefusal(ctx_.item.filePath, ctx_.outputPath);
    if (!refusal.empty()) {
        result.failed = true;
        result.errorText =
            "KRVC trim (" + KrvcExporter::frameCountModeName(primaryRule) + " mode) failed: " + refusal;
        return false;
    }
    // The name was free when the run claimed it: whatever stands there now
    // is someone else's and is neither removed nor replaced.
    std::error_code statusError;
    // symlink_status does not follow links, so a dangling link also counts as a taken name. When
    // the status cannot be read the run goes on; the commit in copyFrameRange still refuses to
    // replace a file.
    const fs::file_status oldStatus = fs::symlink_status(fs::path(ctx_.outputPath), statusError);
    if (!statusError && oldStatus.type() != fs::file_type::not_found) {
        result.failed = true;
        result.errorText = "KRVC trim (" + KrvcExporter::frameCountModeName(primaryRule)
                           + " mode) failed: " + outputNameTakenText(ctx_.outputPath);
        return false;
    }
    return true;
}

void TrimRun::checkDiskGrowth(uint64_t done, uint64_t total)
{
    // While the primary pass runs, the bytes grow under the temporary name. The comparison pass
    // leaves primaryWriting empty, so the finished primary clip is measured then.
    const fs::path outputPath(primaryWriting.empty() ? ctx_.outputPath : primaryWriting);
    std::error_code sizeError;
    if (!fs::exists(outputPath, sizeError))
        return;
    const uint64_t observed = fs::file_size(outputPath, sizeError);
    if (sizeError)
        return;
    if (observed == 0)
        return;
    // Clipping done to total keeps the subtraction total - d below from wrapping around.
    const uint64_t d = std::min(done, total);
    // The estimate per frame, rounded up. A baseline of 1610612736 bytes over 100 frames gives
    // 16106127 with a remainder, hence 16106128. A total of 0 gives 0 instead of a division by
    // zero.
    const uint64_t perFrame = total == 0 ? 0 : baselineEstimate_ / total + (baselineEstimate_ % total != 0);
    const uint64_t need = estimateRemainingBytes(observed, d, total - d, perFrame, kObservedSampleFrames, 0);
    const int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    // Limits how often the volume is probed: without enough change since the last sample the call
    // ends here, with neither a log line nor a check.
    if (!updateObservedGrowth(sampler_, observed, nowNs, kGrowthThresholdBytes, kGrowthIntervalMs))
        return;
    LogStream(LogLevel::Info) << "KrvcExporter: runtime disk check triggered doneFrames=" << d
                              << " estimateSource=" << (d >= kObservedSampleFrames ? "observed" : "startup-baseline")
                              << " observedBytes=" << observed << " (" << formatByteSize(observed)
                              << ") remainingNeedBytes=" << need << " (" << formatByteSize(need) << ")";
    requireSpaceAvailable(fs::path(ctx_.outputDir), need, "KrvcExporter runtime disk check",
                          "runtime-observed-growth", spaceProbe_);
}

// Reports the item and, when the export has a frame total, the whole export. The remaining time is
// -2 for a final report and otherwise follows from the frames done and the seconds elapsed, pauses
// left out.
void TrimRun::reportProgress(int percent, uint64_t done, uint64_t total, bool final)
{
    checkDiskGrowth(done, total);
    const int elapsed = wholeSeconds(Clock::now() - itemStart_);
    const int remaining = final ? -2 : remainingSeconds(done, total, elapsed);
    if (progress_)
        progress_(percent, std::to_string(done) + "/" + std::to_string(total), elapsed, remaining);
    if (overall_ && framesTotalAll_ != 0) {
        // The sum is held at the export's total so that the remaining time is never computed from
        // more frames than there are. With 100 frames done before, 60 done now and a total of 150,
        // od is 150.
        const uint64_t od = std::min(std::min(done, total) + framesDoneBefore_, framesTotalAll_);
        const int overallElapsed = wholeSeconds(Clock::now() - runExportStart_);
        const int overallRemaining = final ? -2 : remainingSeconds(od, framesTotalAll_, overallElapsed);
        overall_(percentOf(framesDoneBefore_ + done, framesTotalAll_), fileIndex_, overallElapsed,
                 overallRemaining);
    }
}

// Blocks while the run is held, then shifts both start times by the length of the pause so that it
// does not count as working time. An item started at 0 s and paused from 20 s to 50 s has its
// start at 30 s; at 60 s it reports 30 s elapsed.
void TrimRun::waitWhilePaused()
{
    if (!ctx_.holding())
        return;
    LogStream(LogLevel::Info) << "KrvcExporter: thread entering PAUSE state";
    const auto pausedFor = ctx_.waitWhilePaused();
    itemStart_ += pausedFor;
    runExportStart_ += pausedFor;
    LogStream(LogLevel::Info) << "KrvcExporter: thread RESUMING from PAUSE state";
}

// The returned callback holds a plain pointer to this object and must not be called after it is
// gone. It is also the place where a copy pass notices a pause or a cancel; an empty callback does
// neither.
CopyChunkCallback TrimRun::chunkCallback(uint64_t totalFrames, int startPercent, int spanPercent)
{
    if (totalFrames == 0 || spanPercent <= 0)
        return {};
    // A std::function may be copied; the shared pointer makes all copies work on the same report
    // state.
    auto state = std::make_shared<ChunkReportState>();
    return [this, state, totalFrames, startPercent, spanPercent](uint64_t copied, uint64_t totalBytes) {
        // The wait comes before the cancel test, so a cancel given during a pause takes effect on
        // resuming, before another chunk is copied.
        waitWhilePaused();
        if (ctx_.cancelRequested())
            return false;
        if (totalBytes != 0) {
            const uint64_t done = std::min(copied, totalBytes);
            // The product is formed in 128 bits, as frames times bytes can pass 64 bits on a huge
            // clip. With start 50 and span 49, half the bytes give 50 + 24 = 74 percent.
            const int percent =
                startPercent + static_cast<int>(static_cast<unsigned __int128>(spanPercent) * done / totalBytes);
            const uint64_t frames = std::min<uint64_t>(
                static_cast<uint64_t>(static_cast<unsigned __int128>(totalFrames) * done / totalBytes), totalFrames);
            const Clock::time_point now = Clock::now();
            // A report needs a new percent, a new frame count and the time gap all at once. In a
            // clip of 10 frames the percent changes many times within one frame, and those steps
            // stay silent. The last chunk is reported regardless.
            const bool due = copied >= totalBytes
                             || (percent != state->lastPercent && frames != state->lastFrames
                                 && (!state->reported || now - state->lastReport >= kReportInterval));
            if (due) {
                state->lastPercent = percent;
                state->lastFrames = frames;
                state->lastReport = now;
                state->reported = true;
                reportProgress(percent, frames, totalFrames, percent >= 99 || frames >= totalFrames);
            }
        }
        return true;
    };
}

// A failed pass has removed its own temporary and named nothing: what
// stands at its output name is not this run's and stays.
void TrimRun::failPass(int rule, const std::string& message)
{
    // copyFrameRange returns false for a cancel and for an error alike, so the cancel request
    // decides which it was. An error that comes while a cancel is pending is therefore reported as
    // a cancel, without text.
    if (ctx_.cancelRequested()) {
        result.cancelled = true;
        result.errorText.clear();
    } else {
        result.failed = true;
        result.errorText = "KRVC trim (" + KrvcExporter::frameCountModeName(rule) + " mode) failed: " + message;
    }
}

} // namespace

// Goes through start(), the primary pass and, in mode 3, a second pass with the decoder rule. Each
// step that fails returns early with the result already filled, and exceptions end in the handlers
// below.
KrvcExportResult KrvcExporter::run(const KrvcExportContext& ctx, int fileIndex,
                                   ExportProgressCallback progress,
                                   ExportOverallProgressCallback overall,
                                   uint64_t framesDoneBefore, uint64_t framesTotalAll,
                                   Clock::time_point exportStart) const
{
    TrimRun trim(ctx, fileIndex, std::move(progress), std::move(overall), framesDoneBefore, framesTotalAll,
                 exportStart, spaceProbe_);
    // A reference into trim, which is declared outside the try block so that the handlers can
    // still fill the same result.
    KrvcExportResult& result = trim.result;
    try {
        // Only mode 2 makes the decoder rule primary; modes 0, 1 and 3 start from the file size.
        const int primaryRule = ctx.frameCountMode == 2 ? kRuleDecoder : kRuleFileDerived;
        if (!trim.start(primaryRule))
            return result;

        // A frameCount of 0 (to the end of the clip) becomes 1, because chunkCallback returns an
        // empty callback for 0 frames and the pass would then see no pause or cancel.
        const uint64_t total = std::max<uint64_t>(ctx.frameCount, 1);
        trim.reportProgress(1, 0, total, false);
        uint64_t frameBytes = 0;
        uint64_t copiedFrames = 0;
        std::string message;
        bool ok = false;
        {
            // In mode 3 the primary pass covers 1 to 50 percent and the comparison pass 50 to 99.
            CopyChunkCallback onChunk = trim.chunkCallback(total, 1, ctx.frameCountMode == 3 ? 49 : 99);
            ok = copyFrameRange(ctx, primaryRule, frameBytes, copiedFrames, message, onChunk, &trim.primaryWriting,
                                &result.written);
        }
        if (!ok) {
            trim.failPass(primaryRule, message);
            return result;
        }

        std::string comparisonPath;
        uint64_t secondaryFrameBytes = 0;
        uint64_t secondaryFrames = 0;
        if (ctx.frameCountMode == 3) {
            // Only the last extension is replaced: "take.krvc" gives "take.decoder.krvc" in the
            // same folder.
            comparisonPath = fs::path(ctx.outputPath).replace_extension(".decoder.krvc").string();
            KrvcExportContext comparison = ctx;
            comparison.outputPath = comparisonPath;
            trim.reportProgress(50, total / 2, total, false);
            std::string secondaryMessage;
            bool secondaryOk = false;
            {
                CopyChunkCallback onChunk = trim.chunkCallback(total, 50, 49);
                // Neither a writing name nor an identity is asked for, so the disk guard keeps
                // measuring the primary clip and result.written keeps naming it.
                secondaryOk = copyFrameRange(comparison, kRuleDecoder, secondaryFrameBytes, secondaryFrames,
                                             secondaryMessage, onChunk);
            }
            if (!secondaryOk) {
                // The pass removed its own comparison file. The finished
                // primary clip stays, cancelled or failed: the run removes
                // only the clip `written` names, so it names none now.
                trim.failPass(kRuleDecoder, secondaryMessage);
                result.written = {};
                result.primaryKept = true;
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

        // Counts the primary clip only, even when a comparison clip was made.
        result.framesWritten = copiedFrames;
        // The closing report uses the frames really copied, not those asked for: a request for 500
        // frames with 120 left in the clip ends as "120/120".
        const uint64_t n = std::max<uint64_t>(copiedFrames, 1);
        trim.reportProgress(99, n, n, true);
        return result;
    } catch (const std::exception& e) {
        // The closing report runs the disk guard once more and can throw after framesWritten was
        // set, so the count is taken back here.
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
