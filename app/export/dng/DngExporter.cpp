#include "app/export/dng/DngExporter.h"

#include "app/export/dng/Utf8Path.h"

#include "app/export/model/OutputNaming.h"
#include "app/export/dng/DngPreviewRenderer.h"
#include "app/export/dng/DngWriteTask.h"
#include "app/export/dng/FrameDngHeader.h"
#include "common/Logging.h"
#include "common/ThreadPolicy.h"
#include "core/correction/BadPixelCorrectionCpu.h"
#include "core/correction/RawPostProcessor.h"
#include "app/export/dng/DecoderExportSource.h"
#include "core/decode/DecoderFactory.h"
#include "core/decode/SourceType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

std::mutex gDefaultsMutex;
DngExportSourceCheck gDefaultCheck;
DngExportSourceFactory gDefaultFactory;

int secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
    return static_cast<int>(std::clamp<int64_t>(s, 0, std::numeric_limits<int>::max()));
}

int clampInt(uint64_t v)
{
    return static_cast<int>(std::min<uint64_t>(v, std::numeric_limits<int>::max()));
}

// The write window of one run and the state its collection updates.
struct WriteWindow {
    std::deque<std::future<DngWriteResult>> futures;
    std::string firstError;

    bool collect(DngExportResult& result)
    {
        if (futures.empty())
            return true;
        auto picked = futures.begin();
        bool ready = false;
        for (auto it = futures.begin(); it != futures.end(); ++it) {
            if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                picked = it;
                ready = true;
                break;
            }
        }
        if (!ready)
            picked->wait();
        DngWriteResult write;
        try {
            write = picked->get();
        } catch (const std::exception& e) {
            write.ok = false;
            write.error = std::string("DNG writer task exception: ") + e.what();
        } catch (...) {
            write.ok = false;
            write.error = "DNG writer task exception: unknown error";
        }
        futures.erase(picked);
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

DngExporterServices defaultDngExporterServices()
{
    std::lock_guard<std::mutex> lock(gDefaultsMutex);
    DngExporterServices s;
    s.isSupportedSource = gDefaultCheck ? gDefaultCheck : DngExportSourceCheck(korvane::core::isSupportedSource);
    s.createSource = gDefaultFactory ? gDefaultFactory
                                     : decoderExportSourceFactory(&korvane::core::createDecoder);
    return s;
}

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

unsigned dngWriteWindowLimit(unsigned hardwareThreads)
{
    const unsigned hw = hardwareThreads == 0 ? 1u : hardwareThreads;
    return std::max(1u, std::min(hw, static_cast<unsigned>(maxDngWritesInFlight())));
}

bool dngEmbeddedPreviewEnabled()
{
    const char* text = std::getenv("KORVANE_DNG_RURO_PREVIEW");
    if (!text || !*text)
        return true;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text)
        return true;
    if (errno == ERANGE)
        v = v < 0 ? 0 : 1024;
    v = std::clamp<long>(v, 0, 1024);
    return v != 0;
}

std::string dngFramePath(const std::string& outputDir, const DngExportContext& context, uint64_t frameIndex)
{
    const std::filesystem::path p =
        pathFromUtf8(outputDir) / pathFromUtf8(dngFrameFileName(context.item, frameIndex));
    return utf8FromPath(p);
}

