// VideoExporter: object, services, the run's outline, the GL contexts and
// the set-up of decoder, encoder worker, disk precheck and ISP.

#include "app/export/video/VideoExporter.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QColorSpace>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTextStream>

#include "app/export/model/Desqueeze.h"
#include "app/export/disk/DiskEstimates.h"
#include "app/export/disk/DiskFullText.h"
#include "app/export/video/EncoderQueueSizing.h"
#include "app/export/video/EncoderWorker.h"
#include "app/export/model/ExportEncoderSettings.h"
#include "app/export/model/HevcSampleDepth.h"
#include "common/GuiThreadCall.h"
#include "app/export/video/VideoExporterRun.h"
#include "app/gl/HeadlessGL.h"
#include "common/EnvInt.h"
#include "common/Logging.h"
#include "common/ThreadPolicy.h"
#include "core/decode/DecoderFactory.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/ISPParams.h"
#include "core/isp/RawISPProcessorGL.h"

namespace korvane::app {

namespace {

// 1024 x 1024 x 1024 bytes; setUpPipeline() adds this much to the estimated file size before the
// disk precheck.
constexpr uint64_t kGiB = 1073741824ull;

// A failure that ends the run; the fatal-error handler records its text.
struct StopRun : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* yesNo(bool v)
{
    return v ? "yes" : "no";
}

// RGBFrame layout code the encoder prefers -> YUV layout of the packing pass.
int yuvLayoutForEncoderCode(int code)
{
    switch (code) {
    case 3: return 1; // I420
    case 4: return 4; // P010
    case 5: return 2; // P210
    case 6: return 3; // planar 10-bit 4:2:2
    case 7: return 5; // P410
    // Code 2, and every code not listed above, ends up here.
    default: return 0; // NV12
    }
}

// One format serves the offscreen surface, the GUI context and the worker context, so that the two
// contexts can share objects and both fit the surface.
QSurfaceFormat exportSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // Nothing is shown on screen, so buffer swaps need not wait for the display.
    format.setSwapInterval(0);
    format.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return format;
}

} // namespace

// Returns an empty string when the resource cannot be opened, so the caller cannot tell a missing
// resource from an empty one.
std::string readResourceText(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream stream(&file);
    return stream.readAll().toStdString();
}

VideoExporter::VideoExporter(QObject* parent) : QObject(parent)
{
    // Fills in every default, so now() and the other services can be called even if nobody sets
    // them.
    setServices({});
}

VideoExporter::~VideoExporter()
{
    // Still set only if a run left its worker behind; stop(true) encodes what is queued and closes
    // the file before the object goes.
    if (encoderWorker) {
        (void)encoderWorker->stop(true);
        encoderWorker.reset();
    }
}

// Each empty member is replaced by the real service, so a caller may supply only the ones it wants
// to change, such as a clock for tests.
void VideoExporter::setServices(VideoExporterServices services)
{
    if (!services.now)
        services.now = [] { return std::chrono::steady_clock::now(); };
    if (!services.sleep)
        services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!services.spaceProbe)
        services.spaceProbe = systemSpaceProbe();
    if (!services.makeEncoderWorker)
        services.makeEncoderWorker = [] { return std::make_unique<korvane::core::EncoderWorker>(); };
    services_ = std::move(services);
}

std::chrono::steady_clock::time_point VideoExporter::now() const
{
    return services_.now();
}

