/*
 * Computes window rectangles from screen areas passed in by the caller. A restored frame keeps its
 * place if it still meets a screen, and is recentred without resizing otherwise. Fitting a frame
 * into an area is a separate step: pushInside shifts it, and centredIn builds on that.
 */
#include "app/ui/platform/WindowPlacement.h"

#include <algorithm>

namespace korvane::app::ui::platform {

QRect firstRunGeometry(const QRect& available)
{
    // For an area of 1100 x 700 the width is max(1024, 935) = 1024 and the height max(720, 595) =
    // 720, cut to 700.
    const int width = std::min(available.width(), std::max(1024, static_cast<int>(available.width() * 0.85)));
    const int height = std::min(available.height(), std::max(720, static_cast<int>(available.height() * 0.85)));
    return QRect(available.x() + (available.width() - width) / 2, available.y() + (available.height() - height) / 2,
                 width, height);
}

RestoredPlacement placeRestoredGeometry(const QRect& frame, const QList<QRect>& screenGeometries,
                                        const QRect& primaryAvailable)
{
    RestoredPlacement placement;
    placement.geometry = frame;
    const QPoint centre = frame.center();
    for (int i = 0; i < screenGeometries.size(); ++i) {
        if (screenGeometries[i].contains(centre)) {
            placement.screenIndex = i;
            return placement;
        }
    }
    // A second pass, so that a screen holding the centre beats an earlier one that merely touches
    // the frame.
    for (int i = 0; i < screenGeometries.size(); ++i) {
        if (screenGeometries[i].intersects(frame)) {
            placement.screenIndex = i;
            return placement;
        }
    }
    placement.geometry.moveCenter(primaryAvailable.center());
    placement.movedToPrimary = true;
    return placement;
}

bool exceedsAvailableArea(const QSize& size, const QRect& available)
{
    // A width of 1920 gives 1881, so 1882 exceeds it.
    return size.width() > static_cast<int>(available.width() * 0.98) ||
           size.height() > static_cast<int>(available.height() * 0.98);
}

QRect pushInside(const QRect& frame, const QRect& available)
{
    QRect r = frame;
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    // For an area from 0 to 999 and a frame 1200 wide, the right-edge step leaves left at -201 + 1
    // = -200; this step brings it back to 0.
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

QRect centredIn(const QRect& frame, const QRect& available)
{
    QRect r = frame;
    r.moveCenter(available.center());
    return pushInside(r, available);
}

} // namespace korvane::app::ui::platform
