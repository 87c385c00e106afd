// Presses on the export-queue row: clicks become selection and check
// changes of the row's list item.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>

#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/RowWidgetSupport.h"

namespace korvane::app::ui {

using rows::isCheckable;

// Turns left presses on the row and its child widgets into changes of the bound list item.
// eventFilter looks the item up afresh and hands the press to handleLeftPress, which toggles a
// check, selects the row, or does both, depending on select mode and the widget pressed. Selection
// goes through selectRowKeepingViewport, which puts the scroll values back afterwards.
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
        // oldRow is -1 when nothing was current, and slots run by setCurrentItem may have changed
        // the list, so both rows are tested against the present count.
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
        toggleCheckOnPress(item, modifiers);
        return;
    }
    if (watched == checkBox) {
        selectRowKeepingViewport();
        // Selecting looks the item up again and runs list signals, so listItem is tested anew
        // instead of using the earlier pointer.
        if (listItem)
            listItem->setCheckState(rows::toggled(listItem->checkState()));
        return;
    }
    rows::checkNoneSelectOnly(list, item);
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
    if (followHoverEvent(type))
        return QWidget::eventFilter(watched, event);
    const bool leftPress = type == QEvent::MouseButtonPress && watched != editButton &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (!leftPress)
        return QWidget::eventFilter(watched, event);

    lookUpItemAgain(true);
    if (listItem)
        handleLeftPress(watched, static_cast<QMouseEvent*>(event)->modifiers());
    // The press stops here even without an item, so the check box never toggles itself; its state
    // has to come from the list item.
    return true;
}

} // namespace korvane::app::ui
