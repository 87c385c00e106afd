/*
 * Classifies a point of the client area into a zone, then turns a zone into the edges, the cursor
 * or the rectangle a drag needs. hitTest checks in a fixed order (outside, disabled, resize
 * border, caption band) and the first match decides, so a border wins where it overlaps the
 * caption. Logical lengths are multiplied by the pixel ratio before they are compared with the
 * physical point. The drag functions work on edge coordinates and keep no state, so a caller
 * passes the start rectangle and the full offset on each step.
 */
#include "app/ui/platform/FramelessHitTest.h"

#include <cmath>

namespace korvane::app::ui::platform {

int roundHalfAway(double value)
{
    return static_cast<int>(std::lround(value));
}

namespace {

// Corners are tested before sides, because a corner point satisfies two side tests at once. With w
// = 200, h = 100 and b = 8 the point (3, 95) is left (3 < 8) and bottom (95 >= 92), hence
// BottomLeft. In a window narrower than two borders left and right can both hold; left then wins,
// as top does over bottom.
HitZone borderZone(const QPoint& p, int w, int h, int b)
{
    const bool top = p.y() < b;
    const bool bottom = p.y() >= h - b;
    const bool left = p.x() < b;
    const bool right = p.x() >= w - b;
    if (top && left)
        return HitZone::TopLeft;
    if (top && right)
        return HitZone::TopRight;
    if (bottom && left)
        return HitZone::BottomLeft;
    if (bottom && right)
        return HitZone::BottomRight;
    if (top)
        return HitZone::Top;
    if (bottom)
        return HitZone::Bottom;
    if (left)
        return HitZone::Left;
    if (right)
        return HitZone::Right;
    return HitZone::Client;
}

} // namespace

HitZone hitTest(const QPoint& p, const HitTestParams& params)
{
    const int w = params.client.width();
    const int h = params.client.height();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
        return HitZone::Outside;
    if (!params.enabled)
        return HitZone::Client;
    // The ratio is a divisor further down, so zero, a negative value or NaN falls back to 1.
    const double ratio = params.devicePixelRatio > 0.0 ? params.devicePixelRatio : 1.0;

    if (!params.maximized) {
        const int logicalBorder = params.hasTitleBar ? params.resizeBorder : 8;
        const int b = roundHalfAway(logicalBorder * ratio);
        if (b > 0) {
            const HitZone zone = borderZone(p, w, h, b);
            if (zone != HitZone::Client)
                return zone;
        }
    }

    // In a maximized window outside full view the caption starts 8 logical pixels down. At ratio
    // 1.25 with a 32 pixel title bar, bandTop is 10 and band is 40: rows 0 to 9 are Client and
    // rows 10 to 49 can be caption.
    const int bandTop = (params.maximized && !params.fullView) ? roundHalfAway(8 * ratio) : 0;
    const int band = params.hasTitleBar ? roundHalfAway(params.titleBarHeight * ratio) : 32;
    if (p.y() < bandTop || p.y() >= bandTop + band)
        return HitZone::Client;
    if (params.hasTitleBar && params.isCaptionPoint) {
        // The callback expects title-bar coordinates, so the band's offset is removed before
        // dividing. At ratio 1.5 with bandTop 12 the point (150, 30) becomes (100, 12).
        const QPoint logical(roundHalfAway(p.x() / ratio), roundHalfAway((p.y() - bandTop) / ratio));
        if (!params.isCaptionPoint(logical))
            return HitZone::Client;
    }
    return HitZone::Caption;
}

Qt::Edges edgesOf(HitZone zone)
{
    switch (zone) {
    case HitZone::Left:
        return Qt::LeftEdge;
    case HitZone::Right:
        return Qt::RightEdge;
    case HitZone::Top:
        return Qt::TopEdge;
    case HitZone::Bottom:
        return Qt::BottomEdge;
    case HitZone::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case HitZone::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case HitZone::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HitZone::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    // Outside, Client and Caption end here; isResizeZone relies on their empty result.
    default:
        return {};
    }
}

bool isResizeZone(HitZone zone)
{
    return edgesOf(zone) != Qt::Edges();
}

Qt::CursorShape cursorFor(HitZone zone)
{
    switch (zone) {
    case HitZone::Left:
    case HitZone::Right:
        return Qt::SizeHorCursor;
    case HitZone::Top:
    case HitZone::Bottom:
        return Qt::SizeVerCursor;
    case HitZone::TopLeft:
    case HitZone::BottomRight:
        return Qt::SizeFDiagCursor;
    case HitZone::TopRight:
    case HitZone::BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QRect enforceMinimumOnDrag(const QRect& rect, Qt::Edges dragged, const QSize& minimum, bool* changed)
{
    // Edges as coordinates: right and bottom are exclusive, as in a native
    // window rectangle.
    int left = rect.x();
    int top = rect.y();
    int right = rect.x() + rect.width();
    int bottom = rect.y() + rect.height();
    bool moved = false;
    // Example: x = 100, width 150, minimum 200. Dragging the left edge keeps right at 250 and puts
    // left at 50; dragging the right edge keeps left and puts right at 300. An axis without a
    // dragged edge is left as it is, even below the minimum.
    if (right - left < minimum.width()) {
        if (dragged & Qt::LeftEdge) {
            left = right - minimum.width();
            moved = true;
        } else if (dragged & Qt::RightEdge) {
            right = left + minimum.width();
            moved = true;
        }
    }
    if (bottom - top < minimum.height()) {
        if (dragged & Qt::TopEdge) {
            top = bottom - minimum.height();
            moved = true;
        } else if (dragged & Qt::BottomEdge) {
            bottom = top + minimum.height();
            moved = true;
        }
    }
    if (changed)
        *changed = moved;
    return QRect(left, top, right - left, bottom - top);
}

QRect resizedByDrag(const QRect& start, Qt::Edges dragged, const QPoint& delta, const QSize& minimum)
{
    int left = start.x();
    int top = start.y();
    int right = start.x() + start.width();
    int bottom = start.y() + start.height();
    // The moved edge may pass the opposite one; the negative width that results is below the
    // minimum too and is corrected the same way. From x = 100, width 400, a left drag by 450 gives
    // left 550 and width -50; with minimum 300 left ends at 200.
    if (dragged & Qt::LeftEdge)
        left += delta.x();
    else if (dragged & Qt::RightEdge)
        right += delta.x();
    if (dragged & Qt::TopEdge)
        top += delta.y();
    else if (dragged & Qt::BottomEdge)
        bottom += delta.y();
    return enforceMinimumOnDrag(QRect(left, top, right - left, bottom - top), dragged, minimum);
}

int menuCornerEllipse(double devicePixelRatio)
{
    // At ratio 1.5 this is 24 + 1 = 25.
    return roundHalfAway(devicePixelRatio * 16.0) + 1;
}

} // namespace korvane::app::ui::platform
