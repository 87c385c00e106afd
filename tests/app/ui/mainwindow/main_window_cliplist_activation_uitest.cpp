// The open clip vanishing and coming back, the row-scan counts of the central
// refresh, List Loop opening each row once, the scopes of a clip picked while
// gone or opening, and what an open clip's inputs and
// time bar do: a commit's correction hint, a scrub pausing playback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QLineEdit>
#include <QSpinBox>

#include <future>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/view/ScopeCanvas.h"
#include "support/EnvScope.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;
using namespace korvane::app::ui;

namespace {

class MainWindowClipListActivation : public mwtest::ShownWindowTest {
protected:
    QStringList importClips(int n, int frames = 30)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i), frames);
        window->importFiles(paths);
        EXPECT_TRUE(mwtest::waitUntilIdle(*window));
        return paths;
    }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    // The card colour of a clip row as drawn, away from its texts and badge.
    QColor rowFill(int row)
    {
        const QImage image = list()->itemWidget(list()->item(row))->grab().toImage();
        return image.pixelColor(image.width() - 8, image.height() - 6);
    }
    // A key pressed and released where the keyboard is: the display server
    // may take a moment to give the window the focus back after a dialog or
    // a native child window changed hands.
    void keyToFocus(Qt::Key key)
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000))
            << "no widget of the program has the keyboard";
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    QString hintText()
    {
        auto* hint = window->findChild<QLabel*>("settingsInputHint");
        return hint && hint->isVisible() ? hint->text() : QString();
    }
};

// The row, the preview, the clip header and the window title all follow the
// file: gone, then back.
TEST_F(MainWindowClipListActivation, TheOpenClipVanishesAndIsReopenedWhenItReturns)
{
    const QStringList paths = importClips(2);
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    MainWindowUI& ui = Access::ui(*window);
    const QString opened = QStringLiteral("KORVANE Ruro \u2014 clip1.krvc [Import]");
    EXPECT_EQ(ui.label_filename->text(), "clip1.krvc");
    EXPECT_TRUE(ui.label_metadata->text().contains("30 frames")) << ui.label_metadata->text().toStdString();
    EXPECT_EQ(window->windowTitle(), opened);

    ASSERT_TRUE(QFile::remove(paths[1]));
    Access::fileChanged(*window, paths[1]);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(ui.label_video->text(), "File Not Found:\nclip1.krvc");
    EXPECT_EQ(list()->item(1)->data(DisplayNameRole).toString(), "[Missing] clip1.krvc");
    EXPECT_EQ(ui.label_filename->text(), "clip1.krvc [Missing]");
    EXPECT_EQ(ui.label_metadata->text(), "File missing");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 clip1.krvc [Import] [Missing]"));
    // The periodic refreshes keep saying so.
    Access::refresh(*window);
    Access::poll(*window);
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.label_metadata->text(), "File missing");

    LogSince log;
    mwtest::writeClip(QDir(dir.path()), "clip1.krvc", 30);
    Access::fileChanged(*window, paths[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_TRUE(log.contains("[Watcher] Auto-recovering current file: " + paths[1].toStdString()));
    EXPECT_EQ(list()->item(1)->data(DisplayNameRole).toString(), "clip1.krvc");
    EXPECT_FALSE(Access::placeholderShown(*window));
    EXPECT_EQ(ui.label_filename->text(), "clip1.krvc");
    EXPECT_TRUE(ui.label_metadata->text().contains("30 frames")) << ui.label_metadata->text().toStdString();
    EXPECT_EQ(window->windowTitle(), opened);
}

// The same on the export-queue tab, whose list the window keeps hidden behind
// the queue panel: the file moved away and back is noticed by the window
// itself, the queue item is reopened, and "Export Current" follows the row.
TEST_F(MainWindowClipListActivation, AQueuedClipMovedAwayAndBackIsReopenedOnTheQueueTab)
{
    const QStringList paths = importClips(1);
    ExportItem queued;
    queued.filePath = paths[0].toStdString();
    queued.fileName = "clip0.krvc";
    queued.rangeStart = 0;
    queued.rangeEnd = 9;
    Access::queueModel(*window)->AddItem(queued);
    MainWindowUI& ui = Access::ui(*window);
    ui.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    auto* exportCurrent = window->findChild<QPushButton*>("pushButton_queue_export_selected");
    ASSERT_NE(exportCurrent, nullptr);
    ASSERT_TRUE(exportCurrent->text().endsWith("Export Current"));
    const QString opened = QStringLiteral("KORVANE Ruro \u2014 clip0.krvc [Export Queue]");
    EXPECT_EQ(window->windowTitle(), opened);
    EXPECT_TRUE(exportCurrent->isEnabled());

    const QString moved = paths[0] + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(paths[0], moved));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::clipReady(*window); }, 5000));
    EXPECT_EQ(ui.label_filename->text(), "clip0.krvc [Missing]");
    EXPECT_EQ(window->windowTitle(), opened + " [Missing]");
    EXPECT_FALSE(exportCurrent->isEnabled()) << "a missing row cannot be exported";
    EXPECT_FALSE(ui.pushButton_playpause->isEnabled());

    LogSince log;
    ASSERT_TRUE(QFile::rename(moved, paths[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 5000));
    EXPECT_TRUE(log.contains("[Watcher] Auto-recovering current file: " + paths[0].toStdString()));
    EXPECT_FALSE(Access::placeholderShown(*window));
    EXPECT_EQ(ui.label_filename->text(), "clip0.krvc [Export Item]");
    EXPECT_TRUE(ui.label_metadata->text().contains("30 frames")) << ui.label_metadata->text().toStdString();
    EXPECT_EQ(window->windowTitle(), opened);
    EXPECT_TRUE(ui.pushButton_playpause->isEnabled());
    EXPECT_TRUE(exportCurrent->isEnabled());
}

