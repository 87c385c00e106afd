// The settings record and the controls: a record written into the panel
// (clamps, conversions, no reaction while it is applied), the snapshot read
// back from the panel, and the bad-pixel detection settings from the store.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include "MainWindowTestAccess.h"

using Access = MainWindowTestAccess;

namespace {

// Each test gets a window of its own, with no clip opened. A record goes in through applyParams,
// which sets the controls, and comes back through snapshot, which reads them, so a value passes
// through the range and step of its control on the way.
class MainWindowSettings : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }
    std::unique_ptr<MainWindow> window;
};

// Checks both ends of the ranges and the different units of paired controls: the box shows the
// value itself, while its slider may count in steps of it.
TEST_F(MainWindowSettings, RecordValuesAreClampedAndConvertedOnTheControls)
{
    UiParams p;
    // Cut to the upper limit of 11000; the slider counts in hundreds and shows 110. The second
    // record's 1500 is raised to 2000, slider 20.
    p.whiteBalance = 11050;
    // Cut to 12.0. The slider has 20 steps to the unit, so 12 gives 240.
    p.exposureCompensation = 13.0f;
    // The slider takes tenths with the rest cut off, -34.7 to -34, whereas the box rounds to -3.5.
    // The two therefore differ by one step here.
    p.tint = -3.47f;
    // An index outside the list; the selector ends on its first entry.
    p.emsubFPS = 9;
    p.lightness = -250;
    // Rounded to the nearest whole step, 41, unlike the tint slider above.
    p.contrast = 40.6f;
    p.saturation = -180.0f;
    // So close to 1 that it counts as normal speed and leaves the toggle off.
    p.playbackSpeedFactor = 1.00005f;
    Access::applyParams(*window, p);

    EXPECT_EQ(form().lineEdit_WB->value(), 11000);
    EXPECT_EQ(form().horizontalSlider_WB->value(), 110);
    EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 12.0);
    EXPECT_EQ(form().horizontalSlider_Exposure->value(), 240);
    EXPECT_EQ(form().horizontalSlider_Tint->value(), -34);
    // The tint box holds one decimal.
    EXPECT_DOUBLE_EQ(form().lineEdit_Tint->value(), -3.5);
    EXPECT_EQ(form().comboBox_FPS->currentIndex(), 0);
    EXPECT_EQ(form().lineEdit_Lightness->value(), -100);
    EXPECT_EQ(form().horizontalSlider_Contrast->value(), 41);
    EXPECT_EQ(form().lineEdit_Saturation->value(), -100);
    EXPECT_FALSE(Access::speedToggle(*window)->isChecked());
    EXPECT_DOUBLE_EQ(Access::speedSpinBox(*window)->value(), 1.0);
    // The mark that a record is being applied has to be down again once the call returns.
    EXPECT_FALSE(Access::applyingUiParams(*window));

    p.whiteBalance = 1500;
    // Slower than normal is not offered: 0.5 becomes 1.0, and the toggle stays off.
    p.playbackSpeedFactor = 0.5f;
    Access::applyParams(*window, p);
    EXPECT_EQ(form().lineEdit_WB->value(), 2000);
    EXPECT_EQ(form().horizontalSlider_WB->value(), 20);
    EXPECT_DOUBLE_EQ(Access::speedSpinBox(*window)->value(), 1.0);
    EXPECT_FALSE(Access::speedToggle(*window)->isChecked());
}

