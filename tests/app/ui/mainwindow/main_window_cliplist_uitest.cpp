// The clip list against the disk and the row operations: a vanished open
// clip is detached and marked, the poll reacts to flips only, the row scan
// counts and repairs rows, removal asks and keeps rows on their records, the
// row menu, leaving selection mode, row widths and the transient popup.
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSignalSpy>

#include "MainWindowTestAccess.h"
#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;
using namespace korvane::app::ui;

namespace {

// Drives a real window over a temporary folder of small clips and compares three things with each
// other: the rows of the import list, the records of the file manager and the files on disk. A
// test imports clips, picks a row with the list's signals blocked, sets the ready flag by hand
// where it needs an open clip, changes the disk and then calls the window's own handlers through
// Access. Because the handlers are called directly, most results are checked at once, without
// waiting for a watcher or a timer. Row n holds clip n after an import, and the tests index rows
// and paths alike.
class MainWindowClipList : public ::testing::Test {
protected:
    // The inline file check is set before any import, so that a scan or a report has marked its
    // rows by the time it returns. A test that builds another window itself does not get this
    // setting and has to wait for the answer, or must not depend on it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = mwtest::freshWindow();
        Access::checkFilesInline(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Needs an empty list: the count is compared with n, not with the rows there before plus n.
    // Clips are named clip0 to clip(n-1), so a second call in the same test writes the same files
    // again.
    QStringList importClips(int n, int timeoutMs = 10000)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i));
        window->importFiles(paths);
        EXPECT_TRUE(mwtest::waitUntilIdle(*window, timeoutMs));
        EXPECT_EQ(list()->count(), n);
        return paths;
    }
    // Asked of the window on every call, never kept, because some tests replace the window
    // halfway.
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    QString name(int row) { return list()->item(row)->data(DisplayNameRole).toString(); }
    bool red(int row) { return list()->item(row)->foreground().color() == QColor(Qt::red); }
    // Moves the current row without the list announcing it, so nothing connected to the list's
    // signals starts opening the clip. Tests that need an open clip set clipReady themselves
    // afterwards, which keeps decoders and their timing out of the checks.
    void makeCurrent(int row)
    {
        const QSignalBlocker block(list());
        list()->setCurrentRow(row);
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the window is gone before its folder is deleted.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowClipList, DeletingTheOpenClipDetachesItOnceAndMarksItsRow)
{
    const QStringList paths = importClips(2);
    makeCurrent(1);
    Access::clipReady(*window) = true;
    Access::updateWatcher(*window);
    // Only the open clip is watched as a file; clip0 is in the list but not here. The folder is
    // watched as well, and that is what can still report something once the file itself is gone.
    EXPECT_EQ(Access::watcher(*window)->files(), QStringList{QFileInfo(paths[1]).absoluteFilePath()});
    EXPECT_EQ(Access::watcher(*window)->directories().size(), 1);

    LogSince log;
    // The removal alone proves nothing yet: the report is made by hand on the next line, with the
    // file already gone, since the handler looks at the disk to tell a vanished file from a
    // changed one.
    ASSERT_TRUE(QFile::remove(paths[1]));
    Access::fileChanged(*window, paths[1]);

    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_FALSE(Access::engine(*window)->isPlaying());
    EXPECT_FALSE(Access::glContainer(*window)->isVisible());
    EXPECT_TRUE(Access::placeholderShown(*window));
    EXPECT_EQ(Access::ui(*window).label_video->text(), "File Not Found:\nclip1.krvc");
    // The path is remembered while the file is gone; it is what a later return of the clip is
    // matched with, and it is cleared again after the recovery.
    EXPECT_EQ(Access::missingCurrentPath(*window), paths[1]);
    EXPECT_EQ(name(1), "[Missing] clip1.krvc");
    EXPECT_TRUE(red(1));
    EXPECT_EQ(name(0), "clip0.krvc");
    EXPECT_FALSE(red(0));
    // Only the folder is watched while the file is gone.
    EXPECT_TRUE(Access::watcher(*window)->files().isEmpty());
    EXPECT_EQ(Access::watcher(*window)->directories().size(), 1);

    // The same report again changes nothing.
    Access::fileChanged(*window, paths[1]);
    EXPECT_EQ(name(1), "[Missing] clip1.krvc");
    // The log was opened before the first report, so a count of 1 covers both reports: the second
    // one neither detaches nor marks again, and the prefix is not doubled.
    EXPECT_EQ(log.count("[Watcher] File vanished: "), 1);
    EXPECT_EQ(log.count("[Watcher] Stopping playback/detaching deleted file"), 1);
}

