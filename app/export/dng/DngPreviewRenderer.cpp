/*
 * Develops raw frames on the GPU and hands back small RGB copies for embedding. initPreviewGL
 * comes first: it makes a context current, loads the GL entry points, prepares the ISP for one
 * frame size and creates the scaled target. renderPreview then takes each frame through the ISP, a
 * scaling blit and a read-back, and releasePreviewGL frees what was set up. These steps share one
 * context and belong on one thread; just the Qt surface is handled on the application thread.
 * Setup failures release everything, while a failed render leaves the GL objects in place.
 */
#include "app/export/dng/DngPreviewRenderer.h"

#include "app/gl/EglContext.h"
#include "app/gl/HeadlessGL.h"
#include "common/GuiThreadCall.h"
#include "common/Logging.h"

#include "core/gl/GLFunctions.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/RawISPProcessorGL.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>

namespace gl = korvane::gl;

namespace {

QSurfaceFormat previewSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(0);
    format.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return format;
}

std::string resourceText(const char* name)
{
    QFile file(QString::fromLatin1(name));
    // A resource that cannot be opened yields an empty shader text, with no error raised here.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return file.readAll().toStdString();
}

} // namespace

korvane::core::ISPParams dngPreviewSettings(const korvane::core::RawFrame& frame)
{
    korvane::core::ISPParams p;
    p.exposure = 0.0f;
    p.lightness = 0.0f;
    p.contrast = 0.0f;
    p.saturation = 0.0f;
    p.gamma = 2.2f;
    p.tint = std::isfinite(frame.tint) && frame.tint >= -16.0f && frame.tint <= 16.0f ? frame.tint : 0.0f;
    p.kelvin = frame.colourTemperature >= 2000 && frame.colourTemperature <= 11000 ? frame.colourTemperature : 6500;
    p.reservedFlag = false;
    p.reserved = 0;
    return p;
}

void dngPreviewSize(int width, int height, int& previewWidth, int& previewHeight)
{
    // The inner floor of 1 avoids a division by zero for an empty size. 6000x4000 gives a scale of
    // about 0.1707 and a preview of 1024x683; 10000x2 would round to a height of 0 and is raised
    // to 1.
    const double longer = std::max(1, std::max(width, height));
    const double scale = std::min(1.0, 1024.0 / longer);
    previewWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    previewHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
}

DngPreviewRenderer::DngPreviewRenderer() : isp_(std::make_unique<korvane::core::RawISPProcessorGL>())
{
}

DngPreviewRenderer::~DngPreviewRenderer()
{
    // A Qt context can be made current just on the thread it belongs to, so the renderer should be
    // destroyed on the thread that ran initPreviewGL.
    releasePreviewGL();
}

// The observer is handed to the present ISP and not remembered here. After a release has dropped
// the ISP, initPreviewGL builds a new one, and the observer has to be set again.
void DngPreviewRenderer::setStageObserver(korvane::core::IspStageObserver* observer)
{
    if (isp_)
        isp_->setStageObserver(observer);
}

bool DngPreviewRenderer::fail(std::string& error, const char* message)
{
    // The message is stored before the cleanup, and the constant false lets callers write "return
    // fail(...)" from any stage of a half-finished setup.
    error = message;
    releasePreviewGL();
    return false;
}

// Runs through callOnApplicationThread because Qt wants offscreen surfaces created on the GUI
// thread. An invalid surface stays in surface_ and is deleted by the release that follows the
// failure.
bool DngPreviewRenderer::createPreviewSurfaceOnGuiThread()
{
    surface_ = new QOffscreenSurface(nullptr, nullptr);
    surface_->setFormat(previewSurfaceFormat());
    surface_->create();
    return surface_->isValid();
}

