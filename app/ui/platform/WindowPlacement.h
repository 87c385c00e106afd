#pragma once
// Pure placement rules of the main window on its screens: the first-run size,
// bringing back a window restored off every screen, the near-full-screen
// test and pushing a frame inside an area. Any thread; no widgets.

#include <QList>
#include <QRect>
#include <QSize>

namespace korvane::app::ui::platform {

// The first-run frame: 85 % of the area (at least 1024 x 720, at most the
// area), centred in it.
QRect firstRunGeometry(const QRect& available);

// Which screen a restored frame belongs to, and where it goes.
struct RestoredPlacement {
    int screenIndex = -1; // into the screen list; -1 for the primary screen
    QRect geometry;
    bool movedToPrimary = false;
};

// The screen at the frame's centre, else the first whose geometry meets the
// frame; with none the frame is moved so that its centre lands on the centre
// of the primary screen's available area.
RestoredPlacement placeRestoredGeometry(const QRect& frame, const QList<QRect>& screenGeometries,
                                        const QRect& primaryAvailable);

// True when the size is wider or higher than 98 % of the area (truncated).
bool exceedsAvailableArea(const QSize& size, const QRect& available);

// The frame moved (not resized) inside the area: right edge, bottom edge,
// then left and top, so the top-left corner wins for a frame larger than it.
QRect pushInside(const QRect& frame, const QRect& available);

// The frame centred on the area, then pushed inside it.
QRect centredIn(const QRect& frame, const QRect& available);

} // namespace korvane::app::ui::platform
