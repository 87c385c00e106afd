// The open clip on a share whose server stops answering: the window keeps
// painting and taking keys, its timer rounds go on, the clip keeps its marks
// until the share answers, and a second start's hand-over is confirmed and
// opened meanwhile. A clip picked just as its share stops is opened when the
// share answers, and a start with such a clip in the saved list shows the
// window at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QUrl>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "app/files/FileInstanceDirs.h"
#include "app/files/FolderAnswers.h"
#include "app/files/FileInstanceManager.h"
#include "app/instance/SingleInstanceGuard.h"
#include "app/instance/SingleInstanceServer.h"
#include "app/ui/export/ExportDialog.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/widgets/ChooserStart.h"
#include "app/ui/widgets/ExportDirectories.h"
#include "app/ui/widgets/FileExplorerReveal.h"
#include "app/ui/widgets/PopupActionCard.h"
#include "support/ChildProcess.h"
#include "support/EnvScope.h"
#include "support/FuseWaitWatch.h"
#include "support/StoppableShare.h"

#include <QLocalServer>

using Access = MainWindowTestAccess;
using namespace korvane::app::ui;

namespace {

// Longer than any wait of the window on the share is allowed to be; a window
// that waits on the share is held this long and then fails.
constexpr int kHangLimitMs = 12000;
// The longest the event loop may stay away while the share hangs.
constexpr qint64 kMaxLoopGapMs = 1500;
// The longest a picked clip on a share that has just stopped may freeze the
// window.
constexpr qint64 kMaxFreezeMs = 500;
// The longest a click may take whose answer waits out a look's bound (at
// most 400 ms) before it says what did not answer: within half a second on
// a quiet machine, while a loaded two-core machine's scheduler adds to the
// bound. A click that waits on the share itself waits for the watchdog.
constexpr qint64 kMaxBoundedClickMs = 1000;
// The longest the event loop may stay away where a test asks the GUI
// thread itself whether it waits inside the share (FuseWaitWatch): a loaded
// machine's software renderer alone takes seconds to set up a window or a
// dialog, while a wait on the share through another thread lasts until the
// watchdog ends it.
constexpr qint64 kMaxLoadedStallMs = 5000;

// The longest gap between the ticks of a 20 ms timer of the GUI thread.
class LoopGapMeter {
public:
    LoopGapMeter()
    {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            maxGap = std::max(maxGap, now - last);
            last = now;
        });
        timer.start();
    }
    qint64 longestGap() const { return std::max(maxGap, clock.elapsed() - last); }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 maxGap = 0;
};

class MainWindowHungShare : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        share = std::make_unique<korvane::test::StoppableShare>("korvane_hung_share");
        if (!share->mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share->problem();
        mwtest::ShownWindowTest::SetUp();
        mwtest::writeClip(QDir(QString::fromStdString(share->source().string())), "share.krvc", 30);
        sharedClip = QDir(QString::fromStdString(share->mountPoint().string())).filePath("share.krvc");
        QStringList paths{sharedClip};
        for (int i = 0; i < 3; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("local%1.krvc").arg(i), 30);
        importAndWait(paths);
        // Queued too: the queue's rows are checked like the list's.
        ExportItem queued;
        queued.filePath = sharedClip.toStdString();
        queued.fileName = "share.krvc";
        Access::queueModel(*window)->AddItem(queued);
        QCoreApplication::processEvents();
        list()->setCurrentRow(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 5000));
        ASSERT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 share.krvc [Import]"));
    }
    void TearDown() override
    {
        if (share)
            share->resume();
        // The window lets go of the clip while the share answers again.
        window.reset();
        share.reset();
    }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    // The share's clip is current and opening: the header and the title name
    // it and say so.
    void expectOpeningShown(const QString& context)
    {
        EXPECT_EQ(window->windowTitle(),
                  QStringLiteral("KORVANE Ruro \u2014 share.krvc [%1] [Opening\u2026]").arg(context));
        EXPECT_EQ(Access::ui(*window).label_filename->text(), QStringLiteral("share.krvc"));
        EXPECT_EQ(Access::ui(*window).label_metadata->text(), QStringLiteral("Opening\u2026"));
    }
    QString rowName(int row) { return list()->item(row)->data(DisplayNameRole).toString(); }
    // The share stops; once the poll rounds have met it and wait on it, the
    // GUI thread and its event loop are watched.
    void stopShareAndWatch()
    {
        watch = std::make_unique<korvane::test::FuseWaitWatch>();
        ASSERT_TRUE(watch->usable()) << "the GUI thread's kernel stack cannot be read";
        share->stop(kHangLimitMs);
        QTest::qWait(2500);
        meter = std::make_unique<LoopGapMeter>();
        watch->start();
    }
    // Neither a wait inside the share nor a long one through another thread.
    void expectNoWaitOnTheShare()
    {
        watch->stop();
        EXPECT_EQ(watch->hits(), 0) << "the GUI thread waited on the stopped share:\n" << watch->firstStack();
        EXPECT_LE(meter->longestGap(), kMaxLoadedStallMs) << "the event loop stood still while the share hung";
        EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";
    }

    std::unique_ptr<korvane::test::StoppableShare> share;
    QString sharedClip;
    std::unique_ptr<korvane::test::FuseWaitWatch> watch;
    std::unique_ptr<LoopGapMeter> meter;
};

// A clip picked while its share hangs is not opened, so it keeps its own
// settings and range: the adjusted clip picked before it and the clip picked
// after it hand it nothing, and it opens with its own once the share answers.
TEST_F(MainWindowHungShare, AClipPickedWhileItsShareHangsKeepsItsOwnSettings)
{
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    UiParams adjusted = Access::snapshot(*window);
    adjusted.exposureCompensation = 1.5f;
    adjusted.whiteBalance = 5600;
    adjusted.emsubFPS = 2;
    Access::applyParams(*window, adjusted);
    Access::setFrames(*window, 5, 5, 20, 30);

    share->stop(kHangLimitMs);
    // The poll rounds meet the hung share and wait on it.
    QTest::qWait(4500);
    const QString imported = list()->item(0)->data(DetailTextRole).toString();
    list()->setCurrentRow(0);
    QTest::qWait(300);
    ASSERT_FALSE(Access::clipReady(*window));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 0.0f) << "the panel shows the clip before";
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    list()->setCurrentRow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), imported) << "no longer waited for";
    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";

    share->resume();
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 0; }, 5000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 share.krvc [Import]"));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 0.0f);
    EXPECT_EQ(Access::snapshot(*window).whiteBalance, 6500);
    EXPECT_EQ(Access::snapshot(*window).emsubFPS, 0);
    EXPECT_EQ(Access::rangeStart(*window), 0);
    EXPECT_EQ(Access::rangeEnd(*window), 29);

    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 1; }, 3000));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 1.5f);
    EXPECT_EQ(Access::rangeStart(*window), 5);
    EXPECT_EQ(Access::rangeEnd(*window), 20);
}

