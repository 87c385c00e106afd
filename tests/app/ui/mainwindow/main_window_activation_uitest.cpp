// The active item: switching tabs (what is saved and paused, which deferred
// activation runs), re-opening a clip with its frame, range and settings,
// the frame and range a clip opens at, queue items, and the failures an
// activation shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>

#include <cstring>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "support/GLTestContext.h"
#include "app/ui/lists/ListRowRoles.h"
#include "support/EnvScope.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::SwitchScope;
using korvane::test::LogSince;
using namespace korvane::app::ui;

namespace {

class MainWindowActivation : public mwtest::ShownWindowTest {
protected:
    void TearDown() override
    {
        if (Toast* toast = Toast::current())
            delete toast;
    }

    // Imports the clips and waits until the last one is open.
    void import(const QStringList& paths) { importAndWait(paths); }
    QStringList clips(int n, int frames = 10)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip%1.krvc").arg(i), frames);
        return paths;
    }
    void queueClip(const QString& path, int start, int end, float viewScale = 1.0f, int order = 0)
    {
        ExportItem item;
        item.filePath = path.toStdString();
        item.fileName = QFileInfo(path).fileName().toStdString();
        item.rangeStart = start;
        item.rangeEnd = end;
        item.uiParams.viewScale = viewScale;
        item.uiParams.playbackOrder = order;
        Access::queueModel(*window)->AddItem(item);
    }
    void openRow(int row)
    {
        importList()->setCurrentRow(row);
        QCoreApplication::processEvents();
    }
    QTabWidget* tabs() { return Access::ui(*window).tabWidget; }
    QListWidget* importList() { return Access::ui(*window).listWidget_import; }
    QListWidget* queueList() { return Access::ui(*window).listWidget_queue; }
    FileInstanceManager* files() { return Access::files(*window); }
    korvane::core::PlayerEngine& engine() { return *Access::engine(*window); }
    QLabel* video() { return Access::ui(*window).label_video; }

};

