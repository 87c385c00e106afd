#pragma once
// The one message box of the user interface: a frameless, modal dialog with a
// draggable header, a scrolling message that may carry palette tokens, an
// optional third button and an optional card look. GUI thread only.
//
// The message label shows rich text when Qt::mightBeRichText judges it so
// (a tag or an entity on its first line). Callers that embed outside text
// (file names, error texts) either build rich text on purpose (a leading tag
// such as "<p>", the outside text through QString::toHtmlEscaped, "<br/>" for
// breaks) or keep the message plain: a fixed first line without "<" and the
// outside text, unescaped, after the first "\n".

#include <QDialog>
#include <QPoint>
#include <QString>

#include "ui_ConfirmDialogUI.h"

class QPushButton;

namespace korvane::app::ui {

class ConfirmDialog : public QDialog {
    Q_OBJECT

public:
    // exec() results besides QDialog::Accepted and QDialog::Rejected.
    static constexpr int AlternateResult = 2;

    explicit ConfirmDialog(QWidget* parent = nullptr, bool dark = false);
    ~ConfirmDialog() override;

    void setTitle(const QString& title);
    // Stores the message (tokens "{{THEME_SECONDARY}}", "{{THEME_ERROR}}",
    // "{{THEME_ACCENT}}" allowed), renders it and sizes the dialog so that a
    // long message scrolls instead of growing past the screen.
    void setMessage(const QString& text, bool isError = false);
    void setConfirmText(const QString& text);
    void setCancelText(const QString& text);
    void setCancelVisible(bool visible);
    // Creates the third button ("pushButton_alternate", result 2) on first
    // use; shown only while the text is not empty.
    void setAlternateText(const QString& text);
    // Enter then cancels.
    void makeCancelDefault();
    void setCardStyle(bool card);
    // Renders the message again with the palette of that appearance.
    void applyTheme(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_pushButton_confirm_clicked();
    void on_pushButton_cancel_clicked();

private:
    void setLabelText(const QString& text);
    // The size the message's scroll area gives its text at the dialog's
    // size now, shown or not.
    QSize messageViewportNow();
    void repolishAll();

    Ui::ConfirmDialogUI form;
    bool dark = false;
    QString message;
    QPoint dragOffset;
    QPushButton* alternateButton = nullptr;
};

} // namespace korvane::app::ui
