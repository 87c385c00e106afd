// Zoom, pan and hover of the preview window: the clamped view transform,
// left-button drags, wheel steps and native pinch gestures (also those that
// reach another window of the application).

#include "app/ui/view/GLViewWindow.h"

#include "common/Logging.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace korvane::app::ui {

// Runs the request through clampViewTransform, then stores, repaints and signals only what changed
// by more than 1e-6. With maxZoom_ at 10, scale 2 and offset (1.5, 0) become scale 2 and offset
// (1, 0).
void GLViewWindow::setViewTransform(float scale, QPointF offset)
{
    const ViewTransform v = clampViewTransform(scale, offset, maxZoom_);
    const bool scaleChanged = scaleDiffers(v.scale, zoomScale_);
    const bool offsetChanged = offsetDiffers(v.offset, panOffset_);
    // A slot that sends the same view back ends here, so two-way bindings don't loop or cause
    // extra repaints.
    if (!scaleChanged && !offsetChanged)
        return;
    LogStream(LogLevel::Info) << "setViewTransform applying scale=" << v.scale << " translate=" << v.offset.x() << ","
                              << v.offset.y();
    // Both members are stored before either signal goes out, so a directly connected slot reads a
    // consistent scale and offset.
    zoomScale_ = v.scale;
    panOffset_ = v.offset;
    requestUpdate();
    if (scaleChanged)
        emit viewScaleChanged(zoomScale_);
    if (offsetChanged)
        emit viewOffsetChanged(panOffset_);
}

void GLViewWindow::cancelDrag()
{
    dragging_ = false;
    lastMousePos_ = QPoint(0, 0);
}

bool GLViewWindow::cursorOverImage(QPointF logical) const
{
    // imageRect_ is in device pixels with y up and the cursor in logical pixels with y down, so
    // the rectangle is converted before the test.
    return logicalRect(imageRect_, devicePixelRatio(), height()).contains(logical);
}

void GLViewWindow::updateHover(bool hovering)
{
    if (hovering == hoveringImage_)
        return;
    hoveringImage_ = hovering;
    // Hover only affects the zoomed view, so the fitted view needs no repaint.
    if (zoomScale_ > kUnzoomedScale)
        requestUpdate();
}

void GLViewWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        lastMousePos_ = event->position().toPoint();
    }
    QOpenGLWindow::mousePressEvent(event);
}

void GLViewWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        cancelDrag();
    QOpenGLWindow::mouseReleaseEvent(event);
}

void GLViewWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The release can be missed, for example when it goes to another window; a move without the
    // left button then ends the drag.
    if (dragging_ && !(event->buttons() & Qt::LeftButton))
        cancelDrag();
    if (dragging_ && !imageRect_.isEmpty()) {
        const float r = static_cast<float>(devicePixelRatio());
        // The image rectangle is 2 units wide, so a 50 pixel drag at ratio 2 over a 1000 pixel
        // wide image gives 100 * 2 / 1000 = 0.2. The y factor is negative because window y runs
        // down and offset y runs up.
        const float dx = (pos.x() * r - lastMousePos_.x() * r) * 2.0f / imageRect_.width();
        const float dy = (pos.y() * r - lastMousePos_.y() * r) * -2.0f / imageRect_.height();
        QPointF offset(panOffset_.x() + dx, panOffset_.y() + dy);
        float scale = zoomScale_;
        if (scale <= kUnzoomedScale) {
            offset = QPointF(0, 0);
            scale = 1.0f;
        }
        setViewTransform(scale, offset);
        // Updated even when the offset was clamped, so dragging back from an edge moves the image
        // at once.
        lastMousePos_ = pos;
    }
    updateHover(cursorOverImage(event->position()));
    QOpenGLWindow::mouseMoveEvent(event);
}

// Zooms around the point under the cursor. zoomAround works out the view, and setViewTransform
// stays the one place that stores it.
void GLViewWindow::zoomAt(float newScale, QPointF cursorLogical)
{
    const QPointF anchor =
        zoomAnchor(cursorLogical, devicePixelRatio(), imageRect_, std::floor(height() * devicePixelRatio()));
    const ViewTransform v = zoomAround(ViewTransform{zoomScale_, panOffset_}, newScale, anchor, maxZoom_);
    if (scaleDiffers(v.scale, zoomScale_) || offsetDiffers(v.offset, panOffset_))
        setViewTransform(v.scale, v.offset);
}

void GLViewWindow::wheelEvent(QWheelEvent* event)
{
    // A held button stops panning here; the user has to press again to go on.
    cancelDrag();
    const double steps = wheelZoomSteps(event->pixelDelta(), event->angleDelta());
    if (std::fabs(steps) >= 1e-6) {
        // Steps multiply, so equal turns feel equal at each zoom: an angle delta of 240 is 2
        // steps, taking scale 2 to 2 * 1.5625 = 3.125.
        const float newScale = static_cast<float>(zoomScale_ * std::pow(1.25, steps));
        zoomAt(std::clamp(newScale, 1.0f, maxZoom_), event->position());
    }
    QOpenGLWindow::wheelEvent(event);
}

// Returns true when the gesture was used; on false, event() passes it on to the base class.
bool GLViewWindow::zoomGesture(QNativeGestureEvent* gesture)
{
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
    case Qt::EndNativeGesture:
        gesture->accept();
        return true;
    case Qt::ZoomNativeGesture:
    case Qt::SmartZoomNativeGesture: {
        const double value = gesture->value();
        if (!std::isfinite(value) || std::fabs(value) <= 1e-6)
            return false;
        // The value is a relative change: 0.1 at scale 2 gives 2.2.
        const float newScale = std::clamp(static_cast<float>((1.0 + value) * zoomScale_), 1.0f, maxZoom_);
        // The global position is mapped because the gesture may have been delivered to another
        // window, see eventFilter.
        zoomAt(newScale, mapFromGlobal(gesture->globalPosition()));
        gesture->accept();
        return true;
    }
    default:
        return false;
    }
}

bool GLViewWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        cancelDrag();
        event->accept();
        return true;
    case QEvent::FocusOut:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    // After these events the button release may never arrive. They still go on to the base class.
    case QEvent::UngrabMouse:
        cancelDrag();
        break;
    case QEvent::NativeGesture:
        cancelDrag();
        if (zoomGesture(static_cast<QNativeGestureEvent*>(event)))
            return true;
        break;
    case QEvent::Enter:
        updateHover(cursorOverImage(mapFromGlobal(static_cast<QEnterEvent*>(event)->globalPosition())));
        break;
    case QEvent::Leave:
        updateHover(false);
        break;
    default:
        break;
    }
    return QOpenGLWindow::event(event);
}

bool GLViewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Gestures sent to this window reach event() by themselves; without the watched test they
    // would be applied twice.
    if (event->type() == QEvent::NativeGesture && watched != this && isVisible()) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF local = mapFromGlobal(gesture->globalPosition());
        if (QRectF(QPointF(0, 0), QSizeF(size())).contains(local) && this->event(gesture))
            return true;
    }
    return QOpenGLWindow::eventFilter(watched, event);
}

} // namespace korvane::app::ui
