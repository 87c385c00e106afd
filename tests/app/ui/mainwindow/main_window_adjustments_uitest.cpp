// The adjustment inputs: value boxes and sliders in step, live checks of
// typed text, corrections when a commit ends the edit, the throttle of the
// rejected-key hint, one range per input for box, slider and hints, the
// custom ratio entry and the speed sampling notice.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/UiFormatting.h"

using Access = MainWindowTestAccess;

namespace {

// Drives the adjustment widgets of a new MainWindow made for each test, partly through the widgets
// themselves and partly by calling the window's handlers through MainWindowTestAccess. A value set
// on a box is followed to its slider, and a slider position to its box and the preview parameters.
// Typed text takes two steps: type() puts it in the box, then validate reports on it or commit
// corrects it. The slider position is the common ground, since commits round to it and an emptied
// box is refilled from it. Tables of cases reuse one window, so later rows start from what earlier
// rows left behind.
class MainWindowAdjustments : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }
    // Writes to the spin box's inner line edit instead of calling setValue, because
    // QLineEdit::setText skips the validator. That lets a test leave text such as "12000" or an
    // empty string in the box, which setValue could not do.
    static void type(QAbstractSpinBox* box, const QString& text)
    {
        QLineEdit* edit = box->findChild<QLineEdit*>();
        edit->setText(text);
    }
    std::unique_ptr<MainWindow> window;
};

// Slider units are whole steps of each input: 100 K for white balance (5600 gives 56), 0.1 for
// tint (-0.3 gives -3) and 0.05 EV for exposure (1.85 gives 37). Lightness and saturation map one
// to one.
TEST_F(MainWindowAdjustments, ValueBoxesMoveTheirSlidersInSliderUnits)
{
    struct Case {
        QAbstractSpinBox* box;
        double value;
        QSlider* slider;
        int position;
    };
    const QList<Case> cases = {
        {form().lineEdit_WB, 5600, form().horizontalSlider_WB, 56},
        {form().lineEdit_Tint, 0.3, form().horizontalSlider_Tint, 3},
        {form().lineEdit_Tint, -0.3, form().horizontalSlider_Tint, -3},
        {form().lineEdit_Tint, -16.0, form().horizontalSlider_Tint, -160},
        {form().lineEdit_Exposure, 1.85, form().horizontalSlider_Exposure, 37},
        {form().lineEdit_Lightness, -42, form().horizontalSlider_Lightness, -42},
        {form().lineEdit_Saturation, 17, form().horizontalSlider_Saturation, 17},
    };
    for (const Case& c : cases) {
        // Attached before the box changes and made anew for each case, so the count covers this
        // one change only.
        QSignalSpy sliderSignals(c.slider, &QSlider::valueChanged);
        // QAbstractSpinBox has no setValue, so the concrete type has to be found first. The other
        // branch casts without a check: a box added to the table must be a QDoubleSpinBox or a
        // QSpinBox.
        if (auto* d = qobject_cast<QDoubleSpinBox*>(c.box))
            d->setValue(c.value);
        else
            static_cast<QSpinBox*>(c.box)->setValue(static_cast<int>(c.value));
        EXPECT_EQ(c.slider->value(), c.position) << c.box->objectName().toStdString() << " " << c.value;
        // The slider is set silently: its own slot does not run again.
        EXPECT_EQ(sliderSignals.count(), 0);
    }
}

// On this tab the link between box and slider is cut in both directions. The white balance box
// itself does take 3200, but its slider stays at 65 (6500 K) instead of moving to 32.
TEST_F(MainWindowAdjustments, OnTheQueueTabValueBoxesAndSlidersChangeNothing)
{
    form().tabWidget->setCurrentIndex(1);
    form().lineEdit_WB->setValue(3200);
    EXPECT_EQ(form().horizontalSlider_WB->value(), 65);
    // Position 37 would give 1.85 EV on the import tab; here neither the box nor the preview may
    // take it.
    Access::exposureSliderMoved(*window, 37);
    EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 0.0);
    EXPECT_FLOAT_EQ(Access::previewIsp(*window)->params().exposure, 0.0f);
}

TEST_F(MainWindowAdjustments, DraggingTheExposureSliderFeedsBoxAndPreview)
{
    Access::exposureSliderMoved(*window, 37);
    EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 1.85);
    EXPECT_FLOAT_EQ(Access::previewIsp(*window)->params().exposure, 1.85f);
}