// The counterpart of the open clip's case: row 0 is open, row 2 vanishes, and the ready flag and
// the preview must stay as they were.
TEST_F(MainWindowClipList, AVanishedFileThatIsNotOpenOnlyMarksItsRows)
{
    const QStringList paths = importClips(3);
    makeCurrent(0);
    Access::clipReady(*window) = true;
    ASSERT_TRUE(QFile::remove(paths[2]));
    Access::fileChanged(*window, paths[2]);
    EXPECT_TRUE(Access::clipReady(*window));
    EXPECT_FALSE(Access::placeholderShown(*window));
    EXPECT_EQ(name(2), "[Missing] clip2.krvc");
    EXPECT_EQ(name(0), "clip0.krvc");

    LogSince log;
    // An empty path matches no row and must be dropped before any lookup; the log line is the
    // visible sign of that.
    Access::fileChanged(*window, QString());
    EXPECT_TRUE(log.contains("[Watcher] Empty path change event received, ignoring."));
}

// The poll compares each path with what the poll before it saw. The three blocks build on each
// other: the first teaches it that clip0 is missing and clip1 present, the second flips clip0, the
// third flips clip1.
TEST_F(MainWindowClipList, PollCountsOnlyFlipsOfKnownPaths)
{
    const QStringList paths = importClips(2);
    ASSERT_TRUE(QFile::remove(paths[0]));
    {
        // A path first seen missing is no change.
        LogSince log;
        Access::poll(*window);
        Access::poll(*window);
        EXPECT_FALSE(log.contains("[Poll] Row file existence changed"));
    }
    {
        LogSince log;
        mwtest::writeClip(QDir(dir.path()), "clip0.krvc");
        // The first poll sees missing turn into present and reports it; the second sees present
        // again and stays silent, hence one line for two polls.
        Access::poll(*window);
        Access::poll(*window);
        EXPECT_EQ(log.count("[Poll] Row file existence changed; refreshing missing states."), 1);
    }
    {
        LogSince log;
        // This path was seen present by all the polls above, so its very first absence is a flip,
        // unlike that of clip0 at the start.
        ASSERT_TRUE(QFile::remove(paths[1]));
        Access::poll(*window);
        EXPECT_EQ(log.count("[Poll] Row file existence changed; refreshing missing states."), 1);
    }
}

TEST_F(MainWindowClipList, RowScanCountsItsRowsAndRepairsMarks)
{
    const QStringList paths = importClips(5);
    makeCurrent(2);
    // The return value is the number of rows looked at on disk: the current one, all five, or none
    // when the cached answers are used.
    EXPECT_EQ(Access::scan(*window, list(), Access::ScanPolicy::ActiveOnly), 1);
    EXPECT_EQ(Access::scan(*window, list(), Access::ScanPolicy::Full), 5);
    EXPECT_EQ(Access::scan(*window, list(), Access::ScanPolicy::Cached), 0);

    ASSERT_TRUE(QFile::remove(paths[3]));
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    EXPECT_EQ(name(3), "[Missing] clip3.krvc");
    EXPECT_TRUE(red(3));
    // The role is what other code can ask; the name prefix and the red text are only its display.
    // All three have to change together, here and when the file returns.
    EXPECT_FALSE(list()->item(3)->data(AvailableRole).toBool());
    // Marking is idempotent.
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    EXPECT_EQ(name(3), "[Missing] clip3.krvc");

    // Back on disk, a row that is not current only loses its marks.
    mwtest::writeClip(QDir(dir.path()), "clip3.krvc");
    LogSince log;
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    EXPECT_EQ(name(3), "clip3.krvc");
    EXPECT_FALSE(red(3));
    EXPECT_TRUE(list()->item(3)->data(AvailableRole).toBool());
    // Recovery is for the current clip alone. Row 2 is current and row 3 came back, so reopening
    // anything here would disturb the clip in view.
    EXPECT_FALSE(log.contains("[Watcher] Auto-recovering current file: "));
}

