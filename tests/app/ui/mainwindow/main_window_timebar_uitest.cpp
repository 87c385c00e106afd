// The time bar and "List Loop": the range label, the in/out selection with
// its clamps and the playhead, scrubbing, and the step to the next playable
// row (wrapping, skipping unusable rows, restarting a lone row).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "MainWindowTestAccess.h"
#include "app/ui/lists/ListRowRoles.h"

using Access = MainWindowTestAccess;
using namespace korvane::app::ui;

namespace {

class MainWindowTimeBar : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }

    // Rows of the clip list, usable or not, without files behind them.
    void fillList(const QList<bool>& usable)
    {
        QListWidget* list = form().listWidget_import;
        const QSignalBlocker block(list);
        list->clear();
        for (int i = 0; i < usable.size(); ++i) {
            auto* item = new QListWidgetItem(QStringLiteral("clip%1").arg(i), list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setData(AvailableRole, usable[i]);
        }
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTimeBar, TheRangeLabelReadsRangeCurrentAndTotal)
{
    struct Case {
        int start, current, end, total;
        QString text;
    };
    for (const Case& c : {Case{0, 10, 99, 100, "[0, 99] \u2022 Current 10 - Total 100"},
                          Case{5, 7, 20, 30, "[5, 20] \u2022 Current 7 - Total 30"}})
        EXPECT_EQ(Access::rangeLabel(*window, c.start, c.current, c.end, c.total), c.text);
}

TEST_F(MainWindowTimeBar, ASelectionIsClampedAndMovesThePlayheadInside)
{
    struct Case {
        int frames, current, start, end;
        int rangeStart, rangeEnd, frameAfter;
        QString label;
    };
    const QList<Case> cases = {
        {30, 7, 5, 20, 5, 20, 7, "[5, 20] \u2022 Current 7 - Total 30"},
        {30, 7, 12, 3, 12, 12, 12, "[12, 12] \u2022 Current 12 - Total 30"},
        {30, 25, 5, 40, 5, 29, 25, "[5, 29] \u2022 Current 25 - Total 30"},
        {30, 2, 4, 9, 4, 9, 4, "[4, 9] \u2022 Current 4 - Total 30"},
        {30, 15, 4, 9, 4, 9, 9, "[4, 9] \u2022 Current 9 - Total 30"},
        {0, 0, 3, 8, 3, 0, 3, "[3, 0] \u2022 Current 3 - Total 0"},
    };
    TimeRangeBar* bar = Access::timeBar(*window);
    ASSERT_NE(bar, nullptr);
    for (const Case& c : cases) {
        Access::frameCount(*window) = c.frames;
        Access::currentFrame(*window) = c.current;
        bar->setRange(0, std::max(c.frames - 1, 0));
        QSignalSpy again(bar, &TimeRangeBar::selectionChanged);
        Access::selectionChanged(*window, c.start, c.end);
        EXPECT_EQ(Access::rangeStart(*window), c.rangeStart);
        EXPECT_EQ(Access::rangeEnd(*window), c.rangeEnd);
        EXPECT_EQ(Access::currentFrame(*window), c.frameAfter);
        EXPECT_EQ(form().label_frame->text(), c.label);
        EXPECT_EQ(again.count(), 0);
    }
    // The bar shows a clamped end without a second selection signal.
    Access::frameCount(*window) = 30;
    bar->setRange(0, 29);
    Access::selectionChanged(*window, 5, 40);
    EXPECT_EQ(bar->selectionEnd(), 29);
}

TEST_F(MainWindowTimeBar, ASelectionOnTheQueueTabIsIgnored)
{
    // The switch to the empty queue tab unloads the clip; the range is set after it.
    form().tabWidget->setCurrentIndex(1);
    Access::rangeStart(*window) = 1;
    Access::rangeEnd(*window) = 2;
    Access::selectionChanged(*window, 5, 9);
    EXPECT_EQ(Access::rangeStart(*window), 1);
    EXPECT_EQ(Access::rangeEnd(*window), 2);
}

TEST_F(MainWindowTimeBar, ScrubbingMovesThePlayheadAndEndsTheScrub)
{
    Access::frameCount(*window) = 30;
    Access::rangeEnd(*window) = 29;
    Access::scrubStarted(*window, 11);
    EXPECT_TRUE(Access::scrubbing(*window));
    EXPECT_EQ(Access::currentFrame(*window), 11);
    EXPECT_EQ(form().label_frame->text(), "[0, 29] \u2022 Current 11 - Total 30");
    Access::scrubFinished(*window, 14);
    EXPECT_FALSE(Access::scrubbing(*window));
    EXPECT_EQ(Access::currentFrame(*window), 14);
    EXPECT_FALSE(Access::engine(*window)->isPlaying());
}

TEST_F(MainWindowTimeBar, ListLoopStepsToTheNextPlayableRowAndWraps)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    fillList({true, false, true});
    QListWidget* list = form().listWidget_import;
    {
        const QSignalBlocker block(list);
        list->setCurrentRow(0);
    }
    QSignalSpy rowSignals(list, &QListWidget::currentRowChanged);
    EXPECT_TRUE(Access::stepListLoop(*window, 1));
    EXPECT_EQ(list->currentRow(), 2);
    // The step activated the row, and the activation took the one-shot boundary start.
    EXPECT_EQ(Access::activeImportRow(*window), 2);
    EXPECT_FALSE(Access::startAtRangeBoundary(*window));
    EXPECT_TRUE(Access::stepListLoop(*window, 1));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Access::activeImportRow(*window), 0);
    EXPECT_TRUE(Access::stepListLoop(*window, -1));
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(Access::activeImportRow(*window), 2);
    // The list's own row reaction never runs for a step.
    EXPECT_EQ(rowSignals.count(), 0);
    EXPECT_EQ(list->property("_korvane_selection_anchor_row").toInt(), 2);
}

TEST_F(MainWindowTimeBar, ListLoopWithoutAnotherPlayableRow)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QListWidget* list = form().listWidget_import;

    // Another row that is unusable: the loop stops.
    fillList({true, false});
    list->setCurrentRow(0);
    Access::clipReady(*window) = true;
    EXPECT_FALSE(Access::stepListLoop(*window, 1));
    EXPECT_EQ(list->currentRow(), 0);

    // A lone usable row restarts at its range start.
    fillList({true});
    list->setCurrentRow(0);
    Access::frameCount(*window) = 30;
    Access::rangeStart(*window) = 4;
    Access::rangeEnd(*window) = 20;
    Access::currentFrame(*window) = 20;
    Access::clipReady(*window) = true;
    EXPECT_TRUE(Access::stepListLoop(*window, 1));
    EXPECT_EQ(Access::currentFrame(*window), 4);
    EXPECT_EQ(form().label_frame->text(), "[4, 20] \u2022 Current 4 - Total 30");

    // Nothing open, an empty list or a hidden list: no step.
    Access::clipReady(*window) = false;
    EXPECT_FALSE(Access::stepListLoop(*window, 1));
    fillList({});
    EXPECT_FALSE(Access::stepListLoop(*window, 1));
    window->hide();
    fillList({true, true});
    EXPECT_FALSE(Access::stepListLoop(*window, 1));
}

} // namespace
