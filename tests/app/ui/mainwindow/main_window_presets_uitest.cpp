// Presets of the window: the proposed name, saving a clip's or a queue
// item's own settings, loading only into an open clip on the clip tab, and
// applying the current settings to every clip.
#include <gtest/gtest.h>

#include <QDate>
#include <QLabel>

#include "MainWindowTestAccess.h"
#include "app/ui/presets/SavePresetDialog.h"

using Access = MainWindowTestAccess;

namespace {

// The date in the form that the proposed preset name uses, for example 20240131 for the last day
// of January 2024.
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// Each test gets a new window and an emptied preset store. Clips are written to a folder of the
// test and brought in through the window's own import.
class MainWindowPresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = mwtest::freshWindow();
        store = Access::presetStore(*window);
        ASSERT_NE(store, nullptr);
        // The store can already hold presets when the window opens. They are removed because the
        // tests count the presets and depend on which names are taken.
        for (const korvane::app::Preset& preset : store->presets())
            ASSERT_TRUE(store->remove(preset.id).ok);
    }
    korvane::app::Preset storePreset(const std::string& name, float exposure = 0.0f)
    {
        korvane::app::Preset preset;
        // The id comes from the name, so storing the same name again replaces the preset instead
        // of adding another.
        preset.id = "id-" + name;
        preset.name = name;
        preset.settings.exposureCompensation = exposure;
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(store->upsert(preset).ok);
        return preset;
    }
    void importClips(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << mwtest::writeClip(QDir(clips.path()), QStringLiteral("p%1.krvc").arg(i));
        window->importFiles(paths);
        // The import may still be running when importFiles() returns; the records can be relied on
        // only once the window is idle.
        ASSERT_TRUE(mwtest::waitUntilIdle(*window));
    }
    void showTab(int index) { Access::ui(*window).tabWidget->setCurrentIndex(index); }
    // Declared before the window and so destroyed after it: the clip files stay until the window
    // is gone.
    QTemporaryDir clips;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window and is valid only as long as the window is.
    korvane::app::PresetStore* store = nullptr;
};

TEST_F(MainWindowPresets, TheProposedNameSkipsTakenNamesInAnyCase)
{
    const QString base = "Preset_" + today();
    EXPECT_EQ(QString::fromStdString(Access::defaultPresetName(*window)), base);
    // Differs from the proposal only in case and must still count as taken, which leads to "_2".
    // Once that is stored as well, the next free number is 3.
    storePreset(("PRESET_" + today()).toStdString());
    EXPECT_EQ(QString::fromStdString(Access::defaultPresetName(*window)), base + "_2");
    storePreset((base + "_2").toStdString());
    EXPECT_EQ(QString::fromStdString(Access::defaultPresetName(*window)), base + "_3");
}

TEST_F(MainWindowPresets, SavingOnTheQueueTabKeepsTheItemsOwnSettings)
{
    ExportItem item;
    item.filePath = "/clips/q.krvc";
    item.fileName = "q.krvc";
    item.uiParams.exposureCompensation = 2.5f;
    item.uiParams.whiteBalance = 4300;
    Access::queueModel(*window)->AddItem(item);
    // The window shows -1.0 while the queue item holds 2.5. The saved value therefore tells which
    // of the two the preset was made from.
    UiParams shown;
    shown.exposureCompensation = -1.0f;
    Access::applyParams(*window, shown);

    QString proposed;
    // Stands in for running the dialog, which would otherwise wait for a user. A dialog of another
    // kind is answered with 0, a rejection.
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        auto* save = qobject_cast<korvane::app::ui::SavePresetDialog*>(&dialog);
        if (!save)
            return 0;
        proposed = save->presetName();
        // The spaces around the name must be gone in the stored preset.
        save->setPresetName(QStringLiteral("  Queue look  "));
        return int(QDialog::Accepted);
    });
    showTab(1);
    {
        // Selects the row without the list's signals, so that saving finds a current item but no
        // other reaction to the selection has run.
        const QSignalBlocker block(Access::ui(*window).listWidget_queue);
        Access::ui(*window).listWidget_queue->setCurrentRow(0);
    }
    Access::savePreset(*window);
    EXPECT_EQ(mwtest::toastText(), "Preset saved.");
    EXPECT_EQ(proposed, "Preset_" + today());
    const std::vector<korvane::app::Preset> saved = store->presets();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Queue look");
    EXPECT_FLOAT_EQ(saved[0].settings.exposureCompensation, 2.5f);
    EXPECT_EQ(saved[0].settings.wb, 4300);
    EXPECT_FALSE(saved[0].id.empty());
    // Equal times mark a new preset that has not been changed since.
    EXPECT_EQ(saved[0].createdAtMs, saved[0].modifiedAtMs);

    // On the clip tab no clip is open, and the item still selected in the queue must not be used
    // in its place.
    showTab(0);
    Access::savePreset(*window);
    EXPECT_EQ(mwtest::toastText(), "Select a clip or queue item to save its settings as a preset.");
}

