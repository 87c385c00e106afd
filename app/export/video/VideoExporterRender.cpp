// VideoExporter: the render loop (pause, decode, raw correction, GPU
// development and the hand-off into the encoder queue).

#include "app/export/video/VideoExporter.h"

#include <stdexcept>

#include "app/export/video/EncoderWorker.h"
#include "app/export/video/VideoExporterRun.h"
#include "common/Logging.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/Decoder.h"
#include "core/decode/RawFrame.h"
#include "core/isp/RGBFrame.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::app {

namespace {

struct StopRender : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kReadbackFailed = "Failed to read pixels from GPU";

} // namespace

bool VideoExporter::waitWhilePaused(Run& r)
{
    while (r.pauseRequested()) {
        const auto start = now();
        if (encoderWorker)
            encoderWorker->pause();
        if (r.ctx.canWait())
            r.ctx.waitForResume(std::chrono::milliseconds(100));
        else if (r.ctx.holding())
            services_.sleep(std::chrono::milliseconds(100));
        const auto spent = now() - start;
        r.itemStart += spent;
        r.exportStart += spent;
        r.stallLastChange += spent;
        r.lastReport += spent;
        if (r.cancelRequested())
            return false; // the worker stays paused; the completion stops it
        if (encoderWorker)
            encoderWorker->resume();
    }
    return true;
}

bool VideoExporter::checkRefusedFrames(Run& r)
{
    r.taken = r.isp->encoderPushedFrames();
    const uint64_t refused = r.isp->encoderPushFailures();
    if (refused <= r.refused)
        return true;
    r.refused = refused;
    r.result.failed = true;
    if (r.cancelRequested()) {
        r.result.errorText.clear();
    } else {
        r.result.errorText = "Export stopped because encoder input queue did not accept frames.";
        r.stop = true;
    }
    if (encoderWorker)
        (void)encoderWorker->stop(false);
    return false;
}

void VideoExporter::renderLoop(Run& r)
{
    const std::string& path = r.ctx.item.filePath;
    for (uint64_t i = 0; i < r.planned; ++i) {
        if (r.cancelRequested())
            break;
        if (!waitWhilePaused(r))
            break;
        if (encoderWorker->hasFailed())
            throw StopRender("Encoder error: " + encoderWorker->failureText());

        const uint64_t source = r.plan.sourceFrame(i);
        korvane::core::RawFrame frame;
        bool decodedOk = true;
        if (static_cast<int64_t>(source) != r.lastDecoded + 1)
            decodedOk = r.decoder->seek(static_cast<int64_t>(source));
        if (decodedOk)
            decodedOk = r.decoder->decodeNextFrame(frame);
        if (!decodedOk) {
            LogStream(LogLevel::Error) << "VideoExporter: decode failed at frame " << source
                                       << " decoded=" << r.decoded << " pushed=" << r.taken
                                       << " pushFailed=" << r.refused
                                       << " encoded=" << encoderWorker->encodedCount()
                                       << " written=" << encoderWorker->writtenCount()
                                       << " expected=" << r.planned;
            r.result.failed = true;
            r.result.errorText = decodeFailureText(path, r.taken, r.planned);
            r.stop = true;
            break;
        }
        ++r.decoded;
        r.lastDecoded = static_cast<int64_t>(source);
        if (r.ctx.rawPostProcessor && !r.ctx.rawPostProcessor->process(frame)) {
            r.result.failed = true;
            r.result.errorText = "RAW correction failed: frame size or Bayer pattern does not match calibration";
            r.stop = true;
            break;
        }

        r.isp->process(frame);
        korvane::core::RGBFrame readback;
        if (!r.isp->readPixels(readback) || r.isp->readbackLostFrames() > 0)
            throw StopRender(kReadbackFailed);
        if (!checkRefusedFrames(r))
            break;
        if (!reportRenderProgress(r, i))
            break;
    }

    r.result.cancelled = r.cancelRequested();
    if (!r.result.failed && !r.result.cancelled) {
        r.isp->flush();
        if (r.isp->readbackLostFrames() > 0)
            throw StopRender(kReadbackFailed);
        checkRefusedFrames(r);
    }
    r.taken = r.isp->encoderPushedFrames();
    r.isp->setEncoderWorker(nullptr);
    r.isp->setEncoderCancelFlag(nullptr);
    r.cancelledAfterRender = r.result.cancelled;
    LogStream(LogLevel::Info) << "VideoExporter: render stage complete file=" << r.ctx.item.fileName
                              << " decoded=" << r.decoded << " pushed=" << r.taken
                              << " encoded=" << encoderWorker->encodedCount()
                              << " inflight=" << encoderWorker->inflightCount()
                              << " written=" << encoderWorker->writtenCount() << " expected=" << r.planned;
}

} // namespace korvane::app
