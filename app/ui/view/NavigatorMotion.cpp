/*
 * Advances the thumbnail's position once per draw from elapsed time. Each update clamps the stored
 * points into the current box, picks a new target if the wanted place changed, then interpolates
 * from start to target. Nothing here schedules a repaint.
 */
#include "app/ui/view/NavigatorMotion.h"

#include "app/ui/view/PreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace korvane::app::ui {

NavigatorMotion::NavigatorMotion(std::shared_ptr<const PreviewClock> clock)
    : clock_(clock), animation_(clock), moveHold_(clock)
{
}

QPoint NavigatorMotion::homePlace(const QRect& box, QSize size, int margin)
{
    return QPoint(box.x() + box.width() - margin - size.width(), box.y() + margin);
}

QPoint NavigatorMotion::topRightPlace(const QRect& box, QSize size, int margin)
{
    return QPoint(box.x() + box.width() - margin - size.width(), box.y() + box.height() - margin - size.height());
}

bool NavigatorMotion::animating() const
{
    return animation_.isValid() && animation_.elapsed() < kDurationMs;
}

QPoint NavigatorMotion::update(const QRect& box, QSize size, int margin, bool nearHome, QSize fbSize)
{
    const auto clamp = [&](QPoint p) { return clampIntoBox(p, size, box, margin); };
    const QPoint desired = clamp(nearHome ? topRightPlace(box, size, margin) : homePlace(box, size, margin));
    if (!placed()) {
        position_ = start_ = target_ = clamp(homePlace(box, size, margin));
    } else {
        // The box may have moved or shrunk since the last draw.
        position_ = clamp(position_);
        start_ = clamp(start_);
        target_ = clamp(target_);
    }
    if (desired != target_) {
        if (fbSize != lastFbSize_) {
            position_ = start_ = target_ = desired;
            // A new move waits 250 ms after the last one began; as a move takes 180 ms, it
            // finishes before the next can start.
            animation_.invalidate();
        } else if (!moveHold_.isValid() || moveHold_.elapsed() >= kMoveHoldMs) {
            start_ = position_;
            target_ = desired;
            animation_.start();
            moveHold_.start();
        }
    }
    lastFbSize_ = fbSize;

    const double t = animation_.isValid() ? std::min(1.0, double(animation_.elapsed()) / kDurationMs) : 1.0;
    // Smoothstep, flat at both ends: a quarter of the time covers (3 - 0.5) * 0.0625 = 0.156 of
    // the way. Once finished, t stays 1 and gives the target.
    const double e = (3.0 - 2.0 * t) * t * t;
    position_ = QPoint(static_cast<int>(std::lround(start_.x() + (target_.x() - start_.x()) * e)),
                       static_cast<int>(std::lround(start_.y() + (target_.y() - start_.y()) * e)));
    return position_;
}

} // namespace korvane::app::ui
