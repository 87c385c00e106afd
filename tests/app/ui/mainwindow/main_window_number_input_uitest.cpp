// Typed numbers and keys in the settings panel under a decimal-comma locale:
// a point or a comma in every decimal box, hints that name the rule that
// refused a key or say that a value was clamped, custom size boxes that take
// typing after a click, and sliders stepped by keys that apply and keep their
// value as a drag does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <cstring>

#include "MainWindowTestAccess.h"
#include "ShownWindowTest.h"
#include "app/ui/widgets/Toast.h"
#include "support/DecimalCommaLocale.h"

using Access = MainWindowTestAccess;

namespace {

// Sends key and mouse events to the settings panel of a shown window, then compares what the user
// sees in a box or hint with the UiParams kept for the first clip. The fixture imports two clips,
// opens row 0 and waits until the window is active, because typed keys depend on focus. Typing and
// committing are separate helpers, so a test can look at the text and hint between the last key
// and Return. The tests are tables of cases run in order on one window, so a case starts from the
// state the previous one left. The plain test at the end builds its own window without a clip and
// judges the rendered pixels instead.
class MainWindowNumberInput : public mwtest::ShownWindowTest {
protected:
    void SetUp() override
    {
        mwtest::ShownWindowTest::SetUp();
        // Two clips are needed so that a test can leave row 0 and come back to it.
        QStringList paths;
        for (int i = 0; i < 2; ++i)
            paths << mwtest::writeClip(QDir(dir.path()), QStringLiteral("n%1.krvc").arg(i));
        importAndWait(paths);
        openRow(0);
        window->activateWindow();
        // Widgets get keyboard focus only in an active window. A fatal failure here also keeps the
        // test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        if (QCheckBox* toggle = Access::speedToggle(*window))
            toggle->setChecked(true);
    }
    // The toast is deleted directly rather than with deleteLater, so it is gone before the next
    // test without another turn of the event loop.
    void TearDown() override
    {
        if (korvane::app::ui::Toast* toast = korvane::app::ui::Toast::current())
            delete toast;
    }
    MainWindowUI& form() { return Access::ui(*window); }
    // Reads file 0 whichever row is open, so edits must be made with row 0 selected for these
    // values to follow them.
    const UiParams& stored() { return Access::files(*window)->fileAt(0)->uiParams; }
    // A failed ASSERT leaves only this helper; the calling test goes on to its next statement.
    void openRow(int row)
    {
        form().listWidget_import->setCurrentRow(row);
        QCoreApplication::processEvents();
        ASSERT_TRUE(mwtest::waitUntilPlayable(*window));
    }
    // Types keys into the box as a person does and ends the edit with Return.
    void typeInto(QAbstractSpinBox* box, const QString& keys)
    {
        // An invalid QVariant removes the dynamic property, so a case does not inherit the value
        // left by an earlier one.
        box->setProperty("lastInputRejectedHintMs", QVariant());
        QLineEdit* edit = box->findChild<QLineEdit*>();
        edit->setFocus(Qt::TabFocusReason);
        // With the old text selected the first key replaces it; otherwise the keys would be
        // inserted into the previous value.
        edit->selectAll();
        QTest::keyClicks(edit, keys);
    }
    void commit(QAbstractSpinBox* box) { QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Return); }
    QLabel* hint() { return window->findChild<QLabel*>(QStringLiteral("settingsInputHint")); }
    // Gives an empty string both when the label does not exist and when it is hidden, so comparing
    // with QString() means "no hint on screen".
    QString shownHint()
    {
        QLabel* label = hint();
        return label && label->isVisible() ? label->text() : QString();
    }
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so the whole
    // test runs under this locale.
    korvane::test::DecimalCommaLocale commaLocale;
};

