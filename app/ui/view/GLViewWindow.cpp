// Construction, setters, GL set-up and the paint of the preview window.

#include "app/ui/view/GLViewWindow.h"

#include "common/Logging.h"
#include "core/gl/CoreGLEntrypoints.h"
#include "core/playback/PlayerEngine.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>

#include <cmath>
#include <cstring>
#include <mutex>

namespace korvane::app::ui {

namespace {

// Shared by all windows of the process: the first one to initialise GL logs the driver and sets
// gIntelIntegrated, which reads false until then.
std::once_flag gOpenGLInfoOnce;
bool gIntelIntegrated = false;

// Two triangles, (x, y, s, t) each; t = 0 is shown at the top.
constexpr float kQuad[] = {
    -1.0f, 1.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1.0f,
    -1.0f, 1.0f, 0.0f, 0.0f, 1.0f,  -1.0f, 1.0f, 1.0f, 1.0f, 1.0f,  1.0f, 0.0f,
};

// The process's default format with a 4.1 core profile, as the GL code of
// the developer needs it.
QSurfaceFormat previewSurfaceFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 1);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

} // namespace

QString notRequiredText(const QString&) { return QStringLiteral("not-required"); }

// A null renderer name counts as not integrated. "Intel" without "Arc" matches; a name holding
// both does not, as that marks a discrete card.
bool isIntelIntegratedRenderer(const char* renderer)
{
    return renderer && std::strstr(renderer, "Intel") && !std::strstr(renderer, "Arc");
}

bool GLViewWindow::isIntelIntegratedGpu() { return gIntelIntegrated; }

