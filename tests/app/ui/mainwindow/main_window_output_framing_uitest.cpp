// Output framing in the window: the frame and export resolution selectors
// for a source size, the desqueezed entry and its limit, the custom size,
// the encoder notes, the desqueeze selectors' enabled states, the aspect mat
// and a clip's record written into these controls.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "core/decode/DecoderFactory.h"
#include "support/EnvScope.h"

using Access = MainWindowTestAccess;
namespace ui = korvane::app::ui;

namespace {

// Picks an entry by its stored value, so tests don't depend on item order. A missing value fails
// here, but ASSERT leaves only this helper: the calling test runs on with the old selection.
// ASSERT is also the reason it returns void.
void selectData(QComboBox* combo, const QVariant& data)
{
    const int index = combo->findData(data);
    ASSERT_GE(index, 0) << data.toString().toStdString();
    combo->setCurrentIndex(index);
}

// Changes the selection without the window's reactions, so that only the
// function under test looks at it.
void selectQuietly(QComboBox* combo, const QVariant& data)
{
    // The index really changes; only the combo's signals are held back, until the blocker goes out
    // of scope at the end of the function.
    const QSignalBlocker block(combo);
    selectData(combo, data);
}

TEST(OutputFramingRules, SizeValuesDerivedHeightsAndTheDesqueezedLimit)
{
    // The result is a width and height pair. (0, 0) stands for "no size", which is also what the
    // value "0x0" of the "Original" entry gives.
    EXPECT_EQ(ui::parseResolutionValue("3840x2160"), std::make_pair(3840, 2160));
    // The match is strict: a capital X, a sign, a decimal point, a missing side or a third number
    // all end in (0, 0) rather than in a partly read size.
    for (const char* bad : {"0x0", "x", "3840x", "x2160", "-2x4", "12x3x4", "abc", "1920X1080", "19.5x10", ""})
        EXPECT_EQ(ui::parseResolutionValue(QString::fromLatin1(bad)), std::make_pair(0, 0)) << bad;

    // The target is a width; the height keeps the source's aspect and is taken down to an even
    // number. 2160 x 3840 / 4096 = 2025 becomes 2024, and 2160 x 1920 / 4096 = 1012.5 becomes
    // 1012. A source without height gives 0.
    const struct {
        int w, h, target, expected;
    } heights[] = {{4608, 3072, 3840, 2560}, {4608, 3072, 1920, 1280}, {4096, 2160, 3840, 2024},
                   {4096, 2160, 1920, 1012}, {3840, 2160, 1920, 1080}, {100, 0, 50, 0}};
    for (const auto& c : heights)
        EXPECT_EQ(ui::derivedEvenHeight(c.w, c.h, c.target), c.expected) << c.w << "x" << c.h;

    // The limit of 4608 is inclusive and holds for each side by itself, so 4608 passes and 4609
    // does not. A size with a zero or negative side is no size at all and never exceeds it, even
    // with 5000 on the other side.
    const struct {
        int w, h;
        bool exceeds;
    } limits[] = {{4608, 4608, false}, {4609, 100, true}, {100, 4609, true}, {0, 5000, false}, {5000, -1, false}};
    for (const auto& c : limits)
        EXPECT_EQ(ui::exceedsDesqueezedSizeLimit(c.w, c.h), c.exceeds) << c.w << "x" << c.h;
}

TEST(OutputFramingRules, TheDesqueezedEntryNeedsTheVariableOrTheArgument)
{
    // A null value means the variable is unset. Text that is not a number counts as off, and a
    // number other than 1, here 2, still counts as on.
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, false}, {"0", false}, {"abc", false}, {"1", true}, {"2", true}};
    for (const auto& c : cases) {
        korvane::test::SwitchScope env({{"KORVANE_ENABLE_DESQUEEZED_ORIGINAL", c.value}});
        EXPECT_EQ(ui::desqueezedOriginalEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
    }
}

