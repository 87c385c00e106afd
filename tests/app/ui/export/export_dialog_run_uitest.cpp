// The export dialog driving its own manager's real worker, with scripted
// exporters held at a gate: pause and resume, a press while the last file
// still finishes, a single item concluding only on its completion,
// cancelling with the worker still busy or waiting in a file system that
// does not answer, and what the window then says became of each item.
#include <gtest/gtest.h>

#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "platform/posix/PendingFile.h"
#include "support/LogSince.h"
#include "support/QStringPrinter.h"
#include "support/StoppableShare.h"
#include "ExportDialogFixtures.h"

using namespace export_dialog_test;

namespace {

// What the window says of the unfinished output of a run let go.
const QString kLeftByLetGo =
    QStringLiteral(".mp4\nwill be removed when the disk it waits on answers, or by the next export there");

// Every run state the dialog publishes, in order.
class StateLog : public QObject {
public:
    explicit StateLog(QWidget& dialog) { dialog.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "exportState")
            names << watched->property("exportState").toString();
        return false;
    }
    QStringList names;
};

class ExportDialogRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        ASSERT_TRUE(dir_.isValid());
        out_ = dir_.filePath(QStringLiteral("out"));
        QDir().mkpath(out_);
    }
    void TearDown() override
    {
        gate_.open();
        if (dialog_) {
            EXPECT_TRUE(waitUntil([this] { return !managerOf(*dialog_)->isRunning(); }));
            dialog_.reset();
        }
        settle();
        QSettings().clear();
    }

    // Items whose sources exist, so that the manager's checks pass.
    std::vector<ExportItem> runnableItems(int count, bool withIds = true)
    {
        std::vector<ExportItem> items = makeItems(count, kH264, withIds);
        for (size_t i = 0; i < items.size(); ++i) {
            const fs::path clip = fs::path(dir_.path().toStdString()) / ("clip" + std::to_string(i) + ".krvc");
            writeClipFile(clip);
            items[i].filePath = clip.string();
        }
        return items;
    }

    ExportDialog& makeDialog(const std::vector<ExportItem>& items, bool batch)
    {
        dialog_ = std::make_unique<ExportDialog>(nullptr, nullptr, 0);
        ExportDialog& d = *dialog_;
        d.setConfirmRunner(boxes_.runner());
        managerOf(d)->setServices(scriptedServices(script_));
        d.SetOutPath(items, out_, batch, batch ? -1 : 0);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        return d;
    }

    static void press(ExportDialog& d, const char* button)
    {
        d.findChild<QPushButton*>(QLatin1String(button))->click();
    }
    static QString status(ExportDialog& d, int i)
    {
        auto* list = d.findChild<QListWidget*>(QStringLiteral("taskStatusList"));
        return list->item(i)->data(Qt::UserRole).toString();
    }
    static QString runCount(ExportDialog& d)
    {
        return d.findChild<QLabel*>(QStringLiteral("label_run_count"))->text();
    }
    static QToolButton* pill(ExportDialog& d, int i)
    {
        auto* list = d.findChild<QListWidget*>(QStringLiteral("taskStatusList"));
        return list->itemWidget(list->item(i))->findChild<QToolButton*>(QStringLiteral("taskStatusValue"));
    }
    static QString pillText(ExportDialog& d, int i) { return pill(d, i)->text(); }
    // The tip a user sees hovering row i: a disabled pill shows none, so
    // then the row's name carries it.
    static QString rowTip(ExportDialog& d, int i)
    {
        QToolButton* p = pill(d, i);
        return p->isEnabled() ? p->toolTip()
                              : p->parentWidget()->findChild<QLabel*>(QStringLiteral("taskStatusName"))->toolTip();
    }
    // Waits on the export thread (no event loop there) for at most 20 s.
    static void waitUntilFlag(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    QTemporaryDir dir_;
    QString out_;
    Gate gate_;
    VideoScript script_;
    BoxRecorder boxes_;
    std::unique_ptr<ExportDialog> dialog_;
};

