// The speed-sampling notice: where it floats over the window, and how it
// leaves and re-enters the time bar's header.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>

#include "MainWindowTestAccess.h"
#include "app/ui/mainwindow/SpeedNoticePlacement.h"

using Access = MainWindowTestAccess;
using korvane::app::ui::chooseSpeedNoticePosition;
using korvane::app::ui::clampRectInside;
using korvane::app::ui::SpeedNoticeObstacles;

namespace {

// A rectangle that sticks out is shifted by just enough to fit, and its size must come back
// unchanged because the notice is sized by its text.
TEST(SpeedNoticePlacement, ClampMovesWithoutResizing)
{
    const QRect bounds(12, 0, 976, 700);
    EXPECT_EQ(clampRectInside(bounds, QRect(0, -5, 100, 30)), QRect(12, 0, 100, 30));
    // The far edges are exclusive sums: x becomes 12 + 976 - 100 = 888 and y becomes 700 - 30 =
    // 670, so both axes are corrected in one call.
    EXPECT_EQ(clampRectInside(bounds, QRect(950, 690, 100, 30)), QRect(888, 670, 100, 30));
    EXPECT_EQ(clampRectInside(bounds, QRect(100, 100, 100, 30)), QRect(100, 100, 100, 30));
    // Wider than the bounds: keeps the left edge.
    EXPECT_EQ(clampRectInside(bounds, QRect(40, 10, 2000, 30)), QRect(12, 10, 2000, 30));
}

TEST(SpeedNoticePlacement, CandidatesInOrder)
{
    // A 1000 x 700 window: area x 12..987, header at y 600.
    const QRect area(12, 0, 976, 700);
    const QSize notice(200, 40);
    const QRect speed(100, 600, 120, 28);   // right edge 220
    // The usable gap keeps 8 px clear of each neighbour: 220 + 8 = 228 on the left, 700 - 8 = 692
    // on the right.
    const QRect frame(700, 600, 100, 28);   // gap 228 .. 692
    struct Case {
        const char* name;
        SpeedNoticeObstacles obstacles;
        QPoint expected;
    };
    // Each case blocks one more candidate. The 464 px gap holds the 200 px notice at x 360; with
    // the frame label at 400 the gap is only 228 to 392, 164 px, so the notice goes above the
    // header. A rectangle over y 520 to 579 meets the notice at 552 to 591 and sends it to 700 -
    // 40 = 660. The last case covers that spot too and still expects it, so a position is returned
    // even when everything is blocked.
    const Case cases[] = {
        {"gap between speed and frame label", {std::nullopt, speed, frame}, QPoint(228 + (464 - 200) / 2, 600)},
        {"gap too narrow: centred above the header",
         {std::nullopt, speed, QRect(400, 600, 100, 28)},
         QPoint(400, 600 - 40 - 8)},
        {"no frame label: centred above the header", {std::nullopt, speed, std::nullopt}, QPoint(400, 552)},
        {"above the header covered: on the bottom",
         {QRect(350, 520, 300, 60), speed, QRect(400, 600, 100, 28)},
         QPoint(400, 660)},
        {"nothing free: the bottom one",
         {QRect(0, 500, 1000, 200), speed, QRect(400, 600, 100, 28)},
         QPoint(400, 660)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseSpeedNoticePosition(area, notice, 600, 1000, c.obstacles), c.expected);
    }
}

TEST(SpeedNoticeWindow, FloatsWhileShownAndDocksAtIndexOneWhenHidden)
{
    auto window = mwtest::freshWindow();
    window->resize(1280, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* notice = Access::speedNotice(*window);
    QWidget* header = Access::timeRangeHeader(*window);
    ASSERT_TRUE(notice && header);
    auto* detail = notice->findChild<QLabel*>(QStringLiteral("speedSamplingNoticeDetail"));
    ASSERT_NE(detail, nullptr);
    detail->setText(QStringLiteral("Sampled playback\nFrames are skipped to keep the speed"));

    // Visibility has to be set before the placement call, since the same call floats a shown
    // notice and docks a hidden one.
    notice->show();
    Access::placeSpeedNotice(*window);
    EXPECT_TRUE(notice->isWindow());
    EXPECT_TRUE(notice->windowFlags() & Qt::Tool);
    EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its parent or window flags change, so floating has to leave it shown
    // again.
    EXPECT_TRUE(notice->isVisible());
    const int lineSpacing = QFontMetrics(detail->font()).lineSpacing();
    EXPECT_EQ(detail->height(), 2 * lineSpacing);
    EXPECT_EQ(notice->height(), 2 * lineSpacing + 12);
    // A top-level widget's position is in screen coordinates, so it is mapped back into the window
    // before the 12 px side margins are checked.
    const QRect onWindow(window->mapFromGlobal(notice->pos()), notice->size());
    EXPECT_TRUE(QRect(12, 0, 1280 - 24, 720).contains(onWindow));
    QCoreApplication::processEvents(); // the posted second placement
    if (const QString dir = qEnvironmentVariable("KORVANE_GRAB_DIR"); !dir.isEmpty())
        notice->grab().save(dir + QStringLiteral("/speed_notice.png"));

    notice->hide();
    Access::placeSpeedNotice(*window);
    EXPECT_FALSE(notice->isWindow());
    EXPECT_EQ(notice->parentWidget(), header);
    auto* layout = qobject_cast<QBoxLayout*>(header->layout());
    ASSERT_NE(layout, nullptr);
    // indexOf gives -1 for a widget outside the layout, so this checks both membership and the
    // slot.
    EXPECT_EQ(layout->indexOf(notice), 1);
    // QWIDGETSIZE_MAX is Qt's default, meaning no width limit from floating may remain once
    // docked.
    EXPECT_EQ(notice->maximumWidth(), QWIDGETSIZE_MAX);
}

} // namespace
