#include "app/export/headless/HeadlessRenderRunner.h"

#include "app/gl/QtPlatformGL.h"
#include "app/export/headless/HeadlessRenderCorrection.h"
#include "app/export/headless/HeadlessRenderInput.h"
#include "app/export/headless/RenderBenchmarks.h"
#include "app/export/headless/RenderStatistics.h"
#include "app/export/headless/ServoGpuValidation.h"
#include "app/gl/EglContext.h"
#include "app/gl/HeadlessGL.h"
#include "common/Logging.h"
#include "common/PathTarget.h"
#include "common/QtFormat.h"
#include "common/ThreadPolicy.h"
#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/RawISPProcessorGL.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/TerminationSignals.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace gl = korvane::gl;
using korvane::core::RawFrame;
using korvane::core::RawISPProcessorGL;

namespace korvane::app {

std::string readWholeTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    return in.readAll().toUtf8().toStdString();
}

namespace {

// The offscreen context of one run (the process's own EGL context, or Qt's
// on an offscreen surface) with the processor developed in it. The processor
// goes first, with the context still current; then the context is released
// and destroyed, then the surface.
class RenderSession {
public:
    ~RenderSession()
    {
        processor.reset(); // only ever made while the context is current
        ownContext.reset();
        if (current && context)
            context->doneCurrent();
        context.reset();
        surface.reset();
    }

    std::unique_ptr<EglContext> ownContext;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<RawISPProcessorGL> processor;
    bool current = false;
};

QSurfaceFormat renderSurfaceFormat()
{
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(0);
    return format;
}

// The EGL platform GL interface is registered with the switch to own contexts.
bool setUpOwnContext(RenderSession& session, QString& error)
{
    std::string reason;
    session.ownContext = EglContext::create(&reason);
    if (!session.ownContext) {
        LogStream(LogLevel::Error) << "HeadlessRenderRunner: " << reason;
        error = QStringLiteral("Failed to create offscreen GL context.");
        return false;
    }
    if (!session.ownContext->makeCurrent()) {
        error = QStringLiteral("Failed to make offscreen GL context current.");
        return false;
    }
    session.current = true;
    if (const auto platform = korvane::core::getPlatformGL())
        platform->initializeFunctions();
    return true;
}

bool setUpOffscreenContext(RenderSession& session, QString& error)
{
    if (headlessGLEnabled())
        return setUpOwnContext(session, error);
    auto platform = std::make_shared<QtPlatformGL>();
    korvane::core::setPlatformGL(platform);
    const QSurfaceFormat format = renderSurfaceFormat();
    session.surface = std::make_unique<QOffscreenSurface>(nullptr, nullptr);
    session.surface->setFormat(format);
    session.surface->create();
    if (!session.surface->isValid()) {
        error = QStringLiteral("Failed to create offscreen surface.");
        return false;
    }
    session.context = std::make_unique<QOpenGLContext>();
    session.context->setFormat(format);
    if (!session.context->create()) {
        error = QStringLiteral("Failed to create offscreen GL context.");
        return false;
    }
    if (!session.context->makeCurrent(session.surface.get())) {
        error = QStringLiteral("Failed to make offscreen GL context current.");
        return false;
    }
    session.current = true;
    korvane::core::InitializeGLEntrypointsFromPlatformGL();
    platform->initializeFunctions();
    return true;
}

bool setUpProcessor(RawISPProcessorGL& processor, const HeadlessRenderOptions& o, const RawFrame& frame,
                    QString& error)
{
    const QString shaders = QStringLiteral(":/shaders/");
    const auto shader = [&shaders](const char* name) { return readWholeTextFile(shaders + QLatin1String(name)); };
    processor.setIspShaderSources(shader("display.vert"), {{"isp_adaptive_3x3.frag", shader("isp_adaptive_3x3.frag")},
                                                           {"isp_amaze.frag", shader("isp_amaze.frag")},
                                                           {"display.frag", shader("display.frag")}});
    processor.setBadPixelShaderSources(shader("bad_pixel_residual.frag"), shader("bad_pixel_horizontal_sum.frag"),
                                       shader("bad_pixel_correct_optimized.frag"));
    processor.setRawCalibrationShaderSource(o.servoGpuValidate ? shader("raw_calibration_servo_apply.frag")
                                                               : shader("raw_calibration_servo_identity.frag"));
    korvane::core::RawCalibrationPassSettings pass;
    pass.enabled = o.servoGpuValidate;
    pass.fpnEnabled = false;
    pass.servoEnabled = o.servoGpuValidate;
    processor.setRawCalibrationPassSettings(pass);

    korvane::core::BadPixelCorrectionParams badPixels;
    badPixels.enabled = o.badPixelCorrection;
    badPixels.detectHot = true;
    badPixels.detectDead = true;
    badPixels.threshold = o.badPixelThreshold;
    processor.setBadPixelCorrectionParams(badPixels);
    processor.setPboMode(o.ispPboMode == 1 ? RawISPProcessorGL::PboOrphan
                                           : (o.ispPboMode == 2 ? RawISPProcessorGL::PboPersistent
                                                                : RawISPProcessorGL::PboAuto));
    processor.setYuvReadback(false);
    if (!processor.initialize(frame.width, frame.height)) {
        error = QStringLiteral("Failed to initialize ISP.");
        return false;
    }

    korvane::core::ISPParams params;
    params.exposure = static_cast<float>(o.exposure);
    params.lightness = static_cast<float>(o.lightness);
    params.contrast = static_cast<float>(o.contrast);
    params.saturation = static_cast<float>(o.saturation);
    params.gamma = 2.2f;
    params.tint = o.tintSet ? static_cast<float>(o.tint) : frame.tint;
    if (o.wbSet)
        params.kelvin = o.wb;
    else
        params.kelvin = frame.colourTemperature >= 2000 && frame.colourTemperature <= 11000 ? frame.colourTemperature
                                                                                            : 6500;
    params.reservedFlag = false;
    params.reserved = 0;
    processor.setParams(params);
    return true;
}

// The image format the output's name asks for by its suffix (of the name
// as given: a link "out.png" to /dev/stdout is a PNG); empty, with the
// reason in `error`, when the name has none or one no writer knows.
QByteArray imageFormatOfName(const QString& path, QString& error)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (!suffix.isEmpty() && QImageWriter::supportedImageFormats().contains(suffix))
        return suffix;
    error = suffix.isEmpty()
                ? QStringLiteral("no image format in the name %1: use a suffix such as .png or .jpg").arg(path)
                : QStringLiteral("unknown image format \"%1\" in the name %2: use a suffix such as .png or .jpg")
                      .arg(QString::fromLatin1(suffix), path);
    return {};
}