// Recovery takes two steps: the scan unmarks the row and posts the reopening, and the event loop
// runs it later. The pending path bridges the gap and keeps a second scan from posting it twice.
TEST_F(MainWindowClipList, TheCurrentClipComingBackIsRecoveredOnce)
{
    const QStringList paths = importClips(2);
    makeCurrent(1);
    Access::clipReady(*window) = true;
    ASSERT_TRUE(QFile::remove(paths[1]));
    Access::fileChanged(*window, paths[1]);
    ASSERT_EQ(name(1), "[Missing] clip1.krvc");

    mwtest::writeClip(QDir(dir.path()), "clip1.krvc");
    LogSince log;
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    EXPECT_EQ(name(1), "clip1.krvc");
    EXPECT_EQ(Access::pendingRecoveryPath(*window), paths[1]);
    // A second scan before the posted recovery runs posts nothing more.
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    // Counted before the events are processed: the line is written when the recovery is posted,
    // not when it runs.
    EXPECT_EQ(log.count("[Watcher] Auto-recovering current file: " + paths[1].toStdString()), 1);
    // Runs the posted recovery, after which both the pending and the missing path must be empty,
    // or the next vanishing of the same clip would meet stale state.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Access::pendingRecoveryPath(*window).isEmpty());
    EXPECT_TRUE(Access::missingCurrentPath(*window).isEmpty());
}

TEST_F(MainWindowClipList, RemovingCheckedClipsAsksAndKeepsTheFollowingRowCurrent)
{
    struct Case {
        QList<int> checked;
        int current;
        QString message;
        QStringList left;
        int currentAfter;
    };
    // With {0, 1} checked and row 3 current, clip3 survives and moves up by two to row 1. With
    // nothing checked the current row 4 itself goes, and as no row follows it the new last row 3
    // takes over. With {1, 2} checked and row 2 current, the following clip3 becomes current, now
    // at row 1.
    const QList<Case> cases = {
        {{0, 1}, 3, "Remove 2 clips? Edited information will not be saved.", {"clip2", "clip3", "clip4"}, 1},
        {{}, 4, "Remove this clip? Edited information will not be saved.", {"clip0", "clip1", "clip2", "clip3"}, 3},
        {{1, 2}, 2, "Remove 2 clips? Edited information will not be saved.", {"clip0", "clip3", "clip4"}, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty list, which importClips relies on, and from a window
        // without checks or a confirmation left by the case before.
        window = mwtest::freshWindow();
        importClips(5);
        for (int row : c.checked)
            list()->item(row)->setCheckState(Qt::Checked);
        makeCurrent(c.current);
        QStringList asked;
        Access::setRemovalConfirm(*window, [&](const QString& title, const QString& message, const QString& confirm) {
            asked << title << message << confirm;
            return true;
        });
        Access::removeClips(*window);
        // Comparing the whole list also proves that the question was asked exactly once; a second
        // one would add three more strings.
        EXPECT_EQ(asked, (QStringList{"Remove Clips?", c.message, "Remove"}));
        QStringList left;
        for (int r = 0; r < list()->count(); ++r)
            left << QFileInfo(list()->item(r)->data(PathRole).toString()).completeBaseName();
        EXPECT_EQ(left, c.left);
        // Rows and records are paired by index alone, so both are read back. A removal that took
        // the right rows but the wrong records would pass the check on the rows.
        QStringList records;
        for (int r = 0; r < Access::files(*window)->fileCount(); ++r)
            records << QFileInfo(QString::fromStdString(Access::files(*window)->fileAt(r)->filePath)).completeBaseName();
        EXPECT_EQ(records, c.left);
        EXPECT_EQ(list()->currentRow(), c.currentAfter);
    }
}

TEST_F(MainWindowClipList, ACancelledRemovalChangesNothingAndRemovingTheLastClipClearsTheFrameLabel)
{
    importClips(1);
    makeCurrent(0);
    Access::setRemovalConfirm(*window, [](const QString&, const QString&, const QString&) { return false; });
    Access::removeClips(*window);
    EXPECT_EQ(list()->count(), 1);
    EXPECT_EQ(Access::files(*window)->fileCount(), 1);

    // Filled in by hand, since no clip was really opened: without a text there, the check for an
    // empty label would pass even if nothing cleared it.
    Access::ui(*window).label_frame->setText("[0, 1] \u2022 Current 0 - Total 2");
    Access::clipReady(*window) = true;
    Access::setRemovalConfirm(*window, [](const QString&, const QString&, const QString&) { return true; });
    Access::removeClips(*window);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_TRUE(Access::ui(*window).label_frame->text().isEmpty());
    EXPECT_TRUE(Access::watcher(*window)->files().isEmpty());
}

TEST_F(MainWindowClipList, AfterARestoreWithAVanishedClipRemovalHitsTheRightRecord)
{
    const QStringList paths = importClips(3);
    Access::files(*window)->save();
    // The old window goes before the file does, so it cannot notice the loss; the new one meets
    // the missing clip only through the saved list.
    window.reset();
    ASSERT_TRUE(QFile::remove(paths[1]));

    window = std::make_unique<MainWindow>();
    // The saved list is filled in after the constructor returns, so counting rows before this flag
    // is set would see too few.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::initialPopulationDone(*window); }, 5000));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    // The saved list keeps the vanished clip as it stands (its file system is
    // asked off the GUI thread), its row marked once the check answers; rows
    // and records stay paired.
    ASSERT_EQ(list()->count(), Access::files(*window)->fileCount());
    for (int r = 0; r < list()->count(); ++r)
        EXPECT_EQ(QFileInfo(list()->item(r)->data(PathRole).toString()).fileName(),
                  QFileInfo(QString::fromStdString(Access::files(*window)->fileAt(r)->filePath)).fileName());
    ASSERT_EQ(list()->count(), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list()->item(1)->data(AvailableRole).toBool(); }, 3000));
    // Picks the row behind the vanished clip, where a mismatch would show. Had the rows dropped
    // clip1 while the records kept it, clip2 would sit at row 1 and its removal would hit the
    // record of clip1.
    makeCurrent(2);
    Access::setRemovalConfirm(*window, [](const QString&, const QString&, const QString&) { return true; });
    Access::removeClips(*window);
    ASSERT_EQ(Access::files(*window)->fileCount(), 2);
    EXPECT_EQ(QFileInfo(QString::fromStdString(Access::files(*window)->fileAt(0)->filePath)).fileName(), "clip0.krvc");
    EXPECT_EQ(QFileInfo(QString::fromStdString(Access::files(*window)->fileAt(1)->filePath)).fileName(), "clip1.krvc");
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(QFileInfo(list()->item(0)->data(PathRole).toString()).fileName(), "clip0.krvc");
    EXPECT_EQ(QFileInfo(list()->item(1)->data(PathRole).toString()).fileName(), "clip1.krvc");
    // Index 0 every time, because the remaining records move up after each removal.
    while (Access::files(*window)->fileCount() > 0)
        Access::files(*window)->removeFile(0);
}

