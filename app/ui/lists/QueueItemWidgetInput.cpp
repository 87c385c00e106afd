// Presses and hover of the export-queue row: clicks become selection and
// check changes of the row's list item.
#include <QCheckBox>
#include <QLabel>
#include <QEnterEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/RowWidgetSupport.h"

namespace korvane::app::ui {

using rows::isCheckable;

void QueueItemWidget::setHovered(bool on)
{
    if (hovered == on)
        return;
    hovered = on;
    if (on)
        clearOtherHovers();
    refreshStyle();
}

void QueueItemWidget::clearHover()
{
    setHovered(false);
}

void QueueItemWidget::updateHoverFromCursor()
{
    setHovered(isCursorOverWidget(this));
}

void QueueItemWidget::clearOtherHovers()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        auto* other = qobject_cast<QueueItemWidget*>(list->itemWidget(list->item(row)));
        if (other && other != this && other->isHovered())
            other->clearHover();
    }
}

void QueueItemWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void QueueItemWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    QTimer::singleShot(0, this, &QueueItemWidget::updateHoverFromCursor);
}

void QueueItemWidget::selectRowKeepingViewport()
{
    if (!list)
        return;
    lookUpItemAgain(true);
    if (!listItem)
        return;
    int v = 0, h = 0;
    rows::markViewportPreserved(list, listItem, &v, &h);
    const int oldRow = list->currentRow();
    const int newRow = list->row(listItem);
    setSelectionAnchorRow(list, newRow);
    list->setCurrentItem(listItem, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    for (int row : {oldRow, newRow}) {
        if (!list || row < 0 || row >= list->count())
            continue;
        if (auto* widget = qobject_cast<QueueItemWidget*>(list->itemWidget(list->item(row))))
            widget->syncFromListItem();
    }
    rows::restoreScrollValues(list, v, h);
}

void QueueItemWidget::handleLeftPress(QObject* watched, Qt::KeyboardModifiers modifiers)
{
    QListWidgetItem* item = listItem;
    if (!isCheckable(item)) {
        if (watched != checkBox) {
            selectRowKeepingViewport();
            refreshStyle();
        }
        return;
    }
    if (selectMode) {
        if (applyModifierClickSelection(item, modifiers))
            return;
        const bool wasCurrent = list && list->currentItem() == item;
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        if (list) {
            list->setCurrentItem(item, QItemSelectionModel::Current);
            setSelectionAnchorRow(list, list->row(item));
        }
        syncFromListItem();
        if (!wasCurrent)
            selectRowKeepingViewport();
        return;
    }
    if (watched == checkBox) {
        selectRowKeepingViewport();
        if (listItem)
            listItem->setCheckState(listItem->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return;
    }
    if (list) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* other = list->item(row);
            other->setCheckState(Qt::Unchecked);
            other->setSelected(other == item);
        }
    }
    selectRowKeepingViewport();
}

bool QueueItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The text column narrows when the check box appears, without the row
    // itself changing size.
    if (type == QEvent::Resize && watched == nameLabel)
        updateNameElision();
    if (type == QEvent::Resize && watched == detailLabel)
        updateDetailToolTip();
    const bool hoverEvent = type == QEvent::Enter || type == QEvent::HoverEnter || type == QEvent::Leave ||
                            type == QEvent::HoverLeave;
    bool leftPress = false;
    if (type == QEvent::MouseButtonPress && watched != editButton)
        leftPress = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (!hoverEvent && !leftPress)
        return QWidget::eventFilter(watched, event);

    if (type == QEvent::Enter || type == QEvent::HoverEnter) {
        hovered = true;
        refreshStyle();
    } else if (hoverEvent) {
        QTimer::singleShot(0, this, &QueueItemWidget::updateHoverFromCursor);
    }
    if (hoverEvent)
        return QWidget::eventFilter(watched, event);

    lookUpItemAgain(true);
    if (listItem)
        handleLeftPress(watched, static_cast<QMouseEvent*>(event)->modifiers());
    return true;
}

} // namespace korvane::app::ui