DngExportResult DngExporter::run(const DngExportContext& context, int fileIndex, ExportProgressCallback progress,
                                 ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                                 uint64_t totalFrames, std::chrono::steady_clock::time_point runStart) const
{
    using Clock = std::chrono::steady_clock;
    korvane::core::setRunMode(korvane::core::RunModeExport);
    DngExportResult result;
    result.framesExpected = context.frameCount;

    const DngExporterServices defaults = defaultDngExporterServices();
    const DngExportSourceCheck& check = services_.isSupportedSource ? services_.isSupportedSource : defaults.isSupportedSource;
    const DngExportSourceFactory& factory = services_.createSource ? services_.createSource : defaults.createSource;
    const std::string& path = context.item.filePath;

    auto releaseCallbacks = [&] {
        progress = nullptr;
        overall = nullptr;
    };
    if (!check || !check(path)) {
        result.failed = true;
        result.error = "Source file became unavailable during export";
        releaseCallbacks();
        return result;
    }
    std::shared_ptr<DngExportSource> source = factory ? factory(path) : nullptr;
    if (!source || !source->open(path)) {
        result.failed = true;
        result.error = "Failed to open source for DNG export";
        releaseCallbacks();
        return result;
    }
    const std::optional<CINEMADNG_HEADER> clipHeader = source->clipHeader();
    const int64_t sourceFrames = source->frameCount();
    if (context.frameCount == 0 || sourceFrames <= 0 || context.startFrame >= uint64_t(sourceFrames) ||
        context.frameCount > uint64_t(sourceFrames) - context.startFrame) {
        result.failed = true;
        result.error = "Invalid DNG export range";
        source->close();
        releaseCallbacks();
        return result;
    }
    if (!source->seek(static_cast<int64_t>(context.startFrame))) {
        result.failed = true;
        result.error = "Failed to seek source for DNG export";
        source->close();
        releaseCallbacks();
        return result;
    }
    try {
        const std::filesystem::path dir = pathFromUtf8(context.outputDir);
        if (services_.spaceProbe)
            requireSpaceAvailable(dir, 1073741824ull, "low disk space", "startup-minimum-reserve", services_.spaceProbe);
        else
            requireSpaceAvailable(dir, 1073741824ull, "low disk space", "startup-minimum-reserve");
    } catch (const std::exception& e) {
        result.failed = true;
        result.error = std::string("[FATAL_DISK] ") + e.what();
        source->close();
        releaseCallbacks();
        return result;
    }

    const bool previewOn = dngEmbeddedPreviewEnabled();
    LogStream(LogLevel::Info) << "DngExporter: embedded Ruro sRGB preview=" << (previewOn ? "enabled" : "disabled");

    const unsigned hw = services_.hardwareThreads != 0 ? services_.hardwareThreads : std::thread::hardware_concurrency();
    const size_t W = dngWriteWindowLimit(hw);
    WriteWindow window;
    std::unique_ptr<DngPreviewRenderer> renderer;
    const Clock::time_point itemStart = Clock::now();

    auto fail = [&](const std::string& message) {
        result.failed = true;
        result.error = message;
    };

    for (uint64_t i = 0; i < context.frameCount; ++i) {
        const uint64_t n = context.startFrame + i;
        if (context.cancelFlag && context.cancelFlag->load()) {
            result.cancelled = true;
            break;
        }
        bool pauseBroken = false;
        while (context.pauseFlag && context.pauseFlag->load() && !(context.cancelFlag && context.cancelFlag->load())) {
            if (!context.pauseMutex || !context.pauseCondition) {
                pauseBroken = true;
                break;
            }
            std::unique_lock<std::mutex> lock(*context.pauseMutex);
            context.pauseCondition->wait(lock, [&] {
                return !context.pauseFlag->load() || (context.cancelFlag && context.cancelFlag->load());
            });
        }
        if (pauseBroken) {
            fail("DNG export pause synchronization is unavailable");
            break;
        }

        korvane::core::RawFrame frame;
        if (!source->decodeNextFrame(frame) || !frame.samples || frame.samples->empty()) {
            fail("Decode failed before reaching target frame count");
            break;
        }
        frame.frameIndex = static_cast<int64_t>(n);
        if (context.rawPostProcessor && !context.rawPostProcessor->process(frame)) {
            fail("RAW correction failed: frame size or Bayer pattern does not match calibration");
            break;
        }
        if (frame.width < 1 || frame.height < 1 || frame.stride < frame.width) {
            fail("Decoded RAW frame has invalid dimensions or stride");
            break;
        }
        const uint64_t w = static_cast<uint64_t>(frame.width);
        const uint64_t h = static_cast<uint64_t>(frame.height);
        const uint64_t stride = static_cast<uint64_t>(frame.stride);
        // Both are below 2^62 as products of 31-bit values; kept as guards.
        if (w > std::numeric_limits<uint64_t>::max() / h ||
            stride > (std::numeric_limits<uint64_t>::max() - w) / std::max<uint64_t>(h - 1, 1)) {
            fail("Decoded RAW frame geometry overflows buffer bounds");
            break;
        }
        const uint64_t needed = stride * (h - 1) + w;
        if (frame.samples->size() < needed) {
            fail("Decoded RAW frame buffer is shorter than its geometry");
            break;
        }
        if (previewOn && !renderer) {
            renderer = std::make_unique<DngPreviewRenderer>();
            std::string error;
            if (!renderer->initPreviewGL(dngPreviewSettings(frame), frame.width, frame.height, error)) {
                fail(error.empty() ? std::string("Failed to initialize Ruro DNG preview") : error);
                break;
            }
        }
        const auto& bp = context.badPixelParams;
        if (bp.enabled && (bp.detectHot || bp.detectDead)) {
            frame.samples = std::make_shared<std::vector<uint16_t>>(
                korvane::core::correctBadPixelsCpu(*frame.samples, frame.width, frame.height, frame.stride, bp));
        }
        auto packed = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(w * h));
        for (uint64_t y = 0; y < h; ++y)
            std::copy_n(frame.samples->data() + y * stride, w, packed->data() + y * w);

        DngPreviewBuffer preview;
        if (renderer) {
            std::string error;
            if (!renderer->renderPreview(frame, preview, error)) {
                fail(error.empty() ? std::string("Failed to render Ruro DNG preview") : error);
                break;
            }
        }
        const CINEMADNG_HEADER header = buildFrameDngHeader(frame, clipHeader ? &*clipHeader : nullptr);
        std::string framePath = dngFramePath(context.outputDir, context, n);
        window.futures.push_back(std::async(std::launch::async, writeDngFrameTask, header, packed,
                                            std::move(preview), std::move(framePath), n));
        while (window.futures.size() >= W) {
            if (!window.collect(result))
                break;
        }
        if (result.failed)
            break;

        const uint64_t done = result.framesWritten;
        const Clock::time_point now = Clock::now();
        if (progress) {
            const int elapsed = secondsBetween(itemStart, now);
            const int remaining = done == 0 ? -1 : clampInt((context.frameCount - done) * uint64_t(elapsed) / done);
            progress(clampInt(done * 100 / context.frameCount),
                     std::to_string(done) + "/" + std::to_string(context.frameCount), elapsed, remaining);
        }
        if (overall && totalFrames != 0) {
            const uint64_t s = framesDoneBefore + done;
            const int elapsed = secondsBetween(runStart, now);
            const int remaining =
                s == 0 ? -1 : clampInt((totalFrames - std::min(s, totalFrames)) * uint64_t(elapsed) / s);
            overall(clampInt(s * 100 / totalFrames), fileIndex, elapsed, remaining);
        }
    }

    while (!window.futures.empty())
        window.collect(result);
    if (!window.firstError.empty()) {
        result.failed = true;
        result.error = "DNG write failed: " + window.firstError;
    }
    if (overall && totalFrames != 0) {
        const uint64_t a = std::min(framesDoneBefore + result.framesWritten, totalFrames);
        overall(clampInt(a * 100 / totalFrames), fileIndex, 0, a < totalFrames ? -1 : 0);
    }
    if (progress) {
        const uint64_t wr = std::min(result.framesWritten, context.frameCount);
        progress(clampInt(wr * 100 / context.frameCount), std::to_string(wr) + "/" + std::to_string(context.frameCount),
                 0, 0);
    }
    source->close();
    if (!result.cancelled) {
        if (!result.failed && result.framesWritten != context.frameCount) {
            result.failed = true;
            result.error = "DNG export completed with missing frames";
        }
        if (!result.failed)
            writeDngManifest(context, result);
    }
    if (renderer)
        renderer->releasePreviewGL();
    renderer.reset();
    releaseCallbacks();
    return result;
}
