// Output names of the render settings dialog: the default name of each clip,
// the name typed for it, the hints under the name field, the clip row
// tooltips and the name checks.

#include <algorithm>

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>

#include "app/export/model/ExportItemConversion.h"
#include "app/export/model/OutputNaming.h"
#include "app/ui/export/RenderSettingsDialog.h"

namespace korvane::app::ui {

namespace {

QString containerExtension(int id)
{
    switch (id) {
    case 1: return QStringLiteral(".mov");
    case 2: return QStringLiteral(".dng");
    case 3: return QStringLiteral(".krvc");
    default: return QStringLiteral(".mp4");
    }
}

// A name the file systems the clips go to accept as one plain file name: at
// most 255 bytes of UTF-8, none of / \ : * ? " < > |, not "." or "..".
bool isValidOutputFileName(const QString& name)
{
    if (name.toUtf8().size() > 255)
        return false;
    for (const QChar c : QStringLiteral("/\\:*?\"<>|")) {
        if (name.contains(c))
            return false;
    }
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return QFileInfo(name).fileName() == name;
}

} // namespace

void RenderSettingsDialog::setStyleFlag(QWidget* widget, const char* name, const QVariant& value)
{
    if (!widget || widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void RenderSettingsDialog::connectNameField()
{
    connect(filenameEdit_, &QLineEdit::textEdited, this, [this] { onNameEdited(); });
    connect(filenameEdit_, &QLineEdit::editingFinished, this, [this] { onNameEditingFinished(); });
    connect(filenameEdit_, &QLineEdit::textChanged, this, [this] { clearFilenameError(); });
    connect(outputRootEdit_, &QLineEdit::textChanged, this, [this] { clearPathError(); });
    connect(containerCombo_, &QComboBox::currentIndexChanged, this, [this] { updateOutputNameHints(); });
    if (clipTable_)
        connect(clipTable_, &QListWidget::currentRowChanged, this, [this](int row) { onClipRowChanged(row); });
}

QString RenderSettingsDialog::currentExtension() const
{
    const QVariant data = containerCombo_->currentData();
    if (data.isValid())
        return containerExtension(data.toInt());
    if (!records_.empty())
        return containerExtension(records_.front().containerIndex);
    return QStringLiteral(".mp4");
}

QString RenderSettingsDialog::defaultOutputName(const RenderTaskSettings& record) const
{
    const ExportItem item = exportItemFromRenderSettings(record);
    const QString ext = currentExtension();
    int kind = 1;
    if (ext.compare(QLatin1String(".DNG"), Qt::CaseInsensitive) == 0)
        kind = 0;
    else if (ext.compare(QLatin1String(".KRVC"), Qt::CaseInsensitive) == 0)
        kind = 2;
    return QString::fromStdString(buildOutputBaseName(item, kind, kind == 1, false)) + ext;
}

QString RenderSettingsDialog::defaultNameOf(int index) const
{
    RenderTaskSettings plain = records_[static_cast<size_t>(index)];
    plain.outputNameOverride.clear();
    plain.useOutputNameOverride = false;
    return defaultOutputName(plain);
}

QString RenderSettingsDialog::normalizedOutputName(const QString& typed) const
{
    if (typed.isEmpty())
        return typed;
    const int dot = static_cast<int>(typed.lastIndexOf(QLatin1Char('.')));
    return (dot > 0 ? typed.left(dot) : typed) + currentExtension();
}

int RenderSettingsDialog::clampedClipIndex() const
{
    return std::clamp(currentClipIndex_, 0, static_cast<int>(records_.size()) - 1);
}

void RenderSettingsDialog::storeOutputName(int index)
{
    if (!filenameEdit_ || index < 0 || index >= static_cast<int>(records_.size()))
        return;
    const QString text = filenameEdit_->text().trimmed();
    const QString typed = normalizedOutputName(text);
    const QString fallback = defaultNameOf(index);
    RenderTaskSettings& record = records_[static_cast<size_t>(index)];
    const bool custom = !typed.isEmpty() && typed != fallback;
    record.outputNameOverride = (custom ? typed : fallback).toStdString();
    record.useOutputNameOverride = custom;
    typedNames_[static_cast<size_t>(index)] = custom ? text : QString();
}

void RenderSettingsDialog::updateOutputNameHints()
{
    if (!filenameEdit_ || !filenameHint_ || records_.empty())
        return;
    setStyleFlag(filenameEdit_->parentWidget(), "multiClip", records_.size() > 1);

    const int i = clampedClipIndex();
    suppressNameEvents_ = true;
    filenameEdit_->setEnabled(true);
    filenameEdit_->setReadOnly(false);
    defaultNamePlaceholder_ = defaultNameOf(i);
    filenameEdit_->setPlaceholderText(defaultNamePlaceholder_);

    const QString ext = currentExtension();
    if (ext.compare(QLatin1String(".DNG"), Qt::CaseInsensitive) == 0)
        filenameHint_->setText(tr("Default output name: source name + frame range + dng. A timestamp is added at export."));
    else if (ext.compare(QLatin1String(".KRVC"), Qt::CaseInsensitive) == 0)
        filenameHint_->setText(tr("Default output name: source name + frame range. A timestamp is added at export."));
    else
        filenameHint_->setText(tr("Default output name: source name + frame range + recorded FPS + export FPS + "
                                  "optional speed. A timestamp is added at export."));
    // The hint is cut to the dialog's width: its tooltip holds it whole,
    // then the rule, a sentence a line so that it stays narrower than a
    // small screen.
    QString rule = tr("Default names are based on the current source filename. Only complete, recognized export "
                      "suffixes with a timestamp are replaced. Custom output names are preserved. A new timestamp "
                      "is added at export.");
    rule.replace(QStringLiteral(". "), QStringLiteral(".\n"));
    filenameHint_->setToolTip(filenameHint_->text() + QLatin1Char('\n') + rule);
    filenameHint_->show();

    filenameEdit_->setText(defaultOutputName(records_[static_cast<size_t>(i)]));
    suppressNameEvents_ = false;

    for (size_t j = 0; j < records_.size(); ++j) {
        records_[j].outputNameOverride = defaultOutputName(records_[j]).toStdString();
        updateClipRowTooltip(static_cast<int>(j));
    }
}

void RenderSettingsDialog::updateClipRowTooltip(int index)
{
    if (!clipTable_ || index < 0 || index >= clipTable_->count() || index >= static_cast<int>(records_.size()))
        return;
    QListWidgetItem* item = clipTable_->item(index);
    const RenderTaskSettings& record = records_[static_cast<size_t>(index)];
    const QString name = record.outputNameOverride.empty() ? defaultOutputName(record)
                                                           : QString::fromStdString(record.outputNameOverride);
    // Tooltips are rich text: the name is escaped so that it shows as written.
    const QString tip = QStringLiteral("<qt>") + tr("Output: %1").arg(name.toHtmlEscaped()) + QStringLiteral("</qt>");
    item->setToolTip(tip);
    // A row far from the table's view has no widget: it takes the tip and
    // the current-clip mark when it is made.
    QWidget* row = clipTable_->itemWidget(item);
    if (!row)
        return;
    row->setToolTip(tip);
    const bool selected = index == currentClipIndex_;
    if (row->property("selectedClip").toBool() != selected) {
        setStyleFlag(row, "selectedClip", selected);
        row->repaint();
    }
}

void RenderSettingsDialog::onClipRowChanged(int row)
{
    if (row < 0 || row >= static_cast<int>(records_.size()) || row == currentClipIndex_ || suppressNameEvents_)
        return;
    storeOutputName(currentClipIndex_);
    currentClipIndex_ = row;
    updateOutputNameHints();
}

void RenderSettingsDialog::onNameEdited()
{
    if (suppressNameEvents_ || records_.empty())
        return;
    const int i = clampedClipIndex();
    storeOutputName(i);
    updateClipRowTooltip(i);
}

void RenderSettingsDialog::onNameEditingFinished()
{
    if (suppressNameEvents_ || records_.empty() || filenameEdit_->text().isEmpty())
        return;
    storeOutputName(clampedClipIndex());
    updateOutputNameHints();
}

bool RenderSettingsDialog::validateOutputName(QWidget* trigger)
{
    if (!filenameEdit_ || !filenameEdit_->isEnabled())
        return true;
    const QString name = filenameEdit_->text().trimmed();
    // The field starts with the clip's default name, made from its source
    // name; a source file may carry characters a typed name may not, and its
    // default name must still pass.
    const bool isDefault = !records_.empty() && name == defaultNameOf(clampedClipIndex());
    if (name.isEmpty() || isDefault || isValidOutputFileName(name)) {
        clearFilenameError();
        return true;
    }
    showFilenameError(trigger);
    return false;
}

bool RenderSettingsDialog::validateTypedNames(QWidget* trigger)
{
    // The field shows one clip's name; what was typed for the others is held
    // in typedNames_ and must pass the same check before anything is kept.
    const int current = records_.empty() ? -1 : clampedClipIndex();
    for (size_t j = 0; j < typedNames_.size(); ++j) {
        const QString& typed = typedNames_[j];
        if (static_cast<int>(j) == current || typed.isEmpty() || isValidOutputFileName(typed))
            continue;
        if (clipTable_)
            clipTable_->setCurrentRow(static_cast<int>(j));
        showFilenameError(trigger);
        return false;
    }
    return true;
}

void RenderSettingsDialog::showFilenameError(QWidget* trigger)
{
    filenameError_->show();
    setStyleFlag(filenameEdit_, "filenameError", true);
    setStyleFlag(trigger, "pathError", true);
}

void RenderSettingsDialog::clearFilenameError()
{
    if (!filenameError_)
        return;
    filenameError_->hide();
    setStyleFlag(filenameEdit_, "filenameError", false);
}

} // namespace korvane::app::ui