TEST_F(ExportDialogRunTest, ThreePressesPauseAndResumeOneWorker)
{
    script_.gate = &gate_;
    script_.gatedIndex = 0;
    ExportDialog& d = makeDialog(runnableItems(2), true);
    korvane::test::LogSince log;
    const std::pair<const char*, const char*> steps[] = {{"running", "Pause"}, {"paused", "Resume"}, {"running", "Pause"}};
    for (const auto& [state, text] : steps) {
        press(d, "pushButton_startpause");
        EXPECT_EQ(d.property("exportState").toString(), state);
        EXPECT_EQ(d.findChild<QPushButton*>(QStringLiteral("pushButton_startpause"))->text(), text);
        EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Cancel");
    }
    EXPECT_TRUE(managerOf(d)->isRunning());
    EXPECT_FALSE(managerOf(d)->isPaused());

    // Escape does nothing while the run goes on.
    ASSERT_TRUE(waitUntil([&] { return gate_.arrivals() == 1; }));
    settle();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());

    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return d.state() == ExportDialog::Finished; }));
    EXPECT_EQ(script_.calls.load(), 2);
    EXPECT_EQ(log.count("ExportManager: started export worker"), 1);
    EXPECT_EQ(trimmedText(d, "pushButton_startpause"), "Done");
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
}

TEST_F(ExportDialogRunTest, PressWhileTheLastFileFinishesChangesNothing)
{
    script_.gate = &gate_;
    script_.gatedIndex = 1;
    ExportDialog& d = makeDialog(runnableItems(2), true);
    QSignalSpy removals(&d, &ExportDialog::RemoveQueueItemsRequested);
    press(d, "pushButton_startpause");

    // The last file has reported its overall 100 and waits in its exporter.
    ASSERT_TRUE(waitUntil([&] {
        return gate_.arrivals() == 1 && trimmedText(d, "pushButton_startpause") == QLatin1String("Done");
    }));
    settle();
    EXPECT_EQ(d.state(), ExportDialog::Running);
    EXPECT_TRUE(managerOf(d)->isRunning());

    press(d, "pushButton_startpause");
    EXPECT_EQ(d.state(), ExportDialog::Running);
    EXPECT_FALSE(managerOf(d)->isPaused());
    EXPECT_TRUE(managerOf(d)->isRunning());
    EXPECT_EQ(status(d, 0), "done");

    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return d.state() == ExportDialog::Finished; }));
    ASSERT_TRUE(waitUntil([&] { return !managerOf(d)->isRunning(); }));
    settle();
    EXPECT_EQ(script_.calls.load(), 2);
    QStringList requested;
    for (const QList<QVariant>& call : removals)
        requested += call[0].toStringList();
    EXPECT_EQ(requested, (QStringList{"id-0", "id-1"}));
    EXPECT_EQ(status(d, 1), "done");
    EXPECT_EQ(boxes_.boxes.size(), 0u);
}

TEST_F(ExportDialogRunTest, SingleItemFinishesOnlyOnItsCompletion)
{
    script_.gate = &gate_;
    script_.gatedIndex = 0;
    auto items = runnableItems(1);
    items[0].id = "X";
    ExportDialog& d = makeDialog(items, false);
    QSignalSpy removal(&d, &ExportDialog::RemoveQueueItemRequested);
    StateLog states(d);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] {
        return gate_.arrivals() == 1
               && d.findChild<QLabel*>(QStringLiteral("label_current"))->text().endsWith(QLatin1String("100%"));
    }));
    settle();
    EXPECT_EQ(d.state(), ExportDialog::Running);
    EXPECT_EQ(status(d, 0), "running");
    EXPECT_EQ(removal.count(), 0);

    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return d.state() == ExportDialog::Finished; }));
    EXPECT_EQ(states.names, (QStringList{"running", "finished"}));
    EXPECT_EQ(status(d, 0), "done");
    EXPECT_EQ(pillText(d, 0), "DONE");
    EXPECT_EQ(runCount(d), "1 of 1 file completed");
    ASSERT_EQ(removal.count(), 1);
    EXPECT_EQ(removal[0][0].toString(), "X");
}