// Writes the image to a temporary file beside `path` and renames it over
// `path` once complete, so that a failed write leaves an earlier file whole.
// The image format follows the file name's suffix; a new file takes the mode
// of any new file under the umask. False when it was not written, with the
// reason in `error` when the writing failed (a loop of links, a full disk).
bool saveImageWhole(const QImage& image, const QString& path, std::string& error)
{
    // Encoded first, then written whole: a file is replaced only once
    // complete, and a device (a full one fails) is written in place, never
    // replaced by a file.
    QString formatError;
    const QByteArray format = imageFormatOfName(path, formatError);
    if (format.isEmpty()) {
        LogStream(LogLevel::Warn) << "HeadlessRenderRunner: " << formatError;
        return false;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return false;
    if (korvane::platform::writeNamedOutputFile(QFile::encodeName(path).toStdString(),
                                                std::string_view(bytes.constData(), size_t(bytes.size())),
                                                korvane::platform::Durability::Flushed, error,
                                                korvane::platform::systemWriteOps(),
                                                korvane::platform::ReplaceMode::FromUmask)
        == korvane::platform::AtomicWriteResult::Ok)
        return true;
    LogStream(LogLevel::Warn) << "HeadlessRenderRunner: " << path << ": " << error;
    return false;
}

// True once SIGINT, SIGTERM or SIGHUP has come: the run writes nothing more
// and ends with 128 + the signal.
bool stoppedBeforeWriting(QString& error)
{
    if (korvane::platform::firstTerminationSignal() == 0)
        return false;
    error = QStringLiteral("nothing written");
    return true;
}

// A run stopped once its statistics file was written keeps that file: the
// message names it, as an export names what it kept.
void noteKeptStatistics(const HeadlessRenderOptions& o, QString& error)
{
    if (o.renderStats.isEmpty() || korvane::platform::firstTerminationSignal() == 0)
        return;
    if (error == QLatin1String("nothing written"))
        error = QStringLiteral("image not written");
    error += QStringLiteral("; kept %1").arg(o.renderStats);
}

// Reads the developed texture back (floats for the statistics, then 8-bit
// values for the image) and saves the cropped image.
bool renderAndSave(RenderSession& session, const HeadlessRenderOptions& o, const RawFrame& frame, int64_t frameIndex,
                   const HeadlessRenderCorrection& correction, QString& error)
{
    RawISPProcessorGL& processor = *session.processor;
    processor.processWithCorrection(frame, correction.validation.sidecar);
    if (o.servoGpuValidate) {
        std::vector<uint16_t> candidate;
        const bool captured = processor.validateCalibrationReadback(candidate);
        if (!checkServoCandidate(frame, correction.validation, captured, candidate, frameIndex, &error))
            return false;
    }
    const unsigned texture = processor.outputTexture();
    if (texture == 0) {
        error = QStringLiteral("ISP produced no output texture.");
        return false;
    }

    const int width = frame.width;
    const int height = frame.height;
    GLuint framebuffer = 0;
    gl::glGenFramebuffers(1, &framebuffer);
    gl::glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl::glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const auto releaseFramebuffer = [&framebuffer] {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl::glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    };
    if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        releaseFramebuffer();
        error = QStringLiteral("Framebuffer is incomplete.");
        return false;
    }

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    gl::glBindBuffer(GL_PIXEL_PACK_BUFFER, 0); // read into client memory
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<float> rgbaFloat(pixels * 4);
    gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgbaFloat.data());
    if (stoppedBeforeWriting(error)) {
        releaseFramebuffer();
        return false;
    }
    if (!o.renderStats.isEmpty()) {
        const RenderStatistics stats = computeRenderStatistics(rgbaFloat.data(), width, height);
        if (!writeRenderStatistics(o.renderStats, stats, &error)) {
            releaseFramebuffer();
            return false;
        }
    }
    std::vector<uint8_t> rgba8(pixels * 4, 0);
    gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba8.data());
    releaseFramebuffer();

    QImage image = QImage(rgba8.data(), width, height, width * 4, QImage::Format_RGBA8888).copy();
    const int left = std::max(0, o.cropLeft);
    const int top = std::max(0, o.cropTop);
    const int right = std::max(0, o.cropRight);
    const int bottom = std::max(0, o.cropBottom);
    // 64-bit sums: huge margins must not wrap round into a valid size.
    const int64_t croppedWidth = int64_t(width) - left - right;
    const int64_t croppedHeight = int64_t(height) - top - bottom;
    if (croppedWidth < 1 || croppedHeight < 1) {
        error = QStringLiteral("Invalid crop margins for rendered frame.");
        return false;
    }
    if (left != 0 || top != 0 || right != 0 || bottom != 0)
        image = image.copy(left, top, static_cast<int>(croppedWidth), static_cast<int>(croppedHeight));

    if (stoppedBeforeWriting(error)) {
        noteKeptStatistics(o, error);
        return false;
    }
    std::string why;
    if (!saveImageWhole(image, o.renderOutput, why)) {
        error = QStringLiteral("Failed to save output image: %1").arg(o.renderOutput);
        if (!why.empty())
            error += QStringLiteral(": ") + QFile::decodeName(QByteArray::fromStdString(why));
        noteKeptStatistics(o, error);
        return false;
    }
    LogStream(LogLevel::Info) << "HeadlessRenderRunner: saved frame=" << frameIndex << " to " << o.renderOutput;
    return true;
}