bool DngPreviewRenderer::createContext(std::string& error)
{
    // The headless modes take their own EGL context and return early, leaving surface_ and
    // context_ null. The other helpers test ownContext_ first for that reason.
    if (korvane::app::headlessGLEnabled()) {
        std::string reason;
        ownContext_ = korvane::app::EglContext::create(&reason);
        if (!ownContext_ || !ownContext_->makeCurrent()) {
            LogStream(LogLevel::Error) << "DngPreviewRenderer: " << reason;
            return fail(error, "Failed to create DNG preview GL context");
        }
        return true;
    }
    const QSurfaceFormat format = previewSurfaceFormat();
    // Stays false when there is no GUI application or the call to its thread did not run, so both
    // cases end in the surface error below.
    bool valid = false;
    // A surface needs a GUI application object (a plain core application
    // has no platform integration to make one).
    if (surface_)
        valid = surface_->isValid();
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        korvane::app::callOnApplicationThread([&] { valid = createPreviewSurfaceOnGuiThread(); });
    if (!valid)
        return fail(error, "Failed to create DNG preview GL surface");

    delete context_;
    // Created on the calling thread, which gives the context its thread affinity; rendering and
    // release must follow on the same thread.
    context_ = new QOpenGLContext();
    context_->setFormat(format);
    if (!context_->create() || !context_->makeCurrent(surface_))
        return fail(error, "Failed to create DNG preview GL context");
    return true;
}

// Gives false before setup and after release, which is what lets releasePreviewGL run repeatedly
// without touching GL.
bool DngPreviewRenderer::makeContextCurrent()
{
    if (ownContext_)
        return ownContext_->makeCurrent();
    return context_ && surface_ && context_->makeCurrent(surface_);
}

void DngPreviewRenderer::doneContextCurrent()
{
    if (ownContext_)
        ownContext_->doneCurrent();
    else if (context_)
        context_->doneCurrent();
}

bool DngPreviewRenderer::initPreviewGL(const korvane::core::ISPParams& settings, int width, int height,
                                       std::string& error)
{
    error.clear();
    if (!createContext(error))
        return false;
    // Must follow createContext: entry points are looked up while a context is current.
    korvane::core::InitializeGLEntrypointsFromPlatformGL();

    // A release with a current context drops the ISP, so a renderer that is set up again needs a
    // new one.
    if (!isp_)
        isp_ = std::make_unique<korvane::core::RawISPProcessorGL>();
    isp_->setPboMode(korvane::core::RawISPProcessorGL::PboOrphan);
    korvane::core::RawISPProcessorGL::ShaderCandidates candidates = {
        {"isp_adaptive_3x3.frag", resourceText(":/shaders/isp_adaptive_3x3.frag")},
        {"isp_amaze.frag", resourceText(":/shaders/isp_amaze.frag")},
        {"display.frag", resourceText(":/shaders/display.frag")},
    };
    isp_->setIspShaderSources(resourceText(":/shaders/display.vert"), candidates);
    isp_->setParams(settings);
    if (!isp_->initialize(width, height))
        return fail(error, "Failed to initialize Ruro ISP for DNG preview");

    // The preview size is fixed here for the whole sequence. Later frames are expected to have
    // this width and height, since the blit would stretch another shape to fit.
    dngPreviewSize(width, height, previewWidth_, previewHeight_);
    // The entry points are function pointers and stay null when the driver lacks them; calling one
    // would crash.
    if (!gl::glGenFramebuffers || !gl::glGenTextures || !gl::glCheckFramebufferStatus)
        return fail(error, "Failed to create DNG preview framebuffer");
    gl::glGenFramebuffers(1, &readFramebuffer_);
    gl::glGenFramebuffers(1, &previewFramebuffer_);
    gl::glGenTextures(1, &previewTexture_);
    gl::glBindTexture(GL_TEXTURE_2D, previewTexture_);
    // The null data pointer reserves storage without uploading; each render fills it through the
    // blit.
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, previewWidth_, previewHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previewFramebuffer_);
    gl::glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, previewTexture_, 0);
    if (gl::glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return fail(error, "Failed to create DNG preview framebuffer");
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

bool DngPreviewRenderer::renderPreview(const korvane::core::RawFrame& frame, DngPreviewBuffer& buffer,
                                       std::string& error)
{
    error.clear();
    // Other code on this thread may have made a different context current since the last frame.
    if (!makeContextCurrent()) {
        error = "DNG preview GL context is unavailable";
        return false;
    }
    isp_->process(frame);
    const unsigned texture = isp_->outputTexture();
    if (texture == 0) {
        error = "Ruro ISP produced no DNG preview";
        return false;
    }
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    // Attached anew for each frame, because the ISP is asked for its output texture after every
    // process() call and the name need not be the same.
    gl::glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl::glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previewFramebuffer_);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    gl::glDrawBuffers(1, &drawBuffer);
    // The GPU does the scaling, so just the small image crosses to the CPU. Both rectangles run
    // from 0 upwards, so the blit does not flip the rows.
    gl::glBlitFramebuffer(0, 0, frame.width, frame.height, 0, 0, previewWidth_, previewHeight_, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);

    const size_t pixels = size_t(previewWidth_) * size_t(previewHeight_);
    std::vector<uint8_t> rgba(pixels * 4);
    gl::glBindFramebuffer(GL_READ_FRAMEBUFFER, previewFramebuffer_);
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows must be tightly packed to fit the buffer. With an alignment of 8 left by other code, a
    // 683-pixel row of 2732 bytes would be padded to 2736 and overrun it.
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::glReadPixels(0, 0, previewWidth_, previewHeight_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL errors stay recorded until queried, so this can also report a failure of an earlier call,
    // not just of glReadPixels.
    const GLenum glError = gl::glGetError();
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glError != GL_NO_ERROR) {
        error = "Failed to read Ruro DNG preview";
        return false;
    }
    // A fresh allocation for each frame, so pixels still held from an earlier preview are not
    // overwritten. The caller's buffer is changed only once everything has succeeded.
    auto rgb = std::make_shared<std::vector<uint8_t>>(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        (*rgb)[3 * i] = rgba[4 * i];
        (*rgb)[3 * i + 1] = rgba[4 * i + 1];
        (*rgb)[3 * i + 2] = rgba[4 * i + 2];
    }
    buffer.pixels = std::move(rgb);
    buffer.width = static_cast<uint32_t>(previewWidth_);
    buffer.height = static_cast<uint32_t>(previewHeight_);
    return true;
}