TEST_F(MainWindowHungShare, TheWindowKeepsPaintingAndTakingKeysWhileTheOpenClipsShareHangs)
{
    const QString imported = list()->item(0)->data(DetailTextRole).toString();
    ASSERT_TRUE(imported.startsWith(QStringLiteral("Imported "))) << imported.toStdString();
    LoopGapMeter meter;
    QSignalSpy pollRounds(Access::pollTimer(*window), &QTimer::timeout);
    share->stop(kHangLimitMs);

    // Two poll rounds and the one-second checks while the share hangs.
    QTest::qWait(4500);
    EXPECT_GE(pollRounds.count(), 2);
    // Keys move the current row (and open the local clip there), and back.
    QElapsedTimer keys;
    keys.start();
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 local0.krvc [Import]"));
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->currentRow(), 2);
    QTest::qWait(1500);
    // Back up to the clip on the hung share: it is not opened (that would
    // wait on the share), shows as it stood, not as missing, and its row
    // says that it is opening.
    QTest::keyClick(list(), Qt::Key_Up);
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    QTest::qWait(1000);
    // Tab switches scan both lists and open the queue's item, which is on
    // the hung share too.
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    QTest::qWait(700);
    Access::ui(*window).tabWidget->setCurrentIndex(0);
    QTest::qWait(700);
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_LT(keys.elapsed(), kHangLimitMs);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(rowName(0), "share.krvc");
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    expectOpeningShown(QStringLiteral("Import"));
    // The window repainted: a grab of the list is what it shows now.
    EXPECT_FALSE(list()->grab().isNull());

    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";
    EXPECT_LE(meter.longestGap(), kMaxLoopGapMs) << "the event loop stood still while the share hung";

    // The share answers again: the clip is there and opened, nothing was
    // marked.
    share->resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 5000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 share.krvc [Import]"));
    EXPECT_EQ(rowName(0), "share.krvc");
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), imported);
    EXPECT_TRUE(list()->item(0)->data(AvailableRole).toBool());
}

// End (a local clip), the share stops, Home at once (the share's clip, whose
// file was checked and opened a moment ago): the window does not wait on the
// share; the row says it is opening, other rows open meanwhile, and the clip
// opens when the share answers.
TEST_F(MainWindowHungShare, AClipPickedJustAsItsShareStopsOpensWhenTheShareAnswers)
{
    QTest::keyClick(list(), Qt::Key_End);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 3; }, 3000));
    LoopGapMeter meter;
    share->stop(kHangLimitMs);
    QTest::keyClick(list(), Qt::Key_Home);
    QTest::qWait(300);
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    EXPECT_EQ(Access::ui(*window).label_video->text(), QStringLiteral("Opening share.krvc\u2026"));
    expectOpeningShown(QStringLiteral("Import"));
    EXPECT_LE(meter.longestGap(), kMaxFreezeMs) << "the pick waited on the stopped share";

    // Keys open a local clip meanwhile, and go back to the opening one.
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 local0.krvc [Import]"));
    EXPECT_NE(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    QTest::keyClick(list(), Qt::Key_Up);
    QTest::qWait(2500);
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(rowName(0), "share.krvc") << "not marked missing";
    EXPECT_LE(meter.longestGap(), kMaxFreezeMs) << "the event loop stood still while the share hung";
    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";

    share->resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 5000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 share.krvc [Import]"));
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_NE(list()->item(0)->data(DetailTextRole).toString(), QStringLiteral("Opening\u2026"));
    EXPECT_TRUE(list()->item(0)->data(AvailableRole).toBool());
}

// The queue's item on the share, picked by a tab switch just as the share
// stops: the window goes on, and the item opens when the share answers.
TEST_F(MainWindowHungShare, AQueuedItemPickedJustAsItsShareStopsOpensWhenTheShareAnswers)
{
    QTabWidget* tabs = Access::ui(*window).tabWidget;
    tabs->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    tabs->setCurrentIndex(0);
    QTest::keyClick(list(), Qt::Key_End);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 3; }, 3000));
    LoopGapMeter meter;
    share->stop(kHangLimitMs);
    tabs->setCurrentIndex(1);
    QTest::qWait(1000);
    EXPECT_EQ(Access::activeQueueIndex(*window), 0);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(Access::ui(*window).label_video->text(), QStringLiteral("Opening share.krvc\u2026"));
    expectOpeningShown(QStringLiteral("Export Queue"));
    EXPECT_LE(meter.longestGap(), kMaxFreezeMs) << "the pick waited on the stopped share";
    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";

    share->resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 5000));
    EXPECT_EQ(Access::activeQueueIndex(*window), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 share.krvc [Export Queue]"));
}

// Render Selected (with its queue add), Export Current and Export All while
// the share does not answer: the window never waits on it. The share's clip
// the window has open goes to the dialog with its size and length, a clip on
// the share not opened in this run is named as not ready and left out, and
// so are the queue's items on the share, which the window shows as opening.
TEST_F(MainWindowHungShare, TheExportRoadsNeverWaitOnTheStoppedShare)
{
    const QString unopened = QDir(QString::fromStdString(share->mountPoint().string())).filePath("unopened.krvc");
    mwtest::writeClip(QDir(QString::fromStdString(share->source().string())), "unopened.krvc", 30);
    // A second record of a local clip too: one open answers both.
    importAndWait({unopened, QDir(dir.path()).filePath("local0.krvc"),
                   mwtest::writeClip(QDir(dir.path()), "last.krvc", 30)});
    ASSERT_EQ(list()->count(), 7);
    list()->setCurrentRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window) && list()->currentRow() == 0; }, 5000));
    for (int row : {0, 1, 4, 5})
        list()->item(row)->setCheckState(Qt::Checked);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    struct Seen {
        QStringList names;
        QList<QSize> sizes;
        QList<int64_t> frames;
        QString toast;
        bool toastOverDialog = false;
        int exportDialogs = 0;
        int tasks = 0;
        bool queue = true;
    } seen;
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        if (auto* render = qobject_cast<korvane::app::ui::RenderSettingsDialog*>(&dialog)) {
            // The notice goes over the dialog once the dialog's loop runs:
            // under it, it would be hidden.
            seen.toastOverDialog = QTest::qWaitFor(
                [&] { return Toast::current() && Toast::current()->parentWidget() == &dialog; }, 2000);
            seen.toast = mwtest::toastText();
            seen.names.clear();
            for (const RenderTaskSettings& record : render->renderSettings()) {
                seen.names << QString::fromStdString(record.fileName);
                seen.sizes << QSize(record.sourceWidth, record.sourceHeight);
                seen.frames << record.sourceFrameCount;
            }
            if (!seen.queue)
                return int(QDialog::Rejected);
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(out.path());
            render->onAddToQueueClicked();
            return render->result();
        }
        if (qobject_cast<ExportDialog*>(&dialog)) {
            ++seen.exportDialogs;
            seen.toastOverDialog = QTest::qWaitFor(
                [&] { return Toast::current() && Toast::current()->parentWidget() == &dialog; }, 2000);
            seen.toast = mwtest::toastText();
            seen.tasks = dialog.findChild<QListWidget*>(QStringLiteral("taskStatusList"))->count();
        }
        return 0;
    });

    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());

    const int queued = Access::queueModel(*window)->Count();
    ASSERT_TRUE(Access::addToQueue(*window));
    EXPECT_EQ(seen.names, (QStringList{"share.krvc", "local0.krvc", "local0.krvc"}));
    EXPECT_EQ(seen.sizes, (QList<QSize>{QSize(64, 32), QSize(64, 32), QSize(64, 32)}));
    EXPECT_EQ(seen.frames, (QList<int64_t>{30, 30, 30}));
    EXPECT_EQ(seen.toast, QStringLiteral("Not ready, still opening: unopened.krvc"));
    EXPECT_TRUE(seen.toastOverDialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::queueModel(*window)->Count() == queued + 3; }, 3000));

    // Export Current of the queue's item on the share, shown as opening: it
    // is named and left out, nothing starts. Export All takes the others.
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    QTest::qWait(300);
    ASSERT_EQ(Access::activeQueueIndex(*window), 0);
    ASSERT_TRUE(window->windowTitle().endsWith(QStringLiteral("[Opening\u2026]"))) << window->windowTitle().toStdString();
    Access::exportOne(*window);
    EXPECT_EQ(seen.exportDialogs, 0) << "Export Current took the item still opening";
    EXPECT_EQ(mwtest::toastText(), QStringLiteral("Not ready, still opening: share.krvc"));
    Access::exportAll(*window);
    EXPECT_EQ(seen.exportDialogs, 1);
    EXPECT_EQ(seen.tasks, 2) << "Export All took the share's items";
    EXPECT_EQ(seen.toast, QStringLiteral("Not ready, still opening: share.krvc"));
    EXPECT_TRUE(seen.toastOverDialog);
    QTest::qWait(300);

    expectNoWaitOnTheShare();

    // Once the share answers, the clip not ready before goes too.
    share->resume();
    Access::ui(*window).tabWidget->setCurrentIndex(0);
    seen.queue = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            (void)Access::addToQueue(*window);
            return seen.names.size() == 4;
        },
        5000))
        << seen.names.join(", ").toStdString();
}

