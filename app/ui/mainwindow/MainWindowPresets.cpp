// Presets of the window: the store in the application-data folder, saving
// the current clip's or queue item's settings as a preset, the preset drawer
// and loading from it into the current clip, and copying the current
// settings to every clip ("Apply to all"). GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "common/Environment.h"

#include <QDate>
#include <QDateTime>
#include <QListWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/presets/PresetPanelDialog.h"
#include "app/ui/presets/PresetStore.h"
#include "app/ui/presets/SavePresetDialog.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/Toast.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

using korvane::app::ui::Toast;

// Creates the store on the application-data folder and reads it in. A failed load is only logged
// and presetStore stays set, so the null checks in the other methods tell whether this method has
// run, not whether the load worked.
void MainWindow::loadPresets()
{
    const QByteArray folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toUtf8();
    presetStore = std::make_unique<korvane::app::PresetStore>(folder.toStdString());
    const korvane::app::PresetStoreResult result = presetStore->load();
    if (!result.ok)
        LogStream(LogLevel::Warn) << "[Presets] Failed to load presets: " << result.error;
}

// "Preset_" and today's date, with "_2", "_3" ... while a stored preset
// already has that name in any letter case.
std::string MainWindow::defaultPresetName() const
{
    // The base name carries only the day, so a second preset saved under the default name on the
    // same day needs a suffix.
    const QString base = QStringLiteral("Preset_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (!presetStore)
        return base.toStdString();
    // Both sides of the comparison are case-folded, so a stored "preset_..." also blocks
    // "Preset_...".
    QStringList taken;
    for (const korvane::app::Preset& preset : presetStore->presets())
        taken << QString::fromStdString(preset.name).toCaseFolded();
    QString candidate = base;
    // The step raises n before it is used, so the first suffix is "_2": with the base and base_2
    // taken, n goes 1, 2, 3 and the result is base_3. The suffix is put on the base each time, not
    // on the last candidate. The loop ends because the list of taken names is finite.
    for (int n = 1; taken.contains(candidate.toCaseFolded()); candidate = base + QStringLiteral("_%1").arg(++n)) {
    }
    return candidate.toStdString();
}

// Takes the settings from the controls or the selected queue item, validates them, asks for a name
// and writes a new record to the store. Each failure before the dialog returns with nothing
// changed.
void MainWindow::saveCurrentAsPreset()
{
    if (!presetStore)
        return;
    // The tab decides both which list's selection counts and where the settings come from, so it
    // is read once and used for both.
    const bool onQueue = queueTabCurrent();
    QListWidget* list = onQueue ? ui.listWidget_queue : ui.listWidget_import;
    if (!list || list->currentRow() < 0) {
        Toast::showMessage(this, tr("Select a clip or queue item to save its settings as a preset."), 2000);
        return;
    }
    UiParams snapshot = settingsSnapshot();
    if (onQueue) {
        // A queue item's preset holds the item's own settings.
        ExportItem item;
        // The item is read by its row in the queue list, so the list's rows and the model's rows
        // must stay in the same order. If the model has no such row, nothing is saved and no
        // message is shown.
        if (!exportQueueModel || !exportQueueModel->GetItem(list->currentRow(), &item))
            return;
        snapshot = item.uiParams;
    }
    const korvane::app::PresetSettings settings = korvane::app::presetSettingsFromAdjustments(snapshot);
    // Checked before the dialog opens, so the user is not asked to name settings that cannot be
    // saved. The toast has room for one reason, so only the first error is shown.
    const std::vector<std::string> errors = korvane::app::validatePresetSettings(settings);
    if (!errors.empty()) {
        Toast::showMessage(this, tr("Cannot save preset: %1").arg(QString::fromStdString(errors.front())), 2500);
        return;
    }
    QStringList names;
    for (const korvane::app::Preset& preset : presetStore->presets())
        names << QString::fromStdString(preset.name);
    korvane::app::ui::SavePresetDialog dialog(this, darkAppearance);
    dialog.setExistingNames(names);
    dialog.setPresetName(QString::fromStdString(defaultPresetName()));
    if (runModalDialog(dialog) != QDialog::Accepted)
        return;

    korvane::app::Preset preset;
    // A fresh id is made for each save. Loading finds presets by this id and not by name, so two
    // presets with the same name would still be told apart.
    preset.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    preset.name = dialog.presetName().trimmed().toStdString();
    // Milliseconds since the epoch. One clock reading fills both fields, so a new preset has equal
    // creation and modification times.
    preset.createdAtMs = preset.modifiedAtMs = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
    // These are the settings validated before the dialog; the controls are not read again after it
    // closes.
    preset.settings = settings;
    const korvane::app::PresetStoreResult result = presetStore->upsert(preset);
    if (result.ok)
        Toast::showMessage(this, tr("Preset saved."), 2000);
    else
        Toast::showMessage(this, tr("Failed to save preset: %1").arg(QString::fromStdString(result.error)), 3000);
}

// Loading is allowed on the clip tab with a clip open on a usable row.
bool MainWindow::presetLoadAllowed()
{
    return ui.tabWidget && ui.tabWidget->currentIndex() == 0 && clipReady &&
           isImportItemUsable(ui.listWidget_import->currentItem());
}

// Keeps at most one drawer open. The drawer is found as a child of this window, so no member
// pointer has to be cleared when it closes. A second call refreshes the load state of the open
// drawer and raises it.
void MainWindow::openPresetWindow()
{
    using korvane::app::ui::PresetPanelDialog;
    if (!presetStore)
        return;
    if (auto* existing = findChild<PresetPanelDialog*>()) {
        existing->setLoadEnabled(presetLoadAllowed());
        existing->raise();
        return;
    }
    auto* dialog = new PresetPanelDialog(this, darkAppearance, presetStore.get());
    dialog->setLoadEnabled(presetLoadAllowed());
    // The drawer is the connection's context object, so Qt drops the connection when the drawer is
    // destroyed and the captured pointer is not used after that. The test uses the index the
    // signal brings and otherwise matches presetLoadAllowed().
    connect(ui.tabWidget, &QTabWidget::currentChanged, dialog, [this, dialog](int index) {
        dialog->setLoadEnabled(index == 0 && clipReady && isImportItemUsable(ui.listWidget_import->currentItem()));
    });
    if (korvane::app::envIsSet("KORVANE_PRESET_WINDOW_TRACE")) {
        logPresetWindowTrace(QStringLiteral("before-show"));
        // A zero timer fires only once control is back in the event loop, which is after the
        // show() at the end of this method. Both timers have the drawer as context, so they are
        // dropped if it is destroyed first.
        QTimer::singleShot(0, dialog, [this] { logPresetWindowTrace(QStringLiteral("after-show")); });
        QTimer::singleShot(220, dialog, [this] { logPresetWindowTrace(QStringLiteral("after-slide")); });
        connect(dialog, &QDialog::finished, this, [this] { logPresetWindowTrace(QStringLiteral("closed")); });
    }
    // show() does not block, so the drawer lives on the heap and is deleted once it finishes.
    // Without this, findChild would keep finding the closed drawer and no new one would be made.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Only the id is passed on; loadPresetIntoCurrentClip looks the preset up again when the
    // request arrives.
    connect(dialog, &PresetPanelDialog::loadRequested, this,
            [this](const QString& id) { loadPresetIntoCurrentClip(id.toStdString()); });
    dialog->show();
}

// Reads state and changes none. A missing view is logged as zeros and an empty rectangle, so the
// trace also works before the view is set up.
void MainWindow::logPresetWindowTrace(const QString& stage)
{
    const auto* drawer = findChild<korvane::app::ui::PresetPanelDialog*>();
    const QRect rect = glViewWindow ? glViewWindow->geometry() : QRect();
    LogStream(LogLevel::Info) << "[PresetWindow] stage=" << stage << " clipOpen=" << (clipReady ? 1 : 0)
                              << " containerVisible=" << (glContainer && glContainer->isVisible() ? 1 : 0)
                              << " glVisible=" << (glViewWindow && glViewWindow->isVisible() ? 1 : 0)
                              << " glExposed=" << (glViewWindow && glViewWindow->isExposed() ? 1 : 0)
                              << " gl=" << static_cast<const void*>(glViewWindow)
                              << " glParent=" << static_cast<const void*>(glViewWindow ? glViewWindow->parent() : nullptr)
                              << " glRect=" << rect.x() << "," << rect.y() << "," << rect.width() << ","
                              << rect.height() << " drawerVisible=" << (drawer && drawer->isVisible() ? 1 : 0);
}

void MainWindow::loadPresetIntoCurrentClip(const std::string& presetId)
{
    // Repeats the conditions that enable loading in the drawer, since the tab or the clip can
    // change between that update and the request.
    if (!clipReady || !isImportItemUsable(ui.listWidget_import->currentItem()) || queueTabCurrent() || !presetStore)
        return;
    // The iterator below points into this local list, so the list must stay in scope until the
    // settings have been applied.
    const std::vector<korvane::app::Preset> presets = presetStore->presets();
    const auto it = std::find_if(presets.begin(), presets.end(),
                                 [&](const korvane::app::Preset& preset) { return preset.id == presetId; });
    if (it == presets.end()) {
        Toast::showMessage(this, tr("Preset no longer exists."), 2000);
        return;
    }
    // Saving validates too, but the store is also filled from disk by loadPresets, so the record
    // is checked again before it reaches the controls.
    if (!korvane::app::validatePresetSettings(it->settings).empty()) {
        Toast::showMessage(this, tr("Preset is invalid and cannot be applied."), 3000);
        return;
    }
    applyPresetToCurrentClip(it->settings);
    updatePreviewAspect();
    // The redraw is asked for last, when the new settings and the new aspect are both in place.
    if (glViewWindow)
        glViewWindow->requestUpdate();
    Toast::showMessage(this, tr("Preset loaded."), 2000);
}

// The preset's settings over the current controls, to the preview, into the
// current clip's record and the saved list.
void MainWindow::applyPresetToCurrentClip(const korvane::app::PresetSettings& settings)
{
    applyUiParamsToControls(korvane::app::applyPresetSettings(settings, settingsSnapshot()));
    pushAdjustmentsToPreview();
    syncCurrentFileState();
    if (fileManager)
        (void)fileManager->save();
}

// The name has the on_object_signal form that Qt's connectSlotsByName looks for, so renaming the
// button or the slot would break such a connection without a compile error. Despite the name, the
// click resets nothing.
void MainWindow::on_pushButton_reset_clicked()
{
    applyCurrentSettingsToAll();
}

void MainWindow::applyCurrentSettingsToAll()
{
    if (!fileManager)
        return;
    if (queueTabCurrent()) {
        Toast::showMessage(this, tr("Apply to all is available for Clips."), 2000);
        return;
    }
    const int count = fileManager->fileCount();
    if (count == 0)
        return;
    if (ui.listWidget_import->currentRow() < 0) {
        Toast::showMessage(this, tr("Select a clip whose settings to apply."), 2000);
        return;
    }
    // Taken once, before the question is asked, so every clip gets the same values that were
    // validated here.
    const korvane::app::PresetSettings settings = korvane::app::presetSettingsFromAdjustments(settingsSnapshot());
    if (!korvane::app::validatePresetSettings(settings).empty()) {
        Toast::showMessage(this, tr("Current settings are invalid."), 2500);
        return;
    }
    korvane::app::ui::ConfirmDialog box(this, darkAppearance);
    box.setCardStyle(true);
    box.setTitle(tr("Apply settings to all clips?"));
    box.setMessage(tr("Apply the current settings to all clips?") + QStringLiteral("<br/>") +
                   tr("%1 clips · RAW, Frame and Anamorphic Lens").arg(count));
    box.setCancelText(tr("CANCEL"));
    box.setConfirmText(tr("CONFIRM"));
    if (runModalDialog(box) != QDialog::Accepted)
        return;
    for (int index = 0; index < count; ++index) {
        FileInstance* instance = fileManager->fileAt(index);
        if (!instance)
            continue;
        // The settings are laid over each clip's own parameters, not over those of the current
        // clip, so values that a preset does not hold stay as they were for that clip.
        instance->uiParams = korvane::app::applyPresetSettings(settings, instance->uiParams);
        instance->uiParamsInitialized = true;
        // Opening the clip later keeps these values instead of the header's.
        instance->wbTintInitializedFromHeader = true;
    }
    // Saved once after the loop, not per clip. If it fails, the clips keep the new values in
    // memory, which is why the message warns about a restart.
    if (fileManager->saveToSettings()) {
        updateUI();
        Toast::showMessage(this, tr("Applied to %1 clips.").arg(count), 2500);
    } else {
        Toast::showMessage(this, tr("Settings applied, but saving failed. Changes may be lost on restart."), 4000);
    }
}
