// The expanding tab bar's sizes, the list that keeps its viewport on request
// and the style-sheet-painted sampling notice.

#include <gtest/gtest.h>

#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

namespace {

using korvane::app::ui::ExpandingTabBar;
using korvane::app::ui::ExpandingTabWidget;
using korvane::app::ui::PreservingListWidget;
using korvane::app::ui::SpeedSamplingNotice;

// Makes the protected size hint callable. hint() goes through the bar's own override, while
// baseHint() names QTabBar and so gives what Qt would have chosen without it.
struct TabBarProbe : ExpandingTabBar {
    using ExpandingTabBar::ExpandingTabBar;
    QSize hint(int i) const { return tabSizeHint(i); }
    QSize baseHint(int i) const { return QTabBar::tabSizeHint(i); }
};

TEST(ExpandingTabBar, TabsShareTheParentWidthAndTheLastTakesTheRest)
{
    QWidget parent;
    parent.resize(301, 40);
    auto* bar = new TabBarProbe(&parent);
    for (const char* name : {"Import", "Queue", "A much longer tab title"})
        bar->addTab(QLatin1String(name));
    // 301 / 3 gives a share of 100. At least, because a wide font may make a short title need more
    // than its share.
    EXPECT_GE(bar->hint(0).width(), 100);
    EXPECT_GE(bar->hint(1).width(), 100);
    EXPECT_EQ(bar->hint(2).width(), 102);
    // A tab whose own text is wider than the share keeps its width.
    bar->setTabText(0, QStringLiteral("A title far too long for one third of the bar"));
    EXPECT_EQ(bar->hint(0).width(), bar->baseHint(0).width());
    EXPECT_EQ(bar->sizeHint().width(), 301);
    // A minimum of 1 px lets the window shrink freely; the titles do not hold it open.
    EXPECT_EQ(bar->minimumSizeHint().width(), 1);
}

TEST(ExpandingTabBar, WithoutTabsOrAnyWidthTheBaseHintsStay)
{
    QWidget parent;
    parent.resize(301, 40);
    TabBarProbe empty(&parent);
    // Without tabs there is nothing to divide the width by, so Qt's own hint has to come back.
    EXPECT_EQ(empty.hint(0), empty.baseHint(0));

    // Neither the parent nor the bar has a width.
    QWidget unsized;
    unsized.resize(0, 40);
    TabBarProbe bar(&unsized);
    // Set explicitly, because a new widget has a default width and the bar would take its share
    // from that.
    bar.resize(0, 30);
    bar.addTab(QStringLiteral("Import"));
    bar.addTab(QStringLiteral("Queue"));
    EXPECT_EQ(bar.hint(0), bar.baseHint(0));
    EXPECT_EQ(bar.hint(1), bar.baseHint(1));
    EXPECT_EQ(bar.sizeHint().width(), bar.QTabBar::sizeHint().width());
}

TEST(ExpandingTabWidget, InstallsAnExpandingBar)
{
    ExpandingTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("Import"));
    tabs.addTab(new QWidget, QStringLiteral("Queue"));
    tabs.resize(400, 300);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    // Gives null if the widget had kept Qt's plain tab bar.
    auto* bar = qobject_cast<ExpandingTabBar*>(tabs.tabBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(tabs.documentMode());
    EXPECT_EQ(bar->elideMode(), Qt::ElideRight);
    // One pixel less than the 400 px of the widget is allowed for rounding.
    EXPECT_GE(bar->tabRect(0).width() + bar->tabRect(1).width(), 399);
}

TEST(PreservingListWidget, KeepsItsViewportWhileTheOwnerAsks)
{
    PreservingListWidget list;
    for (int i = 0; i < 200; ++i)
        list.addItem(QStringLiteral("Clip %1").arg(i));
    // Far too low for 200 rows, so selecting a distant one would normally scroll.
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setCurrentRow(0);
    ASSERT_EQ(list.verticalScrollBar()->value(), 0);

    // The owner switches the behaviour through this dynamic property. While it is true, changing
    // the current row still moves the selection but not the view.
    list.setProperty("_korvane_preserve_viewport", true);
    list.setCurrentRow(150);
    EXPECT_EQ(list.currentRow(), 150);
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
    list.scrollTo(QModelIndex()); // invalid: handed to the base class, which ignores it

    list.setProperty("_korvane_preserve_viewport", false);
    // A different row than before, so the current row really changes and Qt scrolls to it again.
    list.setCurrentRow(180);
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
}

TEST(SpeedSamplingNotice, PaintsOnlyWhatTheStyleSheetSays)
{
    QWidget parent;
    parent.resize(200, 80);
    auto* notice = new SpeedSamplingNotice(&parent);
    notice->setGeometry(10, 10, 120, 40);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_EQ(notice->objectName(), QStringLiteral("speedSamplingNotice"));

    // Counts the pixels with any alpha at all; even a faint default background would be noticed.
    const auto opaquePixels = [&] {
        const QImage image = notice->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    EXPECT_EQ(opaquePixels(), 0);

    // The sheet applies to the whole application. It is taken back before the check, so a failure
    // cannot leave it in place for later tests.
    qApp->setStyleSheet(QStringLiteral("#speedSamplingNotice { background: #FF0000; border-radius: 6px; }"));
    const QImage styled = notice->grab().toImage();
    qApp->setStyleSheet(QString());
    // The centre of the 120 by 40 notice, well away from its rounded corners.
    EXPECT_EQ(styled.pixelColor(60, 20), QColor(255, 0, 0));
}

} // namespace
