// The preview: the GL view with its container and the scope panel, the
// preview processor tied to the view's context by its owner record (made and
// deleted only with that context current), the attach with its 200 ms retry
// and the shader texts.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMetaType>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/ComboPopup.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "common/Environment.h"
#include "common/Logging.h"
#include "core/gl/PlatformGL.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

#ifndef GL_PIXEL_UNPACK_BUFFER
// Some GL headers, such as those for OpenGL ES 2, lack this name. attachBufferPoolToView needs it
// to unbind the buffer before the pipeline is set up.
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif

using korvane::app::ui::GLViewWindow;
using korvane::app::ui::ScopeWidget;
using korvane::core::RawISPProcessorGL;

namespace {

// The pause between two tries of attachBufferPoolToView while the view's context is not ready.
constexpr int kAttachRetryMs = 200;

bool previewReuseAllowed()
{
    // Only the exact text "1" turns reuse on; "true" or "01" does not. gpuValidationRequested
    // reads its variable more loosely.
    return korvane::app::envBytes("KORVANE_PREVIEW_ISP_REUSE") == "1";
}

// GPU validation is asked for when the variable begins with an integer above
// 0 (as strtol reads it; what follows is ignored).
bool gpuValidationRequested()
{
    const QByteArray value = korvane::app::envBytes("KORVANE_RAW_SERVO_GPU_VALIDATE");
    if (value.isEmpty())
        return false;
    const char* text = value.constData();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // No digits were read. "12x" gives 12 and counts as a request, "x12" stops here, and "0" or
    // "-3" fail the last test. A number too large for long is cut to LONG_MAX and still counts.
    if (end == text)
        return false;
    return n > 0;
}

// A resource that cannot be opened gives an empty string with no log entry, and
// loadIspShaderSources passes that on like any other text.
QString readResourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Both callers first check that the view's context is current, and a new caller should do the
// same. Without a platform object this does nothing.
void initializePlatformFunctions()
{
    if (const std::shared_ptr<korvane::core::PlatformGL> gl = korvane::core::getPlatformGL())
        gl->initializeFunctions();
}

// The view's context when it belongs to this thread, made current.
QOpenGLContext* makeViewContextCurrent(GLViewWindow* view)
{
    QOpenGLContext* context = view ? view->context() : nullptr;
    if (!context)
        return nullptr;
    if (context->thread() == QThread::currentThread())
        view->makeCurrent();
    // The context is returned even if it belongs to another thread or makeCurrent failed. A
    // non-null result therefore does not prove that it is current, and preparePreviewISP compares
    // it with currentContext() itself.
    return context;
}

} // namespace

// ---- owner record ----------------------------------------------------------

void MainWindow::PreviewISPOwner::release(RawISPProcessorGL* processor)
{
    if (!processor)
        return;
    // Without bound GL objects the destructor makes no GL call.
    if (!bound) {
        delete processor;
        return;
    }
    // The context or the window may be gone by the time the last reference to the processor is
    // dropped, so both are tested before use.
    QOpenGLContext* ctx = context.data();
    QOpenGLWindow* win = window.data();
    // The processor's GL objects belong to this one context, so it must still be the window's
    // context and live on the calling thread.
    if (ctx && win && ctx->thread() == QThread::currentThread() && win->context() == ctx) {
        win->makeCurrent();
        // makeCurrent can fail without a result to test, so the outcome is checked. Deleting with
        // another context current would make the destructor's GL calls act on that context's
        // objects.
        if (QOpenGLContext::currentContext() == ctx) {
            delete processor;
            return;
        }
    }
    // Reached when the right context could not be made current. The processor is then left
    // undeleted, as its destructor would make GL calls without its context.
    LogStream(LogLevel::Error) << "Preview ISP owner unavailable; skip unsafe GL deletion";
}

// ---- view set-up -----------------------------------------------------------