// Exports one item from start to end: contexts, pipeline, render loop, the wait for the encoder,
// then complete(). Problems come back in the result; what the pipeline or loop throws as an
// exception is turned into a failed result here.
VideoExportResult VideoExporter::run(const VideoExportContext& ctx, int fileIndex, ExportProgressCallback progress,
                                     ExportOverallProgressCallback overall, uint64_t framesDoneBefore,
                                     uint64_t framesTotalAll, std::chrono::steady_clock::time_point exportStart)
{
    korvane::core::setRunMode(korvane::core::RunModeExport);
    Run r(ctx, fileIndex, std::move(progress), std::move(overall), framesDoneBefore, framesTotalAll, exportStart);
    // Provisional: the source frame count is replaced below by the plan's output count, which can
    // differ, for example with another playback speed.
    r.result.plannedFrames = ctx.frameCount;
    r.result.outputPath = ctx.outputPath;

    r.planned = r.plan.plannedFrames();
    // A mismatch is only logged and the plan's own count is used. 0 means that the caller gave no
    // count.
    if (ctx.plannedFrames != 0 && ctx.plannedFrames != r.planned)
        LogStream(LogLevel::Warn) << "VideoExporter: planned frame count mismatch"
                                  << " planned=" << ctx.plannedFrames << " sampled=" << r.planned
                                  << " file=" << ctx.item.filePath;
    r.result.plannedFrames = r.planned;

    // The run's clocks start at the same instant, read through now() so that a replaced clock
    // governs them all.
    r.itemStart = now();
    r.lastReport = r.itemStart;
    r.stallLastWritten = -1;
    r.stallLastChange = r.itemStart;
    r.diskSampler = GrowthSampler{};
    fpsTimer.reset();
    fpsFrames = -1;
    lastFps = 0.0;

    r.format = exportSurfaceFormat();
    // Set-up can fail halfway, so whatever was created is released here. This path returns without
    // complete(), as no decoder, encoder or output file exists yet.
    if (!setUpContexts(r)) {
        destroyGuiShareContext(r);
        return r.result;
    }

    try {
        setUpPipeline(r);
        // The set-up reports some failures by throwing and others by setting the flag and
        // returning, so both ways have to be handled.
        if (!r.result.failed) {
            renderLoop(r);
            if (!r.result.failed && !r.result.cancelled)
                finalisingWait(r);
        }
    } catch (const std::exception& e) {
        fatalError(r, e.what());
    } catch (...) {
        fatalError(r, "Video export failed");
    }
    // Reached after success, failure and cancel alike, once the contexts have been set up.
    complete(r);
    return r.result;
}

// Records the text as the reason, replacing an earlier one. It leaves result.cancelled as it is,
// so a cancel that ended in StopRun keeps that flag beside failed.
void VideoExporter::fatalError(Run& r, const std::string& text)
{
    LogStream(LogLevel::Error) << "VideoExporter: fatal error: " << text;
    r.result.failed = true;
    r.result.errorText = text;
    r.stop = true;
}

// Run on the application thread by setUpContexts(). The context and surface are handed out only on
// full success; after a failure the caller's pointers are unchanged and ok is false.
void VideoExporter::createGuiShareContext(const QSurfaceFormat& format, const std::string& sourcePath,
                                          QOpenGLContext*& context, QOffscreenSurface*& surface, bool& ok)
{
    ok = false;
    auto* newSurface = new QOffscreenSurface(nullptr, nullptr);
    newSurface->setFormat(format);
    newSurface->create();
    if (!newSurface->isValid()) {
        LogStream(LogLevel::Error) << "VideoExporter(GUI): failed to create offscreen surface for file="
                                   << sourcePath;
        delete newSurface;
        return;
    }
    auto* newContext = new QOpenGLContext();
    newContext->setFormat(format);
    if (!newContext->create()) {
        LogStream(LogLevel::Error) << "VideoExporter(GUI): failed to create share GL context for file="
                                   << sourcePath;
        newSurface->deleteLater();
        delete newContext;
        return;
    }
    // A trial run only. A failure is logged and not fatal, since the worker renders in its own
    // context and needs this one just for sharing. On success it is released again, so it does not
    // stay current on the application thread.
    if (newContext->makeCurrent(newSurface))
        newContext->doneCurrent();
    else
        LogStream(LogLevel::Warn) << "VideoExporter(GUI): guiShareCtx->makeCurrent FAILED during creation for file="
                                  << sourcePath;
    delete surface;
    surface = newSurface;
    context = newContext;
    ok = true;
}

