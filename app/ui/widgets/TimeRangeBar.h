#pragma once
// The playback bar under the viewer: a thin track over the clip's frames with
// in and out markers (the export selection), a playhead and the current and
// total time. It reports marker drags and scrubbing by signal and never
// touches the player. GUI thread only.

#include <QPixmap>
#include <QWidget>

#include "app/ui/widgets/HandleAnchor.h"

class QLabel;

class TimeRangeBar : public QWidget {
    Q_OBJECT
public:
    explicit TimeRangeBar(QWidget* parent = nullptr);

    // None of the setters emits a signal.
    void setRange(int a, int b);
    void setSelection(int start, int end);
    void setValue(int frame);
    void setFrameRate(double fps);
    // The value is clamped into the selection from its next change on.
    void setClampToSelection(bool on);
    // An inactive marker draws no line, shows its dimmed handle and cannot be grabbed.
    void setInMarkerActive(bool active);
    void setOutMarkerActive(bool active);
    // Fixes the appearance used for painting, in place of the theme's.
    void setDarkTheme(bool dark);
    // Range, selection and value 0, clamping off, both markers active.
    void reset();

    // Clamps start and end into the range (end not below start) and stores
    // them; selectionChanged only when asked and a value changed.
    void applySelection(int start, int end, bool emitSignal);
    // Clamps into the selection (clamping on) or the range and stores it.
    void applyValue(int frame, bool emitSignal);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int selectionStart() const { return start_; }
    int selectionEnd() const { return end_; }
    int value() const { return value_; }
    double frameRate() const { return fps_; }
    bool clampToSelection() const { return clampToSelection_; }
    bool isInMarkerActive() const { return inActive_; }
    bool isOutMarkerActive() const { return outActive_; }

    // Geometry in device-independent widget coordinates.
    QRect trackRect() const;
    int frameToX(int frame) const;
    int xToFrame(int x) const;
    QRect inHandleRect() const;
    QRect outHandleRect() const;
    QRect playheadRect() const;

    QSize minimumSizeHint() const override;

signals:
    void scrubStarted(int value);
    void scrubMoved(int value);
    void scrubFinished(int value);
    void selectionChanged(int start, int end);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum DragMode : int { DragNone = 0, DragIn = 1, DragOut = 2, DragScrub = 3 };
    enum Hover : int { HoverNone = 0, HoverIn = 1, HoverOut = 2 };

    void updateTimeLabels();
    void layoutLabels();
    bool effectiveDark() const;
    void ensureHandleImages();
    void releaseHandleImages();
    QSize handleSize(const QPixmap& pixmap) const;
    int labelWidth() const;
    QRect handleRectAt(int x, const QPixmap& pixmap, const HandleAnchor& anchor) const;
    // 1 in handle, 2 out handle, 0 none; only active markers count.
    int handleAt(const QPoint& p) const;
    void updateHoverCursor(const QPoint& p);

    void paintTrack(QPainter& painter, bool dark, bool active, int xs, int xe, int lo, int hi, int p);
    void paintHandle(QPainter& painter, int x, bool normal, const QPixmap& image,
                     const QPixmap& dimmed, const HandleAnchor& anchor);
    void paintEmphasis(QPainter& painter, int x, const QPixmap& image, const HandleAnchor& anchor,
                       const QColor& accent);

    int minimum_ = 0;
    int maximum_ = 0;
    int start_ = 0;
    int end_ = 0;
    int value_ = 0;
    double fps_ = 24.0;
    QLabel* currentLabel_ = nullptr;
    QLabel* totalLabel_ = nullptr;
    int labelWidth_ = 0;
    bool imagesLoaded_ = false;
    bool imagesDark_ = false;
    bool darkOverrideSet_ = false;
    bool darkOverride_ = false;
    // Null until first painted.
    QPixmap inHandle_;
    QPixmap outHandle_;
    QPixmap inHandleDimmed_;
    QPixmap outHandleDimmed_;
    HandleAnchor inAnchor_;
    HandleAnchor outAnchor_;
    int dragMode_ = DragNone;
    int dragOffset_ = 0;
    bool clampToSelection_ = false;
    bool inActive_ = true;
    bool outActive_ = true;
    int hover_ = HoverNone;
};