TEST_F(MainWindowPresets, LoadingActsOnlyOnAnOpenClipOnTheClipTab)
{
    importClips(1);
    const korvane::app::Preset bright = storePreset("bright", 3.0f);
    Access::setOpenClip(*window, 0, 0, 1);
    QDoubleSpinBox* exposure = Access::ui(*window).lineEdit_Exposure;
    const double before = exposure->value();

    showTab(1);
    Access::loadPreset(*window, bright.id);
    // None of the preset messages may appear, neither a success nor an error: on the queue tab
    // loading does nothing.
    EXPECT_FALSE(mwtest::toastText().startsWith(QLatin1String("Preset")));
    EXPECT_DOUBLE_EQ(exposure->value(), before);

    showTab(0);
    // The open clip is set again after the tab changes, so the steps below don't depend on what
    // the changes did to it.
    Access::setOpenClip(*window, 0, 0, 1);
    Access::loadPreset(*window, "no-such-preset");
    EXPECT_EQ(mwtest::toastText(), "Preset no longer exists.");
    Access::loadPreset(*window, bright.id);
    EXPECT_EQ(mwtest::toastText(), "Preset loaded.");
    EXPECT_DOUBLE_EQ(exposure->value(), 3.0);

    // Keeps the id, so upsert() replaces the valid preset. The store accepts the white balance of
    // 50; it is refused only on loading.
    korvane::app::Preset broken = bright;
    broken.settings.wb = 50;
    ASSERT_TRUE(store->upsert(broken).ok);
    Access::loadPreset(*window, bright.id);
    EXPECT_EQ(mwtest::toastText(), "Preset is invalid and cannot be applied.");
}

TEST_F(MainWindowPresets, ApplyToAllCopiesTheCurrentSettingsIntoEveryClip)
{
    importClips(2);
    Access::setOpenClip(*window, 0, 0, 1);
    UiParams look;
    look.exposureCompensation = 1.5f;
    look.whiteBalance = 4800;
    look.tint = 2.0f;
    Access::applyParams(*window, look);
    // Cleared beforehand, so that the checks below can pass only if applying to all sets the flag
    // for both clips.
    for (int i = 0; i < 2; ++i)
        Access::files(*window)->fileAt(i)->wbTintInitializedFromHeader = false;
    QString message;
    // Keeps the text of the question for the check below and then agrees to it.
    Access::setModalRunner(*window, [&](QDialog& dialog) {
        if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_message")))
            message = label->text();
        return int(QDialog::Accepted);
    });
    Access::applyToAll(*window);
    EXPECT_TRUE(message.contains(QString::fromUtf8("2 clips · RAW, Frame and Anamorphic Lens"))) << message.toStdString();
    EXPECT_EQ(mwtest::toastText(), "Applied to 2 clips.");
    FileInstanceManager* files = Access::files(*window);
    for (int i = 0; i < 2; ++i) {
        const FileInstance* record = files->fileAt(i);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->wbTintInitializedFromHeader) << i;
        EXPECT_TRUE(record->uiParamsInitialized) << i;
        EXPECT_FLOAT_EQ(record->uiParams.exposureCompensation, 1.5f) << i;
        EXPECT_EQ(record->uiParams.whiteBalance, 4800) << i;
    }
}

TEST_F(MainWindowPresets, ApplyToAllTellsWhyItDoesNothing)
{
    importClips(1);
    int questions = 0;
    // Counts the questions and answers each with 0, a cancel. The comma expression does both in
    // one return.
    Access::setModalRunner(*window, [&](QDialog&) { return ++questions, 0; });
    struct Case {
        int tab;
        int currentRow;
        const char* toast;
    };
    // Both cases are refused with a message before any question: the first for the wrong tab, the
    // second because no clip is current (-1).
    for (const Case& c : {Case{1, 0, "Apply to all is available for Clips."},
                          Case{0, -1, "Select a clip whose settings to apply."}}) {
        showTab(c.tab);
        Access::setOpenClip(*window, c.currentRow, 0, 1);
        Access::applyToAll(*window);
        EXPECT_EQ(mwtest::toastText(), c.toast);
    }
    // A cancelled question changes nothing.
    showTab(0);
    Access::setOpenClip(*window, 0, 0, 1);
    UiParams look;
    look.exposureCompensation = 1.5f;
    Access::applyParams(*window, look);
    Access::applyToAll(*window);
    // One question in three calls: only the last got as far as asking.
    EXPECT_EQ(questions, 1);
    // The window shows 1.5 but the clip's record still holds 0.0, since the cancelled question
    // stopped the copying.
    EXPECT_FLOAT_EQ(Access::files(*window)->fileAt(0)->uiParams.exposureCompensation, 0.0f);
}

} // namespace