// The controls must move without emitting their change signals. The value checks come before the
// counts because a control that never moved would also count 0.
TEST_F(MainWindowSettings, ApplyingARecordRunsNoReaction)
{
    QSignalSpy wb(form().horizontalSlider_WB, &QSlider::valueChanged);
    QSignalSpy fps(form().comboBox_FPS, &QComboBox::currentIndexChanged);
    QSignalSpy direction(form().comboBox_AnamorphicDirection, &QComboBox::currentIndexChanged);
    QSignalSpy fit(form().comboBox_frame_fit_rule, &QComboBox::currentIndexChanged);
    QSignalSpy toggle(Access::speedToggle(*window), &QCheckBox::toggled);
    QSignalSpy reverse(Access::reverseButton(*window), &QPushButton::toggled);
    QSignalSpy speed(Access::speedSpinBox(*window), &QDoubleSpinBox::valueChanged);

    UiParams p;
    p.whiteBalance = 3200;
    p.emsubFPS = 2;
    p.anamorphicDirection = 2;
    p.fitRule = 1;
    p.playbackOrder = 1;
    p.playbackSpeedFactor = 4.0f;
    Access::applyParams(*window, p);

    EXPECT_EQ(form().comboBox_FPS->currentIndex(), 2);
    // The direction and the fit rule are stored as the data of the entry, while the frame rate is
    // stored as an index.
    EXPECT_EQ(form().comboBox_AnamorphicDirection->currentData().toInt(), 2);
    EXPECT_EQ(form().comboBox_frame_fit_rule->currentData().toInt(), 1);
    EXPECT_TRUE(Access::reverseButton(*window)->isChecked());
    EXPECT_TRUE(Access::speedToggle(*window)->isChecked());
    for (QSignalSpy* spy : {&wb, &fps, &direction, &fit, &toggle, &reverse, &speed})
        EXPECT_EQ(spy->count(), 0);
    // The engine follows the record.
    EXPECT_TRUE(Access::engine(*window)->isReverse());
}

// The snapshot reads back what a record put on the controls.
TEST_F(MainWindowSettings, SnapshotReturnsTheAppliedRecord)
{
    // Every value here fits the steps of its control and can return unchanged: an exposure of 1.25
    // is 25 slider steps, 4300 is a whole hundred, and tint and speed have one decimal. A tint
    // such as 2.47 would not survive the trip.
    UiParams p;
    p.exposureCompensation = 1.25f;
    p.lightness = -12;
    p.whiteBalance = 4300;
    p.tint = 2.5f;
    p.contrast = 15.0f;
    p.saturation = -30.0f;
    p.emsubFPS = 4;
    p.anamorphicDirection = 1;
    p.fitRule = 2;
    p.playbackOrder = 1;
    p.playbackSpeedFactor = 2.5f;
    Access::applyParams(*window, p);

    const UiParams s = Access::snapshot(*window);
    EXPECT_FLOAT_EQ(s.exposureCompensation, p.exposureCompensation);
    EXPECT_EQ(s.lightness, p.lightness);
    EXPECT_EQ(s.whiteBalance, p.whiteBalance);
    EXPECT_FLOAT_EQ(s.tint, p.tint);
    EXPECT_FLOAT_EQ(s.contrast, p.contrast);
    EXPECT_FLOAT_EQ(s.saturation, p.saturation);
    EXPECT_EQ(s.emsubFPS, p.emsubFPS);
    EXPECT_EQ(s.anamorphicDirection, p.anamorphicDirection);
    EXPECT_EQ(s.fitRule, p.fitRule);
    EXPECT_EQ(s.playbackOrder, p.playbackOrder);
    EXPECT_FLOAT_EQ(s.playbackSpeedFactor, p.playbackSpeedFactor);
    // The chosen rate travels as the index in emsubFPS; fps itself stays 0 in a snapshot.
    EXPECT_FLOAT_EQ(s.fps, 0.0f);
    EXPECT_EQ(s.playbackMode, 0);
}

