// Transport and playback status on a small clip: the end of the range in
// each playback mode, mark in and out at their edges, frame steps at the
// clip's ends, a failing decoder, and the low-speed warning.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "support/GLTestContext.h"
#include "../../../core/playback/EngineFakes.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;

namespace {

class MainWindowTransport : public mwtest::ShownWindowTest {
protected:
    void open(int frames)
    {
        path = mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip.krvc"), frames);
        importAndWait({path});
        ASSERT_TRUE(Access::clipReady(*window));
    }
    void setMode(int data)
    {
        QComboBox* combo = Access::playbackModeCombo(*window);
        combo->setCurrentIndex(combo->findData(data));
    }
    // Mark in and out at the current frame.
    void setRange(int start, int end)
    {
        Access::setFrames(*window, end, Access::rangeStart(*window), Access::rangeEnd(*window),
                          Access::clipFrameCount(*window));
        Access::markOut(*window);
        Access::setFrames(*window, start, Access::rangeStart(*window), end, Access::clipFrameCount(*window));
        Access::markIn(*window);
    }
    korvane::core::PlayerEngine& engine() { return *Access::engine(*window); }
    // Status updates `apart` on the window's status clock, each with the
    // preview's measured rate (below 0: none).
    void ticks(int n, double rate, std::chrono::milliseconds apart)
    {
        Access::setStatusClock(*window, [this] { return now; });
        for (int i = 0; i < n; ++i) {
            now += apart;
            Access::setMeasuredFps(*window, rate);
            Access::statusTick(*window);
        }
    }

    QString path;
    std::chrono::steady_clock::time_point now{};
};

constexpr std::chrono::milliseconds kTimerPeriod{50};

TEST_F(MainWindowTransport, SingleStopsAtTheRangeEndAndPlaysAgainFromTheStart)
{
    open(12);
    setRange(2, 6);
    Access::playPause(*window);
    ASSERT_TRUE(Access::playing(*window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::playing(*window); }, 5000));
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_EQ(Access::currentFrame(*window), 6);
    EXPECT_TRUE(Access::endOfRangeReached(*window));
    EXPECT_TRUE(Access::ui(*window).label_frame->text().contains("Current 6"));

    Access::statusTimer(*window)->stop();
    Access::playPause(*window);
    EXPECT_TRUE(engine().isPlaying());
    EXPECT_EQ(Access::currentFrame(*window), 2);
    EXPECT_FALSE(Access::endOfRangeReached(*window));
}

TEST_F(MainWindowTransport, LoopClipKeepsPlayingPastTheRangeEnd)
{
    open(12);
    setRange(0, 2);
    setMode(2);
    LogSince log;
    Access::playPause(*window);
    // Three frames at 24 fps end after about 125 ms: several passes.
    QTest::qWait(1200);
    EXPECT_TRUE(Access::playing(*window));
    // The engine pauses at the range end until the status update restarts
    // it; on a busy machine a sample can fall into that gap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine().isPlaying(); }, 1000));
    EXPECT_LE(Access::currentFrame(*window), 2);
    EXPECT_FALSE(Access::endOfRangeReached(*window));
}

// Until the preview has set up the engine's video pipeline the engine
// refuses play; a press in that gap is kept for when it is up, a second
// press withdraws it, and auto-play waits for it.
TEST_F(MainWindowTransport, PlayPressedBeforeThePipelineIsUpTakesEffectOnceItIs)
{
    struct Case {
        const char* name;
        int presses;
        bool autoPlay;
        bool plays;
    };
    const Case cases[] = {
        {"one press", 1, false, true},
        {"two presses", 2, false, false},
        {"auto-play", 0, true, true},
    };
    open(240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (engine().isPlaying())
            Access::playPause(*window);
        ASSERT_FALSE(engine().isPlaying());
        // A new preview processor: the pipeline is down until the next paint.
        Access::preparePreview(*window, 64, 32);
        ASSERT_FALSE(engine().isVideoPipelineInitialized());
        LogSince log;
        for (int i = 0; i < c.presses; ++i)
            Access::ui(*window).pushButton_playpause->click();
        if (c.autoPlay)
            window->startAutoPlay();
        EXPECT_FALSE(engine().isPlaying());
        ASSERT_TRUE(mwtest::waitUntilPlayable(*window));
        EXPECT_EQ(QTest::qWaitFor([&] { return engine().isPlaying(); }, 2000), c.plays);
        EXPECT_EQ(Access::playing(*window), c.plays);
        EXPECT_FALSE(log.contains("play() ignored"));
        if (c.autoPlay) {
            EXPECT_FALSE(Access::autoPlayArmed(*window));
            EXPECT_EQ(log.count("[GuiAutomation] auto_play starting"), 1);
        }
    }
}

// Mark In and Mark Out at the edges of the range and of the clip.
TEST_F(MainWindowTransport, MarksStayInsideTheRangeAndTheClip)
{
    struct Case {
        const char* name;
        bool markIn;
        int current, start, end, count;
        int wantStart, wantEnd;
    };
    const Case cases[] = {
        {"in inside", true, 3, 0, 8, 10, 3, 8},
        {"in past the out point", true, 9, 0, 5, 10, 5, 5},
        {"in on an empty clip", true, 4, 0, 0, 0, 0, 0},
        {"out inside", false, 6, 2, 9, 10, 2, 6},
        {"out before the in point", false, 1, 4, 9, 10, 4, 4},
        {"out past the clip", false, 20, 4, 9, 10, 4, 9},
    };
    open(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access::setFrames(*window, c.current, c.start, c.end, c.count);
        c.markIn ? Access::markIn(*window) : Access::markOut(*window);
        EXPECT_EQ(Access::rangeStart(*window), c.wantStart);
        EXPECT_EQ(Access::rangeEnd(*window), c.wantEnd);
    }
}