// Leaves a GL context current on the calling thread. In headless mode that is a context of the
// run's own; otherwise the application thread first makes a surface and a share context, and the
// worker context is built on those. Whatever exists after a failure stays in r for
// destroyGuiShareContext().
bool VideoExporter::setUpContexts(Run& r)
{
    if (headlessGLEnabled())
        return setUpOwnContext(r);
    const std::string& path = r.ctx.item.filePath;
    bool ok = false;
    QOpenGLContext* guiContext = nullptr;
    QOffscreenSurface* surface = nullptr;
    GuiCallOutcome outcome = GuiCallOutcome::NoApplication;
    // A surface needs a GUI application (a core application has no platform
    // integration to make one).
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QSurfaceFormat format = r.format;
        outcome = callOnApplicationThread(
            [&] { createGuiShareContext(format, path, guiContext, surface, ok); },
            [&r] { return r.cancelRequested(); });
    }
    // Stored before the outcome is judged, so that the clean-up finds them on the error paths too.
    r.guiContext = guiContext;
    r.surface = surface;
    // Giving up the wait because of a cancel is reported as cancelled, not as a failure.
    if (outcome == GuiCallOutcome::Abandoned && r.cancelRequested()) {
        LogStream(LogLevel::Info) << "VideoExporter: canceled while waiting for the GUI thread file=" << path;
        r.result.cancelled = true;
        return false;
    }
    // Without a GUI application the outcome is still NoApplication, so that case fails here as
    // well.
    if (outcome != GuiCallOutcome::Ran || !ok || !surface) {
        r.result.failed = true;
        r.result.errorText = "Failed to create GUI offscreen surface/share context";
        return false;
    }

    r.workerContext = new QOpenGLContext();
    r.workerContext->setFormat(r.format);
    // Sharing is settled when the context is created, so the partner has to be named before
    // create().
    r.workerContext->setShareContext(r.guiContext);
    if (!r.workerContext->create()) {
        LogStream(LogLevel::Error) << "VideoExporter: failed to create worker GL context for file=" << path;
        r.result.failed = true;
        r.result.errorText = "Failed to create worker GL context";
        return false;
    }
    // The context stays current on this thread from here on; the GL set-up and rendering that
    // follow depend on it.
    if (!r.workerContext->makeCurrent(r.surface)) {
        LogStream(LogLevel::Error) << "VideoExporter: worker context makeCurrent FAILED for file=" << path;
        r.result.failed = true;
        r.result.errorText = "Failed to make worker context current";
        return false;
    }
    return contextReady(r);
}

// The headless way needs no surface and no application thread, so r.guiContext and r.surface stay
// null.
bool VideoExporter::setUpOwnContext(Run& r)
{
    std::string reason;
    r.ownContext = EglContext::create(&reason);
    if (!r.ownContext) {
        LogStream(LogLevel::Error) << "VideoExporter: failed to create worker GL context for file="
                                   << r.ctx.item.filePath << ": " << reason;
        r.result.failed = true;
        r.result.errorText = "Failed to create worker GL context";
        return false;
    }
    if (!r.ownContext->makeCurrent()) {
        LogStream(LogLevel::Error) << "VideoExporter: worker context makeCurrent FAILED for file="
                                   << r.ctx.item.filePath;
        r.result.failed = true;
        r.result.errorText = "Failed to make worker context current";
        return false;
    }
    return contextReady(r);
}

bool VideoExporter::contextReady(Run& r)
{
    // Must come first, with the context current: the GL calls below go through the pointers
    // resolved here.
    korvane::core::InitializeGLEntrypointsFromPlatformGL();
    logOpenGLInfo();
    // If the name cannot be read, r.renderer stays as it was and the searches for a vendor name
    // below simply use that.
    if (const GLubyte* renderer = korvane::gl::glGetString ? korvane::gl::glGetString(GL_RENDERER) : nullptr)
        r.renderer = reinterpret_cast<const char*>(renderer);
    // These two branches only write to the log. The bit depth is decided in setUpPipeline() by
    // hevcForcedToEightBit(), which also weighs the picture size.
    if (r.renderer.find("Intel") != std::string::npos)
        LogStream(LogLevel::Info) << "VideoExporter: Intel integrated GPU detected — H.265 will use 8-bit NV12";
    if (r.renderer.find("Apple") != std::string::npos)
        LogStream(LogLevel::Info) << "VideoExporter: Apple Silicon GPU detected — H.265 will keep 10-bit P010 "
                                     "(unified memory + media engine)";
    return true;
}