void DngPreviewRenderer::releasePreviewGL()
{
    if (makeContextCurrent()) {
        // The ISP goes while the context is current, as do the texture and framebuffers, since GL
        // names can be deleted only in their own context.
        isp_.reset();
        if (previewTexture_ && gl::glDeleteTextures)
            gl::glDeleteTextures(1, &previewTexture_);
        if (previewFramebuffer_ && gl::glDeleteFramebuffers)
            gl::glDeleteFramebuffers(1, &previewFramebuffer_);
        if (readFramebuffer_ && gl::glDeleteFramebuffers)
            gl::glDeleteFramebuffers(1, &readFramebuffer_);
        doneContextCurrent();
    }
    // Cleared even if the context could not be made current; the objects then go with the context,
    // and a second call finds nothing to delete.
    previewTexture_ = previewFramebuffer_ = readFramebuffer_ = 0;
    // Contexts go before the surface, which must outlive the context that draws to it.
    ownContext_.reset();
    delete context_;
    context_ = nullptr;
    if (surface_) {
        // The surface goes on the application thread; when that thread does
        // not serve calls now (closing down), it is handed over for later.
        QOffscreenSurface* surface = surface_;
        // Cleared before the hand-over so that a repeated release cannot delete it twice. The
        // lambda holds the pointer by value because it may run after this object is gone.
        surface_ = nullptr;
        auto release = [surface] { delete surface; };
        switch (korvane::app::callOnApplicationThread(release)) {
        case korvane::app::GuiCallOutcome::Ran:
            break;
        case korvane::app::GuiCallOutcome::NoApplication:
            // Without an application there is no thread to hand the surface to, so it is deleted
            // here.
            release();
            break;
        case korvane::app::GuiCallOutcome::Abandoned:
            (void)korvane::app::postToApplicationThread(release);
            break;
        }
    }
}