TEST_F(MainWindowClipList, TheRowMenuOffersShowInExplorerOnlyForFilesThatExist)
{
    const QStringList paths = importClips(2);
    ASSERT_TRUE(QFile::remove(paths[1]));
    // Searches anew on each call, so it tells which cards exist at that moment.
    auto cards = [&] { return window->findChildren<PopupActionCard*>(); };
    Access::contextMenu(*window, list()->visualItemRect(list()->item(1)).center());
    EXPECT_TRUE(cards().isEmpty());
    // A point near the bottom edge, below the two rows: no item lies there, so there is no file to
    // offer a menu for.
    Access::contextMenu(*window, QPoint(5, list()->viewport()->height() - 2));
    EXPECT_TRUE(cards().isEmpty());
    Access::contextMenu(*window, list()->visualItemRect(list()->item(0)).center());
    ASSERT_EQ(cards().size(), 1);
    // The menu returns with its card still open. Closing the card is also what deletes it, so
    // nobody else has to keep or free it.
    EXPECT_TRUE(cards().first()->testAttribute(Qt::WA_DeleteOnClose));
    cards().first()->close();
}

TEST_F(MainWindowClipList, SelectionModeChecksRowsAndLeavingItClearsChecksButKeepsTheCurrentRow)
{
    importClips(3);
    makeCurrent(1);
    Access::enterSelectMode(*window);
    EXPECT_TRUE(Access::selectMode(*window));
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::ExtendedSelection);
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(list()->item(r)->flags() & Qt::ItemIsUserCheckable);
        auto* row = qobject_cast<CheckNameItemWidget*>(list()->itemWidget(list()->item(r)));
        ASSERT_NE(row, nullptr);
        // isVisibleTo asks whether the box would show if its row did, so the answer does not
        // depend on scrolling or on the window being exposed.
        EXPECT_TRUE(row->findChild<QCheckBox*>()->isVisibleTo(row));
    }
    // The rows on either side of the current one are checked, so that clearing the checks and
    // keeping the current row can be told apart afterwards.
    list()->item(0)->setCheckState(Qt::Checked);
    list()->item(2)->setCheckState(Qt::Checked);

    Access::leaveSelectMode(*window);
    EXPECT_FALSE(Access::selectMode(*window));
    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::SingleSelection);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(list()->item(r)->checkState(), Qt::Unchecked) << r;
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_TRUE(list()->item(1)->isSelected());
    // Extended selection may leave several rows selected; back in single selection only the
    // current one may remain.
    EXPECT_EQ(list()->selectedItems().size(), 1);
}