// Renamed away while it plays and renamed back: the clip comes back at the
// frame it showed, and the scope drops the trace of the vanished file.
TEST_F(MainWindowClipListActivation, ARenamedPlayingClipComesBackAtItsFrame)
{
    const QStringList paths = importClips(1, 240);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    ASSERT_TRUE(mwtest::waitUntilPlayable(*window));
    // The canvas declares no meta-object of its own: found by its C++ type.
    ScopeCanvas* scope = nullptr;
    for (QWidget* w : Access::scopeWidget(*window)->findChildren<QWidget*>())
        if (!scope)
            scope = dynamic_cast<ScopeCanvas*>(w);
    ASSERT_NE(scope, nullptr);
    Access::ui(*window).pushButton_playpause->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::currentFrame(*window) >= 12; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->previewData().width > 0; }, 3000));

    const QString moved = paths[0] + QStringLiteral(".moved");
    ASSERT_TRUE(QFile::rename(paths[0], moved));
    Access::fileChanged(*window, paths[0]);
    ASSERT_FALSE(Access::clipReady(*window));
    const int frame = Access::currentFrame(*window);
    EXPECT_GE(frame, 12);
    EXPECT_EQ(scope->previewData().width, 0);

    QTest::qWait(100);
    ASSERT_TRUE(QFile::rename(moved, paths[0]));
    Access::fileChanged(*window, paths[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Access::currentFrame(*window), frame);
    EXPECT_EQ(Access::engine(*window)->currentFrameIndex(), frame);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scope->previewData().width > 0; }, 3000));
}

// A clip picked while its file is gone, or while its decoder has not
// answered yet, shows no frame: the scopes keep no trace of the clip shown
// before it, as when the shown clip's own file goes.
TEST_F(MainWindowClipListActivation, AClipPickedWhileGoneOrOpeningLeavesTheScopesEmpty)
{
    const QStringList paths = importClips(3);
    ScopeCanvas* scope = nullptr;
    for (QWidget* w : Access::scopeWidget(*window)->findChildren<QWidget*>())
        if (!scope)
            scope = dynamic_cast<ScopeCanvas*>(w);
    ASSERT_NE(scope, nullptr);
    QLabel* video = Access::ui(*window).label_video;
    const auto showFirst = [&] {
        list()->setCurrentRow(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return scope->previewData().width > 0; }, 3000));
    };

    showFirst();
    ASSERT_TRUE(QFile::remove(paths[1]));
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return video->text() == "File Not Found:\nclip1.krvc"; }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(scope->previewData().width, 0) << "gone";

    // The third clip's decoder answers only when let go.
    showFirst();
    FileInstanceManager* files = Access::files(*window);
    const FileInstanceManager::DecoderFactory factory = files->decoderFactory();
    std::promise<void> letGo;
    const std::shared_future<void> goes = letGo.get_future().share();
    files->setDecoderFactory([factory, goes, held = paths[2].toStdString()](const std::string& path) {
        if (path == held)
            goes.wait();
        return factory(path);
    });
    files->releaseDecoder(2);
    list()->setCurrentRow(2);
    const bool opening = QTest::qWaitFor([&] { return video->text() == QStringLiteral("Opening clip2.krvc\u2026"); }, 3000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opening) << video->text().toStdString();
    EXPECT_EQ(scope->previewData().width, 0) << "opening";
    letGo.set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scope->previewData().width > 0; }, 3000));
}

