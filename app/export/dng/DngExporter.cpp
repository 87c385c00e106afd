/*
 * Runs one item's export as a line of stages: a source is opened and positioned, a pipeline
 * prepares frames ahead of use, the calling thread renders previews and builds headers, and writer
 * threads put the frames on disk. The calling thread alone submits writes and collects their
 * outcomes, so the result record needs no lock. A failure or a cancel ends the loop, after which
 * the pipeline is stopped and the writes still in flight are collected before the source is
 * closed. A manifest follows only a complete sequence. The registered default sources are
 * process-wide and guarded by a mutex.
 */
#include "app/export/dng/DngExporter.h"

#include "app/export/dng/Utf8Path.h"

#include "app/export/model/ExportTargetPath.h"
#include "app/export/model/OutputNaming.h"
#include "app/export/dng/DngFramePipeline.h"
#include "app/export/dng/DngPreviewRenderer.h"
#include "app/export/dng/DngWriteTask.h"
#include "app/export/dng/DngWriteThreads.h"
#include "app/export/dng/FrameDngHeader.h"
#include "common/EnvInt.h"
#include "common/PathTarget.h"
#include "common/Logging.h"
#include "common/ThreadPolicy.h"
#include "common/UsableCpus.h"
#include "core/correction/RawPostProcessor.h"
#include "app/export/dng/DecoderExportSource.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>

namespace {

std::mutex gDefaultsMutex;
DngExportSourceCheck gDefaultCheck;
DngExportSourceFactory gDefaultFactory;

// The write window of one run and the state its collection updates.
struct WriteWindow {
    DngWriteThreads& writers;
    std::string firstError;

    size_t size() const { return writers.inFlight(); }

    // Takes the outcome of one write and returns false when it failed. The substitute text for a
    // failure without a message matters, because run recognizes a write failure by firstError not
    // being empty. Later errors are dropped, while later successes still count.
    bool collect(DngExportResult& result)
    {
        if (writers.inFlight() == 0)
            return true;
        const DngWriteResult write = writers.collect();
        if (write.ok) {
            ++result.framesWritten;
            return true;
        }
        result.failed = true;
        if (firstError.empty())
            firstError = write.error.empty() ? std::string("Failed to save DNG frame") : write.error;
        return false;
    }
};

} // namespace

// The registered functions are copied out under the lock, so a later registration does not change
// a set already handed out. The space probe stays empty and the thread count 0; openSource and run
// settle those two themselves.
DngExporterServices defaultDngExporterServices()
{
    std::lock_guard<std::mutex> lock(gDefaultsMutex);
    DngExporterServices s;
    s.isSupportedSource = gDefaultCheck ? gDefaultCheck : DngExportSourceCheck(korvane::core::isSupportedSource);
    s.createSource = gDefaultFactory ? gDefaultFactory
                                     : decoderExportSourceFactory(&korvane::core::createDecoder);
    return s;
}

// An empty function brings the built-in choice back for that member, since the two fall back
// separately.
void setDefaultDngExportSources(DngExportSourceCheck check, DngExportSourceFactory factory)
{
    std::lock_guard<std::mutex> lock(gDefaultsMutex);
    gDefaultCheck = std::move(check);
    gDefaultFactory = std::move(factory);
}

int maxDngWritesInFlight()
{
    return 4;
}

// 0 reported threads give 1, 2 give 2 and 16 give 4.
unsigned dngWriteWindowLimit(unsigned hardwareThreads)
{
    const unsigned hw = hardwareThreads == 0 ? 1u : hardwareThreads;
    return std::max(1u, std::min(hw, static_cast<unsigned>(maxDngWritesInFlight())));
}

bool dngEmbeddedPreviewEnabled()
{
    return korvane::app::envIntClamped("KORVANE_DNG_RURO_PREVIEW", 1) != 0;
}

