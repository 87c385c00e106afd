#pragma once
// Pure rules of the frameless window's edges and caption: which zone a point
// of the client area falls in (physical pixels), the minimum-size rule of an
// edge drag and the corner size of rounded menus. Any thread; no widgets.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

#include <functional>

namespace korvane::app::ui::platform {

// Where a press would act: nothing of ours (Outside, Client), the caption, or
// one of the eight resize zones.
enum class HitZone { Outside, Client, Caption, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

// Rounds half away from zero (1.5 -> 2, -1.5 -> -2).
int roundHalfAway(double value);

struct HitTestParams {
    bool enabled = true;          // false: no borders and no caption (full view)
    QSize client;                 // client area, physical pixels
    double devicePixelRatio = 1.0;
    bool maximized = false;
    bool fullView = false;
    bool hasTitleBar = true;
    int resizeBorder = 8;         // logical pixels (the title bar's, or 8 without one)
    int titleBarHeight = 32;      // logical pixels; without a title bar the caption is 32 physical pixels
    // Logical title-bar coordinates; false where a press belongs to a button,
    // the menu bar or another control. Unset accepts every point.
    std::function<bool(const QPoint&)> isCaptionPoint;
};

// The zone of `physical` (client coordinates in physical pixels).
HitZone hitTest(const QPoint& physical, const HitTestParams& params);

// The edges a resize zone drags; none for the other zones.
Qt::Edges edgesOf(HitZone zone);
bool isResizeZone(HitZone zone);
Qt::CursorShape cursorFor(HitZone zone);

// Keeps an edge drag at the minimum size: a rectangle narrower (lower) than
// `minimum` gets back the minimum width (height) on the side of the dragged
// edge, so the opposite edge stays. `changed` (optional) tells whether a
// coordinate moved.
QRect enforceMinimumOnDrag(const QRect& rect, Qt::Edges dragged, const QSize& minimum, bool* changed = nullptr);

// The rectangle a manual edge drag gives: `start` with the dragged edges moved
// by `delta`, kept at the minimum size with the opposite edges in place.
QRect resizedByDrag(const QRect& start, Qt::Edges dragged, const QPoint& delta, const QSize& minimum);

// Width (device pixels) of the corner ellipse of a rounded menu.
int menuCornerEllipse(double devicePixelRatio);

} // namespace korvane::app::ui::platform