void MainWindow::setupGLViewWindow()
{
    // Runs once: a later call finds the view and returns. Without an engine nothing is made, so a
    // call after the engine exists can still do the work.
    if (glViewWindow || !engine)
        return;
    LogStream(LogLevel::Info) << "[MainWindow] Setting up GLViewWindow";
    QWidget* parent = videoAspectMat ? videoAspectMat : static_cast<QWidget*>(ui.label_video);
    glViewWindow = new GLViewWindow();
    glViewWindow->setEngine(engine);
    glViewWindow->setAspectModes(true, false);
    glViewWindow->setShowFps(showFps);
    glViewWindow->setFalseColor(falseColorEnabled);

    // The panel must exist before connectPreviewSignals, which wires the scope signals only if
    // scopeWidget is set.
    if (ui.verticalLayout_14 && !scopeWidget)
        createScopePanel();
    glViewWindow->setScopesEnabled(scopeWidget && scopeWidget->isEffectivelyVisible());
    connectPreviewSignals();

    glViewWindow->setContinuousRender(false);
    continuousRenderActive.store(false);
    engine->setFrameReadySuppressed(false);

    // The container takes ownership of the view window, so glViewWindow is deleted along with it
    // and must not be deleted separately.
    glContainer = QWidget::createWindowContainer(glViewWindow, parent);
    glContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    glContainer->setFocusPolicy(Qt::StrongFocus);
    glContainer->setContentsMargins(0, 0, 0, 0);
    glContainer->setAutoFillBackground(true);
    glContainer->setAttribute(Qt::WA_NoSystemBackground, false);
    // The selector matches the object name set on the next line; changing one without the other
    // loses the black background.
    glContainer->setStyleSheet(QStringLiteral("QWidget#glContainer { background: #000000; border: none; }"));
    glContainer->setObjectName(QStringLiteral("glContainer"));
    glViewWindow->installEventFilter(this);
    // Stored only after the view has its engine, its modes and its signal connections.
    previewView.store(glViewWindow);

    if (ui.label_video)
        ui.label_video->show();
    if (videoAspectMat)
        videoAspectMat->show();
    clearVideoPlaceholder();
    updatePreviewAspect();
    if (videoAspectMat)
        glContainer->setParent(videoAspectMat);
    // The container starts hidden, and showing it is left to later code.
    glContainer->hide();
    if (videoRightDivider)
        videoRightDivider->raise();
}

void MainWindow::createScopePanel()
{
    scopeWidget = new ScopeWidget(ui.rightPanelFrame);
    ui.verticalLayout_14->insertWidget(0, scopeWidget, 0);
    // The boxes are found by object name inside the scope widget. One that is missing is skipped,
    // so a renamed box would lose its popup style without an error.
    for (const char* name : {"comboBox_scope_mode", "comboBox_scope_source"}) {
        if (auto* combo = scopeWidget->findChild<QComboBox*>(QString::fromLatin1(name))) {
            korvane::app::ui::installUnifiedComboPopup(combo, darkAppearance);
            applyComboPopupWidth(combo, 20, true, false);
        }
    }
    setupRightPanelSplitter();
}

// Asked when scope data arrives, not when it is sent. The data comes through queued connections,
// so a result can still be under way after the clip has closed or the queue has become empty, and
// is then dropped.
bool MainWindow::scopeDataWanted() const
{
    if (!clipReady || !scopeWidget)
        return false;
    if (queueTabCurrent())
        return exportQueueModel && exportQueueModel->Count() > 0;
    return true;
}