TEST_F(MainWindowSettings, SnapshotSizeComesOnlyFromACleanSizeValue)
{
    QComboBox* combo = form().comboBox_frame_resolution;
    // A size needs exactly two positive numbers joined by one "x". If either half fails, both come
    // back as 0, so "0x1080" does not keep its valid height.
    const struct {
        const char* data;
        int width;
        int height;
    } cases[] = {
        {"1920x1080", 1920, 1080}, {"0x1080", 0, 0}, {"1920x", 0, 0},
        {"1920x1080x2", 0, 0},     {"abcx1080", 0, 0}, {"0x0", 0, 0},
        {"desqueezed:", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        combo->clear();
        // The first item added to an empty combo box becomes the current one, which is what the
        // snapshot reads.
        combo->addItem(QString::fromLatin1(c.data), QString::fromLatin1(c.data));
        const UiParams s = Access::snapshot(*window);
        EXPECT_EQ(s.outputWidth, c.width);
        EXPECT_EQ(s.outputHeight, c.height);
    }
    combo->clear();
    // For this entry the size comes from the two spin boxes and not from the item's data.
    combo->addItem(QStringLiteral("Custom"), QStringLiteral("custom"));
    form().spinBox_frame_width->setValue(4000);
    form().spinBox_frame_height->setValue(2250);
    const UiParams s = Access::snapshot(*window);
    EXPECT_EQ(s.outputWidth, 4000);
    EXPECT_EQ(s.outputHeight, 2250);
}

TEST_F(MainWindowSettings, SnapshotSpeedNeedsTheToggleAndIsClamped)
{
    QDoubleSpinBox* spin = Access::speedSpinBox(*window);
    spin->setValue(8.0);
    EXPECT_FLOAT_EQ(Access::snapshot(*window).playbackSpeedFactor, 1.0f);
    Access::speedToggle(*window)->setChecked(true);
    // Set again so that the result does not depend on what switching the toggle does to the box.
    spin->setValue(8.0);
    EXPECT_FLOAT_EQ(Access::snapshot(*window).playbackSpeedFactor, 8.0f);
    // Raises the box's own limit so that it accepts 20. The cut to 16 must then come from
    // speedFactor and not from the widget.
    spin->setMaximum(20.0);
    spin->setValue(20.0);
    EXPECT_DOUBLE_EQ(Access::speedFactor(*window), 16.0);
}

// QSettings outlives a test, so the whole bad-pixel group is removed on both sides: before, to
// start from an empty store, and after, to leave nothing for later tests. Tests create the window
// themselves because some must fill the store first.
class MainWindowBadPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings;
        settings.remove(QStringLiteral("badPixelCorrection"));
    }
    void TearDown() override
    {
        QSettings settings;
        settings.remove(QStringLiteral("badPixelCorrection"));
    }
};

TEST_F(MainWindowBadPixels, EmptyStoreGivesTheDefaultsWithCorrectionOff)
{
    auto window = mwtest::freshWindow();
    MainWindowUI& ui = Access::ui(*window);
    Access::loadBadPixels(*window);
    EXPECT_TRUE(ui.checkBox_BadPixelHot->isChecked());
    EXPECT_TRUE(ui.checkBox_BadPixelDead->isChecked());
    EXPECT_EQ(ui.spinBox_BadPixelThreshold->value(), 100);
    EXPECT_EQ(ui.horizontalSlider_BadPixelThreshold->value(), 100);
    // isHidden asks about the frame alone. isVisible would be false in any window that has not
    // been shown.
    EXPECT_TRUE(ui.frame_BadPixelSettings->isHidden());
    const korvane::core::BadPixelCorrectionParams p = Access::badPixelParams(*window);
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.detectHot);
    EXPECT_TRUE(p.detectDead);
    EXPECT_EQ(p.threshold, 100);
}

// Text that is no number reads as 0 and is then raised to the minimum of 20, not replaced by the
// default of 100. 201 and 999 are cut to 200, and 64 passes through. Slider and box must agree.
TEST_F(MainWindowBadPixels, StoredThresholdsAreClamped)
{
    const struct {
        QVariant stored;
        int shown;
    } cases[] = {{QStringLiteral("abc"), 20}, {201, 200}, {5, 20}, {999, 200}, {64, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        QSettings().setValue(QStringLiteral("badPixelCorrection/threshold"), c.stored);
        // A new window for each row, made after the value is stored.
        auto window = mwtest::freshWindow();
        Access::loadBadPixels(*window);
        EXPECT_EQ(Access::ui(*window).spinBox_BadPixelThreshold->value(), c.shown);
        EXPECT_EQ(Access::ui(*window).horizontalSlider_BadPixelThreshold->value(), c.shown);
    }
}

TEST_F(MainWindowBadPixels, StoredEnabledShowsTheFrameAndAToggleWritesAtOnce)
{
    QSettings().setValue(QStringLiteral("badPixelCorrection/enabled"), true);
    auto window = mwtest::freshWindow();
    MainWindowUI& ui = Access::ui(*window);
    Access::loadBadPixels(*window);
    EXPECT_FALSE(ui.frame_BadPixelSettings->isHidden());

    ui.checkBox_BadPixelDead->setChecked(false);
    QSettings settings;
    EXPECT_FALSE(settings.value(QStringLiteral("badPixelCorrection/detectDead")).toBool());
    // True was stored above. After the toggle it no longer reads so: the write covers the enabled
    // state as well as the box that changed.
    EXPECT_FALSE(settings.value(QStringLiteral("badPixelCorrection/enabled")).toBool());
    EXPECT_FALSE(Access::badPixelParams(*window).detectDead);
}

} // namespace
