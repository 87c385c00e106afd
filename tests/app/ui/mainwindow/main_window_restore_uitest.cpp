// The restore of the saved clip list: its steps and dialog, the saved row,
// hand-over paths that arrive meanwhile, records whose file is gone, and an
// import that abandons it. Rows must stay the manager's index throughout.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "MainWindowTestAccess.h"
#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowRoles.h"
#include "support/LogCapture.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCapture;
namespace ui = korvane::app::ui;

namespace {

// Runs the restore on real clip files in a temporary directory and checks that list row r keeps
// standing for manager record r. A test first fills the manager through savedRecords, then calls
// startRestore with the same count; the rows are built as the event loop runs, and
// expectRowsAreRecords compares both sides afterwards. The directory is declared before the
// window, so the window is destroyed first and the clips exist for as long as it does.
class MainWindowRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = mwtest::freshWindow();
    }
    void TearDown() override
    {
        // A toast left from one test could otherwise be taken for the toast of the next.
        if (ui::Toast* toast = ui::Toast::current())
            delete toast;
    }

    // n saved records, as the manager holds them after loading its file.
    QStringList savedRecords(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i) {
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("saved%1.krvc").arg(i));
            std::string error;
            // addFile returns the index of the new record; it must equal i, or the rows expected
            // later would not match.
            EXPECT_EQ(files()->addFile(paths.last().toStdString(), error), i) << error;
        }
        return paths;
    }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    // The shown name: the item's text, or its name role once a check row
    // shows it.
    QString rowName(const QListWidgetItem* item)
    {
        // itemWidget takes a non-const pointer; the cast serves the lookup only and the item is
        // not changed.
        return list()->itemWidget(const_cast<QListWidgetItem*>(item)) ? item->data(ui::DisplayNameRole).toString()
                                                                        : item->text();
    }
    FileInstanceManager* files() { return Access::files(*window); }

    // Row r carries record r.
    void expectRowsAreRecords()
    {
        // The counts are compared first, so that every index in the loop is valid on both sides. A
        // failure here leaves only this helper, not the calling test.
        ASSERT_EQ(list()->count(), files()->fileCount());
        for (int r = 0; r < list()->count(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(list()->item(r)->data(ui::PathRole).toString().toStdString(), files()->fileAt(r)->filePath);
            EXPECT_EQ(list()->item(r)->data(ui::RowEntryIdRole).toString().toStdString(), files()->fileAt(r)->clipId);
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowRestore, NineRecordsInStepsOfFourThenTheSavedRow)
{
    savedRecords(9);
    // The manager's current record, set before the restore, decides which row is opened at the
    // end.
    ASSERT_TRUE(files()->setCurrentFile(5));
    window->startRestore(9);
    ui::BusyProgressDialog* dialog = Access::progressDialog(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible()) << "shown at once";
    EXPECT_EQ(Access::progressKind(*window), 1);
    EXPECT_EQ(dialog->titleWidget()->text(), "Loading Files");
    EXPECT_EQ(dialog->textWidget()->text(), "Restoring import list");
    EXPECT_TRUE(dialog->cancel()->isHidden());
    // reject() is what QDialog calls for the Escape key.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible()) << "Escape does not close it";

    QStringList seen;
    // The text is read at the moment the bar's value changes, so this also fixes the order: the
    // dialog must set its text before its value, or each entry would lag one step behind. Nine
    // records in steps of four give 4, 8 and 9.
    QObject::connect(dialog->progress(), &QProgressBar::valueChanged,
                     [&](int) { seen << dialog->textWidget()->text(); });
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(seen, (QStringList{"Restoring 4/9", "Restoring 8/9", "Restoring 9/9"}));
    EXPECT_EQ(Access::progressDialog(*window), nullptr);
    // The end of the restore refreshes the window as every later change does.
    EXPECT_EQ(Access::ui(*window).label_import_name->text(), "Clips 9");
    expectRowsAreRecords();

    // This has to be checked before the event loop runs again, since the saved row is opened by a
    // later event.
    EXPECT_FALSE(Access::initialPopulationDone(*window));
    EXPECT_EQ(list()->currentRow(), -1) << "the saved row opens only after a pause";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::initialPopulationDone(*window); }, 2000));
    EXPECT_EQ(list()->currentRow(), 5);
}

TEST_F(MainWindowRestore, EmptyListEndsAtOnce)
{
    LogCapture::reset();
    window->startRestore(0);
    EXPECT_EQ(Access::progressDialog(*window), nullptr);
    // No events are processed after startRestore, so with nothing to restore the whole sequence
    // must finish inside that call.
    EXPECT_TRUE(Access::initialPopulationDone(*window));
    EXPECT_FALSE(Access::restoreInProgress(*window));
    EXPECT_TRUE(LogCapture::waitFor("[ImportProgress] restore_start total=0"));
    EXPECT_TRUE(LogCapture::waitFor("[ImportProgress] restore_finish restored=0"));
}