// Every file chooser of the window while the folder it remembers lies on the
// stopped share: the chooser is asked at once for the nearest folder above
// the share that answers, with a line naming the folder that does not.
TEST_F(MainWindowHungShare, EveryChooserOpensAboveAStoppedRememberedFolder)
{
    const QString shareFolder = QString::fromStdString(share->mountPoint().string());
    ASSERT_EQ(Access::lastImportDir(*window), shareFolder) << "the last import came from the share";
    const QString outOnShare = QDir(shareFolder).filePath("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString((share->source() / "out").string())));
    // The share's own folder lies in a local one: listing that would wait on
    // the share too.
    const QString above = QFileInfo(QFileInfo(shareFolder).path()).path();
    auto dialogs = std::make_shared<mwtest::ScriptedFileDialogs>();
    window->setFileDialogProvider(dialogs);
    QString chosenAt, chosenNotice;
    const auto recordChooser = [&](QWidget*, const QString&, const QString& start) {
        chosenAt = start;
        chosenNotice = ChooserStart::openingNotice();
        return QString();
    };
    ExportDialog exportDialog(window.get(), Access::queueModelRef(*window), 0);
    ExportItem item;
    item.filePath = QDir(dir.path()).filePath("local0.krvc").toStdString();
    item.fileName = "local0.krvc";
    exportDialog.SetOutPath({item}, outOnShare, false, 0);
    exportDialog.setFolderChooser(recordChooser);
    const RenderSettingsDialog::FolderChooser before = RenderSettingsDialog::setFolderChooser(recordChooser);
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        if (auto* render = qobject_cast<RenderSettingsDialog*>(&dialog)) {
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(outOnShare);
            render->onBrowseClicked();
        }
        return int(QDialog::Rejected);
    });
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));

    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());
    const struct {
        const char* chooser;
        std::function<void()> open;
        std::function<QString()> openedAt;
        std::function<QString()> notice;
        QString remembered;
    } cases[] = {
        {"Import", [&] { Access::ui(*window).pushButton_import->click(); }, [&] { return dialogs->askedFolder; },
         [&] { return dialogs->askedNotice; }, shareFolder},
        {"Import DNG Sequence Folder", [&] { Access::importDngFolder(*window); },
         [&] { return dialogs->askedFolder; }, [&] { return dialogs->askedNotice; }, shareFolder},
        {"export folder", [&] { exportDialog.findChild<QPushButton*>("pushButton_browse")->click(); },
         [&] { return chosenAt; }, [&] { return chosenNotice; }, outOnShare},
        {"render settings folder", [&] { (void)Access::addToQueue(*window); }, [&] { return chosenAt; },
         [&] { return chosenNotice; }, outOnShare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chooser);
        dialogs->askedFolder.clear();
        chosenAt.clear();
        QElapsedTimer clock;
        clock.start();
        c.open();
        EXPECT_EQ(c.openedAt(), above);
        EXPECT_LT(clock.elapsed(), kMaxBoundedClickMs);
        EXPECT_EQ(c.notice(), ChooserStart::noticeText(c.remembered, above));
    }
    EXPECT_TRUE(ChooserStart::openingNotice().isEmpty()) << "no chooser is opening";
    expectNoWaitOnTheShare();
    RenderSettingsDialog::setFolderChooser(before);
}

// Add to Export Queue and Export Now of the render settings with the output
// folder on the stopped share: refused within the folder asks' bound, the
// line under the field naming the folder, nothing queued. A share that stops
// after the dialog's check is not waited on by the window's own look either.
TEST_F(MainWindowHungShare, TheRenderSettingsCommitIsRefusedWhenTheOutputShareDoesNotAnswer)
{
    const QString outOnShare = QDir(QString::fromStdString(share->mountPoint().string())).filePath("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString((share->source() / "out").string())));
    struct Commit {
        const char* button;
        qint64 ms = -1;
        int result = -1;
        QString line;
        bool marked = false;
    } commits[] = {{"addToQueueButton", -1, -1, {}, false}, {"exportNowButton", -1, -1, {}, false}};
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        auto* render = qobject_cast<RenderSettingsDialog*>(&dialog);
        if (!render)
            return int(QDialog::Rejected);
        render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(outOnShare);
        for (Commit& commit : commits) {
            auto* button = render->findChild<QPushButton*>(QLatin1String(commit.button));
            QElapsedTimer clock;
            clock.start();
            button->click();
            commit.ms = clock.elapsed();
            commit.result = render->result();
            auto* line = render->findChild<QLabel*>(QStringLiteral("outputRootError"));
            commit.line = line->isHidden() ? QString() : line->toolTip();
            commit.marked = button->property("pathError").toBool();
        }
        return int(QDialog::Rejected);
    });
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    const int queued = Access::queueModel(*window)->Count();

    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());
    EXPECT_FALSE(Access::addToQueue(*window));
    for (const Commit& commit : commits) {
        SCOPED_TRACE(commit.button);
        EXPECT_LT(commit.ms, kMaxBoundedClickMs);
        EXPECT_NE(commit.result, int(QDialog::Accepted));
        EXPECT_EQ(commit.line, folderNotRespondingText(outOnShare));
        EXPECT_TRUE(commit.marked);
    }
    EXPECT_EQ(Access::queueModel(*window)->Count(), queued);
    expectNoWaitOnTheShare();
    std::printf("render settings commits to the stopped share: refused after %lld and %lld ms\n",
                static_cast<long long>(commits[0].ms), static_cast<long long>(commits[1].ms));

    // The dialog's check passes; the share stops before the window adds.
    // Until the looks left on the stopped share have their answers, a new
    // check of the folder is told at once that it does not answer: the
    // share must have answered them first, however slowly its server goes
    // on.
    share->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkOutputFolder(outOnShare) == OutputFolderCheck::Writable; },
                                kHangLimitMs));
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        auto* render = qobject_cast<RenderSettingsDialog*>(&dialog);
        if (!render)
            return int(QDialog::Rejected);
        render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(outOnShare);
        render->findChild<QPushButton*>(QStringLiteral("addToQueueButton"))->click();
        share->stop(kHangLimitMs);
        return render->result();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(Access::addToQueue(*window));
    const qint64 addMs = clock.elapsed();
    EXPECT_LT(addMs, kMaxBoundedClickMs);
    std::printf("add after the share stopped behind the dialog's check: refused after %lld ms\n",
                static_cast<long long>(addMs));
    EXPECT_EQ(mwtest::toastText(), folderNotRespondingText(outOnShare));
    EXPECT_EQ(Access::queueModel(*window)->Count(), queued);
    EXPECT_FALSE(share->watchdogFired()) << "the window waited on the stopped share";
}

