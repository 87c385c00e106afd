#pragma once
// Where the navigator thumbnail sits: at home in the bottom-right corner of
// the image, or at the top right while the cursor is near home, moving
// between the two with an ease-in-out curve. GUI thread.

#include "app/ui/view/PreviewClock.h"

#include <QPoint>
#include <QRect>
#include <QSize>

namespace korvane::app::ui {

class NavigatorMotion {
public:
    static constexpr int kDurationMs = 180;
    static constexpr int kMoveHoldMs = 250;
    // Size of the zone around the home place that counts as near, as a
    // multiple of the thumbnail's size.
    static constexpr float kHoverZoneFactor = 2.0f;

    explicit NavigatorMotion(std::shared_ptr<const PreviewClock> clock);

    // Home place of a thumbnail of `size` in `box` (device pixels, viewport
    // convention) and its top-right alternative.
    static QPoint homePlace(const QRect& box, QSize size, int margin);
    static QPoint topRightPlace(const QRect& box, QSize size, int margin);

    // One draw: moves toward the wanted place (top right when nearHome) and
    // returns the position to draw at. fbSize: the framebuffer's size;
    // a change of it snaps instead of animating.
    QPoint update(const QRect& box, QSize size, int margin, bool nearHome, QSize fbSize);

    bool placed() const { return position_.x() >= 0; }
    QPoint target() const { return target_; }
    bool animating() const;

private:
    std::shared_ptr<const PreviewClock> clock_;
    QPoint position_{-1, -1};
    QPoint start_{-1, -1};
    QPoint target_{-1, -1};
    PreviewTimer animation_;
    PreviewTimer moveHold_;
    QSize lastFbSize_{0, 0};
};

} // namespace korvane::app::ui
