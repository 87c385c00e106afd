#pragma once
// The card row of one clip in the clip list: check box, clip name, optional
// detail line and source-type badge. The QListWidgetItem stays the source of
// truth; the row reflects it and turns presses into check and selection
// changes of the item. Also the click and hover helpers both row kinds share.
// GUI thread only.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QEnterEvent;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSpacerItem;

namespace korvane::app::ui {

class CheckNameItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit CheckNameItemWidget(QWidget* parent = nullptr);
    ~CheckNameItemWidget() override;

    // Binds the row to `item` (and its list), keeps `name` and the item's
    // detail text, elides both lines and follows the item.
    void bindListItem(QListWidgetItem* item, const QString& name);
    // Re-reads flags and check state of the bound item and restyles.
    void syncFromListItem();
    // Empty text hides the badge; other text shows it, text advance + 8 wide.
    void setBadgeText(const QString& text);
    // The list's select mode: check box shown; hidden leaves a 16 px gap
    // before the badge instead.
    void setCheckBoxVisible(bool visible);
    void applyTheme(bool dark);
    // Makes the bound item current and selected without moving the viewport.
    void selectRowKeepingViewport();

    bool isHovered() const { return hovered; }
    void setHovered(bool hovered);
    void clearHover();
    void updateHoverFromCursor();

    void refreshStyle();
    void updateElidedTexts();

    QListWidgetItem* boundItem() const { return item; }
    bool isCheckBoxVisible() const { return checkBoxShown; }

    // 42 high without a detail text, 54 with one.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers);
    void clearOtherHovers();
    int checkBoxGap() const;

    QListWidgetItem* item = nullptr;
    QPointer<QListWidget> list;
    QString name;
    QString detailText;
    bool hovered = false;
    bool dark = false;
    QColor backgroundColor;
    QColor borderColor;
    QCheckBox* checkBox = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* detailLabel = nullptr;
    QLabel* badgeLabel = nullptr;
    QHBoxLayout* rowLayout = nullptr;
    QSpacerItem* badgeSpacer = nullptr;
    bool checkBoxShown = true;
};

// Shift and Control presses on a row of `item`'s list. Shift (with or without
// Control) checks and selects the checkable rows between the anchor (else the
// current row, else this row) and this row and clears all others; Control
// alone toggles this row and selects exactly the checked rows. Returns true
// when the press was handled (also for a row that cannot be checked); a plain
// press stores the row as anchor and returns false.
bool applyModifierClickSelection(QListWidgetItem* item, Qt::KeyboardModifiers modifiers);

// Whether the pointer is over the part of `widget` its parent shows; false
// for null or hidden widgets.
bool isCursorOverWidget(QWidget* widget);

} // namespace korvane::app::ui
