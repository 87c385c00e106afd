// The two-handle range slider: its setters and signals, handle release
// reports, and degenerate sizes and ranges that must neither crash nor leave
// the bounds.

#include <gtest/gtest.h>

#include "app/ui/widgets/RangeSlider.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The slider starts with the bounds 0 and 100 and with its values on them, so the first two calls
// below change nothing and still have to signal.
TEST(RangeSlider, ValueSettersClampToTheBoundsAndAlwaysSignal)
{
    RangeSlider slider(Qt::Horizontal, RangeSlider::DoubleHandles);
    QSignalSpy lower(&slider, &RangeSlider::lowerValueChanged);
    QSignalSpy upper(&slider, &RangeSlider::upperValueChanged);
    // -5 is clamped to 0, the value already set. Together with the next call that makes two
    // signals without any change.
    slider.setLowerValue(-5);
    slider.setLowerValue(0);
    EXPECT_EQ(slider.lowerValue(), 0);
    EXPECT_EQ(lower.count(), 2);
    slider.setUpperValue(500);
    EXPECT_EQ(slider.upperValue(), 100);
    // Not clamped to the other handle.
    slider.setLowerValue(100);
    slider.setUpperValue(0);
    EXPECT_EQ(slider.lowerValue(), 100);
    EXPECT_EQ(slider.upperValue(), 0);
    EXPECT_EQ(upper.count(), 2);
}

TEST(RangeSlider, BoundSettersSwapCrossedBoundsAndResetTheValues)
{
    // A bound that crosses the other one swaps with it: a minimum of 150 against the maximum of
    // 100 gives 100..150, and a maximum of -10 against the minimum of 0 gives -10..0. The other
    // two cases move one bound and keep the order.
    const struct {
        bool setsMinimum;
        int bound;
        int minimum;
        int maximum;
    } cases[] = {{true, 150, 100, 150}, {true, 20, 20, 100}, {false, -10, -10, 0}, {false, 60, 0, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        RangeSlider slider;
        // Both values are moved off the bounds first. 30 and 70 would still fit into 20..100, so
        // finding them on the bounds afterwards shows a reset and not a clamp. The spies come
        // later and do not count these calls.
        slider.setLowerValue(30);
        slider.setUpperValue(70);
        QSignalSpy lower(&slider, &RangeSlider::lowerValueChanged);
        QSignalSpy upper(&slider, &RangeSlider::upperValueChanged);
        QSignalSpy range(&slider, &RangeSlider::rangeChanged);
        if (c.setsMinimum)
            slider.setMinimum(c.bound);
        else
            slider.setMaximum(c.bound);
        EXPECT_EQ(slider.minimum(), c.minimum);
        EXPECT_EQ(slider.maximum(), c.maximum);
        EXPECT_EQ(slider.lowerValue(), c.minimum);
        EXPECT_EQ(slider.upperValue(), c.maximum);
        ASSERT_EQ(lower.count(), 1);
        ASSERT_EQ(upper.count(), 1);
        EXPECT_EQ(lower.at(0).at(0).toInt(), c.minimum);
        EXPECT_EQ(upper.at(0).at(0).toInt(), c.maximum);
        // One report with the final pair, also after a swap, so a listener never sees crossed
        // bounds.
        ASSERT_EQ(range.count(), 1);
        EXPECT_EQ(range.at(0).at(0).toInt(), c.minimum);
        EXPECT_EQ(range.at(0).at(1).toInt(), c.maximum);
    }
}

TEST(RangeSlider, ReleaseReportsTheHandleAndItsValue)
{
    // 216 wide: 200 px of travel over 0..100, handles at x 1 and 201.
    RangeSlider slider(Qt::Horizontal, RangeSlider::DoubleHandles);
    slider.resize(216, 20);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy released(&slider, &RangeSlider::releasemouse);

    // Pressed 8 px into the lower handle and dragged by 50 of the 200 px of travel, so the value
    // ends at about 25.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(9, 10));
    QTest::mouseMove(&slider, QPoint(59, 10));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(59, 10));
    ASSERT_EQ(released.count(), 1);
    // The first argument names the handle: 1 for the lower one, 0 for the upper one.
    EXPECT_EQ(released.at(0).at(0).toInt(), 1);
    EXPECT_EQ(released.at(0).at(1).toInt(), slider.lowerValue());
    EXPECT_GT(slider.lowerValue(), 0);

    // The mirror image: 50 px to the left brings the upper value down to about 75, still above the
    // lower one.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(209, 10));
    QTest::mouseMove(&slider, QPoint(159, 10));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(159, 10));
    ASSERT_EQ(released.count(), 2);
    EXPECT_EQ(released.at(1).at(0).toInt(), 0);
    EXPECT_EQ(released.at(1).at(1).toInt(), slider.upperValue());
    EXPECT_LT(slider.upperValue(), 100);
    EXPECT_GT(slider.upperValue(), slider.lowerValue());

    // A release away from any handle reports nothing.
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(108, 10));
    EXPECT_EQ(released.count(), 2);
}

TEST(RangeSlider, EqualBoundsAndAHandleWideSliderStayUsable)
{
    // A handle is 16 px wide, so a width of 16 leaves no travel and 8 is narrower than the handle;
    // with 5..5 there is no range either. Turning pixels into values would divide by zero or by a
    // negative length there.
    const struct {
        int width;
        int minimum;
        int maximum;
    } cases[] = {{16, 0, 100}, {60, 5, 5}, {16, 5, 5}, {8, 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.minimum << ".." << c.maximum);
        RangeSlider slider(Qt::Horizontal, RangeSlider::DoubleHandles);
        slider.setRange(c.minimum, c.maximum);
        slider.resize(c.width, 16);
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
        // Paints at once, so the drawing code also runs with these sizes, before and after the
        // drags.
        slider.repaint();
        // One press near each end, to catch either handle. Every drag then runs 40 px past the
        // right edge and 40 px past the left one.
        for (const QPoint press : {QPoint(1, 8), QPoint(c.width - 2, 8)}) {
            QTest::mousePress(&slider, Qt::LeftButton, {}, press);
            QTest::mouseMove(&slider, QPoint(c.width + 40, 8));
            QTest::mouseMove(&slider, QPoint(-40, 8));
            QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(-40, 8));
        }
        slider.repaint();
        // Which value a drag ends on is left open; only staying within the bounds is required.
        EXPECT_GE(slider.lowerValue(), c.minimum);
        EXPECT_LE(slider.lowerValue(), c.maximum);
        EXPECT_GE(slider.upperValue(), c.minimum);
        EXPECT_LE(slider.upperValue(), c.maximum);
    }
}

} // namespace