// An output share whose kernel cache still answers a stat once its server
// has stopped: a folder asked about just before the stop answers, and the
// first call to make or open a file in it waits. The default export folder's
// parent (the test home's Movies folder) is a link into it, so that the
// default folder is made there on first use.
struct CachedOutputShare {
    CachedOutputShare()
        : share("korvane_cached_output", korvane::test::StoppableShare::KernelCache::Answers),
          folder(QDir(QString::fromStdString(share.mountPoint().string())).filePath("out")),
          movies(QFileInfo(defaultExportDirectory()).path())
    {
    }
    ~CachedOutputShare()
    {
        if (linked)
            QFile::remove(movies);
    }
    // Empty when the share is mounted and linked, else why not.
    QString problem()
    {
        if (!share.mounted())
            return QString::fromStdString(share.problem());
        if (!movies.startsWith(QDir::homePath() + "/") || QFileInfo(movies).exists() || QFileInfo(movies).isSymLink())
            return QStringLiteral("not a fresh test home: ") + movies;
        if (!QDir().mkpath(QString::fromStdString((share.source() / "out").string()))
            || !QDir().mkpath(QFileInfo(movies).path()))
            return QStringLiteral("the folders could not be made");
        linked = QFile::link(QString::fromStdString(share.mountPoint().string()), movies);
        return linked ? QString() : QStringLiteral("the Movies folder could not be linked");
    }
    // A stat of `path`; right after it the share stops.
    void stopAfterAStatOf(const QString& path)
    {
        struct stat st {};
        (void)::stat(QFile::encodeName(path).constData(), &st);
        share.stop(kHangLimitMs);
    }

    korvane::test::StoppableShare share;
    QString folder; // a folder of the user's on the share
    QString movies;
    bool linked = false;
};

// The output folder's stat answers from the kernel's cache once its share
// has stopped: the folder's ask passes, and the write probe (or the making
// of the missing default folder) is the first call to reach the share. Add
// to Export Queue is refused within the bound, the line under the field
// naming the folder; the event loop never stands still and the GUI thread
// never waits in the share; nothing is queued.
TEST_F(MainWindowHungShare, TheRenderSettingsProbeIsRefusedWhenTheShareStopsAfterTheFoldersAsk)
{
    CachedOutputShare output;
    const QString problem = output.problem();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const struct {
        const char* label;
        QString folder;
    } cases[] = {
        {"a folder of the user's", output.folder},
        {"the default folder, made on first use", defaultExportDirectory()},
    };
    list()->setCurrentRow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    const int queued = Access::queueModel(*window)->Count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        korvane::test::FuseWaitWatch watch;
        ASSERT_TRUE(watch.usable()) << "the GUI thread's kernel stack cannot be read";
        struct {
            qint64 ms = -1;
            qint64 gap = -1;
            QString line;
            bool marked = false;
        } seen;
        Access::setModalRunner(*window, [&](QDialog& dialog) {
            auto* render = qobject_cast<RenderSettingsDialog*>(&dialog);
            if (!render)
                return int(QDialog::Rejected);
            render->findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(c.folder);
            render->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(render));
            QTest::qWait(100);
            output.stopAfterAStatOf(c.folder);
            auto* button = render->findChild<QPushButton*>(QStringLiteral("addToQueueButton"));
            const LoopGapMeter meter;
            watch.start();
            QTimer::singleShot(0, button, [&seen, button] {
                QElapsedTimer clock;
                clock.start();
                button->click();
                seen.ms = clock.elapsed();
            });
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen.ms >= 0; }, kHangLimitMs + 2000));
            QTest::qWait(100);
            seen.gap = meter.longestGap();
            watch.stop();
            auto* line = render->findChild<QLabel*>(QStringLiteral("outputRootError"));
            seen.line = line->isHidden() ? QString() : line->toolTip();
            seen.marked = button->property("pathError").toBool();
            return render->result();
        });
        EXPECT_FALSE(Access::addToQueue(*window));
        EXPECT_LT(seen.ms, kMaxBoundedClickMs);
        EXPECT_LT(seen.gap, kMaxBoundedClickMs) << "the event loop stood still";
        EXPECT_EQ(watch.hits(), 0) << "the GUI thread waited on the stopped share:\n" << watch.firstStack();
        EXPECT_FALSE(output.share.watchdogFired()) << "the GUI thread waited on the stopped share";
        EXPECT_EQ(seen.line, folderNotRespondingText(c.folder));
        EXPECT_TRUE(seen.marked);
        EXPECT_EQ(Access::queueModel(*window)->Count(), queued);
        std::printf("%s, the share stopped after its stat: refused after %lld ms, longest loop stall %lld ms\n",
                    c.label, static_cast<long long>(seen.ms), static_cast<long long>(seen.gap));
        output.share.resume();
    }
}

// Start of the export dialog into the default folder, missing, on a share
// that stops right after a stat of it: the dialog does not wait to make it.
TEST_F(MainWindowHungShare, TheExportDialogsStartDoesNotWaitToMakeTheDefaultFolder)
{
    CachedOutputShare output;
    const QString problem = output.problem();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ExportDialog exportDialog(window.get(), Access::queueModelRef(*window), 0);
    ExportItem item;
    item.filePath = QDir(dir.path()).filePath("local0.krvc").toStdString();
    item.fileName = "local0.krvc";
    item.rangeStart = 0;
    item.rangeEnd = 1;
    item.rangeInitialized = true;
    item.sourceFrameCount = 30;
    item.sourceWidth = 64;
    item.sourceHeight = 32;
    exportDialog.SetOutPath({item}, defaultExportDirectory(), false, 0);
    exportDialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&exportDialog));
    auto* start = exportDialog.findChild<QPushButton*>(QStringLiteral("pushButton_startpause"));

    korvane::test::FuseWaitWatch watch;
    ASSERT_TRUE(watch.usable()) << "the GUI thread's kernel stack cannot be read";
    output.stopAfterAStatOf(defaultExportDirectory());
    const LoopGapMeter meter;
    watch.start();
    qint64 ms = -1;
    QTimer::singleShot(0, start, [&ms, start] {
        QElapsedTimer clock;
        clock.start();
        start->click();
        ms = clock.elapsed();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ms >= 0; }, kHangLimitMs + 2000));
    QTest::qWait(300);
    const qint64 gap = meter.longestGap();
    watch.stop();
    EXPECT_LT(ms, kMaxBoundedClickMs);
    EXPECT_LT(gap, kMaxBoundedClickMs) << "the event loop stood still";
    EXPECT_EQ(watch.hits(), 0) << "the GUI thread waited on the stopped share:\n" << watch.firstStack();
    EXPECT_FALSE(output.share.watchdogFired()) << "the GUI thread waited on the stopped share";
    std::printf("export dialog Start into the default folder on the share stopped after its stat: %lld ms, "
                "longest loop stall %lld ms\n",
                static_cast<long long>(ms), static_cast<long long>(gap));

    // Once the share answers, the folder is made and the run ends.
    output.share.resume();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return exportDialog.state() == ExportDialog::Finished || exportDialog.state() == ExportDialog::Failed; },
        15000));
    EXPECT_TRUE(QFileInfo(defaultExportDirectory()).isDir());
}

