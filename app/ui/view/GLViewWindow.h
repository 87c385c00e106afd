#pragma once
// The OpenGL preview: draws the playback engine's developed frame with
// fit, fill or stretch, zoom, pan and false colour, shows the navigator
// while zoomed, feeds the scopes and measures the presented frame rate.
// GUI thread only, in the window's own context.

#include "app/ui/view/FrameRateMeter.h"
#include "app/ui/view/NavigatorMotion.h"
#include "app/ui/view/PreviewClock.h"
#include "app/ui/view/PreviewGeometry.h"
#include "app/ui/view/PreviewScopeReadback.h"
#include "core/isp/ScopeData.h"

#include <QMatrix4x4>
#include <QNativeGestureEvent>
#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWindow>
#include <QPointF>
#include <QRect>

#include <memory>

namespace korvane::core {
class PlayerEngine;
}

namespace korvane::app::ui {

class GLViewWindowTestAccess;

class GLViewWindow : public QOpenGLWindow, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    explicit GLViewWindow(QWindow* parent = nullptr);
    ~GLViewWindow() override;

    void setEngine(std::shared_ptr<core::PlayerEngine> engine);

    // Clamps and applies zoom and pan; the only way the view changes.
    void setViewTransform(float scale, QPointF offset);
    void setViewOffset(QPointF offset) { setViewTransform(zoomScale_, offset); }
    void setViewScale(float scale) { setViewTransform(scale, panOffset_); }
    float viewScale() const { return zoomScale_; }
    QPointF viewOffset() const { return panOffset_; }
    // Ends a mouse pan; the offset stays.
    void cancelDrag();

    void setFalseColor(bool enabled);
    void setShowFps(bool show) { showFps_ = show; }
    void setContinuousRender(bool enabled);
    void setFillMode(bool fill);
    void setAspectModes(bool fit, bool fill);
    // Width / height to show instead of the image's own; 0 (or below) none.
    void setDisplayAspectRatio(double ratio);
    void setScopesEnabled(bool enabled);
    void setRawScopeSource(bool raw);

    // Set by the first initializeGL of the process from the renderer text.
    static bool isIntelIntegratedGpu();

signals:
    void actualFpsUpdated(double fps);
    void scopeDataReady(korvane::core::ScopeData data);
    void rawScopeDataReady(korvane::core::RawScopeData data);
    void viewScaleChanged(float scale);
    void viewOffsetChanged(QPointF offset);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    friend class GLViewWindowTestAccess;

    // Paint steps.
    void logOpenGLInfoOnce();
    void buildQuad();
    void buildDisplayProgram();
    void noteBackingSize(int fbW, int fbH, double dpr);
    void drawFrame(GLuint texture, int videoW, int videoH);
    void logMissingTexture();
    void measureFrameRate();
    // Scopes.
    void computePreviewScopes(GLuint texture, int videoW, int videoH);
    void computeRawScopes();
    // View and input.
    bool zoomGesture(QNativeGestureEvent* gesture);
    void zoomAt(float newScale, QPointF cursorLogical);
    bool cursorOverImage(QPointF logical) const;
    void updateHover(bool hovering);
    void drawOverlay(GLuint texture);
    void paintNavigatorImage(QImage& image, double visualScale, double dpr) const;
    void uploadNavigatorTexture(const QImage& image);

    std::shared_ptr<core::PlayerEngine> m_engine;
    QOpenGLShaderProgram program_;
    QOpenGLVertexArrayObject quadArray_;
    QOpenGLBuffer quadBuffer_{QOpenGLBuffer::VertexBuffer};
    bool glInitialized_ = false;
    bool continuousRender_ = false;
    bool fill_ = false;
    bool fit_ = false;
    double displayAspect_ = 0.0;
    bool showFps_ = false;
    bool falseColor_ = false;
    bool scopesEnabled_ = false;
    bool rawScopeSource_ = false;

    std::shared_ptr<PreviewClock> clock_;
    PreviewTimer previewScopeTimer_;
    PreviewTimer rawScopeTimer_;
    int64_t lastPreviewScopeFrame_ = -1;
    int64_t lastRawScopeFrame_ = -1;
    PreviewScopeReadback readback_;
    FrameRateMeter frameRate_;

    double lastDpr_ = -1.0;
    int lastFbW_ = -1;
    int lastFbH_ = -1;

    float zoomScale_ = 1.0f;
    QPointF panOffset_{0, 0};
    QRect imageRect_;
    bool dragging_ = false;
    QPoint lastMousePos_{0, 0};
    float maxZoom_ = 10.0f;
    QSize navigatorNominal_{200, 128};
    int navigatorMargin_ = 12;
    bool hoveringImage_ = false;
    NavigatorMotion navigator_;
    GLuint navigatorTexture_ = 0;

    GLuint lastFrameTexture_ = 0;
    bool samplerSet_ = false;
    QSize lastImageSize_;
    bool transformUploaded_ = false;
    float uploadedScale_ = 1.0f;
    double uploadedPanX_ = 0.0;
    double uploadedPanY_ = 0.0;
    QMatrix4x4 transform_;
};

// The access state of a clip path printed by the activation logs: this
// build has no sandboxed file access, so always "not-required".
QString notRequiredText(const QString& path);

// True when a renderer text names an Intel GPU that is not an Arc one.
bool isIntelIntegratedRenderer(const char* renderer);

} // namespace korvane::app::ui
