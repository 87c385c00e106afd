// Clip import through the main window: the stepped run with its button
// caption, progress dialog, summary toast, cancel and saved records; the
// checks each path goes through; the import button, drag and drop.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "MainWindowTestAccess.h"
#include "app/ui/lists/ListRowRoles.h"
#include "support/LogCapture.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCapture;

namespace {

// Fixture that gives each test its own temporary folder and its own window. importFiles returns
// before a clip is added and the steps then run from the event loop, so a test can look at the
// starting state right after the call, and has to pass through waitUntilIdle before it reads the
// toast, the list or the saved records.
class MainWindowImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with a null
        // window.
        ASSERT_TRUE(dir.isValid());
        window = mwtest::freshWindow();
    }
    void TearDown() override
    {
        // The toast of one test must not answer for the next.
        if (korvane::app::ui::Toast* toast = korvane::app::ui::Toast::current())
            delete toast;
    }

    // Writes n clips named by stem and index, so clips(2) gives clip0.krvc and clip1.krvc, in list
    // order. A second call with the same stem yields the same paths again; a test that needs
    // different files passes another stem.
    QStringList clips(int n, const QString& stem = "clip")
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("%1%2.krvc").arg(stem).arg(i));
        return paths;
    }
    // The three accessors lend objects that belong to the window; their pointers are good only
    // while it lives.
    QPushButton* importButton() { return Access::ui(*window).pushButton_import; }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    FileInstanceManager* files() { return Access::files(*window); }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the clips stay on disk until the window is gone.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowImport, TenClipsRunInStepsOfThreeBehindACancelableDialog)
{
    const QStringList paths = clips(10);
    window->importFiles(paths);
    // No event has been processed yet, so this is the state that importFiles itself sets up:
    // nothing counted, the button locked, the dialog already open.
    EXPECT_EQ(importButton()->text(), "Importing 0/10");
    EXPECT_FALSE(importButton()->isEnabled());
    korvane::app::ui::BusyProgressDialog* dialog = Access::progressDialog(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Access::progressKind(*window), 2);
    EXPECT_EQ(dialog->titleWidget()->text(), "Import Files");
    EXPECT_FALSE(dialog->cancel()->isHidden());
    EXPECT_EQ(dialog->progress()->maximum(), 10);

    QStringList seen;
    // Connected before the event loop runs, so no step is missed. The lambda reads both captions
    // at the moment the bar changes, which means the import has to update the button and the
    // dialog text before it sets the bar's value. A caption set afterwards would be recorded one
    // step late.
    QObject::connect(dialog->progress(), &QProgressBar::valueChanged, [&](int) {
        seen << importButton()->text() + " | " + dialog->textWidget()->text();
    });
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    // Ten clips in steps of three give 3, 6, 9 and a last short step to 10. Each string holds the
    // button caption, then the dialog text.
    EXPECT_EQ(seen, (QStringList{"Importing 3/10 | Importing 3/10", "Importing 6/10 | Importing 6/10",
                                 "Importing 9/10 | Importing 9/10", "Importing 10/10 | Importing 10/10"}));
    EXPECT_EQ(importButton()->text(), "Import");
    EXPECT_TRUE(importButton()->isEnabled());
    // The window has let go of its dialog by now, so the pointer taken above must not be used
    // after the wait.
    EXPECT_EQ(Access::progressDialog(*window), nullptr);
    EXPECT_EQ(mwtest::toastText(), "Import complete: added 10");
    ASSERT_EQ(list()->count(), 10);
    ASSERT_EQ(files()->fileCount(), 10);
    for (int r = 0; r < 10; ++r) {
        // Rows, stored records and the given paths share one order, and each row carries the
        // clipId of its record. That id, not the path, tells apart two rows of the same file.
        EXPECT_EQ(list()->item(r)->data(korvane::app::ui::PathRole).toString(), paths[r]);
        EXPECT_EQ(list()->item(r)->data(korvane::app::ui::RowEntryIdRole).toString().toStdString(),
                  files()->fileAt(r)->clipId);
        EXPECT_TRUE(list()->item(r)->data(korvane::app::ui::DetailTextRole).toString().startsWith("Imported "));
    }
    EXPECT_EQ(list()->currentRow(), 9) << "the last added clip becomes current";

    // Reads the file back from disk, since the manager's count alone would not show that the
    // import had saved its records by the time it went idle.
    std::ifstream stored(std::filesystem::path(files()->configFolder()) / "file_instances_v2.json");
    ASSERT_TRUE(stored.good());
    const nlohmann::json root = nlohmann::json::parse(stored);
    EXPECT_EQ(root.at("fileInstances").size(), 10u);
    EXPECT_EQ(QSettings().value("lastImportDir").toString(), QFileInfo(paths.first()).absolutePath());
}

