// The drawer's detail page: the editors filled from a preset, the snapshot
// that tells unsaved edits apart, the unsaved-changes guard on every road out,
// the save checks in their order, and the desqueeze editors under Fill.
#include "PresetDrawerFixture.h"
#include "support/DecimalCommaLocale.h"

#include <cmath>

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

namespace presets_test {
namespace {

// Adds short ways to act on the detail page through its widgets and to read back what reached the
// store.
class PresetDetailTest : public DrawerTest {
protected:
    // Returns a copy of the preset as stored now, so call it again after each save. An unknown id
    // fails the test and yields a default preset, which lets the remaining checks run without a
    // crash.
    Preset storedPreset(const std::string& id)
    {
        for (const Preset& p : store->presets())
            if (p.id == id)
                return p;
        ADD_FAILURE() << "no preset " << id;
        return {};
    }

    // setText() replaces the whole name and emits textChanged but not textEdited, and it does not
    // move the focus. Tests that depend on real typing send key events instead.
    static void setName(ui::PresetPanelDialog* drawer, const QString& name)
    {
        child<QLineEdit>(drawer, "presetNameEdit")->setText(name);
    }

    static void save(ui::PresetPanelDialog* drawer)
    {
        QTest::mouseClick(child<QPushButton>(drawer, "presetSaveButton"), Qt::LeftButton);
    }