TEST_F(ExportDialogRunTest, SingleItemFailingAfterItsLastReportEndsFailed)
{
    script_.failAfterLastReport = true;
    auto items = runnableItems(1);
    items[0].id = "X";
    ExportDialog& d = makeDialog(items, false);
    QSignalSpy removal(&d, &ExportDialog::RemoveQueueItemRequested);
    StateLog states(d);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return boxes_.count("Export Failed") == 1 && !managerOf(d)->isRunning(); }));
    settle(100);
    EXPECT_EQ(d.state(), ExportDialog::Failed);
    EXPECT_EQ(states.names, (QStringList{"running", "failed"}));
    EXPECT_EQ(boxes_.count("Export Failed"), 1);
    EXPECT_EQ(boxes_.boxes[0].message, "An error occurred during export:\nflush failed");
    EXPECT_EQ(status(d, 0), "failed");
    EXPECT_EQ(runCount(d), "0 of 1 file completed");
    EXPECT_EQ(removal.count(), 0);
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
}

TEST_F(ExportDialogRunTest, ABatchCountsOnlyTheFilesItWrote)
{
    script_.failIndex = 1;
    ExportDialog& d = makeDialog(runnableItems(3), true);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return !managerOf(d)->isRunning() && boxes_.count("Export Summary") == 1; }));
    settle(100);
    EXPECT_EQ(d.state(), ExportDialog::Failed);
    EXPECT_EQ(status(d, 1), "failed");
    EXPECT_EQ(runCount(d), "2 of 3 files completed");
}

TEST_F(ExportDialogRunTest, CancelWaitsForTheWorkerThenStaysWithTheOutcome)
{
    script_.gate = &gate_;
    script_.gatedIndex = 0;
    ExportDialog& d = makeDialog(runnableItems(3), true);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return gate_.arrivals() == 1; }));
    settle();

    press(d, "pushButton_cancel");
    EXPECT_EQ(d.state(), ExportDialog::Cancelling);
    EXPECT_EQ(trimmedText(d, "pushButton_startpause"), "Pause");
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Cancelling...");
    EXPECT_FALSE(d.findChild<QPushButton*>(QStringLiteral("pushButton_startpause"))->isEnabled());
    EXPECT_FALSE(d.findChild<QPushButton*>(QStringLiteral("pushButton_cancel"))->isEnabled());
    EXPECT_EQ(pillText(d, 1), "Cancelled");
    EXPECT_EQ(pillText(d, 2), "Cancelled");
    // The cancel drops the manager's started flag, yet its worker still runs.
    settle(100);
    EXPECT_TRUE(managerOf(d)->isRunning());
    EXPECT_TRUE(d.isVisible());

    // The worker's end concludes the run in the window, which stays open
    // until the user closes it.
    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return !managerOf(d)->isRunning() && boxes_.count("Export Summary") == 1; }));
    settle(100);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.state(), ExportDialog::Finished);
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
    EXPECT_EQ(script_.calls.load(), 1);
    press(d, "pushButton_cancel");
    EXPECT_TRUE(waitUntil([&] { return !d.isVisible(); }));
}

