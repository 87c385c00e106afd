/*
 * Tracks which row card the pointer is over and turns presses into check and selection changes.
 * Enter events mark a row at once, while leave events only queue a look at the real cursor
 * position, so moving onto a child widget does not make the row flicker. A press goes through
 * applyModifierClickSelection first; only a plain press on a checkable row comes back to
 * toggleCheckOnPress. Modifier presses write the checks with the list's signals blocked, then set
 * the selection, the current row and last the single item-changed signal.
 */
#include "app/ui/lists/ListRowWidget.h"

#include <algorithm>
#include <functional>

#include <QCursor>
#include <QEnterEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QList>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTimer>

#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/RowWidgetSupport.h"

namespace korvane::app::ui {

using rows::isCheckable;

ListRowWidget::ListRowWidget(const QMetaObject* kind, QWidget* parent) : QWidget(parent), rowKind(kind) {}

void ListRowWidget::setHovered(bool on)
{
    if (hovered == on)
        return;
    hovered = on;
    // The flag is set before the others are cleared; their clearHover passes false and so never
    // comes back into this branch.
    if (on)
        clearOtherHovers();
    refreshStyle();
}

void ListRowWidget::clearHover()
{
    setHovered(false);
}

void ListRowWidget::updateHoverFromCursor()
{
    setHovered(isCursorOverWidget(this));
}

void ListRowWidget::clearOtherHovers()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        auto* other = qobject_cast<ListRowWidget*>(list->itemWidget(list->item(row)));
        // Rows without a widget give null here and are passed over.
        if (other && other != this && other->metaObject()->inherits(rowKind) && other->isHovered())
            other->clearHover();
    }
}

bool ListRowWidget::followHoverEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        hovered = true;
        refreshStyle();
        return true;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        // The row is the timer's context object, so a row deleted before the timer fires gets no
        // call.
        QTimer::singleShot(0, this, &ListRowWidget::updateHoverFromCursor);
        return true;
    default:
        return false;
    }
}

void ListRowWidget::dropHoverIfCursorLeft()
{
    if (hovered && !isCursorOverWidget(this))
        setHovered(false);
}

void ListRowWidget::toggleCheckOnPress(QListWidgetItem* item, Qt::KeyboardModifiers modifiers)
{
    if (applyModifierClickSelection(item, modifiers))
        return;
    // Taken before setCurrentItem below, after which the pressed row would always be the current
    // one.
    const bool wasCurrent = list && list->currentItem() == item;
    item->setCheckState(rows::toggled(item->checkState()));
    if (list && item) {
        list->setCurrentItem(item, QItemSelectionModel::Current);
        setSelectionAnchorRow(list, list->row(item));
    }
    syncFromListItem();
    if (!wasCurrent)
        selectRowKeepingViewport();
}

void ListRowWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void ListRowWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    QTimer::singleShot(0, this, &ListRowWidget::updateHoverFromCursor);
}

namespace {

// Selects exactly the rows `wanted` picks, in one write of the selection
// model: the list reports one selection change, whatever the number of rows.
void selectExactly(QListWidget* list, const std::function<bool(int, const QListWidgetItem*)>& wanted)
{
    QItemSelection selection;
    QAbstractItemModel* model = list->model();
    int runStart = -1;
    // The loop runs one step past the last row so that a run reaching the end is closed too: of 5
    // rows with 1, 2 and 4 wanted, it adds 1 to 2 at i = 3 and 4 to 4 at i = 5. No wanted row
    // leaves an empty selection, which clears the list's.
    for (int i = 0; i <= list->count(); ++i) {
        const bool in = i < list->count() && wanted(i, list->item(i));
        if (in && runStart < 0) {
            runStart = i;
        } else if (!in && runStart >= 0) {
            selection.select(model->index(runStart, 0), model->index(i - 1, 0));
            runStart = -1;
        }
    }
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The check writes of a press ran with the list's signals blocked: the row
// widgets of the changed rows follow their items, and one item-changed
// signal for the pressed row lets the list's owners recount their checks
// and refresh their labels once.
void announceCheckChanges(QListWidget* list, QListWidgetItem* pressed, const QList<QListWidgetItem*>& changed)
{
    for (QListWidgetItem* item : changed) {
        if (auto* row = qobject_cast<ListRowWidget*>(list->itemWidget(item)))
            row->syncFromListItem();
    }
    emit list->itemChanged(pressed);
}

} // namespace

bool applyModifierClickSelection(QListWidgetItem* item, Qt::KeyboardModifiers modifiers)
{
    QListWidget* list = item ? item->listWidget() : nullptr;
    if (!list)
        return false;
    if (!isCheckable(item))
        return true;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const int row = list->row(item);
    if (!shift && !control) {
        setSelectionAnchorRow(list, row);
        return false;
    }
    if (row < 0)
        return true;

    QList<QListWidgetItem*> changed;
    if (shift) {
        bool ok = false;
        int anchor = list->property(kSelectionAnchorProperty).toInt(&ok);
        if (!ok || anchor < 0 || anchor >= list->count())
            anchor = list->currentRow() >= 0 ? list->currentRow() : row;
        // The anchor itself does not move on a Shift press: with anchor 6 stored, Shift on row 2
        // checks 2 to 6, and Shift on row 8 afterwards checks 6 to 8 and clears 2 to 5.
        const int first = std::min(row, anchor);
        const int last = std::max(row, anchor);
        const auto inRange = [first, last](int i, const QListWidgetItem* other) {
            return i >= first && i <= last && isCheckable(other);
        };
        {
            // The block ends with this scope, so the selection change that follows is still
            // reported.
            const QSignalBlocker blocker(list);
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* other = list->item(i);
                const Qt::CheckState state = inRange(i, other) ? Qt::Checked : Qt::Unchecked;
                if (other->checkState() != state) {
                    other->setCheckState(state);
                    changed << other;
                }
            }
        }
        selectExactly(list, inRange);
        list->setCurrentItem(item, QItemSelectionModel::Current);
        announceCheckChanges(list, item, changed);
        return true;
    }

    {
        const QSignalBlocker blocker(list);
        item->setCheckState(rows::toggled(item->checkState()));
    }
    changed << item;
    // Reads the checks, so it has to come after the toggle above.
    selectExactly(list, [](int, const QListWidgetItem* other) {
        return isCheckable(other) && other->checkState() == Qt::Checked;
    });
    list->setCurrentItem(item, QItemSelectionModel::Current);
    setSelectionAnchorRow(list, row);
    announceCheckChanges(list, item, changed);
    return true;
}

bool isCursorOverWidget(QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
    // A row 60 pixels high placed at y = -40 in its parent is hit only from its local y = 40 on.
    const QPoint local = widget->mapFromGlobal(QCursor::pos());
    if (!widget->rect().contains(local))
        return false;
    QWidget* parent = widget->parentWidget();
    if (!parent)
        return true;
    // A row scrolled partly out of its viewport does not count its hidden part.
    return parent->rect().contains(widget->mapTo(parent, local));
}

} // namespace korvane::app::ui