// The rounding goes to the nearest step, with the middle going up: 5449 becomes 5400, 6550 becomes
// 6600, and 0.07 EV is 1.4 steps, so 0.05. An empty box is only a warning, while a lone minus sign
// in the white balance box is an error.
TEST_F(MainWindowAdjustments, LiveChecksGiveStateAndMessage)
{
    struct Case {
        QAbstractSpinBox* box;
        QString text;
        QString state;
        QString message;
    };
    const QList<Case> cases = {
        {form().lineEdit_WB, "5449", "warning", "Will round to the nearest 100K: 5400K"},
        {form().lineEdit_WB, "6550", "warning", "Will round to the nearest 100K: 6600K"},
        {form().lineEdit_WB, "6500", "", ""},
        {form().lineEdit_Exposure, "0.07", "warning", "Will round to the nearest 0.05 EV: 0.05"},
        {form().lineEdit_Exposure, "1.25", "", ""},
        {form().lineEdit_Tint, "2.3", "", ""},
        {form().lineEdit_Lightness, "", "warning", "Lightness: -100 to 100, integers only"},
        {form().lineEdit_Contrast, "-100", "", ""},
    };
    for (const Case& c : cases) {
        type(c.box, c.text);
        QString state;
        // The message is the return value and the state comes back through the pointer.
        EXPECT_EQ(Access::validation(*window, c.box, c.text, &state), c.message) << c.text.toStdString();
        EXPECT_EQ(state, c.state) << c.text.toStdString();
        // The same verdict must also land in the box's inputState property. Rows for one box
        // follow each other on purpose: 6500 after 6550 shows that an earlier warning is cleared.
        Access::validate(*window, c.box);
        EXPECT_EQ(c.box->property("inputState").toString(), c.state) << c.text.toStdString();
    }
    // A number outside the range is an error that names the range; other
    // text the box cannot take is an error with the format hint.
    type(form().lineEdit_WB, "12000");
    QString state;
    EXPECT_EQ(Access::validation(*window, form().lineEdit_WB, "12000", &state),
              "White balance must be between 2000K and 11000K");
    EXPECT_EQ(state, "error");
    type(form().lineEdit_WB, "-");
    EXPECT_EQ(Access::validation(*window, form().lineEdit_WB, "-", &state),
              "WB/K: 2000-11000, 100K steps, digits only (up to 5)");
    EXPECT_EQ(state, "error");
}

// Each box, its slider and its hints tell the same range: the format hint,
// and the error for a number past either end.
TEST_F(MainWindowAdjustments, BoxesSlidersAndHintsShareOneRange)
{
    struct Case {
        QAbstractSpinBox* box;
        QSlider* slider;
        double minimum, maximum;
        // In slider steps, not in the box's unit: exposure from -5.00 to 12.00 in steps of 0.05 is
        // -100 to 240. Rows without a slider hold 0 here and the values are not read.
        int sliderMinimum, sliderMaximum;
        const char* hint;
        const char* below;
        const char* above;
        const char* outOfRange;  // empty: the format hint
    };
    const QList<Case> cases = {
        {form().lineEdit_Exposure, form().horizontalSlider_Exposure, -5.0, 12.0, -100, 240,
         "Exposure: -5.00 to 12.00, 0.05 steps, up to 2 decimals", "-5.05", "12.05",
         "Exposure must be between -5.00 and 12.00 EV"},
        {form().lineEdit_Lightness, form().horizontalSlider_Lightness, -100, 100, -100, 100,
         "Lightness: -100 to 100, integers only", "-101", "101", "Lightness must be between -100 and 100"},
        {form().lineEdit_WB, form().horizontalSlider_WB, 2000, 11000, 20, 110,
         "WB/K: 2000-11000, 100K steps, digits only (up to 5)", "1900", "11100",
         "White balance must be between 2000K and 11000K"},
        {form().lineEdit_Tint, form().horizontalSlider_Tint, -16.0, 16.0, -160, 160, "CC: -16.0 to 16.0, up to 1 decimal",
         "-16.1", "16.1", "CC must be between -16.0 and 16.0"},
        {form().lineEdit_Contrast, form().horizontalSlider_Contrast, -100, 100, -100, 100,
         "Contrast: -100 to 100, integers only", "-101", "101", "Contrast must be between -100 and 100"},
        {form().lineEdit_Saturation, form().horizontalSlider_Saturation, -100, 100, -100, 100,
         "Saturation: -100 to 100, integers only", "-101", "101", "Saturation must be between -100 and 100"},
        {Access::speedSpinBox(*window), nullptr, 1.0, 16.0, 0, 0, "Speed: number from 1.0x to 16.0x, up to 1 decimal",
         "0.9", "16.1", ""},
        {form().spinBox_frame_width, nullptr, 1280, 4608, 0, 0, "Width: even integer from 1280 to 4608 pixels", "1278",
         "4610", ""},
        {form().spinBox_frame_height, nullptr, 720, 3072, 0, 0, "Height: even integer from 720 to 3072 pixels", "718",
         "3074", ""},
    };
    for (const Case& c : cases) {
        const std::string name = c.box->objectName().toStdString();
        EXPECT_EQ(Access::formatHint(c.box), c.hint) << name;
        if (auto* decimal = qobject_cast<QDoubleSpinBox*>(c.box)) {
            EXPECT_DOUBLE_EQ(decimal->minimum(), c.minimum) << name;
            EXPECT_DOUBLE_EQ(decimal->maximum(), c.maximum) << name;
        } else {
            auto* integer = qobject_cast<QSpinBox*>(c.box);
            // Stops the test before the null pointer is used if a box is neither of the two spin
            // box types.
            ASSERT_NE(integer, nullptr) << name;
            EXPECT_EQ(integer->minimum(), c.minimum) << name;
            EXPECT_EQ(integer->maximum(), c.maximum) << name;
        }
        if (c.slider) {
            EXPECT_EQ(c.slider->minimum(), c.sliderMinimum) << name;
            EXPECT_EQ(c.slider->maximum(), c.sliderMaximum) << name;
        }
        const QString error = *c.outOfRange ? QString::fromUtf8(c.outOfRange) : QString::fromUtf8(c.hint);
        // Each text lies just past one end and is otherwise well formed, such as the even width
        // 1278 below 1280, so only the range can be at fault. The text is passed straight to the
        // check and never typed into the box.
        for (const char* text : {c.below, c.above}) {
            QString state;
            EXPECT_EQ(Access::validation(*window, c.box, QString::fromUtf8(text), &state), error) << name << " " << text;
            EXPECT_EQ(state, "error") << name << " " << text;
        }
    }
}