// Gives each test its own window, without a clip, and a folder for clips. Tests either call
// openSource() for a real decoded clip or set the clip's size alone through Access::setClip().
class MainWindowOutputFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = mwtest::freshWindow();
        window->resize(1280, 800);
    }
    MainWindowUI& form() { return Access::ui(*window); }

    // A one-frame clip of that size, open in the engine and in the header.
    void openSource(int width, int height)
    {
        // The size is part of the name, so sources of different sizes in one test don't overwrite
        // each other.
        const QString path = dir.filePath(QStringLiteral("src_%1x%2.krvc").arg(width).arg(height));
        korvane::test::KrvcClipWriter writer(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        ASSERT_TRUE(writer.writeClip(path.toStdString(), {writer.randomFrame(1)}));
        auto decoder = korvane::core::createDecoder(path.toStdString());
        ASSERT_TRUE(decoder && decoder->open(path.toStdString()));
        // The engine and the window's header each hold a size of their own. Both are set to the
        // same one here, so that code reading either of them sees the same source.
        Access::engine(*window)->setDecoder(decoder);
        ASSERT_EQ(Access::engine(*window)->videoWidth(), width);
        Access::setClip(*window, width, height, true);
    }

    // Declared before the window because members are destroyed in reverse order: the window goes
    // first, and only then is the folder with its clip files removed.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowOutputFraming, FrameResolutionEntriesFollowTheSourceWidth)
{
    // These entries close the list whatever the source is; only the ones before them change.
    const QStringList fixed = {"UHD 4K (3840x2160)", "DCI 4K (4096x2160)", "1080p (1920x1080)",
                               "DCI 2K (2048x1080)", "720p (1280x720)",    "Custom"};
    // The item text is the short form and the accessible text the long one. A derived entry
    // appears only for a width below the source's: 4608 gets both 4K and 2K, 3840 only 2K, and
    // 1920 none. Heights follow the even rounding, so 4096x2160 gives 3840x2024.
    const struct {
        int w, h;
        QStringList leading;
        QStringList leadingPopup;
        QStringList leadingData;
    } cases[] = {
        {3840, 2160, {"Original (3840x2160)", "Orig. 2K W (1920x1080)"},
         {"Original (3840x2160)", "Original 2K Width (1920x1080)"}, {"0x0", "1920x1080"}},
        {4608, 3072, {"Original (4608x3072)", "Orig. 4K W (3840x2560)", "Orig. 2K W (1920x1280)"},
         {"Original (4608x3072)", "Original 4K Width (3840x2560)", "Original 2K Width (1920x1280)"},
         {"0x0", "3840x2560", "1920x1280"}},
        {4096, 2160, {"Original (4096x2160)", "Orig. 4K W (3840x2024)", "Orig. 2K W (1920x1012)"},
         {"Original (4096x2160)", "Original 4K Width (3840x2024)", "Original 2K Width (1920x1012)"},
         {"0x0", "3840x2024", "1920x1012"}},
        {1920, 1080, {"Original (1920x1080)"}, {"Original (1920x1080)"}, {"0x0"}},
    };
    QComboBox* combo = form().comboBox_frame_resolution;
    for (const auto& c : cases) {
        Access::setClip(*window, c.w, c.h, true);
        Access::updateFrameResolutions(*window, false);
        EXPECT_EQ(mwtest::comboTexts(combo), c.leading + fixed) << c.w;
        EXPECT_EQ(mwtest::comboTexts(combo, Qt::AccessibleTextRole).mid(0, c.leading.size()), c.leadingPopup) << c.w;
        EXPECT_EQ(mwtest::comboTexts(combo, Qt::UserRole).mid(0, c.leadingData.size()), c.leadingData) << c.w;
        // A rebuild that does not keep the choice goes back to "Original", whatever the previous
        // round had selected.
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(combo->itemData(combo->count() - 1).toString(), QStringLiteral("custom"));
    }

    // A rebuild that keeps its choice finds it again by value.
    Access::setClip(*window, 3840, 2160, true);
    Access::updateFrameResolutions(*window, false);
    // With this source the size appears twice, as the derived 2K entry and as the fixed 1080p one.
    // findData() takes the first match, so the derived entry is selected and must be the one found
    // again after the rebuild.
    selectData(combo, "1920x1080");
    Access::updateFrameResolutions(*window, true);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Orig. 2K W (1920x1080)"));

    // Without a clip: "Original" alone.
    Access::setClip(*window, 4608, 3072, false);
    Access::updateFrameResolutions(*window, false);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Original"));
    Access::populateExportResolutions(*window, false);
    EXPECT_EQ(form().comboBox_export_resolution_main->itemText(0), QStringLiteral("Original"));
}

TEST_F(MainWindowOutputFraming, TheCustomSizeRowShowsForCustomOnly)
{
    QComboBox* combo = form().comboBox_frame_resolution;
    QWidget* row = form().widget_custom_frame_resolution;
    // isVisible() is true only if the parents are shown as well, so the window has to be shown
    // before the row can be checked.
    window->show();
    selectData(combo, "custom");
    Access::updateCustomSizeVisibility(*window);
    EXPECT_TRUE(row->isVisible());
    selectData(combo, "1280x720");
    Access::updateCustomSizeVisibility(*window);
    EXPECT_FALSE(row->isVisible());
}

TEST_F(MainWindowOutputFraming, TheDesqueezedExportEntryIsGatedAndLimited)
{
    // The width sits exactly on the 4608 limit. A vertical desqueeze therefore stays in bounds,
    // while a horizontal one goes over it at once. The small height keeps the clip cheap to write.
    openSource(4608, 32);
    Access::setIntelGpu(*window, 0);
    selectData(form().comboBox_export_format_main, 0);
    QComboBox* combo = form().comboBox_export_resolution_main;
    // Sets both selectors first and rebuilds the list last, because the desqueezed entry is worked
    // out from their values during the rebuild. The rebuild doesn't keep the choice, so each call
    // starts from "Original".
    const auto apply = [&](int direction, const char* ratio) {
        selectData(form().comboBox_AnamorphicDirection, direction);
        selectData(form().comboBox_AnamorphicFactor, QString::fromLatin1(ratio));
        Access::populateExportResolutions(*window, false);
    };
    const QStringList fixed = {"UHD 2K (1920x1080)", "DCI 2K (2048x1080)", "UHD 4K (3840x2160)",
                               "DCI 4K (4096x2160)"};
    {
        // The scope ends before the variable is switched on below, so the two settings don't
        // overlap.
        korvane::test::SwitchScope env({{"KORVANE_ENABLE_DESQUEEZED_ORIGINAL", nullptr}});
        apply(1, "1.33");
        EXPECT_EQ(mwtest::comboTexts(combo), QStringList{"Original (4608x32)"} + fixed);
    }
    korvane::test::SwitchScope env({{"KORVANE_ENABLE_DESQUEEZED_ORIGINAL", "1"}});
    apply(1, "1.33"); // 32 x 1.33 = 42.56, even 42
    EXPECT_EQ(mwtest::comboTexts(combo), QStringList({"Original (4608x32)", "Desqueezed (4608x42)"}) + fixed);
    // The value is a marker without a size; the size stands only in the text.
    EXPECT_EQ(combo->itemData(1).toString(), QStringLiteral("desqueezed:"));
    EXPECT_TRUE(combo->itemData(1, Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("No-black-bar export. Max: 4608 px per side.")));
    // 4608 x 1.33 = 6128.64, taken down to 6128. That is above 4608, so a rebuild leaves the entry
    // out instead of listing it disabled.
    apply(2, "1.33"); // 6128 wide
    EXPECT_EQ(mwtest::comboTexts(combo), QStringList{"Original (4608x32)"} + fixed);
    // "Original" and the four fixed sizes remain.
    apply(1, "1.00"); // no desqueeze
    EXPECT_EQ(combo->count(), 5);

    // The desqueezed entry current, then a direction that makes it too wide.
    apply(1, "1.33");
    combo->setCurrentIndex(1);
    // Changed without signals, so the list is not rebuilt and still holds the entry.
    // updateOutputSizeHints() then has to deal with an entry that has become too large while it is
    // selected.
    selectQuietly(form().comboBox_AnamorphicDirection, 2);
    Access::updateOutputSizeHints(*window);
    // Whether a single entry is enabled is a property of the model's item, not of the combo box.
    // The cast relies on the combo box using its standard item model.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(1)->isEnabled());
    // The grey depends on the light or dark appearance, so the expected colour is chosen by the
    // window's own state.
    EXPECT_EQ(model->item(1)->foreground().color(), QColor(Access::darkAppearance(*window) ? "#8A929A" : "#8A8F96"));
    // The reason goes in front of the usual note, which stays as the second line.
    EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(),
              QStringLiteral("Desqueezed export is limited to 4608 px per side. Use 4K/2K or reduce desqueeze "
                             "ratio.\nNo-black-bar export. Max: 4608 px per side."));
    // A disabled entry must not stay selected. The choice moves to the 4096x2160 entry, not back
    // to "Original".
    EXPECT_EQ(combo->currentText(), QStringLiteral("DCI 4K (4096x2160)"));
    // Back in bounds: enabled again, the colour cleared.
    selectQuietly(form().comboBox_AnamorphicDirection, 1);
    // The same call has to undo everything it did. The colour role must be empty again, not merely
    // set to another colour, so that the entry is drawn like its neighbours.
    Access::updateOutputSizeHints(*window);
    EXPECT_TRUE(model->item(1)->isEnabled());
    EXPECT_FALSE(model->item(1)->data(Qt::ForegroundRole).isValid());
}

