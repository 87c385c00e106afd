#pragma once
// Where the floating speed-sampling notice goes over the main window: pure
// geometry in window coordinates, callable from any thread.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace korvane::app::ui {

// The controls the notice must not cover, in window coordinates, as they are
// (the placement grows each by 8 px); absent ones are not visible.
struct SpeedNoticeObstacles {
    std::optional<QRect> fpsGroup;
    std::optional<QRect> speedControls; // speed spin box and its toggle together
    std::optional<QRect> frameLabel;
};

// rect moved (never resized) so that it lies inside bounds where it fits; a
// rect wider or taller than bounds keeps bounds' left or top edge.
QRect clampRectInside(const QRect& bounds, const QRect& rect);

// Top-left corner of the notice: centred in the gap between the speed
// controls and the frame label at the header's top when it fits there, else
// centred above the header, else centred on the area's bottom; the first
// candidate that covers no obstacle wins, the last one when none does.
QPoint chooseSpeedNoticePosition(const QRect& area, const QSize& notice, int headerTop, int windowWidth,
                                 const SpeedNoticeObstacles& obstacles);

} // namespace korvane::app::ui