// Select, Select All and Done on a list too long for a widget on every row:
// each walks the list a bounded number of times (a few per row widget in
// view at most), not once or twice per row, which froze the window for
// seconds at a few thousand clips; the header box and footer still show the
// checks.
TEST_F(MainWindowClipList, SelectModeOnALongListWalksItAFewTimesNotOncePerRow)
{
    // The limit per step is a third of this, 100 walks. One walk per row would need 300 and fail
    // clearly, while a few per visible row widget fit.
    constexpr int kClips = 300;
    // Thousands of clips take a while to import in the sanitizer build on
    // two cores.
    importClips(kClips, 180000);
    ASSERT_EQ(list()->count(), kClips);
    ImportQueuePanelController* controller = Access::controller(*window);
    QCheckBox* box = Access::ui(*window).checkBox_import_all;
    QLabel* footer = Access::currentClipLabel(*window);
    ASSERT_NE(controller, nullptr);
    // Work left over from the import is finished first, so it is not counted against the first
    // step.
    QApplication::processEvents();
    struct Step {
        const char* name;
        std::function<void()> run;
        Qt::CheckState box;
        const char* footer; // null: the footer says nothing of checks
    };
    // The order matters, as each step starts from the state the one before left: the same toggle
    // checks everything the first time and, finding everything checked, clears it the second time.
    const Step steps[] = {
        {"select", [&] { Access::enterSelectMode(*window); }, Qt::Unchecked, nullptr},
        {"select all", [&] { Access::toggleAllClipsChecked(*window); }, Qt::Checked, "Clips (300) Selected"},
        {"select none", [&] { Access::toggleAllClipsChecked(*window); }, Qt::Unchecked, nullptr},
        {"done", [&] { Access::leaveSelectMode(*window); }, Qt::Unchecked, nullptr},
    };
    for (const Step& step : steps) {
        const int before = controller->wholeListPassCount();
        step.run();
        // Inside the measured span on purpose: refreshes that a step only posts count towards its
        // walks too.
        QApplication::processEvents();
        EXPECT_LE(controller->wholeListPassCount() - before, kClips / 3) << step.name;
        if (box)
            EXPECT_EQ(box->checkState(), step.box) << step.name;
        if (step.footer && footer)
            EXPECT_EQ(footer->text(), QLatin1String(step.footer)) << step.name;
    }
    EXPECT_FALSE(Access::selectMode(*window));
}

