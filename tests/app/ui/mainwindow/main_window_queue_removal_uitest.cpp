// Items leave the export queue: the delete button (a question for several
// rows, the row made current afterwards, rows without an id), an export
// dialog's single and batch requests (with the path fallback), and the
// return to the clip list once the queue is empty and no export dialog is
// open.
#include <gtest/gtest.h>

#include <QLabel>

#include "MainWindowTestAccess.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "support/LogCheck.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCheck;

namespace {

// Works on two lists over one model: the hidden queue list supplies the current row, the panel
// list the check marks. Both show the items in model order, so a row number means the same item in
// each.
class MainWindowQueueRemoval : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = mwtest::freshWindow();
        model = Access::queueModel(*window);
        ASSERT_NE(model, nullptr);
    }
    // Items clip0 .. clip<n-1>; `samePath` gives them all one source path.
    void addItems(int n, bool samePath = false)
    {
        std::vector<ExportItem> items;
        for (int i = 0; i < n; ++i) {
            ExportItem item;
            item.fileName = "clip" + std::to_string(i) + ".krvc";
            item.filePath = samePath ? "/clips/same.krvc" : "/clips/" + item.fileName;
            items.push_back(item);
        }
        model->AddItems(items);
        // Compared with the model's count and not with n, so the helper also works on a queue that
        // already has items.
        ASSERT_EQ(queueList()->count(), model->Count());
    }
    QListWidget* queueList() { return Access::ui(*window).listWidget_queue; }
    QListWidget* panelList() { return static_cast<QueuePanelWidget*>(Access::queuePanel(*window))->listWidget(); }
    // Only adds check marks; rows checked earlier stay checked.
    void choose(const QList<int>& rows)
    {
        for (int row : rows)
            panelList()->item(row)->setCheckState(Qt::Checked);
    }
    // With the list's signals blocked the current row changes without the window reacting to a
    // selection, so no test opens the made-up clip paths.
    void makeCurrent(int row)
    {
        const QSignalBlocker block(queueList());
        queueList()->setCurrentRow(row);
    }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const ExportItem& item : model->Items())
            out.push_back(item.id);
        return out;
    }
    // Records each question and answers it with `answer`.
    void answerQuestions(int answer)
    {
        // Takes the place of the modal loop: the dialog is read and answered at once, so nothing
        // waits for a click. A label or button that is not found leaves its part of the record
        // empty.
        Access::setModalRunner(*window, [this, answer](QDialog& dialog) {
            QString message;
            if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message")))
                message = label->text();
            QString confirm;
            if (auto* button = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_confirm")))
                confirm = button->text();
            questions << (dialog.windowTitle() + "|" + message + "|" + confirm);
            return answer;
        });
    }
    std::unique_ptr<MainWindow> window;
    ExportQueueModel* model = nullptr;
    QStringList questions;
};

TEST(QueueRowAfterRemoval, FollowsTheCurrentRowPastTheRemovedOnes)
{
    auto window = mwtest::freshWindow();
    struct Case {
        int current, count;
        QList<int> rows;
        int expected;
    };
    // The result is the current row minus the distinct removed rows before it, limited to the new
    // last row. For row 4 of 5 with 3 and 4 removed: 4 - 1 = 3, but three rows remain, so 2. An
    // invalid current row gives 0, and an empty list gives -1.
    const Case cases[] = {
        {3, 5, {1, 2}, 1},    // three minus the two rows below it
        {4, 5, {3, 4}, 2},    // the last two go: the new last row
        {2, 3, {0, 1, 2}, -1}, // nothing remains
        {-1, 5, {0}, 0},      // no current row
        {5, 5, {0}, 0},       // a current row outside the list
        {1, 5, {3, 1, 1}, 1}, // unsorted and doubled rows count once
        {4, 5, {0, 9}, 3},    // rows outside the list are not removed
    };
    for (const Case& c : cases)
        EXPECT_EQ(Access::rowAfterRemoval(*window, c.current, c.count, c.rows), c.expected)
            << c.current << " of " << c.count;
}

TEST_F(MainWindowQueueRemoval, DeletingSeveralRowsAsksFirstAndOneRowAsksNothing)
{
    addItems(5);
    const std::vector<std::string> before = ids();
    choose({0, 1, 2});
    answerQuestions(QDialog::Rejected);
    Access::deleteQueueRows(*window);
    // The three checked rows lead to exactly one question, and refusing it leaves the model
    // untouched.
    EXPECT_EQ(questions, QStringList{"Confirm Delete|Delete 3 items from Export Queue?|Delete"});
    EXPECT_EQ(ids(), before);

    // The check marks outlive the refusal, so the same three rows are deleted now without being
    // chosen again.
    answerQuestions(QDialog::Accepted);
    Access::deleteQueueRows(*window);
    EXPECT_EQ(ids(), (std::vector<std::string>{before[3], before[4]}));

    questions.clear();
    // With nothing checked the delete falls back to the current row. Two items are left, so row 1
    // is the former fifth and the former fourth stays.
    makeCurrent(1);
    Access::deleteQueueRows(*window);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(ids(), std::vector<std::string>{before[3]});
}

TEST_F(MainWindowQueueRemoval, RemovingTheLastTwoOfFiveWithRowFourCurrentMakesRowTwoCurrent)
{
    addItems(5);
    // Row 4 has one removed row before it, which would give 3; the shortened list ends at 2.
    makeCurrent(4);
    choose({3, 4});
    answerQuestions(QDialog::Accepted);
    Access::deleteQueueRows(*window);
    ASSERT_EQ(queueList()->count(), 3);
    EXPECT_EQ(queueList()->currentRow(), 2);
}