TEST_F(MainWindowRestore, HandOverDuringTheRestoreIsImportedAtItsEnd)
{
    savedRecords(9);
    window->startRestore(9);
    // Cleared after the start, so the lines awaited below can only come from the hand-over.
    LogCapture::reset();
    const QStringList handed = {mwtest::writeClip(QDir(dir.path()), "handed0.krvc"),
                                mwtest::writeClip(QDir(dir.path()), "handed1.krvc")};
    window->openFilesFromOS(handed);
    EXPECT_TRUE(LogCapture::waitFor("[OSOpen] MainWindow::openFilesFromOS files=2 initialPopulationDone=0"));
    EXPECT_TRUE(LogCapture::waitFor("[OSOpen] Deferring OS-open files until initial population finishes. pending=2"));
    // A second hand-over is added to the waiting paths instead of replacing them: two and one make
    // three.
    window->openFilesFromOS({mwtest::writeClip(QDir(dir.path()), "handed2.krvc")});
    EXPECT_TRUE(LogCapture::waitFor("pending=3"));

    // Nine restored rows and three imported ones make twelve. The import flag is tested too,
    // because the row count alone does not say that the import has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list()->count() == 12 && !Access::importInProgress(*window); }, 10000));
    EXPECT_TRUE(Access::initialPopulationDone(*window));
    EXPECT_TRUE(Access::pendingOsOpenPaths(*window).isEmpty());
    expectRowsAreRecords();
    EXPECT_EQ(list()->currentRow(), 11) << "the last handed-over clip opens, not the saved row";
    EXPECT_EQ(mwtest::toastText(), "Import complete: added 3");
}

TEST_F(MainWindowRestore, ARecordWhoseFileVanishedKeepsARowMarkedMissing)
{
    const QStringList paths = savedRecords(3);
    window->startRestore(3);
    // The steps run from the event loop, so the file disappears after the start but before its row
    // is made.
    ASSERT_TRUE(QFile::remove(paths[1]));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    // A missing file must not drop its row; otherwise row 2 would slide to index 1 and stand for
    // the wrong record.
    expectRowsAreRecords();
    // The row is marked when the availability check answers.
    const QListWidgetItem* gone = list()->item(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowName(gone).startsWith("[Missing] "); }, 3000))
        << rowName(gone).toStdString();
    EXPECT_FALSE(gone->data(ui::AvailableRole).toBool());
    EXPECT_EQ(gone->data(ui::UnavailableReasonRole).toString(), "File not found");
    EXPECT_EQ(gone->foreground().color(), QColor(Qt::red));
    EXPECT_FALSE(rowName(list()->item(0)).startsWith("[Missing] "));
    EXPECT_FALSE(rowName(list()->item(2)).startsWith("[Missing] "));
}

TEST_F(MainWindowRestore, MissingMarkerGoesIntoTheRowWidgetsName)
{
    MainWindowUI& form = Access::ui(*window);
    // The list controller of the finished window turns rows into check rows.
    auto* controller = new ui::ImportQueuePanelController(form.listWidget_import, form.listWidget_queue,
                                                          form.checkBox_import_all, form.checkBox_queue_all,
                                                          window.get());
    // Set before the restore starts, so the rows it creates become check rows. Their name is then
    // kept in DisplayNameRole, which is why this test reads the role and not the item's text.
    MainWindowTestAccess::setController(*window, controller);
    const QStringList paths = savedRecords(2);
    // Here the file is gone before the restore begins, unlike in the test above.
    ASSERT_TRUE(QFile::remove(paths[0]));
    window->startRestore(2);
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    expectRowsAreRecords();
    QListWidgetItem* gone = list()->item(0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return gone->data(ui::DisplayNameRole).toString().startsWith("[Missing] "); }, 3000));
    EXPECT_FALSE(gone->data(ui::AvailableRole).toBool());
    auto* row = qobject_cast<ui::CheckNameItemWidget*>(list()->itemWidget(list()->item(1)));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isCheckBoxVisible()) << "no check box outside the selection mode";
    EXPECT_EQ(list()->item(1)->data(ui::DisplayNameRole).toString(), "saved1.krvc");
}

TEST_F(MainWindowRestore, AnImportAfterTheFirstStepKeepsRowsOnTheirRecords)
{
    savedRecords(9);
    ASSERT_TRUE(files()->setCurrentFile(2));
    window->startRestore(9);
    // Runs a single step by hand, without the event loop, which leaves the restore at exactly four
    // of nine rows.
    Access::restoreStep(*window);
    ASSERT_EQ(list()->count(), 4);
    // Arrives while the restore is still going on, so it is held back and has no row yet.
    window->openFilesFromOS({mwtest::writeClip(QDir(dir.path()), "waiting.krvc")});

    window->importFiles({mwtest::writeClip(QDir(dir.path()), "late.krvc")});
    // These checks follow importFiles without processing events, so ending the restore, adding the
    // five rows still due and taking over the waiting path all happen inside that call.
    EXPECT_FALSE(Access::restoreInProgress(*window));
    EXPECT_EQ(Access::progressKind(*window), 0) << "the restore dialog went with the restore";
    EXPECT_EQ(list()->count(), 9) << "the records still waiting got their rows first";
    EXPECT_TRUE(Access::initialPopulationDone(*window));
    EXPECT_TRUE(Access::pendingOsOpenPaths(*window).isEmpty()) << "the waiting hand-over joined the import";

    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    ASSERT_EQ(list()->count(), 11);
    expectRowsAreRecords();
    // The import's own path comes first and the waiting one after it, behind the nine restored
    // records.
    EXPECT_EQ(list()->item(9)->data(ui::PathRole).toString(), dir.filePath("late.krvc"));
    EXPECT_EQ(list()->item(10)->data(ui::PathRole).toString(), dir.filePath("waiting.krvc"));
    // The last imported clip becomes current, not the saved row 2.
    EXPECT_EQ(list()->currentRow(), 10);

    // Later hand-over paths no longer wait.
    LogCapture::reset();
    // The initial population is done by now, so the path goes straight into an import and makes
    // the twelfth row.
    window->openFilesFromOS({mwtest::writeClip(QDir(dir.path()), "after.krvc")});
    EXPECT_TRUE(LogCapture::waitFor("[OSOpen] Importing files from OS-open path"));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(list()->count(), 12);
}

} // namespace