// A cancel from the window, as a user clicks it while an item finalizes:
// the window stays and tells for every item whether its file was kept
// under its name (finished before the cancel took effect), removed
// (unfinished), or never started, on the rows, the card and in the summary.
TEST_F(ExportDialogRunTest, ACancelledRunSaysWhatBecameOfEachItem)
{
    enum Outcome { Kept, Removed };
    struct Case {
        const char* name;
        int items;
        bool batch;
        int cancelledAt;      // the item in flight when the cancel is clicked
        Outcome inFlight;     // what its exporter makes of the cancel
        const char* heading;  // the summary's first line
        const char* overall;  // the overall percent label afterwards
        const char* card;     // the current-clip card's status line
    };
    const Case cases[] = {
        {"batch", 3, true, 1, Removed, "Export cancelled: 1 of 3 kept.", "Cancelled", "Cancelled"},
        {"batch, its last item removed", 2, true, 1, Removed, "Export cancelled: 1 of 2 kept.", "Cancelled",
         "Cancelled"},
        {"single removed", 1, false, 0, Removed, "Export cancelled: 0 of 1 kept.", "Cancelled", "Cancelled"},
        {"single finished anyway", 1, false, 0, Kept, "Export cancelled: 1 of 1 kept.", "100%",
         "Done \xC2\xB7 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.boxes.clear();
        script_.calls = 0;
        std::atomic<bool> inFlight{false};
        // Items before the one in flight finish; that one reports that it
        // finalizes and waits for the cancel, then names its file or not.
        korvane::app::ExportManagerServices s = scriptedServices(script_);
        s.exportVideo = [&](const korvane::app::VideoExportContext& ctx, int index, ExportProgressCallback progress,
                            ExportOverallProgressCallback, uint64_t, uint64_t, auto) {
            script_.calls.fetch_add(1);
            korvane::app::VideoExportResult r;
            r.outputPath = ctx.outputPath;
            r.framesDelivered = r.plannedFrames = ctx.plannedFrames;
            if (index == c.cancelledAt) {
                progress(99, "10/10", 1, -2);
                inFlight = true;
                waitUntilFlag([&] { return ctx.cancelRequested(); });
                r.cancelled = c.inFlight == Removed;
            }
            if (!r.cancelled) {
                std::ofstream(ctx.outputPath) << "whole";
                r.written = korvane::platform::fileIdentityOf(ctx.outputPath);
            }
            progress(100, "10/10", 2, 0);
            return r;
        };
        dialog_ = std::make_unique<ExportDialog>(nullptr, nullptr, 0);
        ExportDialog& d = *dialog_;
        d.setConfirmRunner(boxes_.runner());
        managerOf(d)->setServices(s);
        d.SetOutPath(runnableItems(c.items), out_, c.batch, c.batch ? -1 : 0);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("pushButton_startpause")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return inFlight.load() && pillText(d, c.cancelledAt) == "Finalizing"; }));
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !managerOf(d)->isRunning() && boxes_.count("Export Summary") == 1; }));
        settle(100);

        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(trimmedText(d, "pushButton_startpause"), "Done");
        EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("label_overall_percent"))->text(), c.overall);
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("label_current"))->text(),
                  QString::fromUtf8(c.card));
        EXPECT_EQ(script_.calls.load(), c.cancelledAt + 1) << "nothing starts after the cancel";
        EXPECT_EQ(d.findChild<QProgressBar*>(QStringLiteral("progressBar_all"))->property("progressState").toString(),
                  QString()) << "a cancel is no failure";

        // What stands in the folder is what the window says was kept.
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(out_.toStdString()))
            files.push_back(e.path().filename().string());
        const QString message = boxes_.boxes.back().message;
        EXPECT_EQ(boxes_.boxes.back().confirmText, "OK");
        EXPECT_FALSE(boxes_.boxes.back().cancelVisible);
        EXPECT_TRUE(message.contains(QLatin1String(c.heading))) << message.toStdString();
        int kept = 0;
        for (int i = 0; i < c.items; ++i) {
            SCOPED_TRACE(i);
            const QString tip = rowTip(d, i);
            if (i < c.cancelledAt || (i == c.cancelledAt && c.inFlight == Kept)) {
                EXPECT_EQ(pillText(d, i), "DONE");
                ++kept;
            } else if (i == c.cancelledAt) {
                EXPECT_EQ(pillText(d, i), "Cancelled");
                EXPECT_TRUE(tip.startsWith("Cancelled; its unfinished output ")) << tip.toStdString();
                EXPECT_TRUE(tip.endsWith(".mp4 was removed")) << tip.toStdString();
                EXPECT_TRUE(message.contains(tip)) << message.toStdString();
            } else {
                EXPECT_EQ(pillText(d, i), "Cancelled");
                EXPECT_EQ(tip, "Cancelled before it started");
            }
        }
        EXPECT_EQ(files.size(), size_t(kept));
        for (const std::string& f : files)
            EXPECT_TRUE(message.contains("Finished before the cancel; kept as " + QString::fromStdString(f)))
                << message.toStdString();
        EXPECT_EQ(message.contains("1 item was not started"), c.items - 1 > c.cancelledAt);
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !d.isVisible(); }));
        dialog_.reset();
        for (const auto& e : fs::directory_iterator(out_.toStdString()))
            fs::remove_all(e.path());
    }
}