TEST_F(MainWindowNumberInput, DecimalBoxesTakeAPointOrACommaAndShowAPoint)
{
    QDoubleSpinBox* speed = Access::speedSpinBox(*window);
    ASSERT_TRUE(speed->isEnabled());
    // The shown text tells an accepted comma from a dropped one: "1,5" must end as "1.50", while
    // losing the comma would leave 15. The field function runs after the commit, so it reads the
    // value just stored.
    const struct {
        QDoubleSpinBox* box;
        const char* keys;
        double value;
        const char* shown;
        std::function<float(const UiParams&)> field;
    } cases[] = {
        {form().lineEdit_Exposure, "1.5", 1.5, "1.50", [](const UiParams& p) { return p.exposureCompensation; }},
        {form().lineEdit_Exposure, "1,5", 1.5, "1.50", [](const UiParams& p) { return p.exposureCompensation; }},
        {form().lineEdit_Exposure, "1,25", 1.25, "1.25", [](const UiParams& p) { return p.exposureCompensation; }},
        {form().lineEdit_Tint, "1.5", 1.5, "1.5", [](const UiParams& p) { return p.tint; }},
        {form().lineEdit_Tint, "-1,5", -1.5, "-1.5", [](const UiParams& p) { return p.tint; }},
        {speed, "1.5", 1.5, "1.5x", [](const UiParams& p) { return p.playbackSpeedFactor; }},
        {speed, "2,5", 2.5, "2.5x", [](const UiParams& p) { return p.playbackSpeedFactor; }},
    };
    for (const auto& c : cases) {
        typeInto(c.box, QString::fromLatin1(c.keys));
        commit(c.box);
        EXPECT_DOUBLE_EQ(c.box->value(), c.value) << c.keys;
        EXPECT_EQ(c.box->findChild<QLineEdit*>()->text(), QString::fromLatin1(c.shown)) << c.keys;
        EXPECT_FLOAT_EQ(c.field(stored()), static_cast<float>(c.value)) << c.keys;
    }
}

TEST_F(MainWindowNumberInput, HintsNameTheRuleThatRefusedAKeyAndSayWhenAValueWasClamped)
{
    // Text that is out of range may stand until Return. For "-5000" the last 0 is refused, "-500"
    // stays in the box, and the commit turns it into -100 with a second hint. For "1,55" the comma
    // already shows as a point while typing and the second 5 is refused, which leaves "1.5x".
    const struct {
        QAbstractSpinBox* box;
        const char* keys;
        const char* typed;   // what the box shows before the commit
        const char* refused; // the hint for the refused last key; null when none was refused
        const char* value;   // the text after the commit
        const char* clamped; // the hint after the commit; null when none
    } cases[] = {
        {form().lineEdit_Contrast, "-500", "-500", nullptr, "-100", "Adjusted to a valid Contrast value: -100"},
        {form().lineEdit_Contrast, "-5000", "-500", "Contrast must be between -100 and 100", "-100",
         "Adjusted to a valid Contrast value: -100"},
        {form().lineEdit_Saturation, "1.", "1", "Saturation only accepts integers from -100 to 100", "1", nullptr},
        {form().lineEdit_WB, "99999", "99999", nullptr, "11000", "Adjusted to the nearest 100K white balance: 11000K"},
        {form().lineEdit_WB, "123456", "12345", "WB/K only accepts up to 5 digits (2000-11000)", "11000",
         "Adjusted to the nearest 100K white balance: 11000K"},
        {form().lineEdit_Exposure, "99999", "99", "Exposure must be between -5.00 and 12.00 EV", "12.00",
         "Adjusted to a valid Exposure value: 12.00 EV"},
        {form().lineEdit_Exposure, "1,255", "1.25", "Exposure supports -5.00 to 12.00 with up to 2 decimals", "1.25",
         nullptr},
        {form().lineEdit_Exposure, "2e", "2", "Exposure takes digits, a minus sign and one decimal point or comma",
         "2.00", nullptr},
        {form().lineEdit_Tint, "-17", "-17", nullptr, "-16.0", "Adjusted to a valid CC value: -16.0"},
        {Access::speedSpinBox(*window), "1,55", "1.5x", "Speed accepts 1.0x to 16.0x with up to 1 decimal", "1.5x",
         nullptr},
    };
    for (const auto& c : cases) {
        // A hint still visible from the previous case would otherwise be taken for this one. The
        // label may not exist yet, hence the null check.
        if (QLabel* label = hint())
            label->hide();
        typeInto(c.box, QString::fromLatin1(c.keys));
        QLineEdit* edit = c.box->findChild<QLineEdit*>();
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed)) << c.keys;
        if (c.refused)
            EXPECT_EQ(shownHint(), QString::fromUtf8(c.refused)) << c.keys;
        commit(c.box);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.value)) << c.keys;
        // A null here is a real expectation: no hint may be visible after the commit, so the
        // refusal hint from "1." in Saturation must be gone by then.
        EXPECT_EQ(shownHint(), c.clamped ? QString::fromUtf8(c.clamped) : QString()) << c.keys;
    }
}

