#include "app/ui/lists/ListRowWidget.h"

#include <algorithm>

#include <QCursor>
#include <QEnterEvent>
#include <QListWidget>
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

    if (shift) {
        bool ok = false;
        int anchor = list->property(kSelectionAnchorProperty).toInt(&ok);
        if (!ok || anchor < 0 || anchor >= list->count())
            anchor = list->currentRow() >= 0 ? list->currentRow() : row;
        const int first = std::min(row, anchor);
        const int last = std::max(row, anchor);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* other = list->item(i);
            const bool inRange = i >= first && i <= last && isCheckable(other);
            other->setSelected(inRange);
            other->setCheckState(inRange ? Qt::Checked : Qt::Unchecked);
        }
        list->setCurrentItem(item, QItemSelectionModel::Current);
        return true;
    }

    item->setCheckState(rows::toggled(item->checkState()));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* other = list->item(i);
        other->setSelected(isCheckable(other) && other->checkState() == Qt::Checked);
    }
    list->setCurrentItem(item, QItemSelectionModel::Current);
    setSelectionAnchorRow(list, row);
    return true;
}

bool isCursorOverWidget(QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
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