// Releases the contexts in reverse order of creation: the worker's on this thread, then the GUI
// pair on the application thread where it was made. It copes with a set-up that stopped halfway,
// and a second call finds nothing to do.
void VideoExporter::destroyGuiShareContext(Run& r)
{
    r.ownContext.reset();
    if (r.workerContext) {
        // Making it current and then releasing it ensures that the context is not current on this
        // thread when it is deleted.
        if (r.surface && r.workerContext->makeCurrent(r.surface))
            r.workerContext->doneCurrent();
        delete r.workerContext;
        r.workerContext = nullptr;
    }
    QOpenGLContext* guiContext = r.guiContext;
    QOffscreenSurface* surface = r.surface;
    r.guiContext = nullptr;
    r.surface = nullptr;
    if (!guiContext && !surface)
        return;
    // Captures the pointers by value, because a posted release may run after r is gone.
    auto release = [guiContext, surface] {
        delete guiContext;
        delete surface;
    };
    switch (callOnApplicationThread(release, [&r] { return r.cancelRequested(); })) {
    case GuiCallOutcome::Ran:
        break;
    case GuiCallOutcome::NoApplication:
        // There is no application thread to hand the objects to, so they are deleted on this one.
        release();
        break;
    case GuiCallOutcome::Abandoned:
        // The application thread is busy, most likely waiting for this
        // thread; it frees them once it serves its queued calls again.
        LogStream(LogLevel::Info) << "VideoExporter: GUI thread busy; GUI GL objects are released later file="
                                  << r.ctx.item.filePath;
        (void)postToApplicationThread(release);
        break;
    }
}

void VideoExporter::logOpenGLInfo()
{
    // Logged once per process, however many files are exported.
    static std::once_flag once;
    std::call_once(once, [] {
        // The entry points were resolved for the current context just before.
        const auto& getString = korvane::gl::glGetString;
        if (!getString)
            return;
        if (const GLubyte* v = getString(GL_VERSION))
            LogStream(LogLevel::Info) << "OPENGL_INFO: Version=" << reinterpret_cast<const char*>(v);
        if (const GLubyte* v = getString(GL_SHADING_LANGUAGE_VERSION))
            LogStream(LogLevel::Info) << "OPENGL_INFO: GLSL=" << reinterpret_cast<const char*>(v);
        if (const GLubyte* v = getString(GL_RENDERER))
            LogStream(LogLevel::Info) << "OPENGL_INFO: Renderer=" << reinterpret_cast<const char*>(v);
    });
}

