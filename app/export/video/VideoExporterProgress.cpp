// VideoExporter: progress and remaining time, the measured output rate, the
// write-stall guard, the runtime disk guard and the disk precheck thread.

#include "app/export/video/VideoExporter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/DiskSpace.h"
#include "app/export/video/EncoderWorker.h"
#include "app/export/model/ExportRunControl.h"
#include "app/export/model/OutputNaming.h"
#include "app/export/video/VideoExporterRun.h"
#include "common/Logging.h"
#include "core/decode/SourceType.h"

namespace korvane::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One GiB in bytes, which runtimeDiskGuard takes off the baseline before spreading the rest over
// the planned frames.
constexpr uint64_t kProgressGiB = 1073741824ull;
// 90 seconds. The message below names the same figure, so change both together.
constexpr auto kWriteStallLimit = std::chrono::nanoseconds(90000000000ll);

constexpr const char* kWriteStallText =
    "Export stopped because no frames were written for over 90 seconds. Free disk space may be too low or "
    "the disk may be too slow.";

// Negative counts become 0 before the cast, which would otherwise turn -1 into a huge unsigned
// number. Counts above the plan are cut to it.
uint64_t clampWritten(int64_t written, uint64_t planned)
{
    return std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(written, 0)), planned);
}

// Seconds left: by the measured rate, else by the pace so far.
int remainingSecondsAtRate(uint64_t done, uint64_t total, double rate, int elapsed)
{
    // With 100 of 250 frames done at 40 per second, 150 / 40 = 3.75 is rounded up to 4 seconds.
    // The first test also keeps the unsigned subtraction from wrapping.
    if (done < total && rate > 0.0)
        return static_cast<int>(std::ceil(static_cast<double>(total - done) / rate));
    return remainingSeconds(done, total, elapsed);
}

// Below 100 until the run has finished.
int runningPercentOf(uint64_t part, uint64_t whole)
{
    return std::min(percentOf(part, whole), 99);
}

} // namespace

std::string frameProgressLabel(uint64_t written, uint64_t processed, uint64_t planned)
{
    const uint64_t shown = std::min(processed, planned);
    std::string label = std::to_string(shown) + "/" + std::to_string(planned);
    // With 40 written, 50 processed and 100 planned, the label reads "50/100 (Writing 40/100)";
    // once writing catches up, only "50/100" remains.
    if (planned > 0 && written < shown)
        label += " (Writing " + std::to_string(std::min(written, planned)) + "/" + std::to_string(planned) + ")";
    return label;
}

std::string decodeFailureText(const std::string& sourcePath, uint64_t taken, uint64_t planned)
{
    if (korvane::core::isSupportedSource(sourcePath))
        return "Decode failed before reaching target frame count (" + std::to_string(taken) + "/" +
               std::to_string(planned) + ")";
    return "Source file became unavailable during export";
}

// Measures from a stored pair of time and frame count, which moves forward only when a new rate is
// taken. From 100 frames to 200 in 2500 ms gives 100 * 1000 / 2500 = 40.
double VideoExporter::updateActualFps(uint64_t frames, bool force)
{
    // The clock does not start before the first frame is written, so the encoder's start-up time
    // does not lower the rate.
    if (frames == 0)
        return lastFps;
    const auto t = now();
    if (!fpsTimer) {
        fpsTimer = t;
        fpsFrames = static_cast<int64_t>(frames);
        return lastFps;
    }
    if (fpsFrames < 0) {
        fpsFrames = static_cast<int64_t>(frames);
        return lastFps;
    }
    // The stored pair stays put while nothing new is written, so idle time counts in the next
    // measurement.
    if (fpsFrames >= static_cast<int64_t>(frames))
        return lastFps;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - *fpsTimer).count();
    const int64_t d = static_cast<int64_t>(frames) - fpsFrames;
    // Rejecting 0 ms protects the division even when forced.
    if (ms <= 0 || (!force && ms < 2000))
        return lastFps;
    lastFps = static_cast<double>(d) * 1000.0 / static_cast<double>(ms);
    LogStream(LogLevel::Info) << "EXPORT_ACTUAL_FPS: " << lastFps;
    fpsTimer = t;
    fpsFrames = static_cast<int64_t>(frames);
    return lastFps;
}

// Returns true once the written count has not risen for 90 seconds. The state lives in the run and
// is shared by the render loop and the finalising wait; waitWhilePaused moves the time stamp
// forward, so a pause does not count as a stall.
bool VideoExporter::checkWriteStall(Run& r, int64_t written)
{
    const auto t = now();
    if (written > r.stallLastWritten) {
        r.stallLastWritten = written;
        r.stallLastChange = t;
        return false;
    }
    if (t - r.stallLastChange < kWriteStallLimit)
        return false;
    r.result.failed = true;
    r.result.errorText = kWriteStallText;
    r.stop = true;
    // Stops the worker at once with false; complete() calls stop() again later and then releases
    // it.
    if (encoderWorker)
        (void)encoderWorker->stop(false);
    return true;
}