bool runSession(const HeadlessRenderOptions& o, QString& error)
{
    if (o.input.trimmed().isEmpty()) {
        error = QStringLiteral("Headless render requires --input <file>.");
        return false;
    }
    if (o.renderOutput.trimmed().isEmpty() && o.servoGpuBenchmark < 1 && o.ispBenchmark < 1) {
        error = QStringLiteral("Headless render requires --render-output <file>.");
        return false;
    }

    // A name that ends in a slash is a folder, no file to write.
    for (const QString* output : {&o.renderOutput, &o.renderStats}) {
        const std::string name = QFile::encodeName(*output).toStdString();
        if (!output->isEmpty() && korvane::common::namesAFolder(name)) {
            error = QFile::decodeName(QByteArray::fromStdString(korvane::common::folderNameRefusal(name)));
            return false;
        }
    }

    // The image format comes from the output's name: a name without a
    // suffix (/dev/stdout, a FIFO's name) is refused before any work.
    if (o.servoGpuBenchmark < 1 && o.ispBenchmark < 1 && QFileInfo(o.renderOutput).suffix().isEmpty()) {
        imageFormatOfName(o.renderOutput, error);
        return false;
    }

    RenderSession session;
    if (!setUpOffscreenContext(session, error))
        return false;

    RawFrame frame;
    int64_t frameIndex = 0;
    if (o.renderRaw ? !loadBareRawFrame(o, frame, &error) : !loadClipFrame(o, frame, frameIndex, &error))
        return false;

    HeadlessRenderCorrection correction;
    if (!applyHeadlessRenderCorrection(o, frame, frameIndex, correction, &error))
        return false;

    session.processor = std::make_unique<RawISPProcessorGL>();
    if (!setUpProcessor(*session.processor, o, frame, error))
        return false;

    if (o.ispBenchmark >= 1)
        return runIspBenchmark(*session.processor, frame, correction.validation.sidecar, o.ispBenchmark, &error);
    if (o.servoGpuBenchmark >= 1)
        return runServoGpuBenchmark(*session.processor, correction.corrector.get(), frame,
                                    correction.validation.sidecar, o.servoGpuBenchmark, &error);
    return renderAndSave(session, o, frame, frameIndex, correction, error);
}

} // namespace

} // namespace korvane::app

bool HeadlessRenderRunner::run(const HeadlessRenderOptions& options, QString* errorText)
{
    korvane::core::setRunMode(korvane::core::RunModeHeadlessExport);
    QString error;
    const bool ok = korvane::app::runSession(options, error);
    if (!ok && errorText)
        *errorText = error;
    return ok;
}