// A click into the custom width or height box gives it the keyboard: keys
// sent to the window as a person types them reach the box, the arrows move
// its text cursor instead of stepping a frame, and Return applies the size.
TEST_F(MainWindowNumberInput, AClickIntoACustomSizeBoxTakesTheTypedDigits)
{
    QComboBox* resolution = form().comboBox_frame_resolution;
    // The entry is found by its item data, not its visible label. The size boxes are waited for
    // below because they have to be visible before they can be clicked.
    resolution->setCurrentIndex(resolution->findData(QStringLiteral("custom")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form().spinBox_frame_width->isVisible(); }, 2000));
    // Keys sent to the window go to whichever widget has focus, and may be taken as shortcuts on
    // the way. Sending them straight to the line edit, as typeInto does, would not show that the
    // click gave it the keyboard.
    QWindow* handle = window->windowHandle();
    const auto type = [&](const char* keys) {
        for (const char* k = keys; *k; ++k)
            QTest::keyClick(handle, *k);
    };
    const struct {
        QSpinBox* box;
        const char* keys;
        int value;
        std::function<int(const UiParams&)> field;
    } cases[] = {
        {form().spinBox_frame_width, "2000", 2000, [](const UiParams& p) { return p.outputWidth; }},
        {form().spinBox_frame_height, "1000", 1000, [](const UiParams& p) { return p.outputHeight; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        QLineEdit* edit = c.box->findChild<QLineEdit*>();
        const int frame = Access::currentFrame(*window);
        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 1000));
        QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
        type(c.keys);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.keys));
        // For "2000" the cursor goes from position 4 to 3 and back to 4, leaving the digits as
        // they were for Return.
        QTest::keyClick(handle, Qt::Key_Left);
        QTest::keyClick(handle, Qt::Key_Right);
        EXPECT_EQ(edit->cursorPosition(), int(std::strlen(c.keys)));
        EXPECT_EQ(Access::currentFrame(*window), frame) << "the arrows stay in the box";
        QTest::keyClick(handle, Qt::Key_Return);
        EXPECT_EQ(c.box->value(), c.value);
        EXPECT_EQ(c.field(stored()), c.value);
    }
}

TEST_F(MainWindowNumberInput, KeysOnAFocusedSliderApplyAndKeepTheValueAsADragDoes)
{
    // Home and End jump to the ends of the range, 2000 for WB and 100 for Contrast; the page keys
    // move one page from the value the clip starts with.
    const struct {
        QSlider* slider;
        int key;
        double shown;
        std::function<float(const UiParams&)> field;
    } cases[] = {
        {form().horizontalSlider_Exposure, Qt::Key_PageUp, 0.5, [](const UiParams& p) { return p.exposureCompensation; }},
        {form().horizontalSlider_Contrast, Qt::Key_End, 100, [](const UiParams& p) { return p.contrast; }},
        {form().horizontalSlider_WB, Qt::Key_Home, 2000, [](const UiParams& p) { return float(p.whiteBalance); }},
        {form().horizontalSlider_Tint, Qt::Key_PageUp, 1.0, [](const UiParams& p) { return p.tint; }},
        {form().horizontalSlider_Saturation, Qt::Key_PageDown, -10, [](const UiParams& p) { return p.saturation; }},
    };
    // Pairs a slider with its box by object name under the same parent: horizontalSlider_WB leads
    // to lineEdit_WB. Renaming either one breaks the lookup. QSpinBox and QDoubleSpinBox share no
    // value() in their base class, so the two are read separately.
    const auto boxValue = [&](QSlider* slider) {
        QWidget* box = slider->parentWidget()->findChild<QAbstractSpinBox*>(
            slider->objectName().replace(QLatin1String("horizontalSlider_"), QLatin1String("lineEdit_")));
        if (auto* d = qobject_cast<QDoubleSpinBox*>(box))
            return d->value();
        return double(static_cast<QSpinBox*>(box)->value());
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.slider->isEnabled());
        c.slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.slider, Qt::Key(c.key));
        EXPECT_NEAR(boxValue(c.slider), c.shown, 1e-6) << c.slider->objectName().toStdString();
        EXPECT_NEAR(c.field(stored()), c.shown, 1e-6) << c.slider->objectName().toStdString();
    }
    // Checks that the exposure also reached the preview's parameters, while row 0 is still the
    // open clip.
    EXPECT_FLOAT_EQ(Access::previewIsp(*window)->params().exposure, 0.5f);
    // Another clip and back: the slider keeps what the keys gave it.
    openRow(1);
    openRow(0);
    for (const auto& c : cases)
        EXPECT_NEAR(boxValue(c.slider), c.shown, 1e-6) << c.slider->objectName().toStdString();
    // The slider counts in whole steps: position 10 stands for the 0.5 shown in the box.
    EXPECT_EQ(form().horizontalSlider_Exposure->value(), 10);
}

} // namespace