// Qt's own dialog as the Import button opens it, its sidebar and the history
// of its folder list holding places on the stopped share: it opens above the
// share without them, a line of it names the folder, it takes keys, and the
// places are back once it has closed.
TEST_F(MainWindowHungShare, TheImportDialogLeavesOutItsPlacesOnTheStoppedShare)
{
    const QString shareFolder = QString::fromStdString(share->mountPoint().string());
    const QString shareUrl = QUrl::fromLocalFile(shareFolder).toString();
    const QString homeUrl = QUrl::fromLocalFile(QDir::homePath()).toString();
    const QString localUrl = QUrl::fromLocalFile(dir.path()).toString();
    const auto writePlaces = [&] {
        QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
        qt.beginGroup(QStringLiteral("FileDialog"));
        qt.setValue(QStringLiteral("shortcuts"), QStringList{QStringLiteral("file:"), shareUrl, homeUrl});
        qt.setValue(QStringLiteral("history"), QStringList{shareUrl, localUrl});
    };
    writePlaces();
    window->setFileDialogProvider(nullptr);
    struct Seen {
        QString folder;
        QList<QUrl> sidebar;
        QStringList history;
        QString typed;
        QString notice;
        bool noticeInside = false;
    } seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        if (auto* line = dialog->findChild<QLabel*>(QStringLiteral("chooserNotice"))) {
            seen.notice = line->toolTip();
            seen.noticeInside = line->isVisible() && dialog->rect().contains(line->geometry())
                                && line->width() >= line->sizeHint().width();
        }
        seen.folder = dialog->directory().absolutePath();
        seen.sidebar = dialog->sidebarUrls();
        seen.history = dialog->history();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(name, "x");
        seen.typed = name->text();
        dialog->reject();
    });
    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());
    poll.start();
    Access::ui(*window).pushButton_import->click();

    EXPECT_EQ(seen.folder, QFileInfo(QFileInfo(shareFolder).path()).path());
    EXPECT_EQ(seen.notice, ChooserStart::noticeText(shareFolder, seen.folder));
    EXPECT_TRUE(seen.noticeInside) << "the dialog's line shows whole";
    EXPECT_FALSE(seen.sidebar.contains(QUrl(shareUrl)));
    EXPECT_TRUE(seen.sidebar.contains(QUrl(homeUrl)));
    EXPECT_FALSE(seen.history.contains(shareFolder)) << seen.history.join(", ").toStdString();
    EXPECT_EQ(seen.typed, "x");
    expectNoWaitOnTheShare();
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    qt.beginGroup(QStringLiteral("FileDialog"));
    EXPECT_TRUE(qt.value(QStringLiteral("shortcuts")).toStringList().contains(shareUrl));
    EXPECT_TRUE(qt.value(QStringLiteral("history")).toStringList().contains(shareUrl));
}

// Runs `handle` on the next of Qt's file dialogs that shows. A dialog still
// open a while later (none shown, or one `handle` did not close) is
// cancelled, and the test fails.
void onNextFileDialog(QObject* owner, std::function<void(QFileDialog&)> handle)
{
    const auto shown = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return static_cast<QFileDialog*>(nullptr);
    };
    auto handled = std::make_shared<QPointer<QFileDialog>>();
    auto* poll = new QTimer(owner);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, handle, shown, handled] {
        QFileDialog* dialog = shown();
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        *handled = dialog;
        handle(*dialog);
    });
    poll->start();
    QTimer::singleShot(kHangLimitMs + 5000, owner, [shown, handled] {
        QFileDialog* left = handled->isNull() ? shown() : handled->data();
        if (left && left->isVisible()) {
            ADD_FAILURE() << "a file dialog was left open";
            left->reject();
        }
    });
}

// Qt's own dialog keeps its last folder twice, for the process (where its
// last run was) and as `lastVisited` in the settings every Qt program of the
// user shares, and goes there as it is made, before the folder it is given.
// With that folder on the stopped share each chooser still opens at once
// where it is to open, and the GUI thread never waits on the share.
TEST_F(MainWindowHungShare, NoChooserVisitsQtsOwnLastFolderOnTheStoppedShare)
{
    const QString shareFolder = QString::fromStdString(share->mountPoint().string());
    const QString above = QFileInfo(QFileInfo(shareFolder).path()).path();
    const QString outOnShare = QDir(shareFolder).filePath("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString((share->source() / "out").string())));
    mwtest::writeClip(QDir(QString::fromStdString(share->source().string())), "second.krvc", 30);
    window->setFileDialogProvider(nullptr);
    const RenderSettingsDialog::FolderChooser before = RenderSettingsDialog::setFolderChooser(nullptr);
    std::function<void(RenderSettingsDialog&)> inRenderSettings;
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        if (auto* render = qobject_cast<RenderSettingsDialog*>(&dialog))
            inRenderSettings(*render);
        return int(QDialog::Rejected);
    });
    const auto browseFrom = [&](const QString& text, std::function<void(QFileDialog&)> handle) {
        inRenderSettings = [text, handle](RenderSettingsDialog& render) {
            render.findChild<QLineEdit*>(QStringLiteral("outputRootEdit"))->setText(text);
            onNextFileDialog(&render, handle);
            render.onBrowseClicked();
        };
        (void)Access::addToQueue(*window);
    };
    QString shownAt;
    const auto recordAndCancel = [&](QFileDialog& dialog) {
        shownAt = dialog.directory().absolutePath();
        dialog.reject();
    };
    const struct {
        const char* chooser;
        std::function<void()> beforeTheStop;
        std::function<void()> open;
        QString expected;
    } cases[] = {
        // First: the process has no last folder of its own yet.
        {"Import, only lastVisited on the share",
         [&] {
             Access::setLastImportDir(*window, dir.path());
             QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
             qt.setValue(QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(shareFolder).toString());
         },
         [&] {
             onNextFileDialog(window.get(), recordAndCancel);
             Access::ui(*window).pushButton_import->click();
         },
         dir.path()},
        {"Import right after importing from the share",
         [&] {
             Access::setLastImportDir(*window, shareFolder);
             onNextFileDialog(window.get(), [](QFileDialog& dialog) {
                 dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("second.krvc");
                 static_cast<QDialog&>(dialog).accept();
             });
             Access::ui(*window).pushButton_import->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return list()->count() == 5; }, 5000));
         },
         [&] {
             onNextFileDialog(window.get(), recordAndCancel);
             Access::ui(*window).pushButton_import->click();
         },
         above},
        {"render settings Browse after choosing there",
         [&] { browseFrom(outOnShare, [](QFileDialog& dialog) { static_cast<QDialog&>(dialog).accept(); }); },
         [&] { browseFrom(outOnShare, recordAndCancel); }, above},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chooser);
        c.beforeTheStop();
        ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());
        shownAt.clear();
        c.open();
        EXPECT_EQ(shownAt, c.expected);
        expectNoWaitOnTheShare();
        share->resume();
        // The next case starts where the share answers: the asks this one
        // left unanswered have come back (until then a chooser does not
        // wait for them).
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto answers = korvane::app::askFolders(
                    {{shareFolder, korvane::app::FolderUse::Listed}, {outOnShare, korvane::app::FolderUse::Listed}},
                    50);
                return answers[0] && answers[1];
            },
            5000));
    }
    RenderSettingsDialog::setFolderChooser(before);
}

// The row menu's Show in Explorer and the removal of the share's open clip
// and of the queue's item on the share, while the share does not answer:
// the window never waits on it.
TEST_F(MainWindowHungShare, TheRowMenuAndTheRemovalsNeverWaitOnTheStoppedShare)
{
    struct RecordingReveal : korvane::app::ui::FileRevealBackend {
        QStringList shown;
        bool showItems(const QUrl& item) override { return shown << item.toLocalFile(), true; }
        void openFolder(const QUrl&) override {}
    } reveal;
    korvane::app::ui::setFileRevealBackend(&reveal);
    Access::setRemovalConfirm(*window, [](const QString&, const QString&, const QString&) { return true; });
    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());

    Access::contextMenu(*window, list()->visualItemRect(list()->item(0)).center());
    const QList<korvane::app::ui::PopupActionCard*> cards = window->findChildren<korvane::app::ui::PopupActionCard*>();
    ASSERT_EQ(cards.size(), 1) << "the share's clip was there a moment ago";
    emit cards.first()->actionTriggered(0);
    cards.first()->close();
    EXPECT_EQ(reveal.shown, QStringList{sharedClip});

    list()->setCurrentRow(0);
    Access::removeClips(*window);
    EXPECT_EQ(list()->count(), 3);
    Access::removeQueueRows(*window, {0});
    EXPECT_EQ(Access::queueModel(*window)->Count(), 0);
    QTest::qWait(500);

    korvane::app::ui::setFileRevealBackend(nullptr);
    expectNoWaitOnTheShare();
}