TEST_F(MainWindowQueueRemoval, ARowWithoutIdIsRemovedBeforeTheIdsShiftTheRows)
{
    addItems(5);
    const std::vector<std::string> before = ids();
    // Blanks the id in the hidden row only; the model's item keeps its own. The row can then be
    // removed only by its position.
    queueList()->item(3)->setData(Qt::UserRole, QString());
    choose({1, 3});
    answerQuestions(QDialog::Accepted);
    Access::deleteQueueRows(*window);
    // Position 3 must be handled first. Removing clip1 by id first would move clip3 to row 2, and
    // position 3 would then take clip4.
    EXPECT_EQ(ids(), (std::vector<std::string>{before[0], before[2], before[4]}));
}

TEST_F(MainWindowQueueRemoval, ASingleRequestRemovesItsItemByIdOnly)
{
    addItems(2);
    const std::vector<std::string> before = ids();
    LogCheck log;
    // An unknown id and an empty one both change nothing, but each has its own message, so a
    // caller's mistake can be told from an item that is already gone.
    Access::removeById(*window, "no-such-id");
    Access::removeById(*window, QString());
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(log.count("Remove requested for id not present in queue: no-such-id (queueSize=2)"), 1);
    EXPECT_EQ(log.count("RemoveQueueItemRequested received empty id; this should not happen for queue items"), 1);

    Access::removeById(*window, QString::fromStdString(before[0]));
    EXPECT_EQ(ids(), std::vector<std::string>{before[1]});
    EXPECT_EQ(log.count("Removing queue item id=" + before[0]), 1);
}

TEST_F(MainWindowQueueRemoval, BatchRequestsFallBackToAPathThatNamesOneItem)
{
    struct Case {
        const char* what;
        bool samePath;
        QStringList ids;
        QStringList paths;
        int removed;
        const char* logged;
    };
    // Ids and paths are paired by index, and a path counts only when the id finds nothing. Where
    // all three items share one path it is ambiguous, so nothing is removed and the entry is
    // reported as missing. In the last case the second id has no path at its index at all.
    const Case cases[] = {
        {"an absent id with a path of one item", false, {"gone-id"}, {"/clips/clip1.krvc"}, 1,
         "Fallback removing queue item by path=/clips/clip1.krvc (id="},
        {"an empty id with a path of one item", false, {""}, {"/clips/clip2.krvc"}, 1,
         "Batch removal entry 0 has empty id; using path fallback=/clips/clip2.krvc"},
        {"a path of two items removes neither", true, {"gone-id"}, {"/clips/same.krvc"}, 0,
         "Batch removal result: removed=0 missing=1"},
        {"empty id and path are skipped as missing", false, {"", "gone"}, {""}, 0,
         "Batch removal entry 0 has both empty id and empty path; skipping"},
    };
    for (const Case& c : cases) {
        // Refills the queue for every case, so the expected count is always 3 minus the removals
        // of that case alone.
        model->Clear();
        addItems(3, c.samePath);
        LogCheck log;
        Access::removeBatch(*window, c.ids, c.paths);
        EXPECT_EQ(model->Count(), 3 - c.removed) << c.what;
        EXPECT_EQ(log.count(c.logged), 1) << c.what;
    }
    LogCheck log;
    model->Clear();
    addItems(3);
    const std::vector<std::string> before = ids();
    // Both ids are found, so the empty path list is never needed. The second id must still hit its
    // item after the first removal has shifted the rows.
    Access::removeBatch(*window, {QString::fromStdString(before[0]), QString::fromStdString(before[2])}, {});
    EXPECT_EQ(ids(), std::vector<std::string>{before[1]});
    EXPECT_EQ(log.count("Batch removal result: removed=2 missing=0"), 1);
    // The one remaining item becomes the current row.
    EXPECT_EQ(queueList()->currentRow(), 0);
}

TEST_F(MainWindowQueueRemoval, TheClipListReturnsOnceTheQueueIsEmptyAndTheExportDialogHasFinished)
{
    auto& tabs = *Access::ui(*window).tabWidget;
    addItems(1);
    tabs.setCurrentIndex(1);
    // The guarded pointer turns null if the dialog is destroyed earlier, which keeps the delete
    // below valid in either case.
    QPointer<ExportDialog> dialog = new ExportDialog(window.get(), Access::queueModelRef(*window), 0);
    dialog->show();
    Access::removeById(*window, QString::fromStdString(ids().front()));
    // Runs the event loop so that a switch made too early would show; the open dialog has to hold
    // it back although the queue is already empty.
    QTest::qWait(50);
    EXPECT_EQ(tabs.currentIndex(), 1);
    static_cast<QDialog*>(dialog.data())->done(QDialog::Rejected);
    // Finishing the dialog releases the switch, which may need further turns of the loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabs.currentIndex() == 0; }, 2000));
    delete dialog;

    // With no dialog open the switch comes on the next turn of the loop.
    addItems(1);
    tabs.setCurrentIndex(1);
    Access::removeBatch(*window, {QString::fromStdString(ids().front())}, {});
    // Still the queue tab straight after the removal: the switch is deferred and not made inside
    // the call.
    EXPECT_EQ(tabs.currentIndex(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabs.currentIndex() == 0; }, 2000));
}

} // namespace
