/*
 * Turns the screen's available area, the parent window's size and the clip count into an opening
 * size, fitting limits and a drag position. The dialog opens at the initial width and height, then
 * fitToContents measures its content and keeps to the limits. An invalid rectangle or size stands
 * for an unknown screen or parent and drops that constraint.
 */
#include "app/ui/export/RenderDialogSizing.h"

#include <algorithm>

namespace korvane::app::ui {

int renderDialogInitialWidth(const QRect& available)
{
    if (!available.isValid())
        return 800;
    const int room = available.width() - 32;
    return room >= 800 ? 800 : std::max(760, room);
}

int renderDialogInitialHeight(int records, const QRect& available, bool* scrolls)
{
    const int rows = std::clamp(records, 1, 4);
    // One clip gives 625 and four or more give 715. With 700 pixels available the limit is 668, so
    // four clips open at 668 and report scrolling.
    int height = rows * 30 + 595;
    if (scrolls)
        *scrolls = false;
    if (available.isValid()) {
        const int limit = std::max(560, available.height() - 32);
        if (height > limit) {
            height = limit;
            if (scrolls)
                *scrolls = true;
        }
    }
    return height;
}

DialogSizeLimits renderDialogSizeLimits(const QRect& available, const QSize& parentContents,
                                        int currentWidth, int desiredHeight)
{
    DialogSizeLimits limits;
    limits.maxWidth = currentWidth;
    limits.maxHeight = desiredHeight;
    if (available.isValid()) {
        limits.minWidth = std::min(640, std::max(320, available.width() - 16));
        limits.minHeight = std::min(480, std::max(240, available.height() - 16));
        // Keeps the maximum from falling below the minimum: an area 600 wide gives 584 for both.
        limits.maxWidth = std::max(limits.minWidth, available.width() - 16);
        limits.maxHeight = std::max(limits.minHeight, available.height() - 16);
    }
    if (parentContents.isValid()) {
        const QSize room = parentContents - QSize(16, 16);
        if (room.width() >= limits.minWidth)
            limits.maxWidth = std::min(limits.maxWidth, room.width());
        if (room.height() >= limits.minHeight)
            limits.maxHeight = std::min(limits.maxHeight, room.height());
    }
    return limits;
}

QPoint clampDialogDragPosition(const QPoint& wanted, const QSize& size, const QRect& parentFrame)
{
    QPoint pos = wanted;
    if (!parentFrame.isValid())
        return pos;
    const int minX = parentFrame.left() + 8;
    const int maxX = parentFrame.right() - 8 - size.width();
    // std::clamp requires a low bound no greater than the high one, so a dialog too wide for the
    // frame skips it.
    if (minX <= maxX)
        pos.setX(std::clamp(pos.x(), minX, maxX));
    const int minY = parentFrame.top() + 8;
    const int maxY = parentFrame.bottom() - 8 - size.height();
    if (minY <= maxY)
        pos.setY(std::clamp(pos.y(), minY, maxY));
    return pos;
}

} // namespace korvane::app::ui