TEST_F(MainWindowActivation, QueueTabWhilePlayingSavesThePlayingClipPausesAndOpensTheItemNextTurn)
{
    const SwitchScope env({{"KORVANE_TRACE_TAB_SWITCH", "1"}});
    const QStringList paths = clips(1, 240);
    import(paths);
    queueClip(paths[0], 2, 5);
    ASSERT_TRUE(Access::clipReady(*window));
    Access::playPause(*window);
    ASSERT_TRUE(engine().isPlaying());

    LogSince log;
    tabs()->setCurrentIndex(1);
    // Paused, not stopped: no seek back to frame 0 happened.
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_FALSE(Access::playing(*window));
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_TRUE(log.contains("Saving import state for index 0 frame="));
    EXPECT_TRUE(log.contains("[TabSwitch] stage=handler mode=active-only"));
    EXPECT_FALSE(log.contains("[MASBookmark] queue_activate"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(log.count("[MASBookmark] queue_activate row=0"), 1);
    EXPECT_EQ(Access::rangeStart(*window), 2);
    EXPECT_EQ(Access::rangeEnd(*window), 5);
    EXPECT_EQ(Access::currentFrame(*window), 2);
}

TEST_F(MainWindowActivation, TwoQuickSwitchesRunOnlyTheLastTabsActivation)
{
    const QStringList paths = clips(1);
    import(paths);
    queueClip(paths[0], 0, 3);
    LogSince log;
    tabs()->setCurrentIndex(1);
    tabs()->setCurrentIndex(0);
    QTest::qWait(50);
    EXPECT_FALSE(log.contains("[MASBookmark] queue_activate"));
    EXPECT_EQ(log.count("[StateSync] import_switch_restore_begin row=0"), 1);
    EXPECT_TRUE(Access::clipReady(*window));
}

TEST_F(MainWindowActivation, AClipsFrameRangeAndAdjustmentsComeBackWhenReopened)
{
    import(clips(2));
    openRow(0);
    Access::setFrames(*window, 6, Access::rangeStart(*window), Access::rangeEnd(*window),
                      Access::clipFrameCount(*window));
    Access::markOut(*window);
    Access::setFrames(*window, 3, 0, 6, Access::clipFrameCount(*window));
    Access::markIn(*window);
    Access::forward(*window); // frame 4
    UiParams params = Access::snapshot(*window);
    params.exposureCompensation = 1.5f;
    params.whiteBalance = 4300;
    Access::applyParams(*window, params);

    openRow(1);
    EXPECT_EQ(Access::rangeStart(*window), 0);
    EXPECT_NE(Access::snapshot(*window).whiteBalance, 4300);

    openRow(0);
    EXPECT_EQ(Access::currentFrame(*window), 4);
    EXPECT_EQ(Access::rangeStart(*window), 3);
    EXPECT_EQ(Access::rangeEnd(*window), 6);
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 1.5f);
    EXPECT_EQ(Access::snapshot(*window).whiteBalance, 4300);
}

// A clip picked while its file is gone is not opened: it keeps its own
// settings, range and rate, the panel shows those (never the clip before
// it), and neither the next switch nor closing the window writes the other
// clip's state into it.
TEST_F(MainWindowActivation, AClipPickedWhileItsFileIsGoneKeepsItsOwnSettings)
{
    QStringList paths = clips(1, 60);
    paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip1.krvc"), 120);
    import(paths);
    openRow(0);
    ASSERT_TRUE(Access::clipReady(*window));
    UiParams adjusted = Access::snapshot(*window);
    adjusted.exposureCompensation = 1.5f;
    adjusted.whiteBalance = 5600;
    adjusted.emsubFPS = 2; // 30 FPS
    Access::applyParams(*window, adjusted);
    Access::setFrames(*window, 10, 10, 30, 60);

    const QString away = paths[1] + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(paths[1], away));
    openRow(1);
    ASSERT_FALSE(Access::clipReady(*window));
    // The panel shows the clip picked: its own (untouched) settings, no range.
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 0.0f);
    EXPECT_EQ(Access::snapshot(*window).whiteBalance, 6500);
    EXPECT_EQ(Access::snapshot(*window).emsubFPS, 0);
    EXPECT_EQ(Access::timeBar(*window)->selectionEnd(), 0);
    EXPECT_EQ(Access::ui(*window).comboBox_frame_resolution->currentText(), "Original");
    // Not even after the status updates that follow the engine.
    QTest::qWait(100);
    EXPECT_EQ(Access::ui(*window).label_frame->text(), QString());

    openRow(0);
    ASSERT_TRUE(Access::clipReady(*window));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 1.5f);
    EXPECT_EQ(Access::rangeStart(*window), 10);
    EXPECT_EQ(Access::rangeEnd(*window), 30);

    ASSERT_TRUE(QFile::rename(away, paths[1]));
    openRow(1);
    ASSERT_TRUE(Access::clipReady(*window));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).exposureCompensation, 0.0f);
    EXPECT_EQ(Access::snapshot(*window).whiteBalance, 6500);
    EXPECT_EQ(Access::snapshot(*window).emsubFPS, 0);
    EXPECT_EQ(Access::rangeStart(*window), 0);
    EXPECT_EQ(Access::rangeEnd(*window), 119);

    // Gone again and picked after the adjusted clip, then the window closes
    // (which writes the current clip's state): the record keeps its own.
    openRow(0);
    ASSERT_TRUE(QFile::rename(paths[1], away));
    openRow(1);
    ASSERT_FALSE(Access::clipReady(*window));
    window->close();
    const FileInstance* gone = files()->fileAt(1);
    ASSERT_NE(gone, nullptr);
    EXPECT_FLOAT_EQ(gone->uiParams.exposureCompensation, 0.0f);
    EXPECT_EQ(gone->uiParams.whiteBalance, 6500);
    EXPECT_EQ(gone->uiParams.emsubFPS, 0);
    EXPECT_EQ(gone->rangeStart, 0);
    EXPECT_EQ(gone->rangeEnd, 119);
    const FileInstance* adjustedRecord = files()->fileAt(0);
    ASSERT_NE(adjustedRecord, nullptr);
    EXPECT_FLOAT_EQ(adjustedRecord->uiParams.exposureCompensation, 1.5f);
    EXPECT_EQ(adjustedRecord->uiParams.whiteBalance, 5600);
    EXPECT_EQ(adjustedRecord->rangeStart, 10);
    EXPECT_EQ(adjustedRecord->rangeEnd, 30);
}