void MainWindow::connectPreviewSignals()
{
    GLViewWindow* view = glViewWindow;
    if (ScopeWidget* scope = scopeWidget) {
        // May be null, so each use tests it. The box's current data, read as a bool, is true when
        // the raw source is selected.
        auto* source = scope->findChild<QComboBox*>(QStringLiteral("comboBox_scope_source"));
        view->setRawScopeSource(source && source->currentData().toBool());
        scope->show();
        // The raw source is switched on only while the panel can be seen. A choice made while it
        // is hidden is picked up by the visibility handler below, which reads the box again.
        connect(scope, &ScopeWidget::rawSourceSelected, view,
                [view, scope](bool raw) { view->setRawScopeSource(raw && scope->isEffectivelyVisible()); });
        connect(scope, &ScopeWidget::scopeVisibilityChanged, view, [view, source](bool visible) {
            view->setScopesEnabled(visible);
            view->setRawScopeSource(visible && source && source->currentData().toBool());
        });
        // A queued connection stores its arguments until delivery and needs their types registered
        // with Qt's meta-type system, so both are registered before the connects below.
        static const int scopeType = qRegisterMetaType<korvane::core::ScopeData>("korvane::core::ScopeData");
        (void)scopeType;
        qRegisterMetaType<korvane::core::RawScopeData>("korvane::core::RawScopeData");
        connect(
            view, &GLViewWindow::scopeDataReady, this,
            [this](korvane::core::ScopeData data) {
                if (scopeDataWanted())
                    scopeWidget->setScopeData(std::move(data));
            },
            Qt::QueuedConnection);
        connect(
            view, &GLViewWindow::rawScopeDataReady, this,
            [this](korvane::core::RawScopeData data) {
                if (scopeDataWanted())
                    scopeWidget->setRawScopeData(std::move(data));
            },
            Qt::QueuedConnection);
    }
    connect(view, &GLViewWindow::actualFpsUpdated, this, [this](double fps) {
        measuredFps = fps;
        updateWindowTitle();
    });
    connect(view, &GLViewWindow::viewScaleChanged, this, [this](float scale) {
        storeViewTransform([scale](UiParams& p) { p.viewScale = scale; });
    });
    connect(view, &GLViewWindow::viewOffsetChanged, this, [this](QPointF offset) {
        storeViewTransform([offset](UiParams& p) {
            p.viewOffsetX = static_cast<float>(offset.x());
            p.viewOffsetY = static_cast<float>(offset.y());
        });
    });
}

// Zoom and pan go to the open clip's record, or on the queue tab to the
// active queue item.
void MainWindow::storeViewTransform(const std::function<void(UiParams&)>& change)
{
    // While the clip list is visible, the change belongs to the clip side alone. With no clip open
    // it is dropped and never reaches the queue item.
    if (ui.listWidget_import && ui.listWidget_import->isVisible()) {
        if (FileInstance* file = fileManager ? fileManager->currentFile() : nullptr) {
            change(file->uiParams);
            scheduleFileListSave();
        }
        return;
    }
    // The change itself is not passed on, so the queue method has to get the new values on its
    // own.
    if (queueTabCurrent())
        storeViewTransformInQueueItem();
}

// ---- processor -------------------------------------------------------------

bool MainWindow::canReusePreviewIsp(const std::shared_ptr<RawISPProcessorGL>& current, QOpenGLContext* context,
                                    bool ownerCurrent, int width, int height) const
{
    // Every condition must hold, or a new processor is made. The one in use must be the one paired
    // with the owner record, on this same context and window, with its pipeline up. A clip of
    // another size, such as 3840x2160 after 1920x1080, also needs a new one, as does an enabled
    // calibration pass or requested GPU validation.
    return ownerCurrent && current && videoPipelineReady && boundPreviewIsp.lock() == current && previewIspOwner &&
           previewIspOwner->context.data() == context && previewIspOwner->window.data() == glViewWindow &&
           width > 0 && height > 0 && width == previewWidth && height == previewHeight &&
           !current->rawCalibrationPassSettings().enabled && !gpuValidationRequested();
}