// A cancel that its exporter does not heed (it waits in a file that does
// not answer): the manager lets the run go, it ends as cancelled with the
// window open, long before the safety timeout, and the worker ends on its
// own once let on.
TEST_F(ExportDialogRunTest, ACancelThatTheExporterDoesNotHeedEndsTheRunWithoutIt)
{
    script_.gate = &gate_;
    script_.gatedIndex = 0;
    ExportDialog& d = makeDialog(runnableItems(2), true);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return gate_.arrivals() == 1; }));
    korvane::test::LogSince log;
    QElapsedTimer clock;
    clock.start();
    press(d, "pushButton_cancel");
    ASSERT_TRUE(waitUntil([&] { return d.state() == ExportDialog::Finished; }, 20000));
    // Its item had begun its output: the exporter gets the longer time to
    // remove it.
    EXPECT_GE(clock.elapsed(), korvane::app::ExportManager::kCancelLetGoWithOutputMs - 100);
    EXPECT_LT(clock.elapsed(), korvane::app::ExportManager::kCancelLetGoWithOutputMs + 2000);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
    EXPECT_EQ(pillText(d, 1), "Cancelled");
    EXPECT_EQ(log.count("ExportDialog: cancel safety timeout \xE2\x80\x94 forcing close"), 0);
    EXPECT_TRUE(managerOf(d)->runLetGo());
    EXPECT_FALSE(managerOf(d)->isRunning());
    // Its file is not said to be gone: the worker still holds it.
    EXPECT_TRUE(rowTip(d, 0).endsWith(kLeftByLetGo)) << rowTip(d, 0).toStdString();
    EXPECT_TRUE(log.contains("ExportDialog: cancelled; the unfinished output "));
    gate_.open();
    EXPECT_TRUE(waitUntil([&] { return log.contains("ExportManager: overall export logic completed."); }));
    settle(100);
    EXPECT_EQ(d.state(), ExportDialog::Finished);
}