TEST_F(MainWindowOutputFraming, AKeptCustomExportSizeStaysAtPositionOne)
{
    QComboBox* combo = form().comboBox_export_resolution_main;
    Access::populateExportResolutions(*window, false);
    // Put in by hand, as a size that the rebuild does not produce by itself. It tests that the
    // kept value survives although no regular entry matches it.
    combo->insertItem(1, QStringLiteral("Custom (2000x1000)"), QStringLiteral("2000x1000"));
    combo->setCurrentIndex(1);
    Access::populateExportResolutions(*window, true);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Custom (2000x1000)"));
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("2000x1000"));
    // Five regular entries and the kept one. The count also shows that the rebuild did not add the
    // custom entry twice.
    EXPECT_EQ(combo->count(), 6);
    // Without keeping the choice the custom entry is dropped, and the list is back to its five
    // regular entries.
    Access::populateExportResolutions(*window, false);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->count(), 5);
}

TEST_F(MainWindowOutputFraming, LargeExportSizesCarryTheEncoderNoteOfTheFormat)
{
    // The source is wider than 4096, which makes "Original" at index 0 the large size that the
    // notes are about.
    openSource(4608, 32);
    QComboBox* format = form().comboBox_export_format_main;
    QComboBox* combo = form().comboBox_export_resolution_main;
    const QString h264Intel =
        QStringLiteral("H.264 hardware encoder is very slow at >4K on Intel iGPU. Use 4K (4096×2160) or below.");
    const QString h265Intel =
        QStringLiteral("H.265 hardware encoder is extremely slow at >4K on Intel iGPU. Use H.264 or reduce to 4K.");
    const QString h264 = QStringLiteral(
        "H.264 hardware encoders don't support >4K (over 4096 px per side). Use H.265 for larger exports.");
    // The note depends on both the GPU and the format. Format 1 has a note with either GPU, but a
    // different one; format 2 has one only on Intel; formats 0 and 3 have none.
    const struct {
        int intel;
        int formatId;
        QString note;
    } cases[] = {{1, 1, h264Intel}, {1, 2, h265Intel}, {0, 1, h264}, {0, 2, {}}, {1, 3, {}}, {1, 0, {}}};
    // The selector is filled by hand: which formats it lists depends on the
    // probe, not on this rule.
    {
        // Clearing and filling the selector would otherwise set off the window's reactions for
        // half-filled states.
        const QSignalBlocker block(format);
        format->clear();
        for (int id : {0, 1, 2, 3})
            format->addItem(QString::number(id), id);
    }
    for (const auto& c : cases) {
        Access::setIntelGpu(*window, c.intel);
        format->setCurrentIndex(format->findData(c.formatId));
        // The notes are attached while the list is built, so the rebuild has to come after the GPU
        // and the format are set.
        Access::populateExportResolutions(*window, false);
        // An entry without a tooltip reads as an empty string, which equals the empty note of the
        // last cases.
        EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), c.note) << c.intel << " " << c.formatId;
        // 4096 itself is not above 4K.
        EXPECT_FALSE(combo->itemData(combo->findData("4096x2160"), Qt::ToolTipRole).isValid());
    }
}