namespace {

// The output folder joined with the frame names' stem: a frame's path is
// this and its number's suffix.
std::string dngFramePathPrefix(const std::string& outputDir, const DngExportContext& context)
{
    return utf8FromPath(pathFromUtf8(outputDir) / pathFromUtf8(dngFrameStem(context.item)));
}

// Into `path`, whose storage is reused.
void assignDngFramePath(const std::string& prefix, uint64_t frameIndex, std::string& path)
{
    // Reserving first lets the prefix and up to 24 bytes of suffix go in with one allocation at
    // most; a string reused from an earlier frame usually needs none.
    path.reserve(prefix.size() + 24);
    path = prefix;
    appendDngFrameSuffix(path, frameIndex);
}

} // namespace

std::string dngFramePath(const std::string& outputDir, const DngExportContext& context, uint64_t frameIndex)
{
    std::string path;
    assignDngFramePath(dngFramePathPrefix(outputDir, context), frameIndex, path);
    return path;
}

// Each failure after a successful open closes the source before returning, so the caller gets
// either a positioned source that it must close or nothing to clean up.
std::shared_ptr<DngExportSource> DngExporter::openSource(const DngExportContext& context, std::string& error) const
{
    const DngExporterServices defaults = defaultDngExporterServices();
    // Each service falls back on its own, so an exporter may replace the factory and still use the
    // default check.
    const DngExportSourceCheck& check = services_.isSupportedSource ? services_.isSupportedSource : defaults.isSupportedSource;
    const DngExportSourceFactory& factory = services_.createSource ? services_.createSource : defaults.createSource;
    const std::string& path = context.item.filePath;

    if (!check || !check(path)) {
        error = "Source file became unavailable during export";
        return nullptr;
    }
    std::shared_ptr<DngExportSource> source = factory ? factory(path) : nullptr;
    if (!source || !source->open(path)) {
        error = "Failed to open source for DNG export";
        return nullptr;
    }
    // The count is signed, so zero and negative values are refused before it is cast. The length
    // is compared with what is left after the start, because startFrame + frameCount could wrap.
    // With 100 source frames and a start of 90, 10 frames pass and 11 do not.
    const int64_t sourceFrames = source->frameCount();
    if (context.frameCount == 0 || sourceFrames <= 0 || context.startFrame >= uint64_t(sourceFrames) ||
        context.frameCount > uint64_t(sourceFrames) - context.startFrame) {
        error = "Invalid DNG export range";
        source->close();
        return nullptr;
    }
    if (!source->seek(static_cast<int64_t>(context.startFrame))) {
        error = "Failed to seek source for DNG export";
        source->close();
        return nullptr;
    }
    // Asks for a fixed 1 GiB (1073741824 bytes) whatever the length of the sequence. A shortage
    // arrives as an exception and is turned into an error text here, so it does not leave run.
    try {
        // The volume of the folder the frames go to, as the run holds it.
        const std::filesystem::path dir =
            context.outputFolder ? std::filesystem::path(heldFolderPath(*context.outputFolder)) : pathFromUtf8(context.outputDir);
        if (services_.spaceProbe)
            requireSpaceAvailable(dir, 1073741824ull, "low disk space", "startup-minimum-reserve", services_.spaceProbe);
        else
            requireSpaceAvailable(dir, 1073741824ull, "low disk space", "startup-minimum-reserve");
    } catch (const std::exception& e) {
        error = std::string("[FATAL_DISK] ") + e.what();
        source->close();
        return nullptr;
    }
    return source;
}

