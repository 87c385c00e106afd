/*
 * Picks panel limits from the available screen size and shares a splitter's width between left,
 * centre and right. Side widths are clamped first and the centre takes the remainder. If that is
 * too narrow, the right panel gives up width before the left, neither going below its minimum.
 */
#include "app/ui/mainwindow/LayoutProfile.h"

#include <algorithm>

namespace korvane::app::ui::layout {

LayoutProfile profileFor(const QRect& available)
{
    LayoutProfile p;
    // An invalid rectangle counts as 0 by 0 and so gets the narrowest panels.
    const int w = available.isValid() ? available.width() : 0;
    const int h = available.isValid() ? available.height() : 0;
    if (w < 1440 || h < 900) {
        p.minimumWindow = QSize(1024, 760);
        p.leftMin = 280;
        p.leftDefault = 300;
        p.rightMin = 260;
        p.rightDefault = 280;
    }
    if (w <= 800 || h <= 600) {
        p.leftMin = 260;
        p.leftDefault = 280;
        p.rightMin = 220;
        p.rightDefault = 240;
    }
    return p;
}

int clampSidePanelWidth(int total, int minimum, int maximum)
{
    // With a total of 600 the cap is at most 200, yet a minimum of 260 still wins.
    if (total > 0)
        maximum = std::min(maximum, total / 3);
    return std::max(minimum, maximum);
}

int sumOfPositiveSizes(const QList<int>& sizes)
{
    int sum = 0;
    for (int s : sizes)
        if (s > 0)
            sum += s;
    return sum;
}

QList<int> computeSplitterSizes(const QList<int>& current, int total, const LayoutProfile& p, bool reset)
{
    const int n = static_cast<int>(current.size());
    if (n <= 0)
        return {};
    int t = total;
    if (t <= 0)
        t = sumOfPositiveSizes(current);
    if (t <= 0)
        t = p.rightDefault + p.centreMin + p.leftDefault;
    if (n == 1)
        return {std::max(t, 1)};

    const int leftCap = clampSidePanelWidth(t, p.leftMin, p.sideMax);
    const int leftWanted = reset ? p.leftDefault : current.value(0, 0);
    int left = std::clamp(leftWanted, p.leftMin, std::max(p.leftMin, leftCap));
    if (n == 2)
        return {left, std::max(t - left, 1)};

    const int rightCap =
        std::min(clampSidePanelWidth(t, p.rightMin, p.sideMax), std::max(p.rightMin, t - p.leftMin - p.centreMin));
    const int rightWanted = reset ? p.rightDefault : current.value(2, 0);
    int right = std::clamp(rightWanted, p.rightMin, std::max(p.rightMin, rightCap));
    int centreMin = p.centreMin;
    if (t - p.leftMin - p.rightMin < centreMin)
        centreMin = std::max(t - p.leftMin - p.rightMin, 1);
    int centre = t - left - right;
    // Copied so that sizes past the third are carried over unchanged.
    QList<int> sizes = current;
    if (centre >= centreMin) {
        sizes[0] = left;
        sizes[1] = centre;
        sizes[2] = right;
        return sizes;
    }
    // For example, t 1000, centreMin 500, left 300 (minimum 260) and right 240 (minimum 220) leave
    // a centre of 460. Of the missing 40, right gives its spare 20 and left the other 20, ending
    // at 280, 500 and 220.
    int deficit = centreMin - centre;
    const int fromRight = std::min(deficit, std::max(right - p.rightMin, 0));
    right -= fromRight;
    deficit -= fromRight;
    const int fromLeft = std::min(deficit, std::max(left - p.leftMin, 0));
    left -= fromLeft;
    sizes[0] = left;
    sizes[1] = std::max(t - left - right, 1);
    sizes[2] = right;
    return sizes;
}

} // namespace korvane::app::ui::layout