TEST_F(MainWindowOutputFraming, FillDisablesTheDesqueezeSelectors)
{
    QComboBox* fit = form().comboBox_frame_fit_rule;
    QComboBox* direction = form().comboBox_AnamorphicDirection;
    QComboBox* ratio = form().comboBox_AnamorphicFactor;
    // The fit selector is editable while a clip is open on the import tab.
    fit->setEnabled(true);
    selectData(ratio, QStringLiteral("1.33"));
    const QString fillTip = QStringLiteral(
        "Desqueeze is inactive in Fill mode: Fill stretches the frame to the target, so the desqueeze ratio has no "
        "visible effect. Choose Fit or Crop to apply desqueeze.");
    // Fill (1) turns both selectors off, even with a direction chosen. Outside Fill the direction
    // stays open, and the ratio is open only if the direction is not Off (0), since there is
    // nothing for it to act on.
    const struct {
        int fitRule;
        int direction;
        bool directionEnabled;
        bool ratioEnabled;
    } cases[] = {{1, 2, false, false}, {2, 2, true, true}, {2, 0, true, false}, {0, 1, true, true}};
    for (const auto& c : cases) {
        selectData(fit, c.fitRule);
        selectData(direction, c.direction);
        Access::updateDesqueezeControls(*window);
        EXPECT_EQ(direction->isEnabled(), c.directionEnabled) << c.fitRule << " " << c.direction;
        EXPECT_EQ(ratio->isEnabled(), c.ratioEnabled) << c.fitRule << " " << c.direction;
        // The explanation belongs to Fill alone. A ratio that is disabled because the direction is
        // Off must not show it.
        EXPECT_EQ(direction->toolTip() == fillTip, c.fitRule == 1);
        EXPECT_EQ(ratio->toolTip() == fillTip, c.fitRule == 1);
        EXPECT_EQ(direction->cursor().shape(), c.directionEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Disabling a selector must not change its value: the ratio is the same in all rounds.
        EXPECT_EQ(Access::currentRatioText(*window), QStringLiteral("1.33"));
    }
    // The last round was Fit, so the ordinary tooltip has replaced the Fill text of the first
    // round.
    EXPECT_EQ(direction->toolTip(), QStringLiteral("Choose which axis should be desqueezed for preview and RGB exports."));

    // On the queue tab both are off.
    form().tabWidget->setCurrentIndex(1);
    Access::updateDesqueezeControls(*window);
    EXPECT_FALSE(direction->isEnabled());
    EXPECT_FALSE(ratio->isEnabled());
}

TEST_F(MainWindowOutputFraming, TheMatFramesTheChosenAspectInsideTheVideoArea)
{
    QLabel* area = form().label_video;
    QWidget* mat = Access::videoAspectMat(*window);
    ASSERT_NE(mat, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A detached area of a known size.
    area->setParent(nullptr);
    area->setContentsMargins(0, 0, 0, 0);
    area->resize(1000, 1000);
    area->show();

    QComboBox* combo = form().comboBox_frame_resolution;
    selectData(combo, "custom");
    // The aspect is 2000 / 1000 = 2. In an area 1000 wide the mat is 500 high and centred, with
    // (1000 - 500) / 2 = 250 above it.
    form().spinBox_frame_width->setValue(2000);
    form().spinBox_frame_height->setValue(1000);
    Access::updatePreviewAspect(*window);
    EXPECT_TRUE(mat->isVisible());
    EXPECT_EQ(mat->geometry(), QRect(0, 250, 1000, 500));
    // A geometry is relative to the widget's parent, so it starts at 0, 0 although the mat begins
    // at y = 250. The expected width is one pixel less than the mat's.
    EXPECT_EQ(Access::glContainer(*window)->geometry(), QRect(0, 0, 999, 500));

    // "Original" without a clip: 1.5; the mat shows the empty grey.
    selectData(combo, "0x0");
    Access::updatePreviewAspect(*window);
    // 1000 / 1.5 = 666.7 is rounded to 667, and the 333 left over put the top at 166.
    EXPECT_EQ(mat->geometry(), QRect(0, 166, 1000, 667));
    EXPECT_TRUE(mat->styleSheet().contains("#3E3E42"));

    // While the placeholder is shown the mat must be hidden, whatever aspect is selected.
    Access::setPlaceholderShown(*window, true);
    Access::updatePreviewAspect(*window);
    EXPECT_FALSE(mat->isVisible());
    Access::setPlaceholderShown(*window, false);
    // Gives the label back to the form, which then deletes it with the window. Nothing after the
    // detaching can leave the test early: the checks there are EXPECTs, and the ASSERT in
    // selectData() leaves only that helper.
    area->setParent(form().centerFrame);
}

TEST_F(MainWindowOutputFraming, AClipRecordSelectsItsSizeAndRatio)
{
    UiParams p;
    // No entry has this size, so "Custom" must be chosen and the size must go into the two spin
    // boxes.
    p.outputWidth = 2000;
    p.outputHeight = 1000;
    Access::applyParams(*window, p);
    EXPECT_EQ(form().comboBox_frame_resolution->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(form().spinBox_frame_width->value(), 2000);
    EXPECT_EQ(form().spinBox_frame_height->value(), 1000);
    // The window is never shown in this test, so the row's own hidden flag is checked instead of
    // isVisible().
    EXPECT_FALSE(form().widget_custom_frame_resolution->isHidden());

    p.outputWidth = 3840;
    p.outputHeight = 2160;
    Access::applyParams(*window, p);
    EXPECT_EQ(form().comboBox_frame_resolution->currentText(), QStringLiteral("UHD 4K (3840x2160)"));
    EXPECT_TRUE(form().widget_custom_frame_resolution->isHidden());
    // The spin boxes take over the size of a listed entry too, although their row is hidden.
    EXPECT_EQ(form().spinBox_frame_width->value(), 3840);

    // Zero by zero selects "Original". It is not a size for the spin boxes, which keep the 3840
    // from the step before.
    p.outputWidth = 0;
    p.outputHeight = 0;
    Access::applyParams(*window, p);
    EXPECT_EQ(form().comboBox_frame_resolution->currentIndex(), 0);
    EXPECT_EQ(form().spinBox_frame_width->value(), 3840);

    QComboBox* ratio = form().comboBox_AnamorphicFactor;
    // A ratio that is not in the list is added as a custom entry and remembered twice: in the
    // window and in the settings.
    p.anamorphicSqueezeFactor = 1.42f;
    Access::applyParams(*window, p);
    EXPECT_EQ(ratio->currentText(), QStringLiteral("1.42 (Custom)"));
    EXPECT_TRUE(Access::customRatios(*window).contains("1.42"));
    EXPECT_TRUE(QSettings().value("anamorphic/customSqueezeFactors").toStringList().contains("1.42"));
    // Above the largest ratio the record's value is not added but limited: 3.0 selects 2.50, and
    // the factor in use is 2.5 as well.
    p.anamorphicSqueezeFactor = 3.0f;
    Access::applyParams(*window, p);
    EXPECT_EQ(ratio->currentData().toString(), QStringLiteral("2.50"));
    EXPECT_FLOAT_EQ(Access::currentSqueezeFactor(*window), 2.5f);
    // The settings outlive the window, so the entry is removed here; otherwise later windows would
    // start with an extra ratio.
    QSettings().remove("anamorphic/customSqueezeFactors");
}

} // namespace