DngExportResult DngExporter::run(const DngExportContext& context, int fileIndex, ExportProgressCallback progress,
                                 ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                                 uint64_t totalFrames, std::chrono::steady_clock::time_point runStart) const
{
    using Clock = std::chrono::steady_clock;
    korvane::core::setRunMode(korvane::core::RunModeExport);
    DngExportResult result;
    result.framesExpected = context.frameCount;

    // Drops whatever the callbacks captured before run returns, since by-value parameters may
    // otherwise live until the end of the caller's full expression. Each return path calls it.
    auto releaseCallbacks = [&] {
        progress = nullptr;
        overall = nullptr;
    };
    std::shared_ptr<DngExportSource> source = openSource(context, result.error);
    if (!source) {
        result.failed = true;
        releaseCallbacks();
        return result;
    }
    const std::optional<CINEMADNG_HEADER> clipHeader = source->clipHeader();
    // Frames and manifest are made in the folder the run made and holds (or
    // the output folder, held now).
    std::shared_ptr<const korvane::common::HeldFolder> folder = context.outputFolder;
    // O_PATH gives a descriptor that only names the folder, enough as the base for making files in
    // it. Should the path be renamed during the export, the descriptor still refers to the same
    // folder.
    if (!folder) {
        const int fd = ::open(context.outputDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            result.failed = true;
            result.error = "Unable to open DNG output folder: " + std::string(std::strerror(errno));
            source->close();
            releaseCallbacks();
            return result;
        }
        folder = std::make_shared<const korvane::common::HeldFolder>(fd);
    }

    const bool previewOn = dngEmbeddedPreviewEnabled();
    LogStream(LogLevel::Info) << "DngExporter: embedded Ruro sRGB preview=" << (previewOn ? "enabled" : "disabled");

    const unsigned hw = services_.hardwareThreads != 0 ? services_.hardwareThreads : korvane::common::usableCpuCount();
    DngWriteThreads writers(dngWriteWindowLimit(hw));
    const size_t W = writers.jobCount(); // fewer only when threads could not be started
    WriteWindow window{writers, {}};
    std::unique_ptr<DngPreviewRenderer> renderer;
    const Clock::time_point itemStart = Clock::now();
    // Frames n + 1 and n + 2 are decoded, corrected and packed while frame
    // n is developed, submitted and written, so the preparation goes on
    // while this thread waits for the write window; with a window of one the
    // frames follow each other as on one thread.
    DngFramePipeline pipeline(*source, context, W);
    const std::string framePathPrefix = dngFramePathPrefix(context.outputDir, context);
    const std::string frameNamePrefix = dngFrameStem(context.item);
    // With a single write job nothing is requested ahead: each frame is requested in the loop just
    // before it is taken.
    const bool decodeAhead = W > 1;
    const uint64_t ahead = decodeAhead ? std::min<uint64_t>(DngFramePipeline::kMaxRequests, context.frameCount) : 0;
    for (uint64_t k = 0; k < ahead; ++k)
        pipeline.request(context.startFrame + k);

    auto fail = [&](const std::string& message) {
        result.failed = true;
        result.error = message;
    };

    for (uint64_t i = 0; i < context.frameCount; ++i) {
        const uint64_t n = context.startFrame + i;
        if (context.cancelRequested()) {
            result.cancelled = true;
            break;
        }
        // Checked before waiting, so that a hold the run has no means to wait on ends the export
        // with an error.
        if (context.holding() && !context.canWait()) {
            fail("DNG export pause synchronization is unavailable");
            break;
        }
        context.waitWhilePaused();

        if (!decodeAhead)
            pipeline.request(n);
        PreparedDngFrame prepared = pipeline.take();
        // Each frame taken is replaced by one request, which keeps the number outstanding constant
        // until the range runs out. If ahead is 3 and there are 10 frames, 0 to 2 are requested up
        // front, i = 0 requests 3, i = 6 requests 9, and later passes request none.
        if (decodeAhead && prepared.error.empty() && i + ahead < context.frameCount)
            pipeline.request(n + ahead);
        if (!prepared.error.empty()) {
            fail(prepared.error);
            break;
        }
        const korvane::core::RawFrame& frame = prepared.frame;
        // Created at the first frame because its size and settings come from that frame; the same
        // renderer then serves the whole range. It is stored before the initialization, so a
        // failed one is also released at the end.
        if (previewOn && !renderer) {
            renderer = std::make_unique<DngPreviewRenderer>();
            std::string error;
            if (!renderer->initPreviewGL(dngPreviewSettings(frame), frame.width, frame.height, error)) {
                fail(error.empty() ? std::string("Failed to initialize Ruro DNG preview") : error);
                break;
            }
        }
        DngPreviewBuffer preview;
        if (renderer) {
            std::string error;
            if (!renderer->renderPreview(frame, preview, error)) {
                fail(error.empty() ? std::string("Failed to render Ruro DNG preview") : error);
                break;
            }
        }
        const CINEMADNG_HEADER header = buildFrameDngHeader(frame, clipHeader ? &*clipHeader : nullptr);
        DngWriteJob& job = *writers.freeJob(); // the window below keeps one free
        job.header = header;
        // The packed samples are moved, not copied, so prepared.packed must not be read after
        // this. The job may still hold values of an earlier frame, which is why its fields are set
        // anew each time.
        job.samples = std::move(prepared.packed);
        job.sampleBitsKnown = prepared.sampleBitsKnown;
        job.sampleBits = prepared.sampleBits;
        job.preview = std::move(preview);
        assignDngFramePath(framePathPrefix, n, job.path);
        assignDngFramePath(frameNamePrefix, n, job.name);
        // The job borrows the descriptor and the record of written files. Both stay valid because
        // `folder` and `context` outlive the loop below that collects the last writes.
        job.folder = folder->fd();
        job.written = context.written.get();
        job.frameIndex = n;
        writers.submit(job);
        // Brings the window down to W - 1 so that the next pass finds a free job. With W = 4 the
        // first three frames pass straight through, and the fourth waits for one write to finish.
        while (window.size() >= W) {
            if (!window.collect(result))
                break;
        }
        if (result.failed)
            break;

        // Counts finished writes, not submitted frames, so with W = 4 the progress reads 0 for the
        // first three frames.
        const uint64_t done = result.framesWritten;
        const Clock::time_point now = Clock::now();
        if (progress) {
            const int elapsed = korvane::app::wholeSeconds(now - itemStart);
            progress(korvane::app::percentOf(done, context.frameCount),
                     std::to_string(done) + "/" + std::to_string(context.frameCount), elapsed,
                     korvane::app::remainingSeconds(done, context.frameCount, elapsed));
        }
        if (overall && totalFrames != 0) {
            const uint64_t s = framesDoneBefore + done;
            const int elapsed = korvane::app::wholeSeconds(now - runStart);
            overall(korvane::app::percentOf(s, totalFrames), fileIndex, elapsed,
                    korvane::app::remainingSeconds(s, totalFrames, elapsed));
        }
    }

    // The pipeline decodes from the source by reference, so it has to be stopped before
    // source->close().
    pipeline.stop();
    // Failures do not end this loop: each job still in flight uses the borrowed folder descriptor,
    // and frames that finish late still belong in framesWritten.
    while (window.size() != 0)
        window.collect(result);
    // A write error replaces a message set earlier by a decoding or preview failure.
    if (!window.firstError.empty()) {
        result.failed = true;
        result.error = "DNG write failed: " + window.firstError;
    }
    if (overall && totalFrames != 0) {
        // The final report is capped at the total. Its remaining time is 0 once all frames of the
        // run are done and -1 while other items still have frames to go.
        const uint64_t a = std::min(framesDoneBefore + result.framesWritten, totalFrames);
        overall(korvane::app::percentOf(a, totalFrames), fileIndex, 0, a < totalFrames ? -1 : 0);
    }
    if (progress) {
        const uint64_t wr = std::min(result.framesWritten, context.frameCount);
        progress(korvane::app::percentOf(wr, context.frameCount), std::to_string(wr) + "/" + std::to_string(context.frameCount),
                 0, 0);
    }
    source->close();
    if (!result.cancelled) {
        // Catches a shortfall that no stage reported, so the manifest is written only when the
        // count matches the range.
        if (!result.failed && result.framesWritten != context.frameCount) {
            result.failed = true;
            result.error = "DNG export completed with missing frames";
        }
        if (!result.failed)
            writeDngManifest(context, result, folder->fd());
    }
    // Done on this thread, the one that ran initPreviewGL and renderPreview, and before the
    // renderer is destroyed.
    if (renderer)
        renderer->releasePreviewGL();
    renderer.reset();
    releaseCallbacks();
    return result;
}
