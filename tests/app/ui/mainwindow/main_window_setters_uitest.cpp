// The start-up option setters (upload mode, demosaic preference, stored
// Servo mode and ISO, false colour, target rate, auto-play) and the
// playback panel's reactions (even-size fields, speed hints, bad-pixel
// commits, frame-ready posts).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "support/GLTestContext.h"
#include "support/LogSince.h"

using Access = MainWindowTestAccess;
using korvane::test::LogSince;

namespace {

// Adds a ready clip to the shown-window fixture, which supplies window, dir and importAndWait.
// Tests of option setters that work without footage skip openClip; those that need a processor,
// playback, the size fields or the bad-pixel controls call it first.
class MainWindowSetters : public mwtest::ShownWindowTest {
protected:
    // Writes the clip into the fixture's own directory and imports it by path. A failed assertion
    // in here ends just this helper, not the calling test, so callers still check the pointers
    // they go on to use.
    void openClip(int frames = 10)
    {
        const QString path = mwtest::writeClip(QDir(dir.path()), QStringLiteral("clip.krvc"), frames);
        importAndWait({path});
        ASSERT_TRUE(Access::clipReady(*window));
    }
    MainWindowUI& ui() { return Access::ui(*window); }

};

// The text is matched with its case: "persistent" selects that mode, while "Persistent" and the
// empty text both fall back to auto. The choice goes to the processor that exists at the time of
// the call and is not kept for a later one.
TEST_F(MainWindowSetters, UploadModeTextsSetTheExistingProcessorOnly)
{
    openClip();
    const struct {
        const char* text;
        const char* logged;
        int mode;
    } cases[] = {
        {"persistent", "PERSISTENT", korvane::core::RawISPProcessorGL::PboPersistent},
        {"Persistent", "AUTO", korvane::core::RawISPProcessorGL::PboAuto},
        {"orphan", "ORPHAN", korvane::core::RawISPProcessorGL::PboOrphan},
        {"", "AUTO", korvane::core::RawISPProcessorGL::PboAuto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(Access::previewIsp(*window), nullptr);
        // A new log mark for each row: two rows expect "AUTO", and an earlier row's line must not
        // satisfy a later one.
        LogSince log;
        window->setPboMode(QString::fromLatin1(c.text));
        EXPECT_TRUE(log.contains(std::string("RawISPProcessorGL: PBO Mode set to ") + c.logged));
        EXPECT_EQ(Access::previewIsp(*window)->pboMode(), c.mode);
    }
    // A processor made later starts in its own default mode.
    window->setPboMode(QStringLiteral("orphan"));
    // Orphan was the last mode set, so reading persistent after this call shows that the new
    // processor did not inherit it.
    Access::preparePreview(*window, 128, 64);
    EXPECT_EQ(Access::previewIsp(*window)->pboMode(), korvane::core::RawISPProcessorGL::PboPersistent);
}

TEST_F(MainWindowSetters, StoredOptionsAreNormalised)
{
    // Blanks are trimmed and case is ignored, so " AMAZE " is stored as "amaze". The match is on
    // the whole word: "amaze-multipass" begins with it and still becomes "3x3", as does an empty
    // text.
    const struct {
        const char* fragment;
        const char* stored;
    } fragments[] = {{" AMAZE ", "amaze"}, {"amaze", "amaze"}, {"amaze-multipass", "3x3"}, {"", "3x3"}};
    for (const auto& f : fragments) {
        window->setStartupIspFragment(QString::fromLatin1(f.fragment));
        EXPECT_EQ(Access::ispFragment(*window), f.stored) << f.fragment;
    }
    // Servo mode is held to 0..2, so 7 becomes 2 and -4 becomes 0. ISO has the same floor of 0,
    // but 7 passes through unchanged.
    const struct {
        int given, servo, iso;
    } numbers[] = {{7, 2, 7}, {-4, 0, 0}, {-5, 0, 0}, {1, 1, 1}};
    // Storing an ISO must be silent: with no clip opened in this test there is nothing to
    // override, so none of the four values may log it.
    LogSince log;
    for (const auto& n : numbers) {
        window->setStartupServoMode(n.given);
        window->setStartupIsoOverride(n.given);
        EXPECT_EQ(Access::startupServo(*window), n.servo) << n.given;
        EXPECT_EQ(Access::startupIso(*window), n.iso) << n.given;
    }
    EXPECT_FALSE(log.contains("ISO override"));
}

TEST_F(MainWindowSetters, TargetRateSelectsOnlyAnEntryWithinATenth)
{
    QComboBox* fps = ui().comboBox_FPS;
    // The order of the rows matters because the selector keeps its entry from one row to the next:
    // 200.0 expects index 4 since 59.95 has just put it there. 23.976 is 0.024 away from 24 and so
    // counts as that entry.
    const struct {
        double rate;
        int index;
    } cases[] = {
        {23.976, 0}, // within a tenth of the current "24 FPS": stays
        {59.95, 4},
        {200.0, 4},  // no entry: the selector stays where it is
        {25.0, 1},
        {120.05, 6},
        {24.0, 0},
    };
    for (const auto& c : cases) {
        window->setTargetFps(c.rate);
        EXPECT_EQ(fps->currentIndex(), c.index) << c.rate;
    }
}

TEST_F(MainWindowSetters, FalseColourFollowsTheSetterWithoutEchoingTheButton)
{
    QPushButton* button = ui().pushButton_false_color;
    ASSERT_NE(button, nullptr);
    int toggles = 0;
    // Listens to the button's own signal. The count can stay at 0 while the checked state changes
    // only if the setter holds the signal back, which keeps the button's reaction from running a
    // second time.
    QObject::connect(button, &QPushButton::toggled, [&] { ++toggles; });
    window->setFalseColorEnabled(true);
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(toggles, 0);
    window->setFalseColorEnabled(false);
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(button->icon().isNull());
}

TEST_F(MainWindowSetters, AutoPlayWithoutAClipTimesOutAfterAboutFifteenSeconds)
{
    LogSince log;
    QElapsedTimer timer;
    timer.start();
    window->startAutoPlay();
    // The armed mark drops when the attempts run out. The limit of 25 s lies above the upper bound
    // checked below, so a somewhat slow run is reported with its time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::autoPlayArmed(*window); }, 25000));
    // 150 attempts 100 ms apart; a busy machine only adds to the time.
    EXPECT_GE(timer.elapsed(), 14000);
    // The lower bound above leaves room for Qt's default timers, which may fire up to 5 percent
    // early: 15000 ms could shrink to 14250.
    EXPECT_LE(timer.elapsed(), 20000);
    EXPECT_TRUE(log.contains("[GuiAutomation] auto_play timeout"));
}

TEST_F(MainWindowSetters, AutoPlayStartsAReadyClipAndLeavesAPlayingOneAlone)
{
    // A longer clip than the default ten frames, so that playback is still running when the second
    // call comes and finds it active.
    openClip(240);
    LogSince log;
    window->startAutoPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::autoPlayArmed(*window); }, 2000));
    EXPECT_TRUE(log.contains("[GuiAutomation] auto_play starting frame="));
    EXPECT_TRUE(Access::engine(*window)->isPlaying());
    // Arms once more while the engine plays. This has to end in the "already active" branch and
    // must neither restart nor pause the clip.
    window->startAutoPlay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::autoPlayArmed(*window); }, 2000));
    EXPECT_TRUE(log.contains("[GuiAutomation] auto_play already active frame="));
    EXPECT_TRUE(Access::engine(*window)->isPlaying());
}

