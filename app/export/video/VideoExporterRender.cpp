// VideoExporter: the render loop (pause, decode, raw correction, GPU
// development and the hand-off into the encoder queue). Runs on the export
// thread; the next frame is decoded and corrected on a task of its own while
// the current one is developed.

#include "app/export/video/VideoExporter.h"

#include <future>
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

// One source frame, decoded (after a seek where it does not follow the one
// before) and corrected, with what went wrong.
struct PreparedFrame {
    korvane::core::RawFrame frame;
    bool decoded = false;
    bool corrected = false;
};

PreparedFrame prepareFrame(korvane::core::Decoder& decoder, korvane::core::RawPostProcessor* corrector,
                           uint64_t source, int64_t previous)
{
    PreparedFrame p;
    p.decoded = static_cast<int64_t>(source) == previous + 1 || decoder.seek(static_cast<int64_t>(source));
    if (p.decoded)
        p.decoded = decoder.decodeNextFrame(p.frame);
    p.corrected = p.decoded && (!corrector || corrector->process(p.frame));
    return p;
}

// The frame being prepared ahead of the loop; the decoder is only touched by
// that task while one is pending, and leaving the loop waits for it.
class FrameAhead {
public:
    FrameAhead(korvane::core::Decoder& decoder, korvane::core::RawPostProcessor* corrector)
        : decoder_(decoder), corrector_(corrector)
    {
    }
    ~FrameAhead()
    {
        if (pending_.valid())
            pending_.wait();
    }
    void request(uint64_t source, int64_t previous)
    {
        pending_ = std::async(std::launch::async, [this, source, previous] {
            return prepareFrame(decoder_, corrector_, source, previous);
        });
    }
    PreparedFrame take() { return pending_.get(); }

private:
    korvane::core::Decoder& decoder_;
    korvane::core::RawPostProcessor* corrector_;
    std::future<PreparedFrame> pending_;
};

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
    // Frame i + 1 is decoded and corrected while frame i is developed; the
    // checks below still come before each frame is taken, in the same order.
    FrameAhead ahead(*r.decoder, r.ctx.rawPostProcessor.get());
    if (r.planned > 0)
        ahead.request(r.plan.sourceFrame(0), r.lastDecoded);
    for (uint64_t i = 0; i < r.planned; ++i) {
        if (r.cancelRequested())
            break;
        if (!waitWhilePaused(r))
            break;
        if (encoderWorker->hasFailed())
            throw StopRender("Encoder error: " + encoderWorker->failureText());

        const uint64_t source = r.plan.sourceFrame(i);
        PreparedFrame prepared = ahead.take();
        if (!prepared.decoded) {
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
        if (!prepared.corrected) {
            r.result.failed = true;
            r.result.errorText = "RAW correction failed: frame size or Bayer pattern does not match calibration";
            r.stop = true;
            break;
        }
        if (i + 1 < r.planned)
            ahead.request(r.plan.sourceFrame(i + 1), r.lastDecoded);

        r.isp->process(prepared.frame);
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
