// The export dialog driving its own manager's real worker, with scripted
// exporters held at a gate: pause and resume, a press while the last file
// still finishes, a single item concluding only on its completion, and
// cancelling with the worker still busy.
#include <gtest/gtest.h>

#include <QDir>
#include <QDynamicPropertyChangeEvent>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "support/LogSince.h"
#include "ExportDialogFixtures.h"

using namespace export_dialog_test;

namespace {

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
    static QString pillText(ExportDialog& d, int i)
    {
        auto* list = d.findChild<QListWidget*>(QStringLiteral("taskStatusList"));
        return list->itemWidget(list->item(i))->findChild<QToolButton*>(QStringLiteral("taskStatusValue"))->text();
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

TEST_F(ExportDialogRunTest, CancelWaitsForTheWorkerThenCloses)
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

    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }));
    EXPECT_FALSE(managerOf(d)->isRunning());
    EXPECT_EQ(script_.calls.load(), 1);
}

TEST_F(ExportDialogRunTest, CancelWithoutAnEndClosesAfterTheSafetyTimeout)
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
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible(); }, 20000));
    EXPECT_GE(clock.elapsed(), 14900);
    EXPECT_EQ(log.count("ExportDialog: cancel safety timeout \xE2\x80\x94 forcing close"), 1);
    EXPECT_TRUE(managerOf(d)->isRunning());
    gate_.open();
    ASSERT_TRUE(waitUntil([&] { return !managerOf(d)->isRunning(); }));
}

} // namespace
