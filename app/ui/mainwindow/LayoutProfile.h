#pragma once
// The layout profile of the main window's three columns and the pure
// arithmetic that turns it, a splitter width and the current pane widths into
// new pane widths. Any thread; no widgets.

#include <QList>
#include <QRect>
#include <QSize>

// Logical pixels. The class of screen follows its available area.
struct LayoutProfile {
    QSize minimumWindow{1120, 820};
    int leftMin = 300;
    int leftDefault = 340;
    int rightMin = 280;
    int rightDefault = 280;
    int sideMax = 420;
    int centreMin = 180;
};

namespace korvane::app::ui::layout {

// Large from 1440 x 900; medium below that in either direction; small (side
// widths only) at 800 wide or 600 high and below. An invalid area is small.
LayoutProfile profileFor(const QRect& available);

// A side pane's largest width: `maximum`, lowered to a third of a positive
// total, never below `minimum`.
int clampSidePanelWidth(int total, int minimum, int maximum);

int sumOfPositiveSizes(const QList<int>& sizes);

// New pane widths for `current` (already one entry per pane) in an available
// width `total` (0 or less: taken from the sizes, then from the profile's
// defaults). With `reset` the side panes go back to their defaults.
QList<int> computeSplitterSizes(const QList<int>& current, int total, const LayoutProfile& profile, bool reset);

} // namespace korvane::app::ui::layout
