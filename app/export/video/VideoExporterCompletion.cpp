// VideoExporter: the wait for the encoder after the last frame, the release
// of GL objects and decoder, the encoder shutdown, the check of the finished
// file, the rules that settle the result and the removal of an unfinished
// file.

#include "app/export/video/VideoExporter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/DiskFullText.h"
#include "app/export/disk/DiskSpace.h"
#include "app/export/disk/ExportFolder.h"
#include "app/export/video/EncoderWorker.h"
#include "app/export/model/OutputNaming.h"
#include "app/export/video/VideoExporterRun.h"
#include "common/Logging.h"
#include "core/decode/Decoder.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::app {

namespace {

namespace fs = std::filesystem;

// Thrown by finalisingWait when the encoder worker reports a failure; it carries the worker's own
// failure text.
struct StopCompletion : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint64_t kCompletionGiB = 1073741824ull;
// How long both counters must stand still before the waiting loop looks at free space. This is far
// shorter than the write-stall limit, so a full disk can be found well before the run is given up
// as stalled.
constexpr auto kWriteProgressCheck = std::chrono::nanoseconds(3000000000ll);

} // namespace

// Polls the worker's counters about every 100 ms until the frames taken have drained. A cancel, a
// write stall or a failed disk check also ends the wait, while a worker failure leaves it by
// exception. The worker is not released here: complete() stops it and settles the result
// afterwards.
void VideoExporter::finalisingWait(Run& r)
{
    if (!encoderWorker)
        return;
    korvane::core::EncoderWorker& worker = *encoderWorker;
    LogStream(LogLevel::Info) << "VideoExporter: rendering finished, waiting for encoder to finish writing...";
    std::string reason = "written_complete";
    auto changeTime = now();
    // Starting at -1 makes the first pass count as a change, since real counts begin at 0, so the
    // quiet period is timed from that pass.
    int64_t lastEncoded = -1;
    int64_t lastWritten = -1;
    int64_t encoded = 0, written = 0, inflight = 0, queued = 0;
    const int64_t taken = static_cast<int64_t>(r.taken);

    while (!r.cancelRequested()) {
        encoded = worker.encodedCount();
        written = worker.writtenCount();
        inflight = worker.inflightCount();
        queued = worker.queuedCount();
        // Uses the same stall state as the render loop, so time without a written frame carries
        // over from rendering into this wait. On a stall it has already recorded the failure and
        // stopped the worker.
        if (checkWriteStall(r, written)) {
            reason = "no_write_progress_timeout";
            break;
        }
        // Measured against the frames taken, not those planned, so a run that came up short can
        // still drain. All three conditions count: with 300 taken and 300 encoded, 2 still in
        // flight keep the loop waiting.
        if (encoded >= taken && queued == 0 && inflight == 0) {
            reason = "encoder_drained";
            break;
        }
        if (worker.hasFailed())
            throw StopCompletion(worker.failureText());
        if (encoded == lastEncoded && written == lastWritten) {
            // Standing still is no failure yet, as the encoder may just be slow. The run ends here
            // only if less than the required space is left.
            if (now() - changeTime >= kWriteProgressCheck) {
                LogStream(LogLevel::Warn) << "VideoExporter: write progress stalled. encoded=" << encoded
                                          << " written=" << written << " queued=" << queued
                                          << " inflight=" << inflight << " expected=" << taken
                                          << " file=" << r.ctx.item.filePath;
                try {
                    requireSpaceAvailable(fs::u8path(r.ctx.outputDir), kCompletionGiB, "VideoExporter stalled write disk check",
                                          "stalled-write-minimum-reserve", services_.spaceProbe);
                } catch (const std::exception& e) {
                    // With stop set, complete() calls the worker's stop() with false, and the text
                    // kept here becomes the reason for the failed export.
                    r.result.failed = true;
                    r.result.errorText = e.what();
                    r.stop = true;
                    reason = "disk_check_failed";
                    break;
                }
                // Restarts the quiet period, so a lasting standstill repeats the disk check every
                // 3 seconds or so instead of on each pass. The 90-second stall clock is separate
                // and keeps running.
                changeTime = now();
            }
        } else {
            lastEncoded = encoded;
            lastWritten = written;
            changeTime = now();
        }
        // Forced, because passes are only about 100 ms apart and would otherwise fall under the
        // 2-second minimum. Passes with no newly written frame leave the rate as it was.
        updateActualFps(std::clamp<int64_t>(written, 0, static_cast<int64_t>(r.planned)), true);
        reportFinalizingProgress(r, r.taken);
        services_.sleep(std::chrono::milliseconds(100));
    }
    LogStream(LogLevel::Info) << "VideoExporter: finalizing wait exit reason=" << reason
                              << " file=" << r.ctx.item.fileName << " encoded=" << worker.encodedCount()
                              << " inflight=" << worker.inflightCount() << " written=" << worker.writtenCount()
                              << " queued=" << worker.queuedCount() << " expected=" << r.planned;
    updateActualFps(std::clamp<int64_t>(worker.writtenCount(), 0, static_cast<int64_t>(r.planned)), true);
}