GLViewWindow::GLViewWindow(QWindow* parent)
    : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate, parent),
      clock_(std::make_shared<PreviewClock>(steadyPreviewClock())),
      previewScopeTimer_(clock_),
      rawScopeTimer_(clock_),
      frameRate_(clock_),
      navigator_(clock_)
{
    core::registerScopeMetaTypes();
    // The format has to be set before the window is first shown, because the GL context is created
    // from it.
    setFormat(previewSurfaceFormat());
    // Another screen can have a different pixel ratio, which drawFrame reads anew on each frame.
    connect(this, &QWindow::screenChanged, this, [this] {
        if (isExposed())
            requestUpdate();
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

GLViewWindow::~GLViewWindow()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // GL objects can only be deleted with their context current, and the base class tears the
    // context down after this body. There is no context if the window was never initialised.
    if (context()) {
        makeCurrent();
        if (navigatorTexture_)
            glDeleteTextures(1, &navigatorTexture_);
        navigatorTexture_ = 0;
        // The GL functions passed on here are resolved in initializeGL, so this is skipped if that
        // never ran.
        if (glInitialized_)
            readback_.release(*this);
        quadBuffer_.destroy();
        quadArray_.destroy();
        doneCurrent();
    }
}

// A null engine is accepted: paintGL then leaves the grey background and logs a warning.
void GLViewWindow::setEngine(std::shared_ptr<core::PlayerEngine> engine) { m_engine = std::move(engine); }

void GLViewWindow::setFalseColor(bool enabled)
{
    if (falseColor_ == enabled)
        return;
    falseColor_ = enabled;
    update();
}

// Only starts the loop; paintGL keeps it going by requesting the next update. Switching off needs
// no request, as the next paint sees the flag and asks for no more.
void GLViewWindow::setContinuousRender(bool enabled)
{
    continuousRender_ = enabled;
    if (enabled && isExposed())
        requestUpdate();
}

void GLViewWindow::setFillMode(bool fill)
{
    fill_ = fill;
    // Fill switches fit off, but leaving fill does not switch fit back on; setAspectModes sets
    // both flags as given.
    if (fill)
        fit_ = false;
    requestUpdate();
}

void GLViewWindow::setAspectModes(bool fit, bool fill)
{
    if (fit == fit_ && fill == fill_)
        return;
    fit_ = fit;
    fill_ = fill;
    requestUpdate();
}

void GLViewWindow::setDisplayAspectRatio(double ratio)
{
    // Written as a negated comparison so that NaN is caught as well as zero and negative ratios; a
    // stored NaN would defeat the tolerance test below.
    if (!(ratio > 0.0))
        ratio = 0.0;
    if (std::fabs(ratio - displayAspect_) <= 1e-9)
        return;
    displayAspect_ = ratio;
    requestUpdate();
}

void GLViewWindow::setScopesEnabled(bool enabled)
{
    scopesEnabled_ = enabled;
    if (!enabled)
        return;
    // Drops the running interval when scopes are switched on. Switching off only clears the flag
    // and needs no repaint here.
    previewScopeTimer_.invalidate();
    requestUpdate();
}

void GLViewWindow::setRawScopeSource(bool raw)
{
    if (raw == rawScopeSource_)
        return;
    rawScopeSource_ = raw;
    // The raw frame index is forgotten in both directions, the preview one only on the way back to
    // preview scopes. Setting the same source again returns above and keeps this state.
    lastRawScopeFrame_ = -1;
    if (raw) {
        rawScopeTimer_.invalidate();
    } else {
        lastPreviewScopeFrame_ = -1;
        previewScopeTimer_.invalidate();
    }
    requestUpdate();
}

void GLViewWindow::exposeEvent(QExposeEvent* event)
{
    QOpenGLWindow::exposeEvent(event);
    // paintGL stops asking for updates while the window is hidden, so the continuous loop has to
    // be restarted when it is exposed again.
    if (continuousRender_ && isExposed())
        requestUpdate();
}

// Qt calls this once with the context current, before the first paint. The function pointers must
// be resolved first, since the later steps call GL through them; glInitialized_ then lets paintGL
// and the destructor use GL.
void GLViewWindow::initializeGL()
{
    initializeOpenGLFunctions();
    glInitialized_ = true;
    core::InitializeCoreGLEntrypointsForCurrentContext();
    logOpenGLInfoOnce();
    buildQuad();
    buildDisplayProgram();

    if (m_engine && !m_engine->isVideoPipelineInitialized()) {
        const int w = m_engine->videoWidth();
        const int h = m_engine->videoHeight();
        // Without a known frame size and duration the pipeline is left alone, as with an engine
        // that still reports a width of 0.
        if (w > 0 && h > 0 && m_engine->durationUs() > 0) {
            LogStream(LogLevel::Info) << "GLViewWindow::initializeGL - initializing pipeline with native size" << w
                                      << "x" << h;
            m_engine->initializeVideoPipeline(w, h);
        }
    }
}

void GLViewWindow::logOpenGLInfoOnce()
{
    std::call_once(gOpenGLInfoOnce, [this] {
        // glGetString may return null, hence the checks before each log line;
        // isIntelIntegratedRenderer accepts null itself.
        const auto text = [this](GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); };
        const char* version = text(GL_VERSION);
        const char* glsl = text(GL_SHADING_LANGUAGE_VERSION);
        const char* renderer = text(GL_RENDERER);
        if (version)
            LogStream(LogLevel::Info) << "OPENGL_INFO: Version=" << version;
        if (glsl)
            LogStream(LogLevel::Info) << "OPENGL_INFO: GLSL=" << glsl;
        if (renderer)
            LogStream(LogLevel::Info) << "OPENGL_INFO: Renderer=" << renderer;
        gIntelIntegrated = isIntelIntegratedRenderer(renderer);
    });
}

void GLViewWindow::buildQuad()
{
    quadArray_.create();
    // The vertex array is bound first so that it records the attribute set-up below; drawFrame
    // then needs to bind only the array.
    quadArray_.bind();
    quadBuffer_.create();
    quadBuffer_.bind();
    quadBuffer_.allocate(kQuad, sizeof(kQuad));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    // A vertex is four floats: the stride is 16 bytes, and the texture coordinates start 8 bytes
    // in, after the position.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    quadBuffer_.release();
    quadArray_.release();
}

void GLViewWindow::buildDisplayProgram()
{
    program_.addShaderFromSourceFile(QOpenGLShader::Vertex, QStringLiteral(":/shaders/display.vert"));
    program_.addShaderFromSourceFile(QOpenGLShader::Fragment, QStringLiteral(":/shaders/display.frag"));
    if (!program_.link())
        LogStream(LogLevel::Warn) << "GLViewWindow Display Shader Link Failed:" << program_.log().toStdString();
}

// drawFrame replaces this viewport with one in device pixels whenever there is a frame to draw.
void GLViewWindow::resizeGL(int w, int h) { glViewport(0, 0, w, h); }

void GLViewWindow::paintGL()
{
    if (!glInitialized_)
        return;
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    // This grey stays visible when there is no texture; drawFrame clears to black instead, so the
    // two cases look different.
    glClear(GL_COLOR_BUFFER_BIT);

    GLuint texture = 0;
    if (m_engine)
        texture = m_engine->render();
    else
        LogStream(LogLevel::Warn) << "paintGL: no m_engine available";

    if (texture != 0) {
        const int videoW = m_engine->videoWidth();
        const int videoH = m_engine->videoHeight();
        computePreviewScopes(texture, videoW, videoH);
        computeRawScopes();
        drawFrame(texture, videoW, videoH);
    } else {
        logMissingTexture();
    }

    // Runs outside the texture check, so drawOverlay can be called with texture 0.
    if (zoomScale_ > kUnzoomedScale && hoveringImage_ && m_engine) {
        drawOverlay(texture);
        // drawFrame turns blending off itself but not depth testing or culling; left on, those
        // could affect the quad of the next frame.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
    }
    if (continuousRender_ && isExposed())
        requestUpdate();
    // Called with or without a frame, so that the meter also sees pauses and a missing engine and
    // drops its half-finished window.
    measureFrameRate();
}

void GLViewWindow::noteBackingSize(int fbW, int fbH, double dpr)
{
    // A negative lastDpr_ means that no size was noted yet, so the first frame gets logged; after
    // that only changes are, not each paint.
    if (lastDpr_ >= 0.0 && std::fabs(lastDpr_ - dpr) <= 1e-6 && fbW == lastFbW_ && fbH == lastFbH_)
        return;
    lastDpr_ = dpr;
    lastFbW_ = fbW;
    lastFbH_ = fbH;
    const QScreen* s = screen();
    LogStream(LogLevel::Info) << "[GLViewWindow] backingChanged dpr=" << dpr << " fb=" << fbW << "x" << fbH
                              << " win=" << width() << "x" << height() << " rr=" << (s ? s->refreshRate() : 0.0);
}

void GLViewWindow::drawFrame(GLuint texture, int videoW, int videoH)
{
    const double dpr = devicePixelRatio();
    // Rounded up so that a fractional pixel ratio leaves no uncovered edge: 1001 * 1.25 = 1251.25
    // gives 1252.
    const int fbW = static_cast<int>(std::ceil(width() * dpr));
    const int fbH = static_cast<int>(std::ceil(height() * dpr));
    noteBackingSize(fbW, fbH, dpr);
    glViewport(0, 0, fbW, fbH);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // glClear is not limited by the viewport, so this blackens the whole window, including the
    // bars that the image rectangle set below leaves free.
    glClear(GL_COLOR_BUFFER_BIT);

    imageRect_ = previewImageRect(fbW, fbH, videoW, videoH, fit_, fill_, displayAspect_);
    glViewport(imageRect_.x(), imageRect_.y(), imageRect_.width(), imageRect_.height());

    program_.bind();
    // Uniforms stay in the program between frames, so the matrix is uploaded only on the first
    // frame or after a change of zoom or pan. The uploaded values are remembered for the next
    // comparison.
    if (!transformUploaded_ || scaleDiffers(zoomScale_, uploadedScale_) ||
        offsetDiffers(panOffset_, QPointF(uploadedPanX_, uploadedPanY_))) {
        transform_.setToIdentity();
        // Each call multiplies from the right, so a point is scaled first and then moved: with
        // zoom 2 and pan 0.25, x = 0.5 maps to 1.25. The other order would scale the pan too and
        // give 1.5.
        transform_.translate(static_cast<float>(panOffset_.x()), static_cast<float>(panOffset_.y()), 0.0f);
        transform_.scale(zoomScale_, zoomScale_, 1.0f);
        program_.setUniformValue("u_transform", transform_);
        uploadedScale_ = zoomScale_;
        uploadedPanX_ = panOffset_.x();
        uploadedPanY_ = panOffset_.y();
        transformUploaded_ = true;
    }
    if (!samplerSet_) {
        // Unit 0 must match the GL_TEXTURE0 activated below.
        program_.setUniformValue("u_texture", 0);
        samplerSet_ = true;
    }
    program_.setUniformValue("u_false_color", falseColor_ ? 1 : 0);
    lastImageSize_ = QSize(videoW, videoH);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Filter and wrap settings belong to the texture object, so they are set again only when a
    // different texture name arrives.
    if (texture != lastFrameTexture_) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        lastFrameTexture_ = texture;
    }
    // Either state left on by earlier GL code would clip the image or mix it with the black
    // background.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    quadArray_.bind();
    glDrawArrays(GL_TRIANGLES, 0, 6);
    quadArray_.release();
    program_.release();
}