// The same for a queue item: picked while its source is gone, after an item
// with other settings and another length, it shows its own stored settings,
// no range and no source size, and its stored item stays as it was.
TEST_F(MainWindowActivation, AQueueItemPickedWhileItsFileIsGoneShowsItsOwnSettings)
{
    const QString gonePath = mwtest::writeClip(QDir(dir.path()), QStringLiteral("C_001.krvc"), 30);
    const QString shownPath = mwtest::writeClip(QDir(dir.path()), QStringLiteral("S_001.krvc"), 48);
    import({gonePath, shownPath});
    auto queueItem = [](const QString& path, int end, float contrast, int wb) {
        ExportItem item;
        item.filePath = path.toStdString();
        item.fileName = QFileInfo(path).fileName().toStdString();
        item.rangeStart = 0;
        item.rangeEnd = end;
        item.uiParams.contrast = contrast;
        item.uiParams.whiteBalance = wb;
        return item;
    };
    Access::queueModel(*window)->AddItem(queueItem(gonePath, 29, 20.0f, 5000));
    Access::queueModel(*window)->AddItem(queueItem(shownPath, 47, 0.0f, 6500));
    ExportItem stored;
    ASSERT_TRUE(Access::queueModel(*window)->GetItem(0, &stored));
    ASSERT_NE(files()->fileAt(0), nullptr);
    const FileInstance listed = *files()->fileAt(0);

    tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    Access::activateQueuePanelRow(*window, 1);
    ASSERT_TRUE(Access::clipReady(*window));
    ASSERT_EQ(Access::rangeEnd(*window), 47);

    const QString away = gonePath + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(gonePath, away));
    Access::activateQueuePanelRow(*window, 0);
    ASSERT_FALSE(Access::clipReady(*window));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).contrast, 20.0f);
    EXPECT_EQ(Access::snapshot(*window).whiteBalance, 5000);
    EXPECT_EQ(Access::timeBar(*window)->selectionEnd(), 0);
    EXPECT_EQ(Access::timeBar(*window)->maximum(), 0);
    EXPECT_EQ(Access::ui(*window).comboBox_frame_resolution->currentText(), "Original");
    EXPECT_EQ(Access::ui(*window).comboBox_export_resolution_main->currentText(), "Original");
    // Not even after the status updates that follow the engine.
    QTest::qWait(100);
    EXPECT_EQ(Access::ui(*window).label_frame->text(), QString());

    // Back and forth and to the clip list: the item is as it was stored,
    // and once its file is back it opens with its own values.
    Access::activateQueuePanelRow(*window, 1);
    ASSERT_TRUE(Access::clipReady(*window));
    Access::activateQueuePanelRow(*window, 0);
    ASSERT_TRUE(QFile::rename(away, gonePath));
    Access::activateQueuePanelRow(*window, 1);
    Access::activateQueuePanelRow(*window, 0);
    ASSERT_TRUE(Access::clipReady(*window));
    EXPECT_FLOAT_EQ(Access::snapshot(*window).contrast, 20.0f);
    EXPECT_EQ(Access::rangeEnd(*window), 29);
    Access::activateQueuePanelRow(*window, 1);
    ASSERT_TRUE(QFile::rename(gonePath, away));
    Access::activateQueuePanelRow(*window, 0);
    ASSERT_FALSE(Access::clipReady(*window));
    tabs()->setCurrentIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    ExportItem after;
    ASSERT_TRUE(Access::queueModel(*window)->GetItem(0, &after));
    EXPECT_EQ(std::memcmp(&after.uiParams, &stored.uiParams, sizeof(UiParams)), 0);
    EXPECT_EQ(after.rangeStart, 0);
    EXPECT_EQ(after.rangeEnd, 29);
    // The clip list's settings of the same clip are left alone too.
    const FileInstance* record = files()->fileAt(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::memcmp(&record->uiParams, &listed.uiParams, sizeof(UiParams)), 0);
}

// The frame and range a clip of 10 frames opens at, from its stored record.
TEST_F(MainWindowActivation, StoredRangesAreBroughtIntoTheClip)
{
    struct Case {
        const char* name;
        int storedFrame, storedStart, storedEnd;
        int startupFrame; // -1: none; once set it stays, so these come last
        int frame, start, end;
    };
    const Case cases[] = {
        {"as stored", 4, 2, 7, -1, 4, 2, 7},
        {"end past the clip", 4, 2, 40, -1, 4, 2, 9},
        {"end before the start", 4, 5, 3, -1, 4, 5, 5},
        {"start past a clip grown shorter", 4, 50, 60, -1, 4, 9, 9},
        {"start-up frame past the clip", 4, 0, 9, 25, 9, 0, 9},
        {"start-up frame inside", 4, 0, 9, 3, 3, 0, 9},
    };
    import(clips(2));
    // What the activation itself sets, before the status update follows the engine.
    Access::statusTimer(*window)->stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startupFrame >= 0)
            window->setStartupFrame(c.startupFrame);
        openRow(1);
        FileInstance* record = files()->fileAt(0);
        ASSERT_NE(record, nullptr);
        record->currentFrame = c.storedFrame;
        record->rangeStart = c.storedStart;
        record->rangeEnd = c.storedEnd;
        record->rangeInitialized = true;
        openRow(0);
        ASSERT_TRUE(Access::clipReady(*window));
        EXPECT_EQ(Access::currentFrame(*window), c.frame);
        EXPECT_EQ(Access::rangeStart(*window), c.start);
        EXPECT_EQ(Access::rangeEnd(*window), c.end);
        EXPECT_LE(Access::rangeStart(*window), Access::rangeEnd(*window));
    }
}

