// Check-list check boxes: the sheet set on a widget and the room a check box
// gets in a row.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEvent>
#include <QProxyStyle>
#include <QVBoxLayout>

#include "app/ui/widgets/CheckListStyle.h"

namespace ui = korvane::app::ui;

namespace {

// Counts how often the watched widget is told that its style changed, which setting a style sheet
// causes.
class StyleChangeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning true would swallow the event before the widget could react to it.
        return false;
    }
};

} // namespace

TEST(CheckListStyle, TheSameArgumentsSetTheSheetOnceAndANewFlagReplacesIt)
{
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    layout->addWidget(new QCheckBox(QStringLiteral("clip.krvc")));
    list.show();
    StyleChangeCounter counter;
    list.installEventFilter(&counter);

    ui::applyCheckListStyle(&list, false, 0);
    const QString light = list.styleSheet();
    // The first call may raise more than one event, so the count is remembered and not compared
    // with a fixed number.
    const int afterFirst = counter.count;
    EXPECT_GT(afterFirst, 0);
    // Setting even an identical sheet again would raise the event, so an unchanged count shows
    // that the repeated call was skipped.
    ui::applyCheckListStyle(&list, false, 0);
    EXPECT_EQ(counter.count, afterFirst);
    EXPECT_EQ(list.styleSheet(), light);

    EXPECT_TRUE(light.contains(QLatin1String("spacing: 0px;")));
    EXPECT_TRUE(light.contains(QLatin1String("border: 1px solid #737B84;")));
    EXPECT_TRUE(light.contains(QLatin1String("border-color: #5D6772;")));
    EXPECT_TRUE(light.contains(QLatin1String("image: url(:/KORVANE/icon/list_check_light.svg);")));
    EXPECT_TRUE(light.contains(QLatin1String("image: url(:/KORVANE/icon/list_dash_light.svg);")));
    EXPECT_TRUE(light.contains(QLatin1String("QCheckBox::indicator:disabled {border-color: #A8B0B8;}")));
    // With no percent sign left, no placeholder such as %1 can have reached the sheet unfilled.
    EXPECT_FALSE(light.contains(QLatin1Char('%')));

    ui::applyCheckListStyle(&list, true, 6);
    const QString dark = list.styleSheet();
    EXPECT_GT(counter.count, afterFirst);
    EXPECT_TRUE(dark.contains(QLatin1String("spacing: 6px;")));
    EXPECT_TRUE(dark.contains(QLatin1String("#B9C0C9")));
    EXPECT_TRUE(dark.contains(QLatin1String("#D6DDE6")));
    EXPECT_TRUE(dark.contains(QLatin1String("list_dash_dark.svg")));
    EXPECT_TRUE(dark.contains(QLatin1String("#676D74")));
    // A null widget must be accepted; the call passes by returning.
    ui::applyCheckListStyle(nullptr, true, 0);
}

namespace {

// Pins the indicator at 13 x 13, so the expected sizes do not depend on the platform's style.
class IndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight)
            return 13;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

class SmallCheckBox : public QCheckBox {
public:
    QSize sizeHint() const override { return {13, 13}; }
};

} // namespace

TEST(CheckListStyle, BoundedSizeHintTakesTheLargestExtentPlusTheExtraWidth)
{
    // Without a box the result is the plain 18 px square, and the extra width of 2 is not added.
    EXPECT_EQ(ui::boundedSizeHint(nullptr, 18, 2), QSize(18, 18));
    // setStyle() does not take ownership, so the style is declared before the box and outlives it.
    IndicatorStyle style;
    SmallCheckBox box;
    box.setStyle(&style);
    // The extra goes to the width alone: max(18, 13) + 2 = 20 wide, 18 high. With a bound of 10
    // the box's own 13 wins.
    EXPECT_EQ(ui::boundedSizeHint(&box, 18, 2), QSize(20, 18));
    EXPECT_EQ(ui::boundedSizeHint(&box, 10, 0), QSize(13, 13));
    QCheckBox wide(QStringLiteral("A label wide enough"));
    const QSize hint = wide.sizeHint();
    EXPECT_EQ(ui::boundedSizeHint(&wide, 18, 2), QSize(std::max(18, hint.width()) + 2, std::max(18, hint.height())));
}