void GLViewWindow::logMissingTexture()
{
    LogStream line(LogLevel::Warn);
    line << "paintGL: no texture to draw (tex=0). scale=" << zoomScale_;
    // The engine fields help tell a pipeline that was never set up (pipelineInit=0) from one that
    // is ready but gave no frame.
    if (m_engine) {
        line << " pipelineInit=" << (m_engine->isVideoPipelineInitialized() ? 1 : 0)
             << " lastPresented=" << m_engine->lastPresentedIndex()
             << " presentedCounter=" << m_engine->presentedFrameCount() << " size=" << m_engine->videoWidth() << "x"
             << m_engine->videoHeight();
    } else {
        line << " (no engine)";
    }
}

void GLViewWindow::measureFrameRate()
{
    const bool playing = m_engine && m_engine->isPlaying();
    const uint64_t counter = m_engine ? m_engine->presentedFrameCount() : 0;
    const FrameRateMeter::Result r = frameRate_.onPaint(playing, counter);
    if (!r.windowDone)
        return;
    // The signal depends on showFps_, the log line does not.
    if (showFps_)
        emit actualFpsUpdated(r.fps);
    // logDue is only set together with windowDone, so the early return above cannot lose a log
    // line.
    if (r.logDue)
        LogStream(LogLevel::Info) << "PREVIEW_ACTUAL_FPS: " << r.fps;
}

} // namespace korvane::app::ui