TEST_F(MainWindowActivation, QueueItemsOpenAtTheirBoundaryWithAPositiveZoom)
{
    const QStringList paths = clips(1);
    import(paths);
    queueClip(paths[0], 2, 5, 0.0f, 0);
    queueClip(paths[0], 2, 50, 2.5f, 1); // reversed: starts at the stored end
    tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    EXPECT_EQ(Access::currentFrame(*window), 2);
    EXPECT_FLOAT_EQ(Access::view(*window)->viewScale(), 1.0f);

    Access::activateQueuePanelRow(*window, 1);
    EXPECT_EQ(Access::rangeEnd(*window), 9);
    EXPECT_EQ(Access::currentFrame(*window), 50);
    EXPECT_FLOAT_EQ(Access::view(*window)->viewScale(), 2.5f);
}

TEST_F(MainWindowActivation, ImportFinishAndQueuePanelClickActivateOnce)
{
    LogSince log;
    const QStringList paths = clips(1);
    import(paths);
    EXPECT_EQ(log.count("[StateSync] import_switch_restore_begin"), 1);

    queueClip(paths[0], 0, 3);
    queueClip(paths[0], 1, 4);
    tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    LogSince click;
    Access::activateQueuePanelRow(*window, 1);
    EXPECT_EQ(click.count("[MASBookmark] queue_activate"), 1);
}

TEST_F(MainWindowActivation, AMissingFileShowsFileNotFoundInTheAppearancesColour)
{
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QStringList paths = clips(2);
        import(paths);
        Access::setDark(*window, dark);
        LogSince log;
        QFile::remove(paths[0]);
        openRow(0);
        EXPECT_TRUE(log.contains("Import file missing on disk: "));
        EXPECT_FALSE(Access::clipReady(*window));
        EXPECT_EQ(video()->text(), "File Not Found:\nclip0.krvc");
        EXPECT_TRUE(video()->styleSheet().contains(dark ? "#F2F4F6" : "#1F2328"));
        EXPECT_FALSE(Access::glContainer(*window)->isVisible());
        EXPECT_TRUE(Access::placeholderShown(*window));
        // The next clip clears the message.
        openRow(1);
        EXPECT_TRUE(Access::clipReady(*window));
        EXPECT_TRUE(video()->text().isEmpty());
        while (importList()->count() > 0)
            delete importList()->takeItem(0);
        while (files()->fileCount() > 0)
            files()->removeFile(0);
    }
}

TEST_F(MainWindowActivation, AClipWithoutDecoderIsMarkedFailed)
{
    import(clips(2));
    files()->setDecoderFactory([](const std::string&) { return std::shared_ptr<korvane::core::Decoder>(); });
    files()->releaseDecoder(0);
    openRow(0);
    EXPECT_FALSE(Access::clipReady(*window));
    EXPECT_EQ(mwtest::toastText(), "Failed to open decoder");
    EXPECT_EQ(importList()->item(0)->data(FailureMarkerRole).toString(), "Failed to open file");
    EXPECT_FALSE(importList()->item(0)->data(AvailableRole).toBool());
    // A marked row is not opened again until its marker is cleared.
    openRow(1);
    openRow(0);
    EXPECT_EQ(video()->text(), "Failed to open file");
}

TEST_F(MainWindowActivation, AQueueRowWithoutItemIsReportedInvalid)
{
    const QStringList paths = clips(1);
    import(paths);
    queueClip(paths[0], 0, 3);
    tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::clipReady(*window); }, 3000));
    // A row the model no longer backs.
    queueList()->addItem(QStringLiteral("gone"));
    LogSince log;
    Access::activateQueuePanelRow(*window, 1);
    EXPECT_TRUE(log.contains("Queue click: GetItem failed idx=1 queueSize=1"));
    EXPECT_EQ(video()->text(), "Item invalid or removed");
    EXPECT_EQ(mwtest::toastText(), "This item is invalid!");
    EXPECT_FALSE(Access::clipReady(*window));
}

} // namespace