// The clicks and the drop that ask after a file on the stopped share: the
// export row's menu of an output there, Show in Explorer of it, and a drop of
// the share's clip with a local one. Each is answered within the bound of a
// click and says what did not answer: the menu greyed, naming the folder,
// and the import summary naming the dropped file.
class MainWindowHungShareClicks : public MainWindowHungShare {
protected:
    struct RecordingReveal : korvane::app::ui::FileRevealBackend {
        QStringList shown;
        bool showItems(const QUrl& item) override { return shown << item.toLocalFile(), true; }
        void openFolder(const QUrl& folder) override { shown << folder.toLocalFile(); }
    };
    void SetUp() override
    {
        MainWindowHungShare::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        korvane::app::ui::setFileRevealBackend(&reveal);
        shareFolder = QString::fromStdString(share->mountPoint().string());
        QFile(QDir(QString::fromStdString(share->source().string())).filePath("out.mp4")).open(QIODevice::WriteOnly);
        output = QDir(shareFolder).filePath("out.mp4");
    }
    void TearDown() override
    {
        korvane::app::ui::setFileRevealBackend(nullptr);
        MainWindowHungShare::TearDown();
    }
    // Runs a click, then lets the event loop turn: the longest stall the
    // meter sees is one click's. The click's own time.
    static qint64 timed(const std::function<void()>& click)
    {
        QElapsedTimer clock;
        clock.start();
        click();
        const qint64 ms = clock.elapsed();
        QTest::qWait(100);
        return ms;
    }
    void expectAnsweredWithinAClick(qint64 ms, const char* what)
    {
        EXPECT_LT(ms, kMaxBoundedClickMs) << what;
        EXPECT_LT(meter->longestGap(), kMaxBoundedClickMs) << "the event loop stood still";
        std::printf("%s on the stopped share: %lld ms, longest loop stall %lld ms\n", what, static_cast<long long>(ms),
                    static_cast<long long>(meter->longestGap()));
        expectNoWaitOnTheShare();
    }

    RecordingReveal reveal;
    QString shareFolder;
    QString output;
};

TEST_F(MainWindowHungShareClicks, TheOutputsMenuIsGreyedAndSaysItsFolderIsNotResponding)
{
    ExportDialog exportDialog(window.get(), Access::queueModelRef(*window), 0);
    ExportItem item;
    item.filePath = sharedClip.toStdString();
    item.fileName = "share.krvc";
    exportDialog.SetOutPath({item}, shareFolder, false, 0);
    exportDialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&exportDialog));
    exportDialog.handle_show_export_target(0, output);
    exportDialog.handle_file_completed(0, true);
    auto* tasks = exportDialog.findChild<QListWidget*>(QStringLiteral("taskStatusList"));
    const QPoint row = tasks->visualItemRect(tasks->item(0)).center();
    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());

    const qint64 menuMs = timed([&] { exportDialog.showTaskOutputContextMenu(row); });
    auto* card = exportDialog.findChild<korvane::app::ui::PopupActionCard*>();
    ASSERT_NE(card, nullptr) << "the output was there a moment ago";
    const QList<QPushButton*> actions = card->findChildren<QPushButton*>(QStringLiteral("PopupActionButton"));
    ASSERT_EQ(actions.size(), 2);
    for (QPushButton* action : actions)
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    const auto* note = card->findChild<QLabel*>(QStringLiteral("PopupActionNote"));
    EXPECT_EQ(note ? note->toolTip() : QString(), korvane::app::ui::folderNotRespondingText(shareFolder));
    // An action reached all the same is told so too, and shows nothing.
    const qint64 actionMs = timed([&] { emit card->actionTriggered(1); });
    EXPECT_EQ(mwtest::toastText(), korvane::app::ui::folderNotRespondingText(shareFolder));
    EXPECT_TRUE(reveal.shown.isEmpty()) << reveal.shown.join(", ").toStdString();
    card->close();
    EXPECT_LT(actionMs, kMaxBoundedClickMs);
    expectAnsweredWithinAClick(menuMs, "the output's menu");
}

// The output's share stops right after a stat of the output: the kernel's
// cache still answers a stat, but what the menu's actions do next would
// wait. The menu asks the share itself, and is greyed.
TEST_F(MainWindowHungShareClicks, TheOutputsMenuIsGreyedWhenOnlyTheKernelsCacheAnswers)
{
    korvane::test::StoppableShare cached("korvane_cached_menu", korvane::test::StoppableShare::KernelCache::Answers);
    ASSERT_TRUE(cached.mounted()) << cached.problem();
    QFile(QString::fromStdString((cached.source() / "out.mp4").string())).open(QIODevice::WriteOnly);
    const QString cachedOutput = QString::fromStdString((cached.mountPoint() / "out.mp4").string());
    ExportDialog exportDialog(window.get(), Access::queueModelRef(*window), 0);
    ExportItem item;
    item.filePath = QDir(dir.path()).filePath("local0.krvc").toStdString();
    item.fileName = "local0.krvc";
    exportDialog.SetOutPath({item}, QString::fromStdString(cached.mountPoint().string()), false, 0);
    exportDialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&exportDialog));
    exportDialog.handle_show_export_target(0, cachedOutput);
    exportDialog.handle_file_completed(0, true);
    auto* tasks = exportDialog.findChild<QListWidget*>(QStringLiteral("taskStatusList"));
    const QPoint row = tasks->visualItemRect(tasks->item(0)).center();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(cachedOutput).constData(), &st), 0);
    cached.stop(kHangLimitMs);
    const qint64 ms = timed([&] { exportDialog.showTaskOutputContextMenu(row); });
    auto* card = exportDialog.findChild<korvane::app::ui::PopupActionCard*>();
    ASSERT_NE(card, nullptr);
    for (QPushButton* action : card->findChildren<QPushButton*>(QStringLiteral("PopupActionButton")))
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString() << " offered on a share that stopped";
    card->close();
    EXPECT_LT(ms, kMaxBoundedClickMs);
    EXPECT_FALSE(cached.watchdogFired());
    cached.resume();
}

TEST_F(MainWindowHungShareClicks, ShowInExplorerShowsNothingOfTheStoppedShare)
{
    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());
    const qint64 ms = timed([&] { korvane::app::ui::revealInFileExplorer(output); });
    EXPECT_TRUE(reveal.shown.isEmpty()) << reveal.shown.join(", ").toStdString();
    expectAnsweredWithinAClick(ms, "Show in Explorer");
}

TEST_F(MainWindowHungShareClicks, ADroppedFileOfTheStoppedShareIsNamedInTheImportSummary)
{
    const QString local = mwtest::writeClip(QDir(dir.path()), "dropped.krvc", 30);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(sharedClip), QUrl::fromLocalFile(local)});
    const QPoint inside = window->rect().center();
    const int rows = list()->count();
    ASSERT_NO_FATAL_FAILURE(stopShareAndWatch());

    QDragEnterEvent enter(inside, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    const qint64 enterMs = timed([&] { QApplication::sendEvent(window.get(), &enter); });
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QElapsedTimer imported;
    imported.start();
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(mwtest::waitUntilIdle(*window, kHangLimitMs));
    const qint64 importMs = imported.elapsed();
    EXPECT_EQ(list()->count(), rows + 1) << "the local clip is imported";
    EXPECT_EQ(mwtest::toastText(), QStringLiteral("Import complete: added 1, 1 failed\nNot responding: share.krvc"));
    QTest::qWait(300);
    EXPECT_LT(enterMs, kMaxFreezeMs);
    expectAnsweredWithinAClick(importMs, "a drop's import");
}