// The item's source lies on a share whose server stops answering before the
// run starts: the worker waits in the share's file system. A cancel ends the
// item as cancelled within about a second, the window stays with the
// outcome, and the worker, let on later, makes nothing.
TEST_F(ExportDialogRunTest, ACancelEndsTheItemAtOnceWhileItsSourceShareDoesNotAnswer)
{
    korvane::test::StoppableShare share("korvane_dialog_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    writeClipFile(share.source() / "shared.krvc");
    std::vector<ExportItem> items = makeItems(1);
    items[0].filePath = (share.mountPoint() / "shared.krvc").string();
    ExportDialog& d = makeDialog(items, false);
    korvane::test::LogSince log;
    // Longer than any wait on the share is allowed to be.
    share.stop(10000);
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return log.contains("ExportManager: preparing decoder for path="); }));
    settle(300);
    ASSERT_TRUE(managerOf(d)->isRunning());

    QElapsedTimer clock;
    clock.start();
    press(d, "pushButton_cancel");
    ASSERT_TRUE(waitUntil([&] { return d.state() == ExportDialog::Finished; }, 20000));
    const qint64 cancelMs = clock.elapsed();
    std::printf("the item ended %lld ms after the cancel\n", static_cast<long long>(cancelMs));
    EXPECT_LT(cancelMs, 1500);
    EXPECT_FALSE(share.watchdogFired());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(pillText(d, 0), "Cancelled");
    EXPECT_EQ(trimmedText(d, "pushButton_cancel"), "Close");
    EXPECT_EQ(boxes_.count("Export Failed"), 0);

    share.resume();
    EXPECT_TRUE(waitUntil([&] { return log.contains("ExportManager: overall export logic completed."); }));
    EXPECT_EQ(script_.calls.load(), 0);
    EXPECT_TRUE(QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

// The output lies on a share whose server stops answering while the item
// writes its file: the exporter cannot remove it after the cancel, the run
// is let go, and the window says that the file is still there (it is: its
// temporary and its name claim stand in the folder) and when it goes. Once
// the share answers, the worker removes both.
TEST_F(ExportDialogRunTest, ACancelLetGoWhileTheOutputShareHangsSaysItsFileIsStillThere)
{
    korvane::test::StoppableShare share("korvane_dialog_out_share");
    if (!share.mounted())
        GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
    fs::create_directories(share.source() / "out");
    out_ = QString::fromStdString((share.mountPoint() / "out").string());
    std::atomic<bool> begun{false};
    korvane::app::ExportManagerServices s = scriptedServices(script_);
    s.exportVideo = [&](const korvane::app::VideoExportContext& ctx, int, ExportProgressCallback progress,
                        ExportOverallProgressCallback, uint64_t, uint64_t, auto) {
        korvane::platform::PendingFile pending(ctx.outputPath);
        EXPECT_TRUE(ctx.outputFolder
                    && pending.create(ctx.outputFolder->fd(), fs::path(ctx.outputPath).filename().string()));
        progress(10, "1/10", 1, 9);
        begun = true;
        waitUntilFlag([&] { return ctx.cancelRequested(); });
        korvane::app::VideoExportResult r;
        r.cancelled = true;
        r.outputPath = ctx.outputPath;
        return r; // the temporary goes with `pending`, once the share answers
    };
    dialog_ = std::make_unique<ExportDialog>(nullptr, nullptr, 0);
    ExportDialog& d = *dialog_;
    d.setConfirmRunner(boxes_.runner());
    managerOf(d)->setServices(s);
    d.SetOutPath(runnableItems(1), out_, false, 0);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    korvane::test::LogSince log;
    press(d, "pushButton_startpause");
    ASSERT_TRUE(waitUntil([&] { return begun.load(); }));
    share.stop(20000);
    press(d, "pushButton_cancel");
    ASSERT_TRUE(waitUntil([&] { return boxes_.count("Export Summary") == 1; }, 20000));
    settle(100);

    EXPECT_TRUE(managerOf(d)->runLetGo());
    const QString tip = rowTip(d, 0);
    EXPECT_TRUE(tip.startsWith("Cancelled; its unfinished output clip0")) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(kLeftByLetGo)) << tip.toStdString();
    EXPECT_TRUE(boxes_.boxes.back().message.contains(tip)) << boxes_.boxes.back().message.toStdString();
    EXPECT_TRUE(log.contains("ExportDialog: cancelled; the unfinished output " + out_.toStdString() + "/clip0"));
    const auto standing = [&] {
        QStringList names;
        for (const auto& e : fs::directory_iterator(share.source() / "out"))
            names << QString::fromStdString(e.path().filename().string());
        return names;
    };
    const QStringList left = standing();
    EXPECT_EQ(left.filter(QRegularExpression("^\\.clip0.*\\.mp4\\.korvane-.*\\.tmp$")).size(), 1)
        << left.join(' ').toStdString();
    EXPECT_EQ(left.filter(QRegularExpression("^\\.clip0.*\\.mp4\\.korvane\\.claim$")).size(), 1)
        << left.join(' ').toStdString();

    share.resume();
    EXPECT_TRUE(waitUntil([&] { return log.contains("ExportManager: overall export logic completed."); }));
    EXPECT_TRUE(standing().isEmpty()) << standing().join(' ').toStdString();
    EXPECT_FALSE(share.watchdogFired());
}