// Sets up the processor for a clip of the given size. With the view's context current, the old GL
// resources are released here and the engine gets the processor at once. Otherwise
// previewResetPending stays set, the engine gets none, and attachBufferPoolToView finishes the
// work later.
void MainWindow::preparePreviewISP(int width, int height)
{
    // This copy keeps the old processor alive until the function returns, even after
    // releasePreviewISP drops the member. If it is the last reference, the deleter runs at that
    // point, using the old owner record that the deleter holds.
    const std::shared_ptr<RawISPProcessorGL> current = previewIsp;
    QOpenGLContext* context = makeViewContextCurrent(glViewWindow);
    const bool ownerCurrent = context && context->isValid() && QOpenGLContext::currentContext() == context;
    const bool reuseOn = previewReuseAllowed();
    const bool reuse = reuseOn && canReusePreviewIsp(current, context, ownerCurrent, width, height);
    if (!reuse) {
        // Must come before the new record is made, because it clears previewIspOwner,
        // boundPreviewIsp and the context connection.
        releasePreviewISP();
        auto owner = std::make_shared<PreviewISPOwner>();
        previewIspOwner = owner;
        // The deleter holds its own reference to the owner record, so the context and window
        // needed for deletion stay known after previewIspOwner has been reset or replaced.
        previewIsp = std::shared_ptr<RawISPProcessorGL>(new RawISPProcessorGL(),
                                                        [owner](RawISPProcessorGL* p) { owner->release(p); });
        boundPreviewIsp = previewIsp;
        // Without a context the record stays unbound, and attachBufferPoolToView binds it once
        // there is one.
        if (context)
            bindPreviewIspContext(context);
    }
    previewWidth = width;
    previewHeight = height;
    videoPipelineReady = false;
    // Assumes the reset is still to be done; only a successful release below clears this.
    previewResetPending = true;
    if (context) {
        makeViewContextCurrent(glViewWindow);
        if (context->isValid() && QOpenGLContext::currentContext() == context) {
            initializePlatformFunctions();
            previewResetPending = !previewIsp->releaseGLResources();
        }
    }
    loadIspShaderSources();
    // While the reset is pending the engine gets no processor, so it cannot use one whose old GL
    // resources are still to be released.
    if (engine)
        engine->setISPProcessor(previewResetPending ? nullptr : previewIsp);
    if (reuseOn)
        LogStream(LogLevel::Info) << "[PreviewISP] " << (reuse ? "reuse" : "new") << " size=" << width << "x"
                                  << height << " ownerCurrent=" << (ownerCurrent ? 1 : 0)
                                  << " resetPending=" << (previewResetPending ? 1 : 0);
}

void MainWindow::bindPreviewIspContext(QOpenGLContext* context)
{
    if (!previewIspOwner || !context)
        return;
    previewIspOwner->context = context;
    previewIspOwner->window = glViewWindow;
    previewIspOwner->bound = true;
    // Drops the connection to the earlier context, so that losing that one cannot release a
    // processor bound to the new one.
    disconnect(previewContextConnection);
    // A direct connection runs the slot inside the signal, while the context still exists. A
    // queued call would come after its destruction, too late to delete GL objects.
    previewContextConnection = connect(context, &QOpenGLContext::aboutToBeDestroyed, this,
                                       &MainWindow::onPreviewContextLost, Qt::DirectConnection);
}

void MainWindow::onPreviewContextLost()
{
    // Makes waiting attach retries stale, since retryAttachBufferPool compares this number with
    // the one it captured.
    ++playbackGeneration;
    releasePreviewISP();
}

void MainWindow::attachBufferPoolToView(int width, int height)
{
    if (!engine || !glViewWindow || !previewIsp || !previewIspOwner || boundPreviewIsp.lock() != previewIsp)
        return;
    // Records what this try was made for, so a retry can tell whether the view, context or
    // processor has changed since. The processor is held weakly, so a waiting retry does not keep
    // it alive.
    PreviewAttachCapture capture;
    capture.generation = playbackGeneration;
    capture.processor = previewIsp;
    capture.view = glViewWindow;
    QOpenGLContext* context = glViewWindow->context();
    capture.context = context;
    capture.hadContext = context != nullptr;
    capture.width = width;
    capture.height = height;
    const auto scheduleRetry = [this, capture] {
        // This window is the timer's context object, so the call is dropped if the window is
        // destroyed. There is no limit on tries: each failed one plans the next until an attach
        // gets through or the capture is stale.
        QTimer::singleShot(kAttachRetryMs, this, [this, capture] { retryAttachBufferPool(capture); });
    };

    if (!context || !context->isValid() || context->thread() != QThread::currentThread()) {
        scheduleRetry();
        return;
    }
    // No retry here: the processor is tied to another context, and waiting does not change that.
    // It takes a new preparePreviewISP call.
    if (previewIspOwner->bound && previewIspOwner->context.data() != context)
        return;
    glViewWindow->makeCurrent();
    if (QOpenGLContext::currentContext() != context || !context->functions()) {
        scheduleRetry();
        return;
    }
    if (!previewIspOwner->context)
        bindPreviewIspContext(context);
    if (previewIspOwner->context.data() != context)
        return;
    initializePlatformFunctions();
    // Finishes what preparePreviewISP could not do without a current context. The order matters:
    // the old resources go first, then sources and adjustments are set, and only then does the
    // engine get the processor.
    if (previewResetPending) {
        if (!previewIsp || !previewIsp->releaseGLResources()) {
            glViewWindow->doneCurrent();
            scheduleRetry();
            return;
        }
        previewResetPending = false;
        loadIspShaderSources();
        pushAdjustmentsToPreview();
        engine->setISPProcessor(previewIsp);
    }
    // While a buffer is bound to this target, GL reads the data pointer of a texture upload as an
    // offset into that buffer, so a leftover binding would spoil uploads from memory.
    context->functions()->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Set before the pipeline is initialised, since GL objects may exist from here on even if that
    // fails. Deletion must then go through the owner's context.
    previewIspOwner->bound = true;
    videoPipelineReady = engine->initializeVideoPipeline(width, height);
    glViewWindow->doneCurrent();
}