    // A hidden label counts as no error, whatever text it still holds, so an empty result means
    // that the user sees nothing.
    static QString error(ui::PresetPanelDialog* drawer)
    {
        auto* label = child<QLabel>(drawer, "presetErrorLabel");
        return label->isHidden() ? QString() : label->text();
    }
};

// Defaults except for the output size; a height of 0 leaves the size incomplete.
PresetSettings sized(int width, int height)
{
    PresetSettings s;
    s.outputWidth = width;
    s.outputHeight = height;
    return s;
}

TEST_F(PresetDetailTest, ResolutionOpensAsItsEntryOrAsCustom)
{
    addPreset("custom", "Custom size", 3000, sized(2560, 1440));
    addPreset("hd", "Full HD", 2000, sized(1920, 1080));
    // A width without a height is not a size, so this one has to open as Source and not as Custom.
    addPreset("source", "Source size", 1000, sized(1920, 0));
    ui::PresetPanelDialog* drawer = openDrawer();
    auto* resolution = child<QComboBox>(drawer, "presetResolution");
    auto* row = child<QWidget>(drawer, "presetCustomResolution");

    // The custom size is opened first so that its row is showing; the next preset then has to hide
    // it again on the same page.
    drawer->loadDetailValues(QStringLiteral("custom"));
    EXPECT_EQ(resolution->currentText(), QStringLiteral("Custom"));
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(child<QSpinBox>(drawer, "presetCustomWidth")->value(), 2560);
    EXPECT_EQ(child<QSpinBox>(drawer, "presetCustomHeight")->value(), 1440);

    drawer->loadDetailValues(QStringLiteral("hd"));
    // 1920 by 1080 is one of the listed sizes, so the entry is found from the two stored numbers.
    EXPECT_EQ(resolution->currentText(), QStringLiteral("1080p (1920x1080)"));
    EXPECT_TRUE(row->isHidden());

    drawer->loadDetailValues(QStringLiteral("source"));
    EXPECT_EQ(resolution->currentIndex(), 0);
    EXPECT_EQ(resolution->currentText(), QStringLiteral("Source"));
}

TEST_F(PresetDetailTest, ValuesShowRoundedAndOpeningCountsAsClean)
{
    PresetSettings s;
    // The exposure editor has two decimals and the contrast and saturation editors none, so 0.333
    // shows as 0.33, 2.5 as 3 and -2.5 as -3. If unsaved edits were judged against the stored
    // values, merely opening this preset would count as a change.
    s.exposureCompensation = 0.333f;
    s.contrast = 2.5f;
    s.saturation = -2.5f;
    addPreset("a", "Alpha", 1000, s);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    auto* exposure = child<QDoubleSpinBox>(drawer, "presetExposure");
    EXPECT_EQ(exposure->text(), QStringLiteral("0.33"));
    EXPECT_EQ(child<QSpinBox>(drawer, "presetContrast")->value(), 3);
    EXPECT_EQ(child<QSpinBox>(drawer, "presetSaturation")->value(), -3);

    // A script without actions still counts the boxes and rejects them, so a guard that appears
    // wrongly shows up in seen() and cannot hang the test.
    ModalScript script;
    EXPECT_TRUE(drawer->confirmLeaveUnsaved());
    // A change undone leaves the page clean as well.
    exposure->setValue(1.0);
    exposure->setValue(0.33);
    EXPECT_TRUE(drawer->confirmLeaveUnsaved());
    EXPECT_EQ(script.seen(), 0);

    save(drawer);
    EXPECT_EQ(error(drawer), QString());
    // Saving writes what the editors show, so the rounded 0.33 and 3 replace the stored 0.333 and
    // 2.5 although nothing was edited.
    EXPECT_FLOAT_EQ(storedPreset("a").settings.exposureCompensation, 0.33f);
    EXPECT_FLOAT_EQ(storedPreset("a").settings.contrast, 3.0f);
}

TEST_F(PresetDetailTest, DecimalEditorsShowAPointAndTakeAPointOrACommaUnderACommaLocale)
{
    // Declared before the drawer, so that its editors are built and used while the comma locale is
    // in force.
    const korvane::test::DecimalCommaLocale commaLocale;
    PresetSettings s;
    s.exposureCompensation = 1.25f;
    // A direction other than Off keeps the ratio editor enabled; a disabled editor would take no
    // typed keys.
    s.anamorphicDirection = 1;
    s.anamorphicSqueezeFactor = 1.33f;
    addPreset("a", "Alpha", 1000, s);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    EXPECT_EQ(child<QDoubleSpinBox>(drawer, "presetExposure")->text(), QStringLiteral("1.25"));
    for (const char* typed : {"1.5", "1,5"}) {
        for (const char* name : {"presetExposure", "presetTint", "presetRatio"}) {
            auto* box = child<QDoubleSpinBox>(drawer, name);
            ASSERT_TRUE(box->isEnabled()) << name;
            // The keys go to the line edit inside the spin box, so each character passes through
            // the editor's own input handling as it does for a user.
            QLineEdit* edit = box->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(typed));
            // Checked before the save: a typed comma must already read as a point in the editor.
            EXPECT_EQ(edit->text(), QStringLiteral("1.5")) << name << " " << typed;
        }
        save(drawer);
        EXPECT_EQ(error(drawer), QString());
        const PresetSettings saved = storedPreset("a").settings;
        EXPECT_FLOAT_EQ(saved.exposureCompensation, 1.5f) << typed;
        EXPECT_FLOAT_EQ(saved.tint, 1.5f) << typed;
        EXPECT_FLOAT_EQ(saved.anamorphicSqueezeFactor, 1.5f) << typed;
        // A successful save returns to the list page, so the preset is opened again for the next
        // spelling. The ratio then shows its two decimals, 1.50.
        drawer->loadDetailValues(QStringLiteral("a"));
        EXPECT_EQ(child<QDoubleSpinBox>(drawer, "presetRatio")->text(), QStringLiteral("1.50"));
    }
}

TEST_F(PresetDetailTest, SaveChecksComeInOrder)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    // Each case edits a freshly opened page and names the one error that a save must report, even
    // if several checks would fail.
    struct Case {
        const char* name;
        std::function<void(ui::PresetPanelDialog*)> edit;
        QString error;
    };
    const Case cases[] = {
        {"blank name", [](ui::PresetPanelDialog* d) { setName(d, QStringLiteral("   ")); },
         QStringLiteral("Enter a preset name.")},
        {"blank name before an odd width",
         [](ui::PresetPanelDialog* d) {
             setName(d, QString());
             auto* resolution = child<QComboBox>(d, "presetResolution");
             // The entry is looked up by its data, so the test does not depend on its position in
             // the list.
             resolution->setCurrentIndex(resolution->findData(QStringLiteral("custom")));
             child<QSpinBox>(d, "presetCustomWidth")->setValue(1921);
         },
         QStringLiteral("Enter a preset name.")},
        {"typed odd custom width",
         [](ui::PresetPanelDialog* d) {
             auto* resolution = child<QComboBox>(d, "presetResolution");
             resolution->setCurrentIndex(resolution->findData(QStringLiteral("custom")));
             auto* width = child<QSpinBox>(d, "presetCustomWidth");
             // The digits are typed and no Enter follows, so the save has to take the number as it
             // stands in the editor. 1921 lies within the range and is refused only for being odd.
             width->setFocus();
             width->selectAll();
             QTest::keyClicks(width, QStringLiteral("1921"));
         },
         QStringLiteral("Cannot save preset: Width must be even in [1280, 4608]")},
        {"another preset's name in other letter case",
         [](ui::PresetPanelDialog* d) { setName(d, QStringLiteral("beta ")); },
         QStringLiteral("A preset named \u201Cbeta\u201D already exists.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::PresetPanelDialog* drawer = openDrawer();
        drawer->loadDetailValues(QStringLiteral("a"));
        c.edit(drawer);
        save(drawer);
        EXPECT_EQ(error(drawer), c.error);
        // A refused save stays on the detail page and leaves the stored name and modification time
        // alone.
        EXPECT_EQ(stack(drawer)->currentIndex(), 1);
        EXPECT_EQ(storedPreset("a").name, "Alpha");
        EXPECT_EQ(storedPreset("a").modifiedAtMs, 2000u);
        // Ends the drawer with its edits still unsaved. closeDrawer() would open the guard here,
        // and no script is running to answer it.
        drawer->done(0);
        delete drawer;
    }
}

// A name error follows the name typed while it is still refused and goes once
// the name is valid; an error about the settings stays until the next save.
TEST_F(PresetDetailTest, ANameErrorGoesOnceTheTypedNameIsValid)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Cool B", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    auto* name = child<QLineEdit>(drawer, "presetNameEdit");
    setName(drawer, QStringLiteral("Cool B"));
    save(drawer);
    ASSERT_EQ(error(drawer), QStringLiteral("A preset named \u201CCool B\u201D already exists."));
    name->setFocus();
    // Puts the cursor at the end without a selection, so that Backspace removes just the last
    // letter.
    name->end(false);
    QTest::keyClick(name, Qt::Key_Backspace); // "Cool " is free
    EXPECT_EQ(error(drawer), QString());
    QTest::keyClicks(name, QStringLiteral("b")); // "Cool b" is taken again: nothing shown until saved
    EXPECT_EQ(error(drawer), QString());

    setName(drawer, QStringLiteral("  "));
    save(drawer);
    ASSERT_EQ(error(drawer), QStringLiteral("Enter a preset name."));
    // An error is still showing at this moment, so the text changes from the blank name to the
    // taken one without another save. Above, the error had already gone, and a taken name brought
    // up nothing.
    setName(drawer, QStringLiteral("cool b"));
    EXPECT_EQ(error(drawer), QStringLiteral("A preset named \u201Ccool b\u201D already exists."));
    setName(drawer, QStringLiteral("Cool C"));
    EXPECT_EQ(error(drawer), QString());

    auto* resolution = child<QComboBox>(drawer, "presetResolution");
    resolution->setCurrentIndex(resolution->findData(QStringLiteral("custom")));
    auto* width = child<QSpinBox>(drawer, "presetCustomWidth");
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("1921"));
    save(drawer);
    ASSERT_EQ(error(drawer), QStringLiteral("Cannot save preset: Width must be even in [1280, 4608]"));
    // The new name is valid, but the message is about the width, which is still 1921, so it has to
    // stay.
    setName(drawer, QStringLiteral("Cool D"));
    EXPECT_EQ(error(drawer), QStringLiteral("Cannot save preset: Width must be even in [1280, 4608]"));
    drawer->done(0);
    delete drawer;
}

