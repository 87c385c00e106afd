// The layout profile of the window's screen and the pane widths it gives the
// main splitter.
#include <gtest/gtest.h>

#include "app/ui/mainwindow/LayoutProfile.h"

namespace kl = korvane::app::ui::layout;

// Pins where one profile gives way to the next, testing each limit from both sides. Width and
// height must both reach it: 1440x900 still gets the widest panes, while 1439x900 and 1440x899
// drop to the middle set.
TEST(LayoutProfile, ClassFollowsTheAvailableArea)
{
    const struct {
        QRect available;
        QSize minimumWindow;
        int leftMin, leftDefault, rightMin, rightDefault;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), {1120, 820}, 300, 340, 280, 280},
        {QRect(0, 0, 1440, 900), {1120, 820}, 300, 340, 280, 280},
        {QRect(0, 0, 1439, 900), {1024, 760}, 280, 300, 260, 280},
        {QRect(0, 0, 1440, 899), {1024, 760}, 280, 300, 260, 280},
        {QRect(0, 0, 1366, 728), {1024, 760}, 280, 300, 260, 280},
        {QRect(0, 0, 800, 900), {1024, 760}, 260, 280, 220, 240},
        {QRect(0, 0, 1440, 600), {1024, 760}, 260, 280, 220, 240},
        {QRect(0, 0, 800, 600), {1024, 760}, 260, 280, 220, 240},
        {QRect(), {1024, 760}, 260, 280, 220, 240},
    };
    for (const auto& c : cases) {
        const LayoutProfile p = kl::profileFor(c.available);
        SCOPED_TRACE(testing::Message() << c.available.width() << "x" << c.available.height());
        EXPECT_EQ(p.minimumWindow, c.minimumWindow);
        EXPECT_EQ(p.leftMin, c.leftMin);
        EXPECT_EQ(p.leftDefault, c.leftDefault);
        EXPECT_EQ(p.rightMin, c.rightMin);
        EXPECT_EQ(p.rightDefault, c.rightDefault);
        EXPECT_EQ(p.sideMax, 420);
        EXPECT_EQ(p.centreMin, 180);
    }
}

// The cap is total / 3, held between the minimum and the maximum: 1800 / 3 = 600 is cut to 420,
// and 600 / 3 = 200 is raised to 280. A total of zero or less means no width is known yet, so the
// full maximum applies.
TEST(LayoutProfile, SidePaneCapIsAThirdOfTheTotalButNeverBelowTheMinimum)
{
    EXPECT_EQ(kl::clampSidePanelWidth(900, 300, 420), 300);
    EXPECT_EQ(kl::clampSidePanelWidth(1800, 300, 420), 420);
    EXPECT_EQ(kl::clampSidePanelWidth(600, 280, 420), 280);
    EXPECT_EQ(kl::clampSidePanelWidth(0, 280, 420), 420);
    EXPECT_EQ(kl::clampSidePanelWidth(-5, 280, 420), 420);
}

TEST(LayoutProfile, SplitterSizesFromTheProfile)
{
    // This profile has left 300 minimum and 340 default, right 280 for both.
    const LayoutProfile large = kl::profileFor(QRect(0, 0, 1920, 1040));
    const struct {
        QList<int> current;
        int total;
        bool reset;
        QList<int> expected;
    } cases[] = {
        {{1, 1, 1}, 900, true, {300, 320, 280}},
        {{1, 1, 1}, 700, true, {300, 120, 280}},
        {{1, 1, 1}, 500, true, {300, 1, 280}},
        // Without reset the current side widths are kept within their limits.
        {{360, 900, 300}, 1560, false, {360, 900, 300}},
        {{800, 300, 100}, 1560, false, {420, 860, 280}},
        // Both side panes capped at a third of the splitter.
        {{400, 100, 400}, 1020, false, {340, 340, 340}},
        // Not laid out yet: the total comes from the sizes, then the defaults.
        {{300, 700, 280}, 0, true, {340, 660, 280}},
        {{0, 0, 0}, 0, true, {300, 220, 280}},
        {{500, 500}, 1000, false, {333, 667}},
        {{7}, 640, true, {640}},
        {{}, 640, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "total " << c.total << " panes " << c.current.size());
        EXPECT_EQ(kl::computeSplitterSizes(c.current, c.total, large, c.reset), c.expected);
    }
}
