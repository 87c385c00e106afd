/*
 * Filters the events of the window's QWindow and turns left presses on borders and caption into
 * resizes and moves. A press is classified by zoneAt and offered to the system first; if that call
 * returns false, drag_ is set and later mouse moves are applied by the layer itself. A live resize
 * opens at the press and closes at the release of a manual drag, or through the settle timer for a
 * system resize. Nothing is watched until attach finds a native handle.
 */
#include "app/ui/platform/FramelessWindowLayer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace korvane::app::ui::platform {

FramelessWindowLayer::FramelessWindowLayer(QWidget* window) : QObject(window), window_(window)
{
    settleTimer_ = new QTimer(this);
    settleTimer_->setSingleShot(true);
    settleTimer_->setInterval(kLiveResizeSettleMs);
    connect(settleTimer_, &QTimer::timeout, this, [this] {
        // A manual drag ends with its release.
        if (drag_ == Drag::None)
            endLiveResize();
    });
}

void FramelessWindowLayer::attach()
{
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (!handle || handle == handle_)
        return;
    // A widget can get a new QWindow, so the filter moves over to it. A handle destroyed in the
    // meantime already reads as null through the QPointer.
    if (handle_)
        handle_->removeEventFilter(this);
    handle_ = handle;
    handle_->installEventFilter(this);
}

HitZone FramelessWindowLayer::zoneAt(const QPoint& logical) const
{
    if (!window_)
        return HitZone::Outside;
    // Without a provider the defaults apply. The ratio and client size are overwritten in either
    // case, with the size and the point rounded alike: 801 logical pixels at ratio 1.5 become
    // 1202.
    HitTestParams params = provider_ ? provider_() : HitTestParams{};
    const double ratio = window_->devicePixelRatioF();
    params.devicePixelRatio = ratio;
    params.client = QSize(roundHalfAway(window_->width() * ratio), roundHalfAway(window_->height() * ratio));
    return hitTest(QPoint(roundHalfAway(logical.x() * ratio), roundHalfAway(logical.y() * ratio)), params);
}

bool FramelessWindowLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != handle_ || !window_)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (drag_ != Drag::None) {
            onManualMove(e->globalPosition().toPoint());
            return true;
        }
        // The cursor follows the zone just while no button is held, so a press that began inside a
        // widget does not change it.
        if (e->buttons() == Qt::NoButton)
            updateCursor(zoneAt(e->position().toPoint()));
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        return onPress(e->position().toPoint(), e->globalPosition().toPoint());
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && zoneAt(e->position().toPoint()) == HitZone::Caption) {
            emit maximizeToggleRequested();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (drag_ != Drag::None) {
            endManualDrag();
            return true;
        }
        return false;
    case QEvent::Leave:
        if (drag_ == Drag::None)
            updateCursor(HitZone::Client);
        return false;
    case QEvent::Resize:
        if (liveResize_) {
            emit liveResizeSizing();
            // Each resize restarts the single-shot timer, so it fires after a pause in the
            // resizing. A manual drag needs no timer because its release ends it.
            if (drag_ == Drag::None)
                settleTimer_->start();
        }
        return false;
    default:
        return false;
    }
}

bool FramelessWindowLayer::onPress(const QPoint& logical, const QPoint& global)
{
    const HitZone zone = zoneAt(logical);
    if (isResizeZone(zone)) {
        // Announced before the system call, so that listeners hear the start ahead of the first
        // resize event.
        beginLiveResize();
        if (handle_ && handle_->startSystemResize(edgesOf(zone))) {
            // Started here as well, since a press that never changes the size brings no resize
            // event to end the live resize.
            settleTimer_->start();
            return true;
        }
        drag_ = Drag::Resize;
        dragEdges_ = edgesOf(zone);
    } else if (zone == HitZone::Caption) {
        if (handle_ && handle_->startSystemMove())
            return true;
        drag_ = Drag::Move;
    } else {
        return false;
    }
    // Anchors of a manual drag. Both position and geometry are kept because move() takes the
    // frame's position, whereas setGeometry() takes the rectangle without the frame.
    pressGlobal_ = global;
    startGeometry_ = window_->geometry();
    startPos_ = window_->pos();
    return true;
}

void FramelessWindowLayer::onManualMove(const QPoint& global)
{
    // Measured from the press and not from the previous move, so rounding and the minimum-size
    // clamp do not add up over a drag.
    const QPoint delta = global - pressGlobal_;
    if (drag_ == Drag::Move) {
        window_->move(startPos_ + delta);
        return;
    }
    const QRect target = resizedByDrag(startGeometry_, dragEdges_, delta, window_->minimumSize());
    if (target != window_->geometry())
        window_->setGeometry(target);
}

void FramelessWindowLayer::endManualDrag()
{
    const bool wasResize = drag_ == Drag::Resize;
    // Cleared before the finish signal goes out, so that its receivers find no drag in progress.
    drag_ = Drag::None;
    if (wasResize)
        endLiveResize();
}

void FramelessWindowLayer::updateCursor(HitZone zone)
{
    if (isResizeZone(zone)) {
        window_->setCursor(cursorFor(zone));
        // Remembers that the cursor came from here, so that unsetCursor does not drop one set
        // elsewhere.
        cursorSet_ = true;
    } else if (cursorSet_) {
        window_->unsetCursor();
        cursorSet_ = false;
    }
}

void FramelessWindowLayer::beginLiveResize()
{
    // A second press before the timer has fired continues the same live resize and emits no second
    // start.
    if (liveResize_)
        return;
    liveResize_ = true;
    emit liveResizeStarted();
}

void FramelessWindowLayer::endLiveResize()
{
    settleTimer_->stop();
    if (!liveResize_)
        return;
    liveResize_ = false;
    emit liveResizeFinished();
}

} // namespace korvane::app::ui::platform