// A commit rounds the text to a slider step and writes the result back: 1.23 EV is 24.6 steps, so
// the slider goes to 25 and the box shows 1.25. Tint 2.3 already sits on a step and stays as
// typed.
TEST_F(MainWindowAdjustments, ACommitBringsTypedValuesOntoTheSliderGrid)
{
    struct Case {
        QAbstractSpinBox* box;
        QString typed;
        QSlider* slider;
        int position;
        QString shown;
    };
    const QList<Case> cases = {
        {form().lineEdit_WB, "5449", form().horizontalSlider_WB, 54, "5400"},
        {form().lineEdit_WB, "6550", form().horizontalSlider_WB, 66, "6600"},
        {form().lineEdit_Exposure, "1.23", form().horizontalSlider_Exposure, 25, "1.25"},
        {form().lineEdit_Exposure, "0.07", form().horizontalSlider_Exposure, 1, "0.05"},
        {form().lineEdit_Tint, "2.3", form().horizontalSlider_Tint, 23, "2.3"},
        {form().lineEdit_Contrast, "55", form().horizontalSlider_Contrast, 55, "55"},
    };
    for (const Case& c : cases) {
        type(c.box, c.typed);
        // Set by hand so that the empty state checked below can only come from the commit.
        c.box->setProperty("inputState", "warning");
        Access::commit(*window, c.box);
        EXPECT_EQ(c.slider->value(), c.position) << c.typed.toStdString();
        // Compares the visible text, not just the value, so that a box still showing the typed
        // "5449" would fail.
        EXPECT_EQ(c.box->findChild<QLineEdit*>()->text(), c.shown) << c.typed.toStdString();
        EXPECT_EQ(c.box->property("inputState").toString(), "");
        EXPECT_FALSE(Access::commitInProgress(*window));
    }
    // The last white balance row was 6550, and the rows after it touch other boxes, so 6600 must
    // still stand in the box and in the preview.
    EXPECT_EQ(form().lineEdit_WB->value(), 6600);
    EXPECT_FLOAT_EQ(Access::previewIsp(*window)->params().kelvin, 6600);
}

// Emptying the text leaves the slider where setValue put it, and the commit reads the value back
// from there. For tint, -3.4 is kept as position -34 and returns without loss.
TEST_F(MainWindowAdjustments, AnEmptiedBoxGetsTheSliderValueBack)
{
    form().lineEdit_Lightness->setValue(12);
    type(form().lineEdit_Lightness, "");
    EXPECT_EQ(Access::sliderText(*window, form().lineEdit_Lightness), "12");
    Access::commit(*window, form().lineEdit_Lightness);
    EXPECT_EQ(form().lineEdit_Lightness->value(), 12);
    EXPECT_EQ(form().lineEdit_Lightness->findChild<QLineEdit*>()->text(), "12");
    EXPECT_EQ(form().horizontalSlider_Lightness->value(), 12);

    form().lineEdit_Tint->setValue(-3.4);
    type(form().lineEdit_Tint, "");
    Access::commit(*window, form().lineEdit_Tint);
    EXPECT_DOUBLE_EQ(form().lineEdit_Tint->value(), -3.4);
    // The untouched exposure slider is at 0 and is written with two decimals. The frame width has
    // no slider, so its text is empty.
    EXPECT_EQ(Access::sliderText(*window, form().lineEdit_Exposure), "0.00");
    EXPECT_EQ(Access::sliderText(*window, form().spinBox_frame_width), "");
}