TEST_F(MainWindowSetters, AnOddCustomWidthIsMarkedWhileTypingAndMadeEvenOnEnter)
{
    openClip();
    QSpinBox* width = ui().spinBox_frame_width;
    // The size fields show only while the custom size is chosen.
    QComboBox* sizes = ui().comboBox_frame_resolution;
    // Looked up by its data, not its label or position, so the test does not depend on the wording
    // or order of the list.
    const int custom = sizes->findData(QStringLiteral("custom"));
    ASSERT_GE(custom, 0);
    sizes->setCurrentIndex(custom);
    ASSERT_TRUE(ui().widget_custom_frame_resolution->isVisible());
    // Return commits through the focus change, which needs the active window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    width->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return width->hasFocus(); }, 1000));
    QLineEdit* edit = width->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Without the selection the typed digits would join the number already in the field.
    edit->selectAll();
    QTest::keyClicks(edit, "1281");
    // The odd value is marked before it is committed; the correction to an even number waits for
    // Return.
    EXPECT_EQ(width->property("inputState").toString(), "error");
    QTest::keyClick(edit, Qt::Key_Return);
    // 1281 goes down to 1280, which is also the lowest width the hint names.
    EXPECT_EQ(width->value(), 1280);
    QLabel* hint = Access::inputHint(*window);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Width must be an even integer from 1280 to 4608 pixels");
    ASSERT_NE(Access::inputHintTimer(*window), nullptr);
    // The hint is still up because these checks run straight after Return, well inside the 1600
    // ms.
    EXPECT_EQ(Access::inputHintTimer(*window)->interval(), 1600);
    EXPECT_TRUE(Access::inputHintTimer(*window)->isActive());
}