TEST_F(MainWindowTransport, FrameStepsStopAtTheClipsEnds)
{
    open(5);
    Access::statusTimer(*window)->stop();
    Access::setFrames(*window, 0, 0, 4, 5);
    Access::back(*window);
    EXPECT_EQ(Access::currentFrame(*window), 0);
    Access::setFrames(*window, 4, 0, 4, 5);
    Access::forward(*window);
    EXPECT_EQ(Access::currentFrame(*window), 4);
    Access::forward(*window);
    EXPECT_EQ(Access::currentFrame(*window), 4);
    EXPECT_EQ(engine().currentFrameIndex(), 4);
}

TEST_F(MainWindowTransport, AFailingDecoderShowsPlaybackFailedThenFileNotFound)
{
    using korvane::core::fakes::ScriptedDecoder;
    open(10);
    const std::string clipPath = path.toStdString();
    FileInstanceManager* files = Access::files(*window);
    files->setDecoderFactory([clipPath](const std::string&) -> std::shared_ptr<korvane::core::Decoder> {
        ScriptedDecoder::Script script;
        script.frames = 200;
        script.path = clipPath;
        script.failFrom = 3;
        script.frameWidth = 64;
        script.frameHeight = 32;
        return std::make_shared<ScriptedDecoder>(script);
    });
    QListWidget* list = Access::ui(*window).listWidget_import;
    QLabel* video = Access::ui(*window).label_video;

    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "file removed" : "file present");
        files->releaseDecoder(0);
        list->setCurrentRow(-1);
        list->setCurrentRow(0);
        ASSERT_TRUE(Access::clipReady(*window));
        if (removed)
            QFile::remove(path);
        Access::playPause(*window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::clipReady(*window); }, 5000));
        EXPECT_EQ(video->text(), removed ? "File Not Found:\nclip.krvc" : "Playback failed\nclip.krvc");
        EXPECT_EQ(engine().playbackFailureCode(), 0);
        EXPECT_FALSE(Access::glContainer(*window)->isVisible());
    }
}

TEST_F(MainWindowTransport, SlowPlaybackWarnsAfterThreeSecondsAndTheDialogOpensOnce)
{
    open(400);
    setMode(2);
    Access::statusTimer(*window)->stop();
    Access::playPause(*window);
    ASSERT_TRUE(engine().isPlaying());
    QLabel* warning = Access::perfWarningLabel(*window);
    QComboBox* fps = Access::ui(*window).comboBox_FPS;
    ASSERT_EQ(fps->currentText(), "24 FPS");

    emit Access::view(*window)->actualFpsUpdated(10.0);
    // Slow from the first update on: 2.95 s, then 3 s.
    ticks(60, 10.0, kTimerPeriod);
    EXPECT_TRUE(warning->isHidden());
    ticks(1, 10.0, kTimerPeriod);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(fps->width(), 98);
    EXPECT_TRUE(warning->toolTip().contains("<b>Low Speed Warning: 10.0 FPS</b> (Target: 24 FPS)"));
    QWidget* dialog = Access::perfWarningDialog(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->hide();

    // Back to speed: the icon goes.
    ticks(1, 25.0, kTimerPeriod);
    EXPECT_TRUE(warning->isHidden());
    EXPECT_EQ(fps->width(), 118);

    // A second slow streak shows the icon, not the dialog.
    ticks(61, 10.0, kTimerPeriod);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_FALSE(dialog->isVisible());

    // Another rate hides it at once.
    fps->setCurrentIndex(1);
    EXPECT_TRUE(warning->isHidden());
}

// Slow playback as it runs for real: a frame that takes 350 ms starves the
// status timer, so its updates come 350 ms apart; the warning still comes
// after about three seconds. The preview reports no rate (its FPS display is
// off), and the engine's own measurement starts over at every loop restart
// and reads 0 while a frame takes longer than its window: those updates
// without a measurement neither end the slow streak nor hide the icon; only
// a rate at speed does.
TEST_F(MainWindowTransport, UpdatesFarApartOrWithoutAMeasuredRateKeepTheSlowStreak)
{
    open(400);
    setMode(2);
    Access::statusTimer(*window)->stop();
    Access::ui(*window).comboBox_FPS->setCurrentIndex(6); // 120 FPS
    Access::playPause(*window);
    ASSERT_TRUE(engine().isPlaying());
    QLabel* warning = Access::perfWarningLabel(*window);

    using std::chrono::milliseconds;
    const auto unmeasured = [&](int n) {
        korvane::core::PlayerEngineTestAccess::restartPresentationRate(engine());
        ASSERT_EQ(engine().measuredPresentationFps(), 0.0);
        ticks(n, -1.0, kTimerPeriod);
    };
    // Slow from the first of these updates on: 2.8 s, then 3.15 s.
    ticks(4, 2.8, milliseconds(350));
    unmeasured(10);
    ticks(3, 2.8, milliseconds(350));
    ticks(1, 2.8, milliseconds(200));
    EXPECT_TRUE(warning->isHidden());
    ticks(1, 2.8, milliseconds(350));
    ASSERT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->toolTip().contains("<b>Low Speed Warning: 2.8 FPS</b> (Target: 120 FPS)"));

    unmeasured(40);
    EXPECT_TRUE(warning->isVisible());
    ticks(1, 100.0, kTimerPeriod);
    EXPECT_TRUE(warning->isHidden());
}

} // namespace
