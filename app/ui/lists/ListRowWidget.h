#pragma once
// The base both card rows of the lists share: the hover that follows the
// pointer (one hovered row of a kind per list) and the press that toggles a
// row's check in select mode. GUI thread only.

#include <QEvent>
#include <QPointer>
#include <QWidget>

class QEnterEvent;
class QListWidget;
class QListWidgetItem;

namespace korvane::app::ui {

class ListRowWidget : public QWidget {
    Q_OBJECT
public:
    bool isHovered() const { return hovered; }
    void setHovered(bool hovered);
    void clearHover();
    void updateHoverFromCursor();

    // Restyles the row from its item, hover and theme.
    virtual void refreshStyle() = 0;
    // Follows the item's flags and check state, then restyles.
    virtual void syncFromListItem() = 0;
    // Makes the row's item current and selected without moving the list.
    virtual void selectRowKeepingViewport() = 0;

protected:
    // A newly hovered row clears the hover of the other rows of its list
    // that are of `rowKind`.
    ListRowWidget(const QMetaObject* rowKind, QWidget* parent);

    // Marks the row hovered on an enter event (of the row or a child it
    // watches) and checks the pointer again after a leave event. False for
    // all other events.
    bool followHoverEvent(QEvent::Type type);
    // Drops a hover whose leave event never came.
    void dropHoverIfCursorLeft();
    // A press on a checkable `item` in select mode: modifier presses as
    // applyModifierClickSelection, else the check toggles and the row becomes
    // current (and selected, when it was not current).
    void toggleCheckOnPress(QListWidgetItem* item, Qt::KeyboardModifiers modifiers);

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    QPointer<QListWidget> list;
    bool hovered = false;

private:
    void clearOtherHovers();

    const QMetaObject* rowKind;
};

// Shift and Control presses on a row of `item`'s list. Shift (with or without
// Control) checks and selects the checkable rows between the anchor (else the
// current row, else this row) and this row and clears all others; Control
// alone toggles this row and selects exactly the checked rows. Returns true
// when the press was handled (also for a row that cannot be checked); a plain
// press stores the row as anchor and returns false. However many rows a press
// changes, the list reports it once: one selection change and one item change
// of the pressed row (the checks are written with its signals blocked).
bool applyModifierClickSelection(QListWidgetItem* item, Qt::KeyboardModifiers modifiers);

// Whether the pointer is over the part of `widget` its parent shows; false
// for null or hidden widgets.
bool isCursorOverWidget(QWidget* widget);

} // namespace korvane::app::ui