TEST_F(MainWindowImport, TheLastClipBecomesCurrentWithoutTheRowHandler)
{
    // The finish opens the clip itself; the list's row signal must not open it a second time.
    QSignalSpy rowChanges(list(), &QListWidget::currentRowChanged);
    window->importFiles(clips(2));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(list()->currentRow(), 1);
    // The current row did change, as the line above shows, yet the list did not announce it.
    EXPECT_EQ(rowChanges.count(), 0);
    // Two clips are used so that the expected anchor is 1: toInt on a property that was not set
    // gives 0, which an import of one clip could not tell from a right answer.
    EXPECT_EQ(list()->property("_korvane_selection_anchor_row").toInt(), 1);
}

TEST_F(MainWindowImport, CancelAfterTheFirstStepKeepsWhatWasAdded)
{
    window->importFiles(clips(10));
    // Runs one step directly, without the event loop, so the cancel lands after exactly three
    // clips and not at a moment that depends on timing.
    Access::importStep(*window);
    EXPECT_EQ(list()->count(), 3);
    Access::cancel(*window);
    // Canceling does not close the dialog at once. It stays with this text until the event loop
    // lets the import finish, and only then comes the summary.
    EXPECT_EQ(Access::progressDialog(*window)->textWidget()->text(), "Canceling import...");
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(mwtest::toastText(), "Import canceled: added 3");
    EXPECT_EQ(list()->count(), 3);
    EXPECT_EQ(files()->fileCount(), 3);
}

TEST_F(MainWindowImport, FiveClipsShowNoDialog)
{
    window->importFiles(clips(5));
    // Asked at the same moment at which ten clips already have their dialog, so a dialog that was
    // merely closed early would not pass.
    EXPECT_EQ(Access::progressDialog(*window), nullptr);
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(mwtest::toastText(), "Import complete: added 5");
}