TEST_F(PresetDetailTest, OwnNameInOtherCaseAndBlanksAroundAreSaved)
{
    addPreset("a", "Alpha", 2000);
    addPreset("b", "Beta", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    // The blanks around the name are dropped before it is compared and stored. The preset's own
    // entry does not count as a duplicate, or a change of letter case alone could never be saved.
    setName(drawer, QStringLiteral("  ALPHA  "));
    save(drawer);
    EXPECT_EQ(error(drawer), QString());
    EXPECT_EQ(storedPreset("a").name, "ALPHA");
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    EXPECT_TRUE(drawer->confirmLeaveUnsaved());
}

TEST_F(PresetDetailTest, SaveMovesThePresetToTheTopAndSelectsIt)
{
    addPreset("a", "Alpha", 3000);
    addPreset("b", "Beta", 2000);
    addPreset("c", "Gamma", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("c"));
    child<QSpinBox>(drawer, "presetWb")->setValue(4300);
    // Taken just before the save as a lower bound for the new modification time. The clock is far
    // beyond the 3000 of the newest preset, which is why the saved one moves to the front.
    const uint64_t before = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
    save(drawer);
    EXPECT_EQ(error(drawer), QString());
    const Preset saved = storedPreset("c");
    EXPECT_EQ(saved.settings.wb, 4300);
    EXPECT_GE(saved.modifiedAtMs, before);
    // Only the modification time is renewed; the creation time stays as first stored.
    EXPECT_EQ(saved.createdAtMs, 1000u);
    EXPECT_EQ(store->presets().front().id, "c");
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    ASSERT_EQ(cards(drawer).size(), 3);
    EXPECT_EQ(cards(drawer).front()->presetId(), QStringLiteral("c"));
    EXPECT_EQ(selectedIds(drawer), QStringList{"c"});
}

TEST_F(PresetDetailTest, GuardAsksOnEveryRoadOut)
{
    addPreset("a", "Alpha", 1000);
    // The ways to leave the page, each of which has to ask before edits are lost. Loading is among
    // them although it does not lead back to the list.
    struct Case {
        const char* name;
        std::function<void(ui::PresetPanelDialog*)> leave;
    };
    const Case cases[] = {
        {"back", [](ui::PresetPanelDialog* d) { QTest::mouseClick(child<QToolButton>(d, "presetBackButton"), Qt::LeftButton); }},
        {"escape", [](ui::PresetPanelDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close", [](ui::PresetPanelDialog* d) { d->closeDrawer(); }},
        {"outside press",
         [this](ui::PresetPanelDialog*) {
             // The point is in host coordinates, at the lower left of the 1000 by 700 window,
             // while the drawer sits at its right edge. The release follows so that no button
             // stays pressed for the next round.
             QTest::mousePress(host.get(), Qt::LeftButton, {}, QPoint(50, 600));
             QTest::mouseRelease(host.get(), Qt::LeftButton, {}, QPoint(50, 600));
         }},
        {"load", [](ui::PresetPanelDialog* d) { QTest::mouseClick(child<QPushButton>(d, "presetDetailLoadButton"), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::PresetPanelDialog* drawer = openDrawer();
        // The spies are connected before any attempt to leave, so that a close or a load that
        // slips through at any step is counted.
        QSignalSpy finished(drawer, &QDialog::finished);
        QSignalSpy loads(drawer, &ui::PresetPanelDialog::loadRequested);
        drawer->loadDetailValues(QStringLiteral("a"));
        child<QSpinBox>(drawer, "presetLightness")->setValue(25);

        // CANCEL stays.
        {
            QString title;
            // Each script lives in a block of its own. Two at once would both poll for the same
            // box, and the one left over from CANCEL would see the next box as well.
            ModalScript script({[&title](QDialog* box) {
                title = box->findChild<QLabel*>(QStringLiteral("label_title"))->text();
                EXPECT_EQ(boxButton(box, "pushButton_alternate")->text(), QStringLiteral("DISCARD"));
                EXPECT_EQ(boxButton(box, "pushButton_confirm")->text(), QStringLiteral("SAVE"));
                clickBoxButton(box, "pushButton_cancel");
            }});
            c.leave(drawer);
            EXPECT_EQ(script.seen(), 1);
            EXPECT_EQ(title, QStringLiteral("Unsaved preset changes"));
        }
        EXPECT_EQ(stack(drawer)->currentIndex(), 1);
        EXPECT_EQ(child<QSpinBox>(drawer, "presetLightness")->value(), 25);

        // SAVE with a save that fails keeps the page, the edits and the drawer.
        setName(drawer, QStringLiteral(" "));
        {
            ModalScript script({click("pushButton_confirm")});
            c.leave(drawer);
            EXPECT_EQ(script.seen(), 1);
        }
        EXPECT_EQ(error(drawer), QStringLiteral("Enter a preset name."));
        EXPECT_EQ(stack(drawer)->currentIndex(), 1);
        // The drawer reports finished only some time after closing begins, so the test waits
        // before concluding that nothing was closed.
        QTest::qWait(250);
        EXPECT_TRUE(drawer->isVisible());
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(loads.count(), 0);
        EXPECT_EQ(storedPreset("a").settings.lightness, 0);
        drawer->done(0);
        delete drawer;
    }
}

TEST_F(PresetDetailTest, DiscardKeepsTheStoredValues)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    child<QSpinBox>(drawer, "presetLightness")->setValue(60);
    {
        // The alternate button is DISCARD.
        ModalScript script({click("pushButton_alternate")});
        // Asks about unsaved edits before it changes the page, and returns only once the box is
        // answered.
        drawer->showListPage();
        EXPECT_EQ(script.seen(), 1);
    }
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    EXPECT_EQ(storedPreset("a").settings.lightness, 0);
    // Opening the preset again fills the editors from the store, so the discarded 60 must not show
    // up.
    drawer->loadDetailValues(QStringLiteral("a"));
    EXPECT_EQ(child<QSpinBox>(drawer, "presetLightness")->value(), 0);
}

TEST_F(PresetDetailTest, SaveInTheGuardThatSucceedsLeaves)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    QSignalSpy finished(drawer, &QDialog::finished);
    drawer->loadDetailValues(QStringLiteral("a"));
    child<QSpinBox>(drawer, "presetLightness")->setValue(-40);
    ModalScript script({click("pushButton_confirm")});
    // The guard saves and closeDrawer() then goes on without a second request. It returns before
    // the drawer has finished.
    drawer->closeDrawer();
    EXPECT_EQ(script.seen(), 1);
    EXPECT_EQ(storedPreset("a").settings.lightness, -40);
    // The spy waits for a signal that is still to come, up to a second, because the end of the
    // drawer arrives from the event loop.
    ASSERT_TRUE(finished.wait(1000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
}

TEST_F(PresetDetailTest, FillDisablesTheDesqueezeEditorsAndKeepsTheirValues)
{
    PresetSettings s;
    // Rule 1 is Fill and direction 2 is Horizontal. The ratio of 1.5 has no effect in this mode
    // but must survive it.
    s.fitRule = 1;
    s.anamorphicDirection = 2;
    s.anamorphicSqueezeFactor = 1.5f;
    addPreset("a", "Alpha", 1000, s);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    auto* fit = child<QComboBox>(drawer, "presetFit");
    auto* desqueeze = child<QComboBox>(drawer, "presetDesqueeze");
    auto* ratio = child<QDoubleSpinBox>(drawer, "presetRatio");
    const QString fillTip = QStringLiteral("Desqueeze is inactive in Fill mode. Choose Fit or Crop to apply desqueeze.");
    EXPECT_EQ(fit->currentText(), QStringLiteral("Fill"));
    EXPECT_FALSE(desqueeze->isEnabled());
    EXPECT_FALSE(ratio->isEnabled());
    EXPECT_EQ(desqueeze->toolTip(), fillTip);
    EXPECT_EQ(ratio->toolTip(), fillTip);
    EXPECT_EQ(desqueeze->currentText(), QStringLiteral("Horizontal"));
    EXPECT_DOUBLE_EQ(ratio->value(), 1.5);

    // An edit elsewhere on the page, so that the save has something new to write while both
    // desqueeze editors are disabled. Their values must be written back unchanged and not reset.
    child<QSpinBox>(drawer, "presetLightness")->setValue(5);
    save(drawer);
    EXPECT_EQ(error(drawer), QString());
    const Preset saved = storedPreset("a");
    EXPECT_EQ(saved.settings.anamorphicDirection, 2u);
    EXPECT_FLOAT_EQ(saved.settings.anamorphicSqueezeFactor, 1.5f);
    EXPECT_EQ(saved.settings.fitRule, 1u);

    // Fit with direction Off: only the ratio is disabled, and keeps its number.
    drawer->loadDetailValues(QStringLiteral("a"));
    // The save went back to the list and the preset was opened again just above. From here on the
    // editors have to react to changes of the boxes, not only to a load.
    fit->setCurrentIndex(fit->findData(0));
    desqueeze->setCurrentIndex(desqueeze->findData(0));
    EXPECT_TRUE(desqueeze->isEnabled());
    EXPECT_EQ(desqueeze->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(ratio->isEnabled());
    EXPECT_EQ(ratio->toolTip(), QStringLiteral("Disabled while direction is Off; the stored ratio is retained."));
    EXPECT_DOUBLE_EQ(ratio->value(), 1.5);
    // Choosing a direction enables the ratio again at once, without a save or a reload.
    desqueeze->setCurrentIndex(desqueeze->findData(1));
    EXPECT_TRUE(ratio->isEnabled());
}

TEST_F(PresetDetailTest, AVanishedPresetIsNotSavedAndReloadLeavesItsPage)
{
    addPreset("a", "Alpha", 1000);
    ui::PresetPanelDialog* drawer = openDrawer();
    drawer->loadDetailValues(QStringLiteral("a"));
    // Removed behind the drawer's back while its page is open, as the page is not told about it.
    ASSERT_TRUE(store->remove("a").ok);
    // The save must not bring the preset back under its old id, so the store has to stay empty.
    save(drawer);
    EXPECT_TRUE(store->presets().empty());
    // The reload finds no preset for the open page and goes back to the list, which is empty as
    // well.
    drawer->reloadPresets();
    EXPECT_EQ(stack(drawer)->currentIndex(), 0);
    EXPECT_TRUE(cards(drawer).isEmpty());
}

} // namespace
} // namespace presets_test