// A second start hands over a local clip while the open clip's share hangs:
// confirmed (exit 0) and the title follows within two seconds.
TEST_F(MainWindowHungShare, AHandOverIsConfirmedAndOpenedWhileTheOpenClipsShareHangs)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString runtime = tmp.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString user = QStringLiteral("hung-share-%1").arg(::getpid());
    std::unique_ptr<korvane::app::SingleInstanceGuard> lock;
    {
        const QByteArray runtimeBytes = runtime.toUtf8(), userBytes = user.toUtf8();
        const korvane::test::SwitchScope env(
            {{"XDG_RUNTIME_DIR", runtimeBytes.constData()}, {"USER", userBytes.constData()}});
        lock = std::make_unique<korvane::app::SingleInstanceGuard>();
    }
    ASSERT_TRUE(lock->holdsLock()) << lock->problem().toStdString();
    std::unique_ptr<QLocalServer> server = korvane::app::startSingleInstanceServer(*lock);
    ASSERT_TRUE(server && server->isListening());
    MainWindow* shown = window.get();
    korvane::app::connectHandOverReceiver(
        server.get(), [shown](const QStringList& files) { shown->openFilesFromOS(files); }, [] {});
    const QString handed = mwtest::writeClip(QDir(dir.path()), "handed.krvc", 30);

    share->stop(kHangLimitMs);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("USER", user);
    env.insert("TMPDIR", tmp.path());
    env.insert("KORVANE_LOG_FILE", tmp.filePath("second.log"));
    env.insert("KORVANE_CRASH_DUMP_DIR", tmp.filePath("crashes"));
    env.insert("XDG_DATA_HOME", tmp.filePath("data"));
    env.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(tmp.path());
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(KORVANE_RURO_BIN), {handed});
    // A round of the availability checks meets the hung share while the
    // second start waits for its answer.
    QTimer::singleShot(0, window.get(), [shown] { Access::poll(*shown); });
    const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kHangLimitMs);
    const QByteArray log = korvane::test::readFileBytes(tmp.filePath("second.log"));
    if (!ended) {
        second.kill();
        second.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << log.constData();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << log.constData();
    const QString title = QStringLiteral("KORVANE Ruro \u2014 handed.krvc [Import]");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == title; }, 2000))
        << window->windowTitle().toStdString();
    std::printf("hand-over during the hang: exit %d, title after %lld ms\n", second.exitCode(),
                static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";
    server.reset();
}

// The saved list holds clips on a share that does not answer, the current
// one among them: the window shows at once and takes keys, the share's rows
// stand as saved until the share answers, and then they are what it finds.
class MainWindowHungShareAtStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        share = std::make_unique<korvane::test::StoppableShare>("korvane_hung_start");
        if (!share->mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share->problem();
        ASSERT_TRUE(dir.isValid());
        korvane::test::registerQtPlatformGL();
        const QDir source(QString::fromStdString(share->source().string()));
        const QDir mount(QString::fromStdString(share->mountPoint().string()));
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            mwtest::writeClip(source, QStringLiteral("share%1.krvc").arg(i), 30);
            paths << mount.filePath(QStringLiteral("share%1.krvc").arg(i));
        }
        for (int i = 0; i < 2; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("local%1.krvc").arg(i), 30);
        savedList(paths, 1);
        // One of the share's clips is gone by the next start.
        ASSERT_TRUE(QFile::remove(source.filePath("share2.krvc")));
    }
    void TearDown() override
    {
        if (share)
            share->resume();
        window.reset();
        share.reset();
        QFile::remove(savedListFile());
    }
    static QString savedListFile()
    {
        return QDir(QString::fromStdString(korvane::app::fileInstancesConfigDir()))
            .filePath(QStringLiteral("file_instances_v2.json"));
    }
    static void savedList(const QStringList& paths, int current)
    {
        QFile::remove(savedListFile());
        FileInstanceManager saved;
        saved.setConfigDir(korvane::app::fileInstancesConfigDir());
        for (const QString& path : paths) {
            std::string error;
            ASSERT_GE(saved.addFile(path.toStdString(), error), 0) << error;
        }
        ASSERT_TRUE(saved.setCurrentFile(current));
        ASSERT_TRUE(saved.saveToSettings());
    }
    QListWidget* list() { return Access::ui(*window).listWidget_import; }
    QString rowName(int row) { return list()->item(row)->data(DisplayNameRole).toString(); }

    std::unique_ptr<korvane::test::StoppableShare> share;
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowHungShareAtStart, TheWindowShowsAtOnceAndTheSharesRowsFollowItsAnswer)
{
    // Whether the GUI thread waits on the share is asked of the thread
    // itself: on a loaded machine the software renderer's set-up and a local
    // clip's open alone hold the event loop half a second and more.
    korvane::test::FuseWaitWatch watch;
    ASSERT_TRUE(watch.usable()) << "the GUI thread's kernel stack cannot be read";
    share->stop(kHangLimitMs);
    watch.start();
    QElapsedTimer clock;
    clock.start();
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const qint64 shownMs = clock.elapsed();
    EXPECT_LT(shownMs, 3000) << "the window waited on the stopped share";
    LoopGapMeter meter;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::initialPopulationDone(*window); }, 3000));
    ASSERT_EQ(list()->count(), 5) << "every saved record has its row";
    EXPECT_EQ(list()->currentRow(), 1) << "the saved row is picked";
    EXPECT_FALSE(Access::clipReady(*window));

    // Keys reach the list and open a local clip.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_End);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 local1.krvc [Import]"));
    EXPECT_LT(clock.elapsed(), kHangLimitMs);
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(rowName(row).startsWith("[Missing] ")) << row << ": not answered, not marked";
    watch.stop();
    EXPECT_EQ(watch.hits(), 0) << "the GUI thread waited on the stopped share:\n" << watch.firstStack();
    EXPECT_LE(meter.longestGap(), kMaxLoadedStallMs) << "the event loop stood still while the share hung";
    EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";
    std::printf("start with the share stopped: window shown after %lld ms\n", static_cast<long long>(shownMs));

    // Within a few hundredths of a second; seconds on a loaded machine.
    share->resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowName(2).startsWith("[Missing] "); }, 15000)) << rowName(2).toStdString();
    EXPECT_TRUE(list()->item(0)->data(AvailableRole).toBool());
    EXPECT_TRUE(list()->item(1)->data(AvailableRole).toBool());
    EXPECT_FALSE(list()->item(2)->data(AvailableRole).toBool());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KORVANE Ruro \u2014 local1.krvc [Import]"));
}

// A chooser is open with places of Qt's dialog (its sidebar, its history,
// its last folder) on the stopped share, held back from the settings every
// Qt program of the user shares, when the program is killed: once the share
// answers again, the next start puts every one of them back where it was.
class ChooserKilledWhileOpen : public ::testing::Test {
protected:
    // The part run in the child: Qt's chooser, open until the kill.
    static void openChooserUntilKilled()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("KORVANE_TEST_CONFIG"));
        const ChooserStart start(qEnvironmentVariable("KORVANE_TEST_REMEMBERED"));
        onNextFileDialog(qApp, [](QFileDialog& dialog) {
            std::printf("@chooser-open\n");
            std::fflush(stdout);
            // Cancelled if no kill comes: the parent fails then.
            QTimer::singleShot(20000, &dialog, &QDialog::reject);
        });
        (void)chooseExistingFiles(nullptr, QStringLiteral("Import"), start.folder(), QStringLiteral("*.krvc"));
    }
};