// The order matters: counters are read before their owners are released, the encoder is stopped
// before the file is measured, and the result is settled before the file may take its final name.
// Most steps test for what they release, so a run that ended early during set-up can pass through
// as well.
void VideoExporter::complete(Run& r)
{
    const std::string& path = r.ctx.outputPath;
    const std::string& fileName = r.ctx.item.fileName;

    // 1. GL objects and decoder, with the worker context still current.
    if (r.isp) {
        // Last chance to read these two counts, as the processor is destroyed below. They feed the
        // final statistics and the delivered-frames check.
        r.refused = r.isp->encoderPushFailures();
        r.taken = r.isp->encoderPushedFrames();
        r.isp->setEncoderWorker(nullptr);
        r.isp->setEncoderCancelFlag(nullptr);
        // Deleting GL objects needs their context current on this thread, so it is made current
        // again before the processor goes. The contexts themselves are released only after that.
        if (r.ownContext)
            (void)r.ownContext->makeCurrent();
        else if (r.workerContext && r.surface)
            r.workerContext->makeCurrent(r.surface);
        r.isp.reset();
    }
    // The precheck thread works through raw pointers to its baseline, flags and text, so it must
    // have ended before whatever they point to goes away.
    if (r.precheck.joinable())
        r.precheck.join();
    if (r.decoder) {
        r.decoder->close();
        r.decoder.reset();
    }
    r.ownContext.reset();
    if (r.workerContext) {
        r.workerContext->doneCurrent();
        delete r.workerContext;
        r.workerContext = nullptr;
    }

    // 2. Encoder shutdown.
    bool ok = true;
    // Copies of the worker's final state, because the worker is destroyed before the statistics,
    // the size check and the error text need them.
    int64_t encodedFinal = 0;
    int64_t writtenFinal = 0;
    std::string workerFailure;
    if (encoderWorker) {
        LogStream(LogLevel::Info) << "VideoExporter: closing encoder worker for final cleanup.";
        // Passes true only for a run that was neither stopped nor marked cancelled. The cancelled
        // mark is still the one set earlier: a cancel that arrives during the finalising wait does
        // not change it, so that file may still be finished whole and is dropped later.
        ok = encoderWorker->stop(!r.stop && !r.result.cancelled);
        LogStream(LogLevel::Info) << "VideoExporter: encoder cleanup finished file=" << fileName;
        encodedFinal = encoderWorker->encodedCount();
        writtenFinal = encoderWorker->writtenCount();
        workerFailure = encoderWorker->failureText();
        encoderWorker.reset();
        LogStream(LogLevel::Info) << "VideoExporter: encoder counters captured file=" << fileName
                                  << " encodedFinal=" << encodedFinal << " writtenFinal=" << writtenFinal;
    }
    r.result.framesDelivered = r.taken;
    LogStream(LogLevel::Info) << "VideoExporter: final stats file=" << fileName << " path=" << path
                              << " decoded=" << r.decoded << " pushed=" << r.taken << " pushFailed=" << r.refused
                              << " encoded=" << encodedFinal << " written=" << writtenFinal
                              << " expected=" << r.planned;

    // 3. The finished file, still under its temporary name.
    if (r.workerExisted && !r.result.cancelled && !r.result.failed && ok) {
        // A missing output object counts as -1, the same as a size that can't be read. Negative
        // and zero sizes both fail the item, but with different texts; only a positive size is
        // recorded.
        const long long measured = r.output ? r.output->sizeNow() : -1;
        const uintmax_t size = measured > 0 ? static_cast<uintmax_t>(measured) : 0;
        if (measured < 0) {
            r.result.outputBytes = 0;
            r.result.failed = true;
            r.result.errorText = "Failed to verify finalized export output.";
            LogStream(LogLevel::Warn) << "VideoExporter: failed to read final output size"
                                      << " path=" << path;
        } else if (size == 0) {
            r.result.failed = true;
            r.result.errorText = "Failed to finalize export output file.";
            LogStream(LogLevel::Error) << "VideoExporter: finalized output is empty or missing"
                                       << " path=" << path << " bytes=" << size;
        } else {
            r.result.outputBytes = size;
            // Used for the log comparison only. A baseline above 1 GiB is shown without that GiB,
            // so 5 GiB is compared as 4 GiB; a smaller one is shown unchanged.
            const uint64_t baseline = r.baseline > kCompletionGiB ? r.baseline - kCompletionGiB : r.baseline;
            LogStream(LogLevel::Info) << "ExportManager: actual size kind=video"
                                      << " exportTag=" << exportBaseNameFromPath(path) << " path=" << path
                                      << " frames=" << r.planned << " actualBytes=" << size << " ("
                                      << formatByteSize(size) << ")"
                                      << " baseline=" << baseline << " "
                                      << formatSizeDelta(baseline, size, "initial-estimate");
            if (r.cancelRequested())
                LogStream(LogLevel::Info) << "VideoExporter: encoded whole, but cancelled before taking its name"
                                          << " file=" << fileName << " path=" << path;
            else
                LogStream(LogLevel::Info) << "VideoExporter: export successful for " << fileName << " path=" << path
                                          << " decoded=" << r.decoded << " pushed=" << r.taken
                                          << " pushFailed=" << r.refused << " encoded=" << encodedFinal
                                          << " written=" << writtenFinal << " expected=" << r.planned;
        }
    }

    // 4. The GUI-side context and surface.
    destroyGuiShareContext(r);

    // 5. The result. A cancel that came before the file took its final name
    // cancels this item, also one that came while the encoder drained a
    // file that is whole by now: the user asked for no file, and none has
    // been named yet. Only a cancel after the rename below keeps the file.
    r.result.cancelled = r.cancelRequested();
    // From here on the first cause wins: each later check is skipped once the item has failed or
    // is cancelled, so an earlier, more precise text is not overwritten.
    if (r.stop && !r.result.cancelled && r.result.errorText.empty())
        r.result.failed = true;
    // Catches a run that ended without an error but delivered too little, for example 118 of 120
    // frames. Such a file may be playable, yet it must not pass as a complete export.
    if (r.result.framesDelivered < r.planned && !r.result.cancelled && !r.result.failed) {
        r.result.failed = true;
        r.result.errorText = decodeFailureText(r.ctx.item.filePath, r.result.framesDelivered, r.planned);
    }
    // Comes after the frame count check, so a shortfall is reported in preference to the encoder's
    // failure. The worker's own text is used where it gave one.
    if (r.workerExisted && !ok && !r.result.cancelled && !r.result.failed) {
        r.result.failed = true;
        r.result.errorText = workerFailure.empty() ? std::string("Failed to finalize export output.") : workerFailure;
        LogStream(LogLevel::Error) << "VideoExporter: export failed during encoder finalization"
                                   << " file=" << fileName << " path=" << path << " writtenFinal=" << writtenFinal
                                   << " expected=" << r.planned;
    }

    // 6. A whole file takes its final name, never replacing what someone
    // else put there meanwhile; no unfinished file stays behind.
    if (!r.result.failed && !r.result.cancelled && r.output) {
        if (r.output->commit(korvane::platform::CommitMode::NoReplace)) {
            r.result.written = r.output->committedFile();
        } else {
            // Saved at once, because the string building and logging below may change errno.
            const int err = errno;
            r.result.failed = true;
            // Takes back the size recorded in step 3, since no file exists under the final name.
            r.result.outputBytes = 0;
            r.result.errorText =
                err == EEXIST ? outputNameTakenText(path) : withSystemCause("Failed to finalize export output file", err);
            LogStream(LogLevel::Error) << "VideoExporter: finished output could not take its name"
                                       << " path=" << path << " error=" << std::strerror(err);
        }
    }
    // Also reached when the commit just above failed, so a whole file that could not take its name
    // is discarded too. The inner condition governs only the log line.
    if ((r.result.failed || r.result.cancelled) && r.output) {
        if (!r.output->tempPath().empty() && !r.output->committed())
            LogStream(LogLevel::Info) << "VideoExporter: cleaning up incomplete/failed export file: "
                                      << r.settings.writePath;
        r.output->discard();
    }
}

} // namespace korvane::app
