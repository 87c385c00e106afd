// Painting of the time bar: track, selection, played part, marker lines,
// playhead and the two handle images with their hover emphasis.

#include "app/ui/widgets/TimeRangeBar.h"

#include "app/ui/theme/ThemePalette.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

struct TrackColors {
    QColor track;
    // Both selection colours are slightly translucent, so the track fill below shows through a
    // little.
    QColor selection;
    QColor marker;
    QColor playhead;
};

TrackColors trackColors(bool dark)
{
    if (dark)
        return {QColor(38, 42, 47), QColor(74, 79, 86, 220), QColor(174, 183, 194), QColor(245, 247, 250)};
    return {QColor(205, 210, 216), QColor(218, 222, 227, 240), QColor(108, 118, 128), QColor(39, 45, 51)};
}

} // namespace

// Computes the geometry once, then paints back to front. The emphasis comes last so that an
// enlarged handle covers the normal one beneath it.
void TimeRangeBar::paintEvent(QPaintEvent*)
{
    ensureHandleImages();
    const bool dark = effectiveDark();
    const bool active = isEnabled() && minimum_ < maximum_;
    const QRect track = trackRect();
    // QRect::right() is left + width - 1, so a track of zero width has its right below its left;
    // std::clamp needs a lower bound that is not above the upper one.
    const int right = std::max(track.left(), track.right());
    const bool emptyRange = minimum_ >= maximum_;
    // With an empty range no frame is mapped: the handles rest at the two ends of the track. A
    // disabled bar with a real range keeps its marker positions.
    const int xs = emptyRange ? track.left() : std::clamp(frameToX(start_), track.left(), right);
    const int xe = emptyRange ? right : std::clamp(frameToX(end_), track.left(), right);
    const int lo = std::min(xs, xe);
    const int hi = std::max(xs, xe);
    // Confined to the selection, so the played part cannot spill past a marker even when the value
    // lies outside.
    const int p = emptyRange ? lo : std::clamp(frameToX(value_), lo, hi);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintTrack(painter, dark, active, xs, xe, lo, hi, p);

    const bool inNormal = active && inActive_;
    const bool outNormal = active && outActive_;
    paintHandle(painter, xs, inNormal, inHandle_, inHandleDimmed_, inAnchor_);
    paintHandle(painter, xe, outNormal, outHandle_, outHandleDimmed_, outAnchor_);

    const QColor accent = korvane::app::ui::theme::currentPalette(dark).PRIMARY;
    const bool inEmphasis = hover_ == HoverIn || dragMode_ == DragIn;
    const bool outEmphasis = hover_ == HoverOut || dragMode_ == DragOut;
    if (outEmphasis)
        paintEmphasis(painter, xe, outNormal ? outHandle_ : outHandleDimmed_, outAnchor_, accent);
    if (inEmphasis)
        paintEmphasis(painter, xs, inNormal ? inHandle_ : inHandleDimmed_, inAnchor_, accent);
}

void TimeRangeBar::paintTrack(QPainter& painter, bool dark, bool active, int xs, int xe, int lo,
                              int hi, int p)
{
    const TrackColors colors = trackColors(dark);
    const QRect track = trackRect();
    // The rounded clip must be undone before the marker lines and the playhead are drawn, since
    // they reach beyond the track. The early return needs its own restore to keep the painter's
    // state stack balanced.
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(track), track.height() / 2.0, track.height() / 2.0);
    painter.setClipPath(clip);
    if (!active) {
        painter.fillRect(track, colors.selection);
        painter.restore();
        return;
    }
    painter.fillRect(track, colors.track);
    painter.fillRect(QRectF(lo, track.top(), hi - lo, track.height()), colors.selection);
    if (p > lo) {
        const QColor accent = korvane::app::ui::theme::currentPalette(dark).PRIMARY;
        painter.fillRect(QRectF(lo, track.top(), p - lo, track.height()), accent);
    }
    painter.restore();

    painter.save();
    // Without antialiasing a 1-pixel line fills one pixel column; smoothed, it would spread over
    // two at integer coordinates.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colors.marker, 1, Qt::SolidLine, Qt::SquareCap));
    if (inActive_)
        painter.drawLine(xs, track.top() - 4, xs, track.bottom() + 4);
    if (outActive_)
        painter.drawLine(xe, track.top() - 4, xe, track.bottom() + 4);
    painter.restore();

    // Uses the value itself, not p, so the playhead can stand outside the selection.
    const int x = frameToX(value_);
    painter.setPen(QPen(colors.playhead, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, track.top() - 9), QPointF(x, track.bottom() + 9));
}

void TimeRangeBar::paintHandle(QPainter& painter, int x, bool normal, const QPixmap& image,
                               const QPixmap& dimmed, const HandleAnchor& anchor)
{
    const QPixmap& pixmap = normal ? image : dimmed;
    if (pixmap.isNull())
        return;
    QRect r = handleRectAt(x, pixmap, anchor);
    // Shifts a handle near the edge inwards so it stays whole: in a widget 400 wide, a 12-wide
    // image has its left held to 0..388. The inner max keeps the bounds valid when the image is
    // wider than the widget.
    r.moveLeft(std::clamp(r.left(), 0, std::max(0, width() - r.width())));
    painter.save();
    painter.setOpacity(normal ? 1.0 : 0.4);
    painter.drawPixmap(r, pixmap);
    painter.restore();
}

// Scales anchor and image alike so that the anchored point stays on the marker. A negative anchor
// part falls back to the middle column or the bottom row. For a 12x16 image at x 100 without an
// anchor, the size is 14x18, the anchor (7, 17) and the left edge 93.
void TimeRangeBar::paintEmphasis(QPainter& painter, int x, const QPixmap& image,
                                 const HandleAnchor& anchor, const QColor& accent)
{
    if (image.isNull())
        return;
    constexpr double kScale = 1.15;
    const QSize base = handleSize(image);
    const QSize size(int(std::lround(base.width() * kScale)), int(std::lround(base.height() * kScale)));
    const int anchorX = int(std::lround((anchor.x >= 0 ? anchor.x : base.width() / 2) * kScale));
    const int anchorY = int(std::lround((anchor.y >= 0 ? anchor.y : base.height() - 1) * kScale));
    const int left = std::clamp(x - anchorX, 0, std::max(0, width() - size.width()));
    const int top = std::clamp(trackRect().top() - anchorY, 0, std::max(0, height() - size.height()));
    const QRect target(QPoint(left, top), size);

    const QRectF glow = QRectF(target).adjusted(-6, -6, 6, 6);
    // For a 14x18 target the glow is 26x30 and the radius 15, half the longer side.
    QRadialGradient gradient(glow.center(), std::max(glow.width(), glow.height()) / 2.0);
    QColor inner = accent;
    inner.setAlpha(60);
    QColor outer = accent;
    outer.setAlpha(0);
    gradient.setColorAt(0.0, inner);
    gradient.setColorAt(1.0, outer);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(glow);

    // Scaled to physical pixels and then tagged with the ratio, the image keeps its logical size:
    // at ratio 2, a 14x18 target gets 28x36 pixels.
    const qreal ratio = devicePixelRatioF();
    QPixmap enlarged = image.scaled(QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio))),
                                    Qt::KeepAspectRatio, Qt::SmoothTransformation);
    enlarged.setDevicePixelRatio(ratio);
    painter.setOpacity(0.95);
    painter.drawPixmap(target.topLeft(), enlarged);
    painter.restore();
}
