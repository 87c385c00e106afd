#pragma once
// The small frameless modal dialog that asks for the name of a new preset and
// checks it as the user types; it saves nothing itself. GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane::app::ui {

class SavePresetDialog : public QDialog {
    Q_OBJECT

public:
    // Longest accepted name, in UTF-16 code units.
    static constexpr int kMaxNameLength = 30;

    explicit SavePresetDialog(QWidget* parent = nullptr, bool dark = false);
    ~SavePresetDialog() override;

    // The names of the stored presets; a new name may equal none of them
    // after case folding.
    void setExistingNames(const QStringList& names);
    // Proposes a name, selected in full.
    void setPresetName(const QString& name);
    // The typed name without the blanks around it.
    QString presetName() const;

public slots:
    void validateInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* nameEdit = nullptr;
    QLabel* hintLabel = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* saveButton = nullptr;
    QStringList existingNames;
    bool dark = false;
    QPoint dragOffset;
    QWidget* contentWidget = nullptr;
};

} // namespace korvane::app::ui