// Returning false makes the render loop end; the guards that do so have already set the error and
// the stop flag. The guards share the throttle below, so they too run only on every fifth frame,
// on the last one, or when a second has passed since the last report.
bool VideoExporter::reportRenderProgress(Run& r, uint64_t i)
{
    const auto t = now();
    const bool last = i + 1 == r.planned;
    if (i % 5 != 0 && !last && t - r.lastReport < std::chrono::seconds(1))
        return true;

    const int64_t encoded = encoderWorker ? encoderWorker->encodedCount() : 0;
    const int64_t written = encoderWorker ? encoderWorker->writtenCount() : 0;
    if (checkWriteStall(r, written))
        return false;
    r.lastReport = t;

    const uint64_t w = clampWritten(written, r.planned);
    // Percentages follow whichever is further, decoding or encoding, while remaining time follows
    // written frames, as the item is not done until those are on disk.
    const uint64_t processed =
        std::min<uint64_t>(std::max<uint64_t>(r.decoded, static_cast<uint64_t>(std::max<int64_t>(encoded, 0))),
                           r.planned);
    const double rate = updateActualFps(w, last);
    const int elapsed = wholeSeconds(t - r.itemStart);
    const int remaining = remainingSecondsAtRate(w, r.planned, rate, elapsed);

    if (r.progress) {
        // Never lets the shown percentage fall back, and holds it at 99 at most while the run is
        // going.
        r.itemPercent = std::max(r.itemPercent, runningPercentOf(processed, r.planned));
        r.progress(r.itemPercent, frameProgressLabel(w, processed, r.planned), elapsed, remaining);
    }
    if (r.overall) {
        const uint64_t done = w + r.framesDoneBefore;
        const int overallElapsed = wholeSeconds(t - r.exportStart);
        const int overallRemaining = remainingSecondsAtRate(done, r.framesTotalAll, rate, overallElapsed);
        r.overallPercent = std::max(r.overallPercent, runningPercentOf(processed + r.framesDoneBefore, r.framesTotalAll));
        r.overall(r.overallPercent, r.fileIndex, overallElapsed, overallRemaining);
    }
    if (w >= 1 && !runtimeDiskGuard(r, w))
        return false;
    return true;
}

// Estimates the bytes still needed from the file's growth so far and checks the volume for them.
// Returns true when there is nothing to measure yet or no check is due.
bool VideoExporter::runtimeDiskGuard(Run& r, uint64_t written)
{
    const long long size = r.output ? r.output->sizeNow() : -1;
    if (size <= 0)
        return true;

    const uint64_t m = std::min(written, r.planned);
    const uint64_t rem = r.planned - m;
    const uint64_t extra = r.baseline > kProgressGiB ? r.baseline - kProgressGiB : 0;
    // Bytes per frame from the start estimate, rounded up: 1000 bytes over 300 frames give (1000 +
    // 299) / 300 = 4. No planned frames gives 0 and avoids the division.
    const uint64_t base = r.planned > 0 ? (extra + r.planned - 1) / r.planned : 0;
    const uint64_t floor = base == 0 ? 0 : withSafetyMargin(base);
    // The 8 passed here is the same threshold as in the log line's m >= 8 below; keep the two
    // equal, or the log names the wrong source.
    const uint64_t need = estimateRemainingBytes(static_cast<uint64_t>(size), m, rem, base, 8, floor);
    const int64_t nowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    // Called often, so the volume is probed only when the sampler says that a check is due.
    if (!updateObservedGrowth(r.diskSampler, size, nowNs, 134217728ull, 5000))
        return true;
    LogStream(LogLevel::Info) << "VideoExporter: runtime disk check triggered"
                              << " exportTag=" << exportBaseNameFromPath(r.ctx.outputPath)
                              << " writtenFrames=" << written
                              << " estimateSource=" << (m >= 8 ? "observed" : "startup-baseline")
                              << " observedBytes=" << size << " (" << formatByteSize(size) << ")"
                              << " remainingNeedBytes=" << need << " (" << formatByteSize(need) << ")";
    try {
        requireSpaceAvailable(fs::u8path(r.ctx.outputDir), need, "VideoExporter runtime disk check",
                              "runtime-observed-growth", services_.spaceProbe);
    } catch (const std::exception& e) {
        r.result.failed = true;
        r.result.errorText = e.what();
        r.stop = true;
        return false;
    }
    return true;
}

void VideoExporter::reportFinalizingProgress(Run& r, uint64_t taken)
{
    const uint64_t written = clampWritten(encoderWorker ? encoderWorker->writtenCount() : 0, r.planned);
    const auto t = now();
    if (r.progress) {
        // Rendering is over, so the item is held at 99 while the label still shows writing catch
        // up. Both callbacks get -2 in place of a number of seconds.
        r.itemPercent = std::max(r.itemPercent, 99);
        r.progress(r.itemPercent, frameProgressLabel(written, std::min(taken, r.planned), r.planned),
                   wholeSeconds(t - r.itemStart), -2);
    }
    if (r.overall && r.framesTotalAll != 0) {
        r.overallPercent = std::max(r.overallPercent, runningPercentOf(written + r.framesDoneBefore, r.framesTotalAll));
        r.overall(r.overallPercent, r.fileIndex, wholeSeconds(t - r.exportStart), -2);
    }
}

// Thread body of the start-up disk check. Apart from args itself it owns nothing: baseline, flags
// and text belong to the caller and must outlive the thread.
void VideoExporter::preflightEstimateThread(PrecheckArgs* args)
{
    // An exception leaving a thread function would end the process, so a failed check is handed
    // back as text and a flag.
    try {
        requireSpaceAvailable(fs::u8path(args->outputDir), *args->baseline, "low disk space",
                              "video-preflight-estimate", args->probe);
    } catch (const std::exception& e) {
        *args->failureText = e.what();
        args->failed->store(true);
    }
    // Set last, after the text and the failed flag, so a reader that sees done as true can rely on
    // both.
    args->done->store(true);
    delete args;
}

} // namespace korvane::app
