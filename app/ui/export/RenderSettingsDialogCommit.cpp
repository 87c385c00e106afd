// Output folder, edit mode and commit of the render settings dialog: Browse,
// the folder check, the three closing actions and what they store.

#include <string>

#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include "app/ui/WindowActivation.h"
#include "app/ui/export/RenderSettingsDialog.h"
#include "app/ui/widgets/ChooserStart.h"
#include "app/ui/widgets/ExportDirectories.h"

namespace korvane::app::ui {

namespace {

// The widest a folder's path is shown in the line under the field.
constexpr int kErrorPathWidth = 330;

// The chooser in use until setFolderChooser() puts in another. It shows folders only, and it
// returns a symbolic link as the link's own path, not as the path of its target.
QString chooseWithFileDialog(QWidget* parent, const QString& caption, const QString& start)
{
    return chooseExistingFolder(parent, caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// The one chooser shared by all the dialogs, made on first use. It is returned by reference so
// that setFolderChooser() can assign to it and the next Browse picks up the change.
RenderSettingsDialog::FolderChooser& folderChooser()
{
    static RenderSettingsDialog::FolderChooser chooser = chooseWithFileDialog;
    return chooser;
}

QString defaultBrowseFolder()
{
    const QString folder = defaultExportDirectory();
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) : folder;
}

// The placeholder row carries an invalid QVariant, and toInt() would turn that into 0, a real
// choice. The validity check gives the caller's fallback instead, as it does when the list has no
// current row.
int comboChoice(const QComboBox* combo, int fallback)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toInt() : fallback;
}

} // namespace

// Returns the chooser that was in use, so that a caller can put it back later. An empty argument
// restores the file dialog, which leaves Browse with something to call. The old value has to be
// taken before the assignment overwrites it.
RenderSettingsDialog::FolderChooser RenderSettingsDialog::setFolderChooser(FolderChooser chooser)
{
    FolderChooser previous = folderChooser();
    folderChooser() = chooser ? std::move(chooser) : FolderChooser(chooseWithFileDialog);
    return previous;
}

void RenderSettingsDialog::onBrowseClicked()
{
    // Browsing starts at the folder in the field, or at the default export folder when the field
    // is empty. A cancelled chooser returns an empty string, and the field then keeps its text.
    const QString text = outputRootEdit_->text();
    const ChooserStart start(text.isEmpty() ? defaultBrowseFolder() : text);
    const KeyboardReturn keyboard(this);
    const QString chosen = folderChooser()(this, tr("Choose Export Folder"), start.folder());
    if (!chosen.isEmpty())
        outputRootEdit_->setText(chosen);
}

void RenderSettingsDialog::onAddToQueueClicked()
{
    commitAndAccept(1, addToQueueButton_);
}

void RenderSettingsDialog::onExportNowClicked()
{
    commitAndAccept(2, exportNowButton_);
}

void RenderSettingsDialog::onSaveChangesClicked()
{
    // The edit mode has no button of its own: turnIntoEditor() relabels the Add to Queue button,
    // so that is the one to mark when a check fails.
    commitAndAccept(3, addToQueueButton_);
}

// True only for a writable folder. Each other outcome leaves its message under the field and marks
// the field and the pressed button, and commitAndAccept() then stops before anything is stored.
bool RenderSettingsDialog::probeFolderWritable(QWidget* trigger)
{
    const QString path = outputRootEdit_->text().trimmed();
    // Asked, made and probed off the GUI thread, in one look: a folder on a
    // share that stopped answering, before the ask or after it, would hold
    // the window for as long as the share hangs.
    switch (checkOutputFolder(path)) {
    case OutputFolderCheck::Writable:
        break;
    case OutputFolderCheck::NotAnswering: {
        // A long path is shortened in the line, whole in its tooltip: the
        // line must not widen the window.
        const QFontMetrics metrics = outputRootError_->fontMetrics();
        showPathError(trigger, folderNotRespondingText(metrics.elidedText(path, Qt::ElideMiddle, kErrorPathWidth)));
        // Must follow showPathError(), which empties the tooltip.
        outputRootError_->setToolTip(folderNotRespondingText(path));
        return false;
    }
    case OutputFolderCheck::NotFolder:
        showPathError(trigger, tr("Path not found"));
        return false;
    case OutputFolderCheck::NotWritable:
        // The folder is there: telling the user it was not found sends them
        // looking for the wrong fault.
        showPathError(trigger, tr("Folder is not writable"));
        return false;
    }
    clearPathError();
    return true;
}

void RenderSettingsDialog::showPathError(QWidget* trigger, const QString& message)
{
    outputRootError_->setText(message);
    // Drops the full path that an earlier "not responding" message may have left here.
    outputRootError_->setToolTip(QString());
    outputRootError_->show();
    setStyleFlag(outputRootEdit_, "pathError", true);
    setStyleFlag(trigger, "pathError", true);
}

// Runs on each change of the folder text, as connectNameField() sets up. It does not know which
// button was marked, so it clears both.
void RenderSettingsDialog::clearPathError()
{
    if (!outputRootError_)
        return;
    outputRootError_->hide();
    setStyleFlag(outputRootEdit_, "pathError", false);
    setStyleFlag(addToQueueButton_, "pathError", false);
    setStyleFlag(exportNowButton_, "pathError", false);
}

// Writes the dialog's choices into the records. Format, container, profile, quality and folder are
// common to all clips; only the names differ from clip to clip.
void RenderSettingsDialog::collectSettings()
{
    const int format = comboChoice(formatCombo_, 0);
    const int container = comboChoice(containerCombo_, 0);
    const int profile = comboChoice(profileCombo_, 0);
    const int quality = comboChoice(qualityCombo_, 2);
    const std::string folder = outputRootEdit_->text().trimmed().toStdString();
    // The name in the field belongs to the current clip and has to reach its record before the
    // loop reads the overrides.
    storeOutputName(currentClipIndex_);
    for (RenderTaskSettings& record : records_) {
        record.codecIndex = format;
        record.containerIndex = container;
        record.profileIndex = profile;
        record.qualityIndex = quality;
        record.outputDir = folder;
        // After this loop outputNameOverride is filled in for untouched clips too, so
        // useOutputNameOverride is what tells a custom name from a default one. The name comes
        // last because it is built from the record with its new settings.
        if (record.outputNameOverride.empty())
            record.useOutputNameOverride = false;
        record.outputNameOverride = defaultOutputName(record).toStdString();
    }
}

void RenderSettingsDialog::rememberChoices(const QString& folder) const
{
    QSettings settings;
    saveLastExportDirectory(settings, folder);
    settings.setValue(QStringLiteral("renderSettings/lastFormat"), formatCombo_->currentData().toInt());
    settings.setValue(QStringLiteral("renderSettings/lastContainer"), containerCombo_->currentData().toInt());
    settings.setValue(QStringLiteral("renderSettings/lastProfile"), profileCombo_->currentData().toInt());
    settings.setValue(QStringLiteral("renderSettings/lastQuality"), qualityCombo_->currentData().toInt());
}

// The common end of the three closing actions. Every check comes before collectSettings(), so a
// refused commit leaves the encoding choices, the folder and the saved preferences as they were.
void RenderSettingsDialog::commitAndAccept(int action, QWidget* trigger)
{
    if (!probeFolderWritable(trigger))
        return;
    // The name in the field is checked first, then those typed for the other clips. The first
    // failure ends the checks, so one name error is shown at a time.
    if (!validateOutputName(trigger) || !validateTypedNames(trigger))
        return;
    collectSettings();
    rememberChoices(outputRootEdit_->text().trimmed());
    // Set before accept(), which closes the dialog and lets its caller go on to read the result.
    action_ = action;
    accept();
}

RenderSettingsDialog* RenderSettingsDialog::enterEditMode(const RenderTaskSettings& record, int themeMode,
                                                          QWidget* parent)
{
    auto* dialog = new RenderSettingsDialog(std::vector<RenderTaskSettings>{record}, themeMode, parent, true);
    dialog->turnIntoEditor();
    return dialog;
}

void RenderSettingsDialog::turnIntoEditor()
{
    setStyleFlag(addToQueueButton_, "primaryAction", true);
    titleLabel_->setText(tr("Edit Render Task"));
    exportNowButton_->hide();
    addToQueueButton_->setText(QStringLiteral(" ") + tr("Save Changes"));
    applyTheme(themeMode_);
    addToQueueButton_->setIconSize(QSize(14, 14));
    // Drops every receiver of the button's clicked signal. A handler left from the queue role
    // would commit with action 1 on the same click that saves the changes.
    disconnect(addToQueueButton_, &QPushButton::clicked, nullptr, nullptr);
    connect(addToQueueButton_, &QPushButton::clicked, this, &RenderSettingsDialog::onSaveChangesClicked);
}

} // namespace korvane::app::ui