// A cancel while the worker waits on a share that stopped before the run:
// the run is let go within about a second. An item the worker took, whose
// output folder lies on that share, is said to be left there until the
// share answers, never "not started"; an item whose own clip does not
// answer had not been begun, nor had the items after it. Once the share
// answers, nothing of the run stays.
TEST_F(ExportDialogRunTest, ACancelLetGoOnAStoppedShareSaysWhichItemsWereBegun)
{
    const QString leftUnnamed = QStringLiteral("Cancelled; its unfinished output\nwill be removed when the disk it "
                                               "waits on answers, or by the next export there");
    const QString notBegun = QStringLiteral("Cancelled before it started");
    struct Case {
        const char* name;
        bool outputOnShare; // else the first item's clip lies there
        const char* notStarted;
        bool firstLeft;
    };
    const Case cases[] = {
        {"the output folder on the share", true, "1 item was not started", true},
        {"the first clip on the share", false, "2 items were not started", false},
    };
    const QString localOut = out_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::test::StoppableShare share(std::string("korvane_dialog_taken_") + (c.outputOnShare ? "out" : "clip"));
        if (!share.mounted())
            GTEST_SKIP() << "no FUSE mount to stop here: " << share.problem();
        boxes_.boxes.clear();
        std::vector<ExportItem> items = runnableItems(2);
        fs::create_directories(share.source() / "out");
        out_ = c.outputOnShare ? QString::fromStdString((share.mountPoint() / "out").string()) : localOut;
        if (!c.outputOnShare) {
            writeClipFile(share.source() / "shared.krvc");
            items[0].filePath = (share.mountPoint() / "shared.krvc").string();
        }
        korvane::app::ExportManagerServices s = scriptedServices(script_);
        s.exportVideo = [](const korvane::app::VideoExportContext& ctx, int, ExportProgressCallback,
                           ExportOverallProgressCallback, uint64_t, uint64_t, auto) {
            korvane::app::VideoExportResult r;
            r.outputPath = ctx.outputPath;
            r.cancelled = ctx.cancelRequested();
            return r;
        };
        dialog_ = std::make_unique<ExportDialog>(nullptr, nullptr, 0);
        ExportDialog& d = *dialog_;
        d.setConfirmRunner(boxes_.runner());
        managerOf(d)->setServices(s);
        d.SetOutPath(items, out_, true, -1);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        korvane::test::LogSince log;
        share.stop(20000);
        press(d, "pushButton_startpause");
        ASSERT_TRUE(waitUntil([&] { return log.contains("ExportManager: preparing decoder for path="); }));
        settle(300);
        ASSERT_TRUE(managerOf(d)->isRunning());

        QElapsedTimer clock;
        clock.start();
        press(d, "pushButton_cancel");
        ASSERT_TRUE(waitUntil([&] { return boxes_.count("Export Summary") == 1; }, 20000));
        EXPECT_LT(clock.elapsed(), 2500);
        settle(100);
        EXPECT_TRUE(managerOf(d)->runLetGo());
        const QString message = boxes_.boxes.back().message;
        EXPECT_TRUE(message.contains("Export cancelled: 0 of 2 kept.")) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.notStarted))) << message.toStdString();
        EXPECT_EQ(rowTip(d, 0), c.firstLeft ? leftUnnamed : notBegun);
        EXPECT_EQ(message.contains(leftUnnamed), c.firstLeft) << message.toStdString();
        EXPECT_EQ(rowTip(d, 1), notBegun);

        share.resume();
        EXPECT_TRUE(waitUntil([&] { return log.contains("ExportManager: overall export logic completed."); }));
        for (const fs::path& folder : {share.source() / "out", fs::path(localOut.toStdString())})
            EXPECT_TRUE(fs::is_empty(folder)) << folder;
        press(d, "pushButton_cancel");
        EXPECT_TRUE(waitUntil([&] { return !d.isVisible(); }));
        dialog_.reset();
    }
}

} // namespace
