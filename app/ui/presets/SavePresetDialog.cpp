/*
 * Builds a modal, frameless name prompt and judges the typed name on each change. validateInput is
 * the single judge: it picks at most one message and leaves the verdict in errorLabel's hidden
 * state and saveButton's enabled state. A click on Save runs it again and reads that hidden state
 * before accepting, after which the caller can fetch the name with presetName. The constructor
 * creates the child widgets before it makes the connections that use them.
 */
#include "app/ui/presets/SavePresetDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::app::ui {

SavePresetDialog::SavePresetDialog(QWidget* parent, bool darkAppearance)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DialogSavePreset"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedWidth(440);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    contentWidget = new QWidget(this);
    contentWidget->setObjectName(QStringLiteral("contentWidget"));
    // The dialog's own background is translucent, so the visible panel is contentWidget, which Qt
    // is asked here to paint from the style sheet.
    contentWidget->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(contentWidget);

    auto* column = new QVBoxLayout(contentWidget);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(0);

    auto* title = new QLabel(tr("Save current settings as preset"), contentWidget);
    title->setObjectName(QStringLiteral("titleLabel"));
    column->addWidget(title);
    column->addSpacing(15);

    auto* fieldLabel = new QLabel(tr("Preset name"), contentWidget);
    fieldLabel->setObjectName(QStringLiteral("fieldLabel"));
    column->addWidget(fieldLabel);
    column->addSpacing(10);

    nameEdit = new QLineEdit(contentWidget);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    // This is wider than kMaxNameLength, so a name of 31 units can be typed and is answered with a
    // message instead of being cut off.
    nameEdit->setMaxLength(64);
    nameEdit->setPlaceholderText(tr("Preset name"));
    column->addWidget(nameEdit);
    column->addSpacing(13);

    hintLabel = new QLabel(contentWidget);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setWordWrap(true);
    hintLabel->setTextFormat(Qt::PlainText);
    column->addWidget(hintLabel);

    errorLabel = new QLabel(contentWidget);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setWordWrap(true);
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->hide();
    column->addWidget(errorLabel);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* cancelButton = new QPushButton(tr("CANCEL"), contentWidget);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancelButton, 1);
    row->addSpacing(10);
    saveButton = new QPushButton(tr("SAVE PRESET"), contentWidget);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setProperty("primaryAction", true);
    saveButton->setDefault(true);
    row->addWidget(saveButton, 1);
    column->addLayout(row);

    connect(nameEdit, &QLineEdit::textChanged, this, &SavePresetDialog::validateInput);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        // Needed for an untouched dialog: textChanged has not fired yet, so an empty field would
        // still find Save enabled and the error hidden.
        validateInput();
        // isHidden tells the label's own state; isVisible would also be false while a parent is
        // not shown.
        if (errorLabel->isHidden())
            accept();
    });

    contentWidget->installEventFilter(this);

    dark = darkAppearance;
    setProperty("darkTheme", dark);
}

SavePresetDialog::~SavePresetDialog() = default;

void SavePresetDialog::setExistingNames(const QStringList& names)
{
    existingNames = names;
    // A name already in the field may collide with the new list without any change of its text.
    validateInput();
}

void SavePresetDialog::setPresetName(const QString& name)
{
    nameEdit->setText(name);
    nameEdit->selectAll();
    // setText emits textChanged only when the text differs, so proposing the same text again would
    // otherwise skip the check.
    validateInput();
}

QString SavePresetDialog::presetName() const
{
    return nameEdit->text().trimmed();
}

void SavePresetDialog::validateInput()
{
    // The length is measured after trimming: 30 letters with two blanks in front pass, while 31
    // letters fail and are not compared with the existing names.
    const QString name = presetName();
    QString error;
    if (name.isEmpty()) {
        error = tr("Preset name cannot be empty.");
    } else if (name.size() <= kMaxNameLength) {
        const QString folded = name.toCaseFolded();
        for (const QString& existing : existingNames) {
            if (existing.toCaseFolded() == folded) {
                error = tr("A preset with this name already exists. Choose a different name.");
                break;
            }
        }
    } else {
        error = tr("Preset name must be at most %1 characters.").arg(kMaxNameLength);
    }
    errorLabel->setText(error);
    errorLabel->setVisible(!error.isEmpty());
    saveButton->setEnabled(error.isEmpty());
}

bool SavePresetDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == contentWidget) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // With the frame at (100, 200) and a press at (130, 220) the offset is (30, 20),
                // and a move to (180, 260) places the frame at (150, 240). Global positions are
                // needed because local ones shift with the moving window.
                dragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
                return true;
            }
        } else if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() & Qt::LeftButton) {
                move(mouse->globalPosition().toPoint() - dragOffset);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace korvane::app::ui
