#pragma once
// The custom desqueeze-ratio popup: a frameless application-modal dialog
// listing the ratios, with an input stepped by 0.01, "Add", "Delete" and
// "Done". It validates the typed text itself and explains refused keys with
// a short-lived hint; what a ratio does is its owner's business (signals).
// GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QToolButton;

namespace korvane::app::ui {

class NumberValidator;

// Why a typed ratio is not valid ("Ratio must be a number with up to 2
// decimals", "Ratio must be 1.00-2.50"), or empty for a ratio in
// 1.00..2.50 written with one digit and up to two decimals.
QString validateSqueezeRatioText(const QString& text);

// Where the popup opens: left of anchorLeft (the right panel's global left)
// by 8 px, centred on the selector's height, then kept 8 px inside area (at
// area's left + 8 when the area is narrower than the popup).
QPoint customRatioPopupPosition(const QRect& area, const QSize& popup, int anchorLeft, const QRect& selector);

// Where a header drag moves a popup of that size: each axis kept 8 px
// inside bounds, unless the popup is too large for that axis.
QPoint clampedPopupDragPosition(const QPoint& target, const QSize& popup, const QRect& bounds);

class CustomRatioPopup : public QDialog {
    Q_OBJECT

public:
    // Item data: the ratio text under Qt::UserRole, whether it may be
    // deleted under Qt::UserRole + 1.
    static constexpr int kDeletableRole = Qt::UserRole + 1;
    static constexpr int kHintMs = 1400;

    CustomRatioPopup(QWidget* parent, const QString& initialText);

    QWidget* header() const { return header_; }
    QWidget* body() const { return body_; }
    QListWidget* ratioList() const { return list_; }
    QLineEdit* input() const { return input_; }
    QToolButton* minusButton() const { return minus_; }
    QToolButton* plusButton() const { return plus_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* doneButton() const { return done_; }
    QLabel* hintLabel() const { return hint_; }

    // Writes the input and selects its whole text.
    void setInputText(const QString& text);
    // "Delete" is enabled exactly for a current item marked deletable.
    void updateDeleteButton();
    // Validation of the input: its error state, "Add", "-" and "+".
    void refreshInputState();
    // The hint for a refused edit, under the input (above it near the
    // bottom), hidden again after kHintMs.
    void showRejectionHint();
    // Adds delta to a parsable input, kept in 1.00..2.50; no commit.
    void stepValue(double delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void addRequested(const QString& text);
    void deleteRequested();
    void itemCommitRequested(const QString& ratio);
    void doneRequested();

private:
    void buildHeader(QWidget* content);
    void buildBody(QWidget* content, const QString& initialText);
    void buildFooter(QWidget* content);
    void setInputErrorState(const QString& message);
    void showHint(const QString& text);

    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* input_ = nullptr;
    QToolButton* minus_ = nullptr;
    QToolButton* plus_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* done_ = nullptr;
    QLabel* hint_ = nullptr;
    QTimer* hintTimer_ = nullptr;
    NumberValidator* validator_ = nullptr;
    // The input's last accepted text: while a refused edit is reported the
    // line edit still shows the refused text.
    QString acceptedText_;
};

} // namespace korvane::app::ui