// Builds the run's parts in the order they depend on each other: the decoder gives the source
// size, the settings follow from it, the output file supplies the descriptor, the encoder starts
// on that, and the ISP asks the running encoder for its frame layout. A decoder failure returns
// with the flag set; later failures throw StopRun, which run() records.
void VideoExporter::setUpPipeline(Run& r)
{
    const VideoExportContext& ctx = r.ctx;
    const ExportItem& item = ctx.item;

    LogStream(LogLevel::Info) << "VideoExporter: creating persistentDecoderAdapter for file=" << item.filePath;
    r.decoder = korvane::core::createDecoder(item.filePath);
    if (!r.decoder || !r.decoder->open(item.filePath)) {
        r.result.failed = true;
        r.result.errorText = "Failed to open file for decoding";
        return;
    }
    r.sourceWidth = r.decoder->width();
    r.sourceHeight = r.decoder->height();
    // After a successful seek the state reads as if the frame before the start had just been
    // decoded: a start at 100 sets lastDecoded to 99. A reverse run does not seek here.
    if (!r.plan.reverse && ctx.startFrame > 0 && r.decoder->seek(static_cast<int64_t>(ctx.startFrame)))
        r.lastDecoded = static_cast<int64_t>(ctx.startFrame) - 1;

    // Encoder settings.
    r.settings = buildEncoderSettings(item, r.sourceWidth, r.sourceHeight, ctx.overrideWidth, ctx.overrideHeight);
    r.gpuAspect = r.settings.displayAspect;
    // If the output has exactly the desqueezed size, the aspect is taken from those pixels:
    // 3840x1080 gives about 3.56. The test for a height above 0 also guards the division.
    const auto desqueezed = desqueezedOutputSize(r.sourceWidth, r.sourceHeight, item.uiParams.anamorphicDirection,
                                                 item.uiParams.anamorphicSqueezeFactor);
    if (desqueezed.second > 0 && r.settings.width == desqueezed.first && r.settings.height == desqueezed.second)
        r.gpuAspect = static_cast<double>(desqueezed.first) / desqueezed.second;
    // Cleared only after gpuAspect has taken its value. The aspect is applied by the ISP through
    // setOutputGeometry(), and the encoder is given none.
    r.settings.displayAspect = 0.0;
    r.settings.outputPath = ctx.outputPath;
    // The file is made new, in the folder the run checked, and the encoder
    // writes to its descriptor.
    r.place = outputPlaceOf(ctx.outputFolder, ctx.outputPath);
    r.output = std::make_unique<korvane::platform::PendingFile>();
    if (!r.place.folder || !r.output->create(r.place.folder->fd(), r.place.name)) {
        // Saved at once, because the logging below may change errno.
        const int err = errno;
        LogStream(LogLevel::Error) << "VideoExporter: could not create the output file beside " << ctx.outputPath
                                   << " error=" << std::strerror(err);
        r.result.failed = true;
        // Without a folder no system call was made here, so errno would say nothing about the
        // cause.
        r.result.errorText =
            r.place.folder ? withSystemCause("Could not open output file", err) : "Could not open output file.";
        throw StopRun(r.result.errorText);
    }
    // Keeps the folder part with its slash and adds the temporary name: for "/a/b/clip.mov" the
    // slash is at 4 and "/a/b/" is kept. Without a slash the folder part is empty.
    const size_t slash = ctx.outputPath.find_last_of('/');
    r.settings.writePath = ctx.outputPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + r.output->tempPath();
    // The descriptor comes from r.output, so that object has to stay open for as long as the
    // encoder writes.
    r.settings.writeFd = r.output->fd();
    r.settings.totalFrames = static_cast<int64_t>(r.planned);
    // These three values serve only the log line below; the decision itself is made by
    // hevcForcedToEightBit().
    const bool intel = r.renderer.find("Intel") != std::string::npos;
    const bool apple = r.renderer.find("Apple") != std::string::npos;
    const bool over4K = exceedsHevcTenBitSize(r.settings.width, r.settings.height);
    r.settings.force8BitHevc = r.settings.codec == korvane::core::H265 &&
                               hevcForcedToEightBit(r.settings.width, r.settings.height, r.renderer);

    // Worked out before the precheck thread starts, which is handed a pointer to it.
    r.baseline = estimateVideoExportBytes(static_cast<int>(r.settings.codec), r.settings.width, r.settings.height,
                                          r.settings.fps, r.settings.bitrate, r.settings.crf, r.planned,
                                          r.settings.proresProfile) +
                 kGiB;
    if (r.settings.force8BitHevc)
        LogStream(LogLevel::Info) << "VideoExporter: H.265 downgraded to 8-bit NV12"
                                  << " (Intel=" << yesNo(intel) << " AppleSilicon=" << yesNo(apple)
                                  << " over4K=" << yesNo(over4K) << " " << r.settings.width << "x"
                                  << r.settings.height << ")";

    // Encoder worker.
    encoderWorker = services_.makeEncoderWorker();
    r.workerExisted = encoderWorker != nullptr;
    if (!encoderWorker)
        throw StopRun("Failed to start encoder");
    // The capacity depends on the settings, so they must be complete by now, including the 8-bit
    // choice.
    const size_t capacity = encoderQueueCapacity(r.settings);
    LogStream(LogLevel::Info) << "VideoExporter: encoder queue capacity=" << capacity
                              << " estimatedFrameBytes=" << estimatedEncoderFrameBytes(r.settings)
                              << " output=" << r.settings.width << "x" << r.settings.height;
    // A refused start has already released its encoder, but errorText() still returns the reason
    // the worker kept.
    if (!encoderWorker->start(r.settings, capacity)) {
        std::string text = encoderWorker->errorText();
        if (text.empty())
            text = "Failed to start encoder";
        r.result.failed = true;
        r.result.errorText = text;
        throw StopRun(text);
    }
    LogStream(LogLevel::Info) << "VideoExporter: encoder started file=" << item.fileName
                              << " codec=" << encoderWorker->encoderName();

    // Disk precheck.
    auto* args = new PrecheckArgs{ctx.outputDir, &r.baseline, &r.precheckDone, &r.precheckText,
                                  &r.precheckFailed, services_.spaceProbe};
    r.precheck = std::thread(&VideoExporter::preflightEstimateThread, args);
    // Polled every 10 ms so that a cancel is noticed while the probe is still busy; the thread may
    // therefore still be running after this loop.
    while (!r.precheckDone.load() && !r.cancelRequested())
        services_.sleep(std::chrono::milliseconds(10));
    // The text is read only once precheckDone is set. A finished, failed check wins over a cancel
    // that came at the same time.
    if (r.precheckDone.load() && r.precheckFailed.load())
        throw StopRun(r.precheckText.empty() ? std::string("Video export disk precheck failed") : r.precheckText);
    if (r.cancelRequested()) {
        r.result.cancelled = true;
        throw StopRun("Video export canceled during disk precheck");
    }

    // GPU pipeline.
    using korvane::core::RawISPProcessorGL;
    r.isp = std::make_unique<RawISPProcessorGL>();
    r.isp->setPboMode(RawISPProcessorGL::PboOrphan);
    const RawISPProcessorGL::ShaderCandidates candidates = {
        {"isp_adaptive_3x3.frag", readResourceText(QStringLiteral(":/shaders/isp_adaptive_3x3.frag"))},
        {"isp_amaze.frag", readResourceText(QStringLiteral(":/shaders/isp_amaze.frag"))},
        {"display.frag", readResourceText(QStringLiteral(":/shaders/display.frag"))},
    };
    r.isp->setIspShaderSources(readResourceText(QStringLiteral(":/shaders/display.vert")), candidates);
    r.isp->setBadPixelShaderSources(readResourceText(QStringLiteral(":/shaders/bad_pixel_residual.frag")),
                                    readResourceText(QStringLiteral(":/shaders/bad_pixel_horizontal_sum.frag")),
                                    readResourceText(QStringLiteral(":/shaders/bad_pixel_correct_optimized.frag")));
    r.isp->setRawCalibrationShaderSource(
        readResourceText(QStringLiteral(":/shaders/raw_calibration_servo_apply.frag")));
    korvane::core::RawCalibrationPassSettings calibration;
    // Unset or 0 keeps the default calibration settings.
    if (envIntClamped("KORVANE_RAW_SERVO_GPU_VALIDATE", 0) != 0)
        calibration = {true, false, true};
    r.isp->setRawCalibrationPassSettings(calibration);
    r.isp->setBadPixelCorrectionParams(ctx.badPixelParams);
    // Asked only now because the answer comes from the opened encoder; without one the worker
    // would just return its NV12 default.
    const int code = encoderWorker->preferredInputLayout();
    r.isp->setYuvLayout(yuvLayoutForEncoderCode(code));
    // Codes 2 and 3 are the 8-bit layouts. Code 3 gives layout 1 with 8 bits, code 4 gives layout
    // 4 with 10 bits.
    r.isp->setYuvConversion(code == 2 || code == 3 ? 8 : 10, encoderWorker->usesMsbAlignedSamples());
    r.isp->setYuvReadback(true);
    r.isp->setOutputGeometry(r.sourceWidth, r.sourceHeight, r.settings.width, r.settings.height, r.gpuAspect,
                             item.uiParams.fitRule);
    // Shaders, layout and geometry have all been set by this point; the worker, cancel flag and
    // picture parameters follow once it has succeeded.
    if (!r.isp->initialize(r.sourceWidth, r.sourceHeight))
        throw StopRun("Failed to initialize ISP");
    // A plain pointer: the exporter keeps ownership, so the worker must not be released while the
    // ISP can still push frames.
    r.isp->setEncoderWorker(encoderWorker.get());
    r.isp->setEncoderCancelFlag(ctx.cancelFlag);
    // 90 seconds. Being finite, such a time-out also makes enqueueFrame() check the cancel flag
    // every 100 ms, which its unlimited wait does not do.
    r.isp->setEncoderPushTimeoutMs(90000);
    korvane::core::ISPParams params;
    params.exposure = item.uiParams.exposureCompensation;
    params.lightness = static_cast<float>(item.uiParams.lightness);
    params.contrast = item.uiParams.contrast;
    params.saturation = item.uiParams.saturation;
    // Fixed for exports, unlike the neighbouring values, which come from the item's adjustments.
    params.gamma = 2.2f;
    params.tint = item.uiParams.tint;
    params.kelvin = item.uiParams.whiteBalance;
    params.reservedFlag = false;
    params.reserved = 0;
    r.isp->setParams(params);
    LogStream(LogLevel::Info) << "VideoExporter: starting render loop start=" << ctx.startFrame
                              << " sourceCount=" << ctx.frameCount << " outputCount=" << r.planned
                              << " playbackSpeed=" << item.uiParams.playbackSpeedFactor
                              << " reverse=" << (r.plan.reverse ? 1 : 0);
}

} // namespace korvane::app
