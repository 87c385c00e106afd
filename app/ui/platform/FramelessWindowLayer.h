#pragma once
// The window-manager side of the frameless main window on Linux: watches the
// mouse on the window's QWindow, shows resize cursors on the borders and turns
// presses on a border or on the caption into a system resize or move (or,
// without a window manager that offers them, moves and resizes the window
// itself, never below its minimum size). It also tells when a live resize
// starts and ends. GUI thread only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>

#include "app/ui/platform/FramelessHitTest.h"

class QTimer;
class QWidget;
class QWindow;

namespace korvane::app::ui::platform {

class FramelessWindowLayer : public QObject {
    Q_OBJECT

public:
    // How long after the last resize of a system resize the live resize ends.
    static constexpr int kLiveResizeSettleMs = 250;

    // `window` is the top-level widget; the layer is its child.
    explicit FramelessWindowLayer(QWidget* window);

    // The hit-test inputs of the moment apart from the client size and the
    // device pixel ratio, which the layer reads itself.
    void setParamsProvider(std::function<HitTestParams()> provider) { provider_ = std::move(provider); }

    // Watches the window's QWindow once it exists; safe to call again.
    void attach();

    HitZone zoneAt(const QPoint& logical) const;
    bool liveResizeActive() const { return liveResize_; }

signals:
    void liveResizeStarted();
    // A resize event during a live resize.
    void liveResizeSizing();
    void liveResizeFinished();
    // A double click on the caption.
    void maximizeToggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Drag { None, Move, Resize };
    bool onPress(const QPoint& logical, const QPoint& global);
    void onManualMove(const QPoint& global);
    void endManualDrag();
    void updateCursor(HitZone zone);
    void beginLiveResize();
    void endLiveResize();

    QWidget* window_ = nullptr;
    QPointer<QWindow> handle_;
    std::function<HitTestParams()> provider_;
    QTimer* settleTimer_ = nullptr;
    Drag drag_ = Drag::None;
    Qt::Edges dragEdges_;
    QPoint pressGlobal_;
    QRect startGeometry_;
    QPoint startPos_;
    bool liveResize_ = false;
    bool cursorSet_ = false;
};

} // namespace korvane::app::ui::platform