TEST_F(MainWindowClipListActivation, TheTabSwitchTraceCountsScannedRows)
{
    korvane::test::SwitchScope trace({{"KORVANE_TRACE_TAB_SWITCH", "1"}});
    importClips(5);
    LogSince log;
    list()->setCurrentRow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    bool activeOnly = false;
    for (const std::string& line : log.lines())
        activeOnly |= line.find("[TabSwitch] stage=updateUI mode=active-only") != std::string::npos &&
                      line.find("scanned_rows=1") != std::string::npos;
    EXPECT_TRUE(activeOnly);
}

TEST_F(MainWindowClipListActivation, ListLoopOpensEachRowOnceFromItsRangeStart)
{
    const QStringList paths = importClips(3);
    QFile::remove(paths[1]);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    Access::scan(*window, list(), Access::ScanPolicy::Full);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list()->item(1)->data(DisplayNameRole).toString().startsWith("[Missing] "); }, 3000));
    for (int expected : {2, 0}) {
        LogSince log;
        ASSERT_TRUE(Access::stepListLoop(*window, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        EXPECT_EQ(list()->currentRow(), expected);
        EXPECT_EQ(log.count("[StateSync] import_switch_restore_begin"), 1);
        EXPECT_EQ(Access::currentFrame(*window), Access::rangeStart(*window));
        // Only the row now current is drawn as the current one.
        EXPECT_NE(rowFill(expected == 2 ? 0 : 2), rowFill(expected));
    }
}

TEST_F(MainWindowClipListActivation, ACommitShowsTheCorrectionHint)
{
    struct Case {
        QAbstractSpinBox* box;
        QString typed;
        QString whileTyping;
        QString afterCommit;
    };
    // The inputs take the focus only with a clip open in the active window.
    importClips(1);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    MainWindowUI& form = Access::ui(*window);
    const QList<Case> cases = {
        {form.lineEdit_WB, "5449", "Will round to the nearest 100K: 5400K",
         "Adjusted to the nearest 100K white balance: 5400K"},
        {form.lineEdit_Exposure, "1.23", "Will round to the nearest 0.05 EV: 1.25",
         "Adjusted to a valid Exposure value: 1.25 EV"},
        {form.lineEdit_Lightness, "", "Lightness: -100 to 100, integers only", ""},
    };
    for (const Case& c : cases) {
        c.box->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.box->hasFocus(); }, 1000));
        QLineEdit* edit = c.box->findChild<QLineEdit*>();
        edit->selectAll();
        if (c.typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(hintText(), c.whileTyping);
        window->centralWidget()->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        EXPECT_EQ(hintText(), c.afterCommit) << c.typed.toStdString();
    }
}

TEST_F(MainWindowClipListActivation, ScrubbingAPlayingClipPausesItForGood)
{
    importClips(1, 60);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    ASSERT_TRUE(mwtest::waitUntilPlayable(*window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(Access::ui(*window).pushButton_playpause->isEnabled());
    Access::ui(*window).pushButton_playpause->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::engine(*window)->isPlaying(); }, 2000));
    Access::scrubStarted(*window, 10);
    EXPECT_FALSE(Access::engine(*window)->isPlaying());
    Access::scrubFinished(*window, 12);
    QTest::qWait(100);
    EXPECT_FALSE(Access::engine(*window)->isPlaying());
    EXPECT_EQ(Access::currentFrame(*window), 12);
}