TEST_F(MainWindowSetters, RejectedSpeedKeysShowOneHintPerSecond)
{
    openClip();
    Access::speedToggle(*window)->setChecked(true);
    Access::speedRejected(*window);
    QLabel* hint = Access::inputHint(*window);
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Speed accepts 1.0x to 16.0x with up to 1 decimal");
    // Hidden by hand so that the next rejection has something to show: coming within the same
    // second, it must leave the hint hidden.
    hint->hide();
    Access::speedRejected(*window);
    EXPECT_TRUE(hint->isHidden());
    // The time of the last hint is kept on the spin box in epoch milliseconds. Moving it back by
    // 1000 lets the second pass without waiting and checks that exactly one second is enough.
    Access::speedSpinBox(*window)->setProperty("lastInputRejectedHintMs", QDateTime::currentMSecsSinceEpoch() - 1000);
    Access::speedRejected(*window);
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(MainWindowSetters, UncheckingHotPixelsIsWrittenAtOnceButNotOnTheQueueTab)
{
    openClip();
    QCheckBox* hot = ui().checkBox_BadPixelHot;
    // QSettings objects for the same store share their values within a process, so this one sees
    // the window's writes without a sync.
    QSettings settings;
    // Checked first so that the next line is a real change; setting a box to the state it already
    // has emits nothing.
    hot->setChecked(true);
    hot->setChecked(false);
    EXPECT_FALSE(settings.value("badPixelCorrection/detectHot").toBool());
    hot->setChecked(true);
    EXPECT_TRUE(settings.value("badPixelCorrection/detectHot").toBool());

    ui().tabWidget->setCurrentIndex(1);
    // With the box enabled, the chosen tab is the one thing left that can keep the change from
    // being stored. The store then still holds the true written before.
    hot->setEnabled(true);
    hot->setChecked(false);
    EXPECT_TRUE(settings.value("badPixelCorrection/detectHot").toBool());
}

// Only the repaints the frame-ready reaction asks for are counted: other
// calls reach the window meanwhile (the preview's scope readings, answers of
// the availability checks).
TEST_F(MainWindowSetters, FrameReadyPostsARepaintOnlyWithoutContinuousRendering)
{
    openClip();
    // Stops the periodic status work, which would otherwise run during the counting below.
    Access::statusTimer(*window)->stop();
    // Repaints the opening still asks for (a late first frame on a busy
    // machine) are taken first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Settled means that a full 100 ms passed without a new repaint; otherwise the outer
            // wait tries again for up to three seconds.
            const int before = Access::frameRepaints(*window);
            QTest::qWait(100);
            return Access::frameRepaints(*window) == before;
        },
        3000));
    for (const bool continuous : {true, false}) {
        SCOPED_TRACE(continuous ? "continuous" : "on demand");
        const int before = Access::frameRepaints(*window);
        Access::setContinuousRenderActive(*window, continuous);
        Access::frameReady(*window);
        // The repaint is posted, not run inside the call. Without this the continuous case would
        // pass even if a repaint had been asked for.
        QCoreApplication::processEvents();
        if (continuous)
            EXPECT_EQ(Access::frameRepaints(*window), before);
        else
            EXPECT_GE(Access::frameRepaints(*window), before + 1);
    }
}

} // namespace