TEST_F(MainWindowAdjustments, TheRejectedKeyHintIsThrottledPerInput)
{
    QSpinBox* box = form().lineEdit_WB;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Case {
        qint64 ago;
        bool shown;
    };
    // Whether a hint was shown is read from the time stamp, which is rewritten only when one is.
    // Time passing during the test only adds to the age, so the 1000 ms case cannot fall short,
    // and the 800 ms case has room to spare.
    for (const Case& c : {Case{800, false}, Case{200, false}, Case{1000, true}, Case{5000, true}}) {
        const qint64 before = now - c.ago;
        box->setProperty("lastInputRejectedHintMs", before);
        Access::rejectedHint(*window, box);
        EXPECT_EQ(box->property("lastInputRejectedHintMs").toLongLong() != before, c.shown) << c.ago;
    }
    // Another input keeps its own time.
    form().lineEdit_Tint->setProperty("lastInputRejectedHintMs", QVariant());
    // An invalid QVariant removes the dynamic property, so tint starts with no hint behind it. The
    // white balance box has just had one, so a time shared between inputs would hold this one
    // back.
    Access::rejectedHint(*window, form().lineEdit_Tint);
    EXPECT_GE(form().lineEdit_Tint->property("lastInputRejectedHintMs").toLongLong(), now);
}

TEST_F(MainWindowAdjustments, ChoosingCustomPutsTheComboBackOnTheRatioInUse)
{
    QComboBox* combo = form().comboBox_AnamorphicFactor;
    {
        // Filling an empty combo box changes its current index, which would run the window's slot
        // on a half-built list.
        const QSignalBlocker block(combo);
        combo->clear();
        for (const QString& e : {"1.00", "1.33", "2.00", "__add_custom__"})
            combo->addItem(e, e);
    }
    struct Case {
        float factor;
        QString expected;
    };
    // 1.33 is in the list and is selected again; 1.85 is not, so the combo falls back to "1.00".
    for (const Case& c : {Case{1.33f, "1.33"}, Case{1.85f, "1.00"}}) {
        Access::squeezeFactor(*window) = c.factor;
        {
            // Starts each case on "2.00", which neither case expects, so the final entry must have
            // been chosen by the window. Blocked, so that this step does not change the factor
            // just set.
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(2);
        }
        combo->setCurrentIndex(3);
        // The combo still shows the custom entry right after the change; the move back happens
        // only once the event loop runs, hence the wait.
        EXPECT_EQ(combo->currentIndex(), 3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentIndex() != 3; }, 1000));
        EXPECT_EQ(combo->currentData().toString(), c.expected);
    }
}

TEST_F(MainWindowAdjustments, TheSpeedNoticeTellsTheSampledFrameCount)
{
    // Both ends count, so 0 to 99 is 100 frames, and at speed 2.0 every second one remains: 50
    // frames, shown as a timecode at 24 frames per second.
    Access::rangeStart(*window) = 0;
    Access::rangeEnd(*window) = 99;
    form().comboBox_FPS->setCurrentIndex(0);
    Access::showSpeedNotice(*window);
    QWidget* notice = Access::speedNotice(*window);
    EXPECT_FALSE(notice->isVisible());

    Access::speedToggle(*window)->setChecked(true);
    Access::speedSpinBox(*window)->setValue(2.0);
    // A child widget reports itself visible only while its window is shown, so this has to come
    // before the visibility check on the notice.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Access::showSpeedNotice(*window);
    notice = Access::speedNotice(*window);
    auto* detail = notice->findChild<QLabel*>("speedSamplingNoticeDetail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QString("2.00 uses frame sampling in preview and export\nSource [0-99] \u00B7 100 frames "
                                      "\u2192 Output 50 frames \u00B7 %1")
                                  .arg(korvane::app::ui::formatTimecode(50, 24.0, false, false)));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(Access::speedNoticeTimer(*window)->isActive());
    EXPECT_EQ(Access::speedNoticeTimer(*window)->interval(), 2200);
}

} // namespace