TEST_F(MainWindowImport, SummariesOfFailuresAndDuplicates)
{
    const QString clip = clips(1).first();
    const QString other = clips(1, "other").first();
    const QString twice = clips(1, "twice").first();
    const QString text = mwtest::writeBytes(QDir(dir.path()), "notes.txt", 10);
    // One byte too short: the source checks accept a clip of 4096 bytes.
    const QString small = mwtest::writeBytes(QDir(dir.path()), "short.krvc", 4095);
    // The cases share one window and build on each other, so their order matters. The first one
    // lists clip, which makes it a duplicate in the later ones. A single path that fails is named
    // with its reason, while a call with several paths only counts its failures.
    const struct {
        const char* name;
        QStringList paths;
        QString toast;
    } cases[] = {
        {"clip and missing path", {clip, dir.filePath("gone.krvc")}, "Import complete: added 1, 1 failed"},
        {"text file alone", {text}, "notes.txt: Unsupported file type"},
        {"missing file alone", {dir.filePath("gone.krvc")}, "gone.krvc: File not found"},
        {"two missing files", {dir.filePath("a.krvc"), dir.filePath("b.krvc")}, "Import complete: 2 failed"},
        {"header-sized clip", {small}, "short.krvc: Invalid KRVC file: file is smaller than its header"},
        // A clip that repeats a listed path counts once, as a duplicate.
        {"listed path again", {clip}, "Import complete: imported 1 duplicates as new clips"},
        {"new clip and a listed path", {other, clip}, "Import complete: added 1, imported 1 duplicates as new clips"},
        {"one path twice in a call", {twice, twice}, "Import complete: added 1, imported 1 duplicates as new clips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->importFiles(c.paths);
        ASSERT_TRUE(mwtest::waitUntilIdle(*window));
        EXPECT_EQ(mwtest::toastText(), c.toast);
    }
    // One row from the first case, one from the repeated path, two from the new clip with the
    // listed one, and two from the path given twice. The failed paths add no row.
    ASSERT_EQ(list()->count(), 6);
    // A duplicate is a record of its own with its own id, and its detail text says Copied where a
    // first import says Imported.
    EXPECT_NE(files()->fileAt(0)->clipId, files()->fileAt(1)->clipId);
    EXPECT_TRUE(list()->item(1)->data(korvane::app::ui::DetailTextRole).toString().startsWith("Copied "));
}

// The start's notice of its files that did not open is still read once the
// import of the others has said its own.
TEST_F(MainWindowImport, TheSummaryShowsBelowALastingNotice)
{
    const QString notice = QStringLiteral("Not opened, its file system does not answer: b.krvc");
    korvane::app::ui::Toast::showLastingMessage(window.get(), notice, 6000);
    window->importFiles(clips(1));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    // The whole text is compared, so the summary has to be added on a new line under the notice
    // and may not replace it.
    EXPECT_EQ(mwtest::toastText(), notice + QStringLiteral("\nImport complete: added 1"));
}

TEST_F(MainWindowImport, AnUndecodableClipFailsItsProbe)
{
    // A KRVC name and a header area, but not one whole frame behind it.
    const QString broken = mwtest::writeBytes(QDir(dir.path()), "broken.krvc", 4096);
    window->importFiles({broken});
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    // At 4096 bytes the file passes the checks on its path and size, so this reason comes from the
    // later probe. The failed clip leaves no row behind.
    EXPECT_EQ(mwtest::toastText(), "broken.krvc: unsupported or invalid source");
    EXPECT_EQ(list()->count(), 0);
}

TEST_F(MainWindowImport, AnEmptyListChangesNothing)
{
    // Settings and log lines can outlast the test that wrote them, so both are cleared first;
    // otherwise the checks below could see an earlier import.
    QSettings().remove("lastImportDir");
    LogCapture::reset();
    window->importFiles({});
    EXPECT_EQ(importButton()->text(), "Import");
    EXPECT_TRUE(importButton()->isEnabled());
    EXPECT_FALSE(QSettings().contains("lastImportDir"));
    EXPECT_TRUE(LogCapture::matching("[ImportProgress] import_enqueue").empty());
}

TEST(MainWindowSourceChecks, ReasonsInTheirOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    const QString clip = mwtest::writeClip(d, "good.krvc");
    const QString upper = mwtest::writeClip(d, "LOUD.KRVC");
    const QString hidden = mwtest::writeClip(d, ".x.krvc");
    const QString text = mwtest::writeBytes(d, "notes.txt", 10);
    const QString exact = mwtest::writeBytes(d, "exact.krvc", 4096);
    const QString link = d.filePath("link.krvc");
    // The link has a clip's name and a valid clip as its target, so only its being a link can get
    // it refused.
    ASSERT_TRUE(QFile::link(clip, link));
    d.mkdir("folder");

    // An empty reason means the path is accepted. The cases also fix the order of the checks:
    // notes.txt has 10 bytes, less than a header, but is reported for its type, so the type is
    // judged before the size. The hidden file is a valid clip apart from its name.
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {"   ", "File path unavailable"},
        {d.filePath("gone.krvc"), "File not found"},
        {d.filePath("folder"), "No DNG files in folder"},
        {hidden, "Hidden file unsupported"},
        {text, "Unsupported file type"},
        {link, "Unsupported file type"},
        {mwtest::writeBytes(d, "small.krvc", 4095), "Invalid KRVC file: file is smaller than its header"},
        {exact, ""},
        {clip, ""},
        {upper, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(MainWindow::sourceValidationReason(c.path), QString::fromLatin1(c.reason));
    }

    MainWindow window;
    EXPECT_TRUE(window.isSupportedImportSource(QFileInfo(upper)));
    EXPECT_FALSE(window.isSupportedImportSource(QFileInfo(link)));
    EXPECT_FALSE(window.isSupportedImportSource(QFileInfo(d.filePath("folder"))));
    EXPECT_FALSE(window.isSupportedImportSource(QFileInfo(mwtest::writeBytes(d, "frame.dng", 100))));
}

TEST(MainWindowSourceChecks, MissingReasonsAndImportTimes)
{
    // The reasons are told apart by their text, including its case: "File not found" counts as
    // missing and "file not found" does not. Rewording a message therefore changes how it is
    // classed.
    for (const char* missing : {"File path unavailable", "File not found", "Not a regular file", "Unsupported file type"})
        EXPECT_TRUE(MainWindow::isMissingSourceReason(missing)) << missing;
    for (const char* other : {"File is not readable", "Hidden file unsupported", "No DNG files in folder",
                              "Invalid KRVC file: file is smaller than its header", "", "file not found"})
        EXPECT_FALSE(MainWindow::isMissingSourceReason(other)) << other;

    EXPECT_EQ(MainWindow::importTimeText(0, 0), "Import time unavailable");
    // Built in local time like the text under test, so the comparison holds in whatever time zone
    // the test runs.
    const QString stamp = QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(MainWindow::importTimeText(1700000000, 0), "Imported " + stamp);
    // The second argument picks the word: 0 gives Imported, 1 gives Copied. A time of 0 gives no
    // stamp at all.
    EXPECT_EQ(MainWindow::importTimeText(1700000000, 1), "Copied " + stamp);
}

TEST_F(MainWindowImport, ImportButtonAsksTheDialogProvider)
{
    // Shared with the window, so the test can change the answer and read what was asked between
    // clicks. Until an answer is set, the provider acts like a dialog that was canceled.
    auto dialogs = std::make_shared<mwtest::ScriptedFileDialogs>();
    window->setFileDialogProvider(dialogs);
    importButton()->click();
    EXPECT_EQ(dialogs->calls, 1);
    EXPECT_EQ(dialogs->askedCaption, "Please choose video file");
    EXPECT_EQ(dialogs->askedFilter, "KORVANE Clips (*.krvc)");
    EXPECT_EQ(list()->count(), 0) << "a canceled dialog imports nothing";
    EXPECT_FALSE(Access::importInProgress(*window));

    dialogs->answer = clips(2);
    importButton()->click();
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(list()->count(), 2);
    importButton()->click();
    EXPECT_EQ(dialogs->askedFolder, dir.path()) << "the next dialog starts in the last folder";
    // The third click got the same two paths again and started another import, which has to end
    // before the fixture is torn down.
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
}

// The caller owns the result. Drag and drop events only borrow it, so it has to outlive each event
// built on it.
QMimeData* urlData(const QList<QUrl>& urls)
{
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

TEST_F(MainWindowImport, DragAndDropTakeOnlyLocalClips)
{
    const QString clip = clips(1, "dropped").first();
    const QString text = mwtest::writeBytes(QDir(dir.path()), "readme.txt", 10);
    const QString upper = mwtest::writeClip(QDir(dir.path()), "UPPER.KRVC");
    const QString link = dir.filePath("alias.krvc");
    ASSERT_TRUE(QFile::link(clip, link));

    // One local clip among the URLs is enough for the drag to be accepted. The link and the remote
    // URL both end in .krvc, so the name alone does not decide.
    const struct {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    } drags[] = {
        {"clip", {QUrl::fromLocalFile(clip)}, true},
        {"upper-case extension", {QUrl::fromLocalFile(upper)}, true},
        {"text then clip", {QUrl::fromLocalFile(text), QUrl::fromLocalFile(clip)}, true},
        {"text", {QUrl::fromLocalFile(text)}, false},
        {"folder", {QUrl::fromLocalFile(dir.path())}, false},
        {"link", {QUrl::fromLocalFile(link)}, false},
        {"remote", {QUrl("https://example.com/a.krvc")}, false},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<QMimeData> mime(urlData(d.urls));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // Starts out refused, so only the window's own handling can turn it into accepted.
        // sendEvent returns after delivery, and the result can be read right away.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(window.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), d.accepted);
    }

    // A drop reaches the window once an accepted drag entered it.
    const auto dragAndDrop = [&](const QList<QUrl>& urls) {
        std::unique_ptr<QMimeData> mime(urlData(urls));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QCoreApplication::sendEvent(window.get(), &drop);
        return drop.isAccepted();
    };
    // The refused enter means the drop is not delivered to the window, and it keeps the refused
    // state set above.
    EXPECT_FALSE(dragAndDrop({QUrl::fromLocalFile(text)}));
    EXPECT_FALSE(Access::importInProgress(*window));
    EXPECT_TRUE(dragAndDrop({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(text)}));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->item(0)->data(korvane::app::ui::PathRole).toString(), clip);
    // The text file was left out before the import began: given to importFiles it would have been
    // counted as failed.
    EXPECT_EQ(mwtest::toastText(), "Import complete: added 1");
}

TEST_F(MainWindowImport, HandOverAfterThePopulationImportsAtOnce)
{
    // The population is done as soon as this returns, which the next line relies on, as no event
    // loop runs in between.
    window->startRestore(0);
    EXPECT_TRUE(Access::initialPopulationDone(*window));
    // Cleared after the restore, so the lines awaited below can only come from the handover.
    LogCapture::reset();
    const QStringList paths = clips(2);
    window->openFilesFromOS(paths);
    EXPECT_TRUE(LogCapture::waitFor("[OSOpen] MainWindow::openFilesFromOS files=2 initialPopulationDone=1 paths="));
    EXPECT_TRUE(LogCapture::waitFor("[OSOpen] Importing files from OS-open path"));
    EXPECT_TRUE(Access::importInProgress(*window));
    ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    EXPECT_EQ(list()->count(), 2);
}

} // namespace