// With no clip ready no value box or slider takes input, and each looks it in
// both appearances: value text in the disabled colour, sliders in neutral
// greys without the accent.
TEST(MainWindowNumberInputLook, WithNoClipReadyValueBoxesAndSlidersLookDisabled)
{
    // Application properties and the style sheet outlive this test, so both are cleared at the
    // end.
    qApp->setProperty("appFontFamily", QApplication::font().family());
    auto window = mwtest::freshWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    MainWindowUI& form = Access::ui(*window);
    for (const bool dark : {false, true}) {
        Access::chooseAppearance(*window, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QTest::qWait(50);
        QCoreApplication::processEvents();
        const char* look = dark ? " dark" : " light";
        // The list type is spelled out because the boxes are of different classes, from which a
        // common pointer type would not be deduced.
        for (QAbstractSpinBox* box :
             std::initializer_list<QAbstractSpinBox*>{form.lineEdit_Exposure, form.lineEdit_Lightness, form.lineEdit_WB,
                                                      form.lineEdit_Tint, form.lineEdit_Contrast,
                                                      form.lineEdit_Saturation}) {
            ASSERT_FALSE(box->isEnabled());
            // Takes the text colour of the active palette group, although the box is disabled, as
            // the grey that must not appear in the picture.
            const int text = qGray(box->findChild<QLineEdit*>()->palette().color(QPalette::Active, QPalette::Text).rgb());
            const QImage image = box->grab().toImage();
            // Starts at the largest possible grey difference and falls to that of the closest
            // pixel. One pixel drawn in the enabled text colour brings it to 0 and fails the
            // check.
            int nearest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    nearest = std::min(nearest, std::abs(qGray(image.pixel(x, y)) - text));
            EXPECT_GT(nearest, 40) << box->objectName().toStdString() << look;
        }
        for (QSlider* slider : {form.horizontalSlider_Exposure, form.horizontalSlider_Lightness, form.horizontalSlider_WB,
                                form.horizontalSlider_Tint, form.horizontalSlider_Contrast,
                                form.horizontalSlider_Saturation}) {
            ASSERT_FALSE(slider->isEnabled());
            const QImage image = slider->grab().toImage();
            // Holds the widest spread between colour channels found in the picture. A neutral
            // (120, 120, 120) gives 0, while (200, 100, 50) gives 150 and would fail; the limit of
            // 40 allows a slight tint.
            int chroma = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    chroma = std::max(chroma, std::max({c.red(), c.green(), c.blue()}) -
                                                  std::min({c.red(), c.green(), c.blue()}));
                }
            EXPECT_LT(chroma, 40) << slider->objectName().toStdString() << look;
        }
    }
    // The window goes first, so clearing the style sheet does not restyle it.
    window.reset();
    qApp->setProperty("appFontFamily", QVariant());
    qApp->setStyleSheet(QString());
}
