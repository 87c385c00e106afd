/*
 * Picks a spot for the notice by building candidate rectangles in order of preference, moving each
 * inside the area and testing it against the grown obstacles. Nothing is stored between calls, so
 * the position has to be asked for again when the layout changes.
 */
#include "app/ui/mainwindow/SpeedNoticePlacement.h"

#include <algorithm>
#include <vector>

namespace korvane::app::ui {

QRect clampRectInside(const QRect& bounds, const QRect& rect)
{
    // QRect::right() is left + width - 1, hence the + 1. With bounds covering 0 to 99, a 30 wide
    // rect at 90 moves to 70.
    const int left = rect.left() < bounds.left()
                         ? bounds.left()
                         : std::min(rect.left(), std::max(bounds.left(), bounds.right() + 1 - rect.width()));
    const int top = rect.top() < bounds.top()
                        ? bounds.top()
                        : std::min(rect.top(), std::max(bounds.top(), bounds.bottom() + 1 - rect.height()));
    return QRect(QPoint(left, top), rect.size());
}

QPoint chooseSpeedNoticePosition(const QRect& area, const QSize& notice, int headerTop, int windowWidth,
                                 const SpeedNoticeObstacles& obstacles)
{
    std::vector<QRect> blocked;
    for (const std::optional<QRect>& r : {obstacles.fpsGroup, obstacles.speedControls, obstacles.frameLabel}) {
        if (r)
            blocked.push_back(r->adjusted(-8, -8, 8, 8));
    }
    const int w = notice.width();
    const int h = notice.height();
    const int centredX = (windowWidth - w) / 2;

    std::vector<QRect> candidates;
    // With controls ending at 300 and the label at 500, the gap runs from 308 to 492, and a 100
    // wide notice goes to x = 350.
    if (obstacles.speedControls && obstacles.frameLabel) {
        // Edges counted as exclusive: the gap ends where the grown controls begin.
        const int gapStart = std::max(area.left(), obstacles.speedControls->x() + obstacles.speedControls->width() + 8);
        const int gapEnd = std::min(obstacles.frameLabel->x() - 8, area.x() + area.width());
        if (gapEnd - gapStart >= w)
            candidates.emplace_back(gapStart + (gapEnd - gapStart - w) / 2, headerTop, w, h);
    }
    candidates.emplace_back(centredX, std::max(area.top(), headerTop - h - 8), w, h);
    const QRect bottom(centredX, area.y() + area.height() - h, w, h);
    candidates.push_back(bottom);

    for (const QRect& c : candidates) {
        const QRect placed = clampRectInside(area, c);
        // The clamped rectangle is tested, since clamping may push a candidate onto an obstacle.
        const bool free = std::none_of(blocked.begin(), blocked.end(),
                                       [&](const QRect& b) { return b.intersects(placed); });
        if (free)
            return placed.topLeft();
    }
    return clampRectInside(area, bottom).topLeft();
}

} // namespace korvane::app::ui