// A Shift-click on a long list: tick a clip near the end, scroll up half the
// list and Shift-click a box. The whole range is ticked in one change (one
// report to the window, a few walks of the list), not row by row, which
// froze the window for many seconds; the footer and the buttons show the
// count afterwards.
TEST_F(MainWindowClipList, ALongShiftRangeIsTickedInOneChange)
{
    constexpr int kClips = 3000;
    constexpr int kTicked = 2990;
    constexpr int kShiftClicked = 1481;
    // Both ends belong to the range: 2990 - 1481 + 1 = 1510 rows.
    constexpr int kRange = kTicked - kShiftClicked + 1;
    // Thousands of clips take a while to import in the sanitizer build on
    // two cores.
    importClips(kClips, 180000);
    ASSERT_EQ(list()->count(), kClips);
    ImportQueuePanelController* controller = Access::controller(*window);
    ASSERT_NE(controller, nullptr);
    Access::enterSelectMode(*window);
    QApplication::processEvents();
    // Scrolls first and lets the events run, because a row far out of view may have no widget to
    // click. The click lands 12 pixels from the card's left edge, at half its height.
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        list()->scrollToItem(list()->item(row), QAbstractItemView::PositionAtCenter);
        QApplication::processEvents();
        QWidget* card = controller->importRowWidget(list()->item(row));
        ASSERT_NE(card, nullptr);
        QTest::mouseClick(card, Qt::LeftButton, modifiers, QPoint(12, card->height() / 2));
    };
    // This plain click is the anchor from which the later Shift-click stretches its range.
    clickRow(kTicked, {});
    QApplication::processEvents();
    ASSERT_EQ(list()->item(kTicked)->checkState(), Qt::Checked);

    // The spy and the walk count start after the anchor click, so only the Shift-click is
    // measured.
    QSignalSpy reports(controller, &ImportQueuePanelController::checkedSelectionChanged);
    const int passesBefore = controller->wholeListPassCount();
    QElapsedTimer timer;
    timer.start();
    clickRow(kShiftClicked, Qt::ShiftModifier);
    QApplication::processEvents();
    // Printed for information only; the limits are on reports and walks, which do not vary with
    // the speed of the machine.
    std::printf("[ shift range ] %d rows ticked in %lld ms\n", kRange, static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(reports.count(), 1) << "one report for the whole range";
    // A few walks of the list (the clicked clip is opened and the window
    // refreshed as well), not one or two per row.
    EXPECT_LE(controller->wholeListPassCount() - passesBefore, 30);

    int checked = 0;
    int selected = 0;
    for (int row = 0; row < kClips; ++row) {
        const bool inRange = row >= kShiftClicked && row <= kTicked;
        QListWidgetItem* item = list()->item(row);
        checked += item->checkState() == Qt::Checked ? 1 : 0;
        selected += item->isSelected() ? 1 : 0;
        // Check and selection must agree on every row, and each wrong row is named without
        // stopping the loop. The totals below alone would miss a range of the right length in the
        // wrong place.
        if ((item->checkState() == Qt::Checked) != inRange || item->isSelected() != inRange)
            ADD_FAILURE() << "row " << row;
    }
    EXPECT_EQ(checked, kRange);
    EXPECT_EQ(selected, kRange);
    // The current row moves to the clicked end of the range, not to the anchor.
    EXPECT_EQ(list()->currentRow(), kShiftClicked);
    EXPECT_EQ(Access::currentClipLabel(*window)->text(), QStringLiteral("Clips (%1) Selected").arg(kRange));
    EXPECT_EQ(Access::ui(*window).checkBox_import_all->checkState(), Qt::PartiallyChecked);
    // The buttons follow on the deferred refresh.
    QApplication::processEvents();
    EXPECT_TRUE(Access::ui(*window).pushButton_delete_import->text().endsWith(QStringLiteral("Remove (%1)").arg(kRange)));
    // The widget is asked for again and its own box is read: the item's check state was tested
    // above, but what the user sees is the box.
    auto* row = controller->importRowWidget(list()->item(kShiftClicked));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->findChild<QCheckBox*>()->isChecked()) << "the clicked row shows its tick";
}

TEST_F(MainWindowClipList, RowWidgetsTakeTheViewportWidth)
{
    importClips(3);
    // Forty pixels wider than before, so rows that kept their old width would be found out.
    list()->resize(list()->width() + 40, list()->height());
    Access::fitImportRows(*window);
    const int width = list()->viewport()->contentsRect().width();
    for (int r = 0; r < 3; ++r) {
        QWidget* row = list()->itemWidget(list()->item(r));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->width(), width);
        // The view lays rows out by the item's size hint, so the hint has to follow along with the
        // widget's width, or the next layout would undo the fit.
        EXPECT_EQ(list()->item(r)->sizeHint().width(), width);
    }
}

TEST_F(MainWindowClipList, ClosingTheTransientPopupHidesAndDeletesIt)
{
    auto* popup = new QWidget(window.get(), Qt::Tool);
    popup->show();
    // Becomes null when the widget is really destroyed, which the raw pointer could not tell.
    QPointer<QWidget> guard(popup);
    Access::transientPopup(*window) = popup;
    Access::closePopup(*window);
    EXPECT_TRUE(Access::transientPopup(*window).isNull());
    EXPECT_EQ(Access::dragOffset(*window), QPoint());
    // The raw pointer may still be used here, because the deletion is only posted, not yet done.
    EXPECT_FALSE(popup->isVisible());
    // Delivers the deferred deletions by type, so the popup is destroyed at this point instead of
    // on some later pass of an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    // Nothing to close: nothing happens.
    Access::closePopup(*window);
}

} // namespace
