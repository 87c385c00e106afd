#pragma once
// A small application-modal window shown (not executed) during a long piece
// of work on the GUI thread: title, a line of text, a thin progress bar and a
// Cancel button that reports through `canceled`. GUI thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvane::app::ui {

class BusyProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit BusyProgressDialog(QWidget* parent = nullptr, bool dark = false);
    ~BusyProgressDialog() override;

    void setTitle(const QString& title);
    void setText(const QString& text);
    // 0 to 0 shows a busy bar.
    void setRange(int minimum, int maximum);
    void setValue(int value);
    // With false the button is hidden and neither Escape nor a close request
    // dismisses the dialog.
    void setCancelVisible(bool visible);
    // Empties the bar, both labels and the window title.
    void reset();
    void applyTheme(bool dark);

    // The style sheet for a palette, as applyTheme sets it.
    static QString styleSheetFor(bool dark);

    QLabel* titleWidget() const { return titleLabel; }
    QLabel* textWidget() const { return textLabel; }
    QProgressBar* progress() const { return progressBar; }
    QPushButton* cancel() const { return cancelButton; }

signals:
    void canceled();

public slots:
    void reject() override;

private:
    QLabel* titleLabel = nullptr;
    QLabel* textLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* cancelButton = nullptr;
    bool cancelAllowed = true;
};

} // namespace korvane::app::ui
