/*
 * Supplies a callable counting milliseconds from its first call, with one origin shared by all
 * copies.
 */
#include "app/ui/view/PreviewClock.h"

#include <QElapsedTimer>

namespace korvane::app::ui {

PreviewClock steadyPreviewClock()
{
    return [] {
        static const QElapsedTimer origin = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return origin.elapsed();
    };
}

} // namespace korvane::app::ui