// Click a clip, walk the list with Down, open a dialog from the footer and
// close it with Escape: Down walks on, on a display without a window manager
// too.
TEST_F(MainWindowClipListActivation, TheListHasTheKeyboardBackWhenADialogItOpenedCloses)
{
    importClips(4);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QString buttons[] = {QStringLiteral("pushButton_render_selected_import"),
                               QStringLiteral("pushButton_delete_import")};
    const QRect first = list()->visualItemRect(list()->item(0));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, first.center() + QPoint(0, 4));
    ASSERT_EQ(list()->currentRow(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list(); }, 5000));
    int row = 0;
    for (const QString& name : buttons) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_NO_FATAL_FAILURE(keyToFocus(Qt::Key_Down));
        ASSERT_EQ(list()->currentRow(), ++row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));

        // Escape for the dialog once it runs.
        bool escaped = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || escaped)
                return;
            escaped = true;
            QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
        });
        closer.start(50);
        auto* button = window->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        closer.stop();
        ASSERT_TRUE(escaped);

        // The display server hands the keyboard back when it gets to it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->isActiveWindow() && QApplication::focusWidget() == list(); }, 5000))
            << "the keyboard did not come back to the list: active " << window->isActiveWindow() << ", focus on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        ASSERT_NO_FATAL_FAILURE(keyToFocus(Qt::Key_Down));
        EXPECT_EQ(list()->currentRow(), ++row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        ASSERT_NO_FATAL_FAILURE(keyToFocus(Qt::Key_Up));
        EXPECT_EQ(list()->currentRow(), --row);
    }
}

// "+ Import" from the list, files typed into the file dialog and Enter: once
// the clips are in, the arrow keys walk the list again, on a display without
// a window manager too; also when the import showed its progress dialog.
TEST_F(MainWindowClipListActivation, TheListHasTheKeyboardBackAfterTheImportDialog)
{
    struct Case {
        const char* name;
        int files;
    };
    const Case cases[] = {{"one file", 1}, {"enough files for the progress dialog", 7}};
    window->setFileDialogProvider(std::make_shared<korvane::app::ui::FileDialogProvider>());
    importClips(2);
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        for (int i = 0; i < c.files; ++i) {
            const QString name = QStringLiteral("added%1.krvc").arg(fileNumber++);
            mwtest::writeClip(QDir(dir.path()), name, 30);
            names << name;
        }
        // Several names are typed quoted, one as it is.
        const QString typedNames =
            names.size() == 1 ? names.first() : QLatin1Char('"') + names.join(QStringLiteral("\" \"")) + QLatin1Char('"');
        const int rowsBefore = list()->count();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(list()->item(0)).center() + QPoint(0, 4));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 0; }, 3000));
        ASSERT_EQ(QApplication::focusWidget(), list());

        bool typed = false;
        int ticksAfterTyping = 0;
        QTimer typist;
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!edit || !dialog->isVisible())
                return;
            const auto typeNames = [&] {
                edit->setFocus(Qt::OtherFocusReason);
                edit->clear();
                QTest::keyClicks(edit, typedNames);
                QTest::keyClick(edit, Qt::Key_Return);
            };
            if (typed) {
                // The dialog judges typed names against its folder's listing,
                // which it reads in the background: names typed before the
                // new files were listed leave Open disabled, so they are
                // typed again now and then. Names never taken fail the test,
                // without hanging.
                ++ticksAfterTyping;
                if (ticksAfterTyping % 10 == 0)
                    typeNames();
                if (ticksAfterTyping > 200)
                    dialog->reject();
                return;
            }
            typed = true;
            typeNames();
        });
        typist.start(50);
        QTest::mouseClick(Access::ui(*window).pushButton_import, Qt::LeftButton);
        typist.stop();
        ASSERT_TRUE(typed);
        ASSERT_LE(ticksAfterTyping, 200) << typedNames.toStdString();
        ASSERT_TRUE(mwtest::waitUntilIdle(*window));
        const int last = rowsBefore + c.files - 1;
        ASSERT_EQ(list()->count(), last + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == last; }, 3000));
        // Longer than the display server takes to report a lost focus.
        QTest::qWait(600);

        EXPECT_TRUE(window->isActiveWindow());
        ASSERT_EQ(QApplication::focusWidget(), list());
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Up);
        EXPECT_EQ(list()->currentRow(), last - 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Down);
        EXPECT_EQ(list()->currentRow(), last);
    }
}

} // namespace