TEST_F(ChooserKilledWhileOpen, TheNextStartPutsBackEveryPlaceHeldBack)
{
    if (korvane::test::testChildPart() == QLatin1String("chooser")) {
        openChooserUntilKilled();
        return;
    }
    korvane::test::StoppableShare share("korvane_chooser_kill");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString config = tmp.filePath("config");
    const QString local = tmp.filePath("local");
    ASSERT_TRUE(QDir().mkpath(config) && QDir().mkpath(local));
    const QString shareFolder = QString::fromStdString(share.mountPoint().string());
    const QString shareUrl = QUrl::fromLocalFile(shareFolder).toString();
    const QString localUrl = QUrl::fromLocalFile(local).toString();
    const QString qtFile = QDir(config).filePath("QtProject.conf");
    const QStringList shortcuts{QStringLiteral("file:"), shareUrl, localUrl};
    const QStringList history{localUrl, shareUrl};
    {
        QSettings qt(qtFile, QSettings::NativeFormat);
        qt.setValue(QStringLiteral("FileDialog/shortcuts"), shortcuts);
        qt.setValue(QStringLiteral("FileDialog/history"), history);
        qt.setValue(QStringLiteral("FileDialog/lastVisited"), shareUrl);
    }
    const auto stored = [&](const char* key) {
        return QSettings(qtFile, QSettings::NativeFormat).value(QStringLiteral("FileDialog/") + QLatin1String(key));
    };

    share.stop(kHangLimitMs);
    QProcess chooser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_TEST_CHILD_PART", "chooser");
    env.insert("KORVANE_TEST_CONFIG", config);
    env.insert("KORVANE_TEST_REMEMBERED", shareFolder);
    chooser.setProcessEnvironment(env);
    chooser.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ChooserKilledWhileOpen.TheNextStartPutsBackEveryPlaceHeldBack")});
    QByteArray seen;
    const bool open = chooser.waitForStarted(10000) && korvane::test::readOutputUntil(chooser, seen, "@chooser-open", 30000);
    if (open)
        ::kill(static_cast<pid_t>(chooser.processId()), SIGKILL);
    else
        chooser.kill();
    chooser.waitForFinished(10000);
    share.resume();
    ASSERT_TRUE(open) << seen.constData() << chooser.readAllStandardError().constData();
    EXPECT_FALSE(stored("shortcuts").toStringList().contains(shareUrl)) << "the chooser held nothing back";

    // The next start of the window, the share answering.
    QProcessEnvironment next = QProcessEnvironment::systemEnvironment();
    const QString runtime = tmp.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    next.insert("XDG_RUNTIME_DIR", runtime);
    next.insert("USER", QStringLiteral("chooser-kill-%1").arg(::getpid()));
    next.insert("HOME", tmp.path());
    next.insert("XDG_CONFIG_HOME", config);
    next.insert("XDG_DATA_HOME", tmp.filePath("data"));
    next.insert("KORVANE_LOG_FILE", tmp.filePath("next.log"));
    next.insert("KORVANE_CRASH_DUMP_DIR", tmp.filePath("crashes"));
    next.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess start;
    start.setProcessEnvironment(next);
    start.setWorkingDirectory(tmp.path());
    start.start(QStringLiteral(KORVANE_RURO_BIN));
    const bool putBack = QTest::qWaitFor([&] { return stored("shortcuts").toStringList() == shortcuts; }, 20000);
    start.terminate();
    if (!start.waitForFinished(10000))
        start.kill();
    start.waitForFinished(5000);
    EXPECT_TRUE(putBack) << korvane::test::readFileBytes(tmp.filePath("next.log")).constData();
    EXPECT_EQ(stored("shortcuts").toStringList(), shortcuts);
    EXPECT_EQ(stored("history").toStringList(), history);
    EXPECT_EQ(stored("lastVisited").toString(), shareUrl);
}

} // namespace

// The remembered import folder lies on a share whose attributes the kernel
// keeps: the folder and a clip on it were asked just before the share
// stopped, so their stat still answers from the cache while an access
// check, a listing or the lookup of anything new below it waits on the
// share. Import is clicked a moment after the stop, as soon as the window's
// own checks have asked the folder: the chooser opens at once above the
// share, takes its Escape at once, and the event loop never stands still.
class MainWindowCachedShare : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        share = std::make_unique<korvane::test::StoppableShare>("korvane_cached_import",
                                                                korvane::test::StoppableShare::KernelCache::Answers);
        if (!share->mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share->problem();
        mwtest::ShownWindowTest::SetUp();
        folder = QString::fromStdString(share->mountPoint().string());
        mwtest::writeClip(QDir(QString::fromStdString(share->source().string())), "cached.krvc", 30);
        window->setFileDialogProvider(nullptr);
        Access::setLastImportDir(*window, folder);
    }
    void TearDown() override
    {
        if (share)
            share->resume();
        window.reset();
        share.reset();
    }
    // What the window's availability checks ask of the share.
    void askFolderAndClip() const
    {
        struct stat st {};
        for (const QString& path : {folder, QDir(folder).filePath("cached.krvc")})
            (void)::stat(QFile::encodeName(path).constData(), &st);
    }

    std::unique_ptr<korvane::test::StoppableShare> share;
    QString folder;
};

TEST_F(MainWindowCachedShare, ImportJustAfterTheStopOpensAboveTheShareAndCancelsAtOnce)
{
    // While the share answers the chooser opens there, and Qt's dialog keeps
    // it as its last folder and in its history.
    QString shownAt;
    onNextFileDialog(window.get(), [&](QFileDialog& dialog) {
        shownAt = dialog.directory().absolutePath();
        dialog.reject();
    });
    Access::ui(*window).pushButton_import->click();
    ASSERT_EQ(shownAt, folder);

    const QString above = QFileInfo(QFileInfo(folder).path()).path();
    for (const int delayMs : {50, 200}) {
        SCOPED_TRACE(delayMs);
        korvane::test::FuseWaitWatch watch;
        ASSERT_TRUE(watch.usable()) << "the GUI thread's kernel stack cannot be read";
        askFolderAndClip();
        share->stop(kHangLimitMs);
        QTest::qWait(delayMs);
        struct {
            qint64 shownMs = -1;
            qint64 cancelledMs = -1;
            QString at;
        } seen;
        QElapsedTimer clock;
        onNextFileDialog(window.get(), [&](QFileDialog& dialog) {
            seen.shownMs = clock.elapsed();
            seen.at = dialog.directory().absolutePath();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            seen.cancelledMs = clock.elapsed();
        });
        const LoopGapMeter meter;
        watch.start();
        clock.start();
        Access::ui(*window).pushButton_import->click();
        const qint64 returnedMs = clock.elapsed() - seen.cancelledMs;
        QTest::qWait(100);
        const qint64 gap = meter.longestGap();
        watch.stop();
        EXPECT_EQ(seen.at, above);
        EXPECT_GE(seen.shownMs, 0) << "the chooser never showed";
        EXPECT_LT(seen.shownMs, kMaxBoundedClickMs) << "the chooser was slow to show";
        EXPECT_GE(seen.cancelledMs, 0);
        EXPECT_LT(returnedMs, kMaxBoundedClickMs) << "the cancelled chooser held the window";
        EXPECT_LT(gap, kMaxBoundedClickMs) << "the event loop stood still";
        EXPECT_EQ(watch.hits(), 0) << "the GUI thread waited on the stopped share:\n" << watch.firstStack();
        EXPECT_FALSE(share->watchdogFired()) << "the GUI thread waited on the stopped share";
        std::printf("Import %d ms after the stop: shown after %lld ms, back %lld ms after Escape, longest loop "
                    "stall %lld ms\n",
                    delayMs, static_cast<long long>(seen.shownMs), static_cast<long long>(returnedMs),
                    static_cast<long long>(gap));
        share->resume();
    }
}