void MainWindow::retryAttachBufferPool(const PreviewAttachCapture& capture)
{
    if (capture.generation != playbackGeneration || !capture.view || capture.view.data() != glViewWindow || !engine)
        return;
    const std::shared_ptr<RawISPProcessorGL> processor = capture.processor.lock();
    if (!processor || processor != previewIsp)
        return;
    // If there was a context at capture time, it must still be the view's. If there was none,
    // whichever context the view has by now is accepted.
    if (capture.hadContext && (!capture.context || capture.context.data() != glViewWindow->context()))
        return;
    attachBufferPoolToView(capture.width, capture.height);
}

void MainWindow::releasePreviewISP()
{
    disconnect(previewContextConnection);
    previewContextConnection = QMetaObject::Connection();
    videoPipelineReady = false;
    previewResetPending = false;
    // The engine lets go first, so that the reset below can drop the last reference and run the
    // deleter while the context can still be made current.
    if (engine)
        engine->setISPProcessor(nullptr);
    previewIsp.reset();
    boundPreviewIsp.reset();
    // Last: its deleter runs once the engine and the window let go.
    previewIspOwner.reset();
}

void MainWindow::loadIspShaderSources()
{
    if (!previewIsp)
        return;
    const QString vertex = readResourceText(QStringLiteral(":/shaders/display.vert"));
    // Only the exact value "3x3" puts the adaptive shader first; other values, the empty one
    // included, start with isp_amaze.frag. display.frag comes last in both orders.
    const QStringList order = ispFragmentPreference == QLatin1String("3x3")
                                  ? QStringList{"isp_adaptive_3x3.frag", "isp_amaze.frag", "display.frag"}
                                  : QStringList{"isp_amaze.frag", "isp_adaptive_3x3.frag", "display.frag"};
    RawISPProcessorGL::ShaderCandidates candidates;
    for (const QString& name : order)
        candidates.emplace_back(name.toStdString(), readResourceText(QStringLiteral(":/shaders/") + name).toStdString());
    previewIsp->setIspShaderSources(vertex.toStdString(), candidates);
    // Read, changed and written back, so the other parameters keep their values.
    korvane::core::ISPParams params = previewIsp->params();
    params.reserved = 0;
    previewIsp->setParams(params);
    const QString correct = readResourceText(QStringLiteral(":/shaders/bad_pixel_correct_optimized.frag"));
    const QString sum = readResourceText(QStringLiteral(":/shaders/bad_pixel_horizontal_sum.frag"));
    const QString residual = readResourceText(QStringLiteral(":/shaders/bad_pixel_residual.frag"));
    // The order here is residual, sum, correct, the reverse of the reads above. All three are
    // strings, so the compiler would not notice a swap.
    previewIsp->setBadPixelShaderSources(residual.toStdString(), sum.toStdString(), correct.toStdString());
    pushBadPixelSettingsToPreview();
}
