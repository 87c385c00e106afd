// The export-queue panel's rows: following the model (append path and full
// reload), missing-source marks, row layout to the viewport width and hover.
#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include "app/export/model/ExportQueueModel.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "app/ui/lists/QueuePanelWidget.h"

using korvane::app::ui::QueueItemWidget;
using namespace korvane::app::ui; // roles

namespace {

// Null for a null item, for a row that has no item widget at the moment and for a widget of
// another class, so callers test the result and skip such rows.
QueueItemWidget* rowWidget(QListWidget* list, QListWidgetItem* item)
{
    return item ? qobject_cast<QueueItemWidget*>(list->itemWidget(item)) : nullptr;
}

} // namespace

void QueuePanelWidget::setModel(ExportQueueModel* model)
{
    // Cuts all connections from the old model to this panel. Without it a replaced model could
    // still change the rows, and setting the same model twice would deliver each add twice.
    if (queueModel)
        disconnect(queueModel, nullptr, this, nullptr);
    queueModel = model;
    if (queueModel) {
        connect(queueModel, &ExportQueueModel::ItemAdded, this, &QueuePanelWidget::onModelItemAdded);
        connect(queueModel, &ExportQueueModel::ItemsAdded, this, &QueuePanelWidget::onModelItemsAdded);
        connect(queueModel, &ExportQueueModel::ItemRemoved, this, &QueuePanelWidget::onModelItemRemoved);
        connect(queueModel, &ExportQueueModel::ItemUpdated, this, &QueuePanelWidget::onModelItemUpdated);
        connect(queueModel, &ExportQueueModel::ModelReset, this, &QueuePanelWidget::onModelReset);
        // The signals report later changes only, so the entries already in the model are read
        // here.
        reloadFromModel();
        return;
    }
    // Reached only without a model: select mode ends, and the list is emptied under a blocker so
    // that no current-row change is signalled for rows that are going away.
    selectMode = false;
    selectButton->show();
    selectAllButton->hide();
    doneButton->hide();
    {
        const QSignalBlocker blocker(list);
        list->clear();
        list->setCurrentRow(-1);
    }
    updateHeaderCount();
    updateCurrentExportLabel();
    updateButtonLabels();
}

// Stores the entry's data on a new last row and builds no QueueItemWidget itself; makeRow does
// that from the id kept here. Both callers block the list's signals first, so filling the item
// raises no item-changed signals.
void QueuePanelWidget::appendRow(const ExportItem& entry, bool checked)
{
    const QString id = QString::fromStdString(entry.id);
    auto* item = new QListWidgetItem(list);
    // The id ties the row to its entry. Row numbers shift with adds and removals, so the handlers
    // below compare this id with the model before they trust a position.
    item->setData(QueueItemIdRole, id);
    item->setData(DisplayNameRole, QString::fromStdString(entry.fileName));
    item->setData(PathRole, QString::fromStdString(entry.filePath));
    // A new row counts as available until rebuildRows has looked for its file.
    item->setData(AvailableRole, true);
    item->setData(UnavailableReasonRole, QString());
    item->setData(RowEntryIdRole, id);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);

    // The height is set before any widget exists. The width of 0 is a placeholder that
    // relayoutRows replaces with the viewport width once the row has a widget.
    item->setSizeHint(QSize(0, QueueItemWidget::kRowHeight));
    rowWidgets->adopt(item);
}

// Builds the widget from the model's entry, not from the item's data. Returns null when the model
// has no entry at this row or holds another id there, so a row that is out of step with the model
// never shows a different entry.
QWidget* QueuePanelWidget::makeRow(QListWidgetItem* item)
{
    ExportItem entry;
    const QString id = item->data(QueueItemIdRole).toString();
    if (!queueModel || !queueModel->GetItem(list->row(item), &entry) || QString::fromStdString(entry.id) != id)
        return nullptr;
    auto* row = new QueueItemWidget(list);
    // Bound once it is the item's widget: the row finds its item through it.
    list->setItemWidget(item, row);
    row->bindListItem(item, entry);
    row->applyTheme(dark ? 1 : 0);
    row->setCheckBoxVisible(selectMode);
    // The entry sent with the signal is ignored: requestEditById looks the id up again, so the
    // edit starts from the model's present entry and index.
    connect(row, &QueueItemWidget::EditClicked, this,
            [this](const QString& rowId, const ExportItem&) { requestEditById(rowId); });
    connect(row, &QueueItemWidget::OutputNameOverrideChanged, this, &QueuePanelWidget::applyOutputNameOverride);
    // Rows made while the list shows take the width the relayout gives the others.
    if (const int width = list->viewport()->contentsRect().width(); width > 0 && list->isVisible())
        row->setFixedWidth(width);
    return row;
}

// Searches a copy of the entries from the front, so the first match wins. Returns -1 without a
// model, for an empty id and for an unknown one; found is written only on a match.
int QueuePanelWidget::findEntryIndex(const QString& id, ExportItem* found) const
{
    if (!queueModel || id.isEmpty())
        return -1;
    const std::vector<ExportItem> items = queueModel->Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (QString::fromStdString(items[i].id) == id) {
            if (found)
                *found = items[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

void QueuePanelWidget::requestEditById(const QString& id)
{
    ExportItem entry;
    const int index = findEntryIndex(id, &entry);
    if (index >= 0)
        emit editRequested(index, entry);
}

void QueuePanelWidget::applyOutputNameOverride(const QString& id, const QString& name)
{
    ExportItem entry;
    const int index = findEntryIndex(id, &entry);
    if (index < 0)
        return;
    // The text is stored as typed, but a name of blanks only switches the override off. The entry
    // is a copy, so nothing changes in the model until UpdateItem writes it back.
    entry.outputNameOverride = name.toStdString();
    entry.useOutputNameOverride = !name.trimmed().isEmpty();
    queueModel->UpdateItem(index, entry);
}

// Replaces all rows by the model's entries and carries the current row and, in select mode, the
// checks over by id, because positions may have changed. It is also the fallback of the handlers
// that update rows in place.
void QueuePanelWidget::reloadFromModel()
{
    if (!list || !queueModel)
        return;
    const int previousRow = list->currentRow();
    QString currentId;
    QSet<QString> checkedIds;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        const QString id = item->data(QueueItemIdRole).toString();
        if (row == previousRow)
            currentId = id;
        // Must be read before the clear below, which deletes the items. Outside select mode checks
        // are not carried over.
        if (selectMode && item->checkState() == Qt::Checked && !id.isEmpty())
            checkedIds.insert(id);
    }

    list->blockSignals(true);
    list->clear();
    for (const ExportItem& entry : queueModel->Items())
        appendRow(entry, checkedIds.contains(QString::fromStdString(entry.id)));

    int newRow = -1;
    if (!currentId.isEmpty()) {
        for (int row = 0; row < list->count() && newRow < 0; ++row) {
            if (list->item(row)->data(QueueItemIdRole).toString() == currentId)
                newRow = row;
        }
    }
    // No row has the former current id, so the row now at the old position takes over, limited to
    // the list: old row 4 with three rows left gives 2, and -1 (no current row) gives 0.
    if (newRow < 0 && list->count() > 0)
        newRow = std::clamp(previousRow, 0, list->count() - 1);
    if (newRow >= 0)
        list->setCurrentRow(newRow);
    list->blockSignals(false);
    // The list's own signals were blocked, so a first current row has to be announced here. A
    // current row carried over, or replaced by a neighbour, is not announced.
    if (currentId.isEmpty() && newRow >= 0)
        emit rowActivated(newRow);

    scheduleRelayout();
    refreshRowSelectWidgets();
    updateHeaderCount();
    updateCurrentExportLabel();
    updateButtonLabels();
}

void QueuePanelWidget::onModelItemAdded(int index)
{
    onModelItemsAdded(index, 1);
}

void QueuePanelWidget::onModelItemsAdded(int firstIndex, int count)
{
    if (!list || !queueModel)
        return;
    // The rows are checked against the entries' ids alone: a copy of every
    // entry per step made a long add quadratic.
    const std::vector<std::string> ids = queueModel->Ids();
    const int size = static_cast<int>(ids.size());
    // True only when the new entries are the model's tail and the list holds just what comes
    // before them. With 3 rows, firstIndex 3, count 2 and 5 ids, 2 == 5 - 3 holds; if the model
    // already had 6 ids it would not, and the list is reloaded.
    bool append = count >= 1 && firstIndex == list->count() && firstIndex <= size && count == size - firstIndex;
    // The first row whose id differs clears append, which also skips the loop below and leads to
    // the reload.
    for (int row = 0; append && row < list->count(); ++row)
        append = QAnyStringView::equal(list->item(row)->data(QueueItemIdRole).toString(),
                                       QUtf8StringView(ids[static_cast<size_t>(row)]));
    ExportItem entry;
    std::vector<ExportItem> added;
    added.reserve(append ? static_cast<size_t>(count) : 0);
    for (int i = firstIndex; append && i < size; ++i) {
        // The entries are gathered before a row is added, so a failing GetItem leaves the list
        // untouched for the reload.
        append = queueModel->GetItem(i, &entry);
        added.push_back(entry);
    }
    if (!append) {
        reloadFromModel();
        return;
    }

    const bool hadCurrent = list->currentRow() >= 0;
    const bool wasBlocked = list->blockSignals(true);
    for (const ExportItem& item : added)
        appendRow(item, false);
    // Row 0 exists here, since append requires a count of at least 1. It is made current under the
    // block and announced once the block is lifted.
    if (!hadCurrent)
        list->setCurrentRow(0);
    list->blockSignals(wasBlocked);
    if (!hadCurrent)
        emit rowActivated(0);
    scheduleRelayout();
    updateHeaderCount();
    updateCurrentExportLabel();
    updateButtonLabels();
}

void QueuePanelWidget::onModelItemRemoved(int index)
{
    if (!removeRowInPlace(index))
        reloadFromModel();
}

// The row of the entry the model removed at `index` goes alone, as a reload
// would leave the others (current row, checks), when the rows around it
// still match the model; false (nothing changed) when they do not.
bool QueuePanelWidget::removeRowInPlace(int index)
{
    // The model has already dropped the entry, so the list must be exactly one row longer than the
    // model.
    if (!list || !queueModel || index < 0 || index >= list->count() || list->count() != queueModel->Count() + 1)
        return false;
    const auto idAt = [this](int row) { return list->item(row)->data(QueueItemIdRole).toString(); };
    ExportItem entry;
    for (int row : {index - 1, index + 1}) {
        // Rows behind the removed one have moved up by one in the model: for index 2, row 1 is
        // compared with model row 1 and row 3 with model row 2. Neighbours outside the list are
        // skipped.
        const int modelRow = row < index ? row : row - 1;
        if (row >= 0 && row < list->count() &&
            (!queueModel->GetItem(modelRow, &entry) || QString::fromStdString(entry.id) != idAt(row)))
            return false;
    }
    const int previousRow = list->currentRow();
    {
        const QSignalBlocker blocker(list);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete list->takeItem(index);
        // When the current row itself went, its position is kept where possible: removing row 4 of
        // five makes row 3 current. As in a reload, this is not announced.
        if (previousRow == index && list->count() > 0)
            list->setCurrentRow(std::clamp(previousRow, 0, list->count() - 1));
    }
    if (previousRow < 0 && list->count() > 0) {
        {
            const QSignalBlocker blocker(list);
            list->setCurrentRow(0);
        }
        emit rowActivated(0);
    }
    rowWidgets->scheduleUpdate();
    scheduleRelayout();
    refreshVisibleRows();
    updateHeaderCount();
    updateCurrentExportLabel();
    updateButtonLabels();
    return true;
}

void QueuePanelWidget::onModelReset()
{
    reloadFromModel();
}

// Updates one row in place if list and model have the same length and the same id at index;
// otherwise everything is reloaded. Check state and selection stay as they are in the first case.
void QueuePanelWidget::onModelItemUpdated(int index)
{
    if (!list || !queueModel)
        return;
    ExportItem entry;
    QListWidgetItem* item = index >= 0 && index < list->count() ? list->item(index) : nullptr;
    // The row of the same entry: updated in place. A row far from the view
    // has no widget; it shows the entry when it gets one.
    const bool sameEntry = item && list->count() == queueModel->Count() && queueModel->GetItem(index, &entry) &&
                           item->data(QueueItemIdRole).toString() == QString::fromStdString(entry.id);
    QueueItemWidget* row = sameEntry ? rowWidget(list, item) : nullptr;
    if (!sameEntry) {
        reloadFromModel();
        return;
    }
    {
        // Writing item data makes the list emit its item-changed signal; the blocker keeps this
        // update from looking like a change made in the list.
        const QSignalBlocker blocker(list);
        item->setData(DisplayNameRole, QString::fromStdString(entry.fileName));
        item->setData(PathRole, QString::fromStdString(entry.filePath));
        if (row)
            row->setItem(entry);
    }
    updateCurrentExportLabel();
    updateButtonLabels();
}

// Adds and removes no rows: it looks up each row's file and brings the missing prefix, the
// availability and the reason into line. Rows with a blank path are skipped.
void QueuePanelWidget::rebuildRows()
{
    if (!list)
        return;
    const QSignalBlocker blocker(list);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        const QString path = item->data(PathRole).toString();
        if (path.trimmed().isEmpty())
            continue;
        const std::optional<bool> answer = existenceLookup ? existenceLookup(path) : QFileInfo::exists(path);
        // The lookup may have no answer for a path; the row then keeps its present marks.
        if (!answer)
            continue;
        const bool exists = *answer;
        const QString name = item->data(DisplayNameRole).toString();
        // Tested first so that repeated runs neither stack the prefix nor cut into a name without
        // one.
        const bool marked = name.startsWith(kMissingPrefix);
        if (exists) {
            if (marked)
                item->setData(DisplayNameRole, name.mid(kMissingPrefix.size()));
            const QString status = item->data(UnavailableReasonRole).toString();
            // Only the reason set by this method is cleared. A row that is unavailable for another
            // reason stays so, even though its file exists.
            if (status.isEmpty() || status == tr("File not found")) {
                item->setData(UnavailableReasonRole, QString());
                item->setData(AvailableRole, true);
            }
        } else {
            if (!marked)
                item->setData(DisplayNameRole, kMissingPrefix + name);
            item->setData(AvailableRole, false);
            item->setData(UnavailableReasonRole, tr("File not found"));
        }
        // The widget is refreshed after the item, as it takes its state from the item's data. Rows
        // without a widget only get the data.
        if (QueueItemWidget* widget = rowWidget(list, item)) {
            widget->refreshName();
            widget->syncFromListItem();
        }
    }
    updateExportEnabled();
}

// Gathers requests: however many arrive before the event loop turns, one relayout runs. The timer
// is bound to this panel, so it is dropped if the panel is destroyed first.
void QueuePanelWidget::scheduleRelayout()
{
    if (relayoutPending)
        return;
    relayoutPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the relayout, so that a request made during it is scheduled rather than
        // lost.
        relayoutPending = false;
        relayoutRows();
    });
}

void QueuePanelWidget::relayoutRows()
{
    if (relayoutRunning || !list || !list->viewport())
        return;
    QWidget* viewport = list->viewport();
    const int width = viewport->contentsRect().width();
    if (width <= 0)
        return;
    relayoutRunning = true;
    list->setUpdatesEnabled(false);
    // indexAt gives no index in the gaps between rows or below the last one. The range then
    // reaches to the start or end of the list: with three rows in a tall viewport, last becomes 2.
    const QModelIndex top = list->indexAt(viewport->rect().topLeft());
    const QModelIndex bottom = list->indexAt(viewport->rect().bottomRight());
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : list->count() - 1;
    for (int row = first; row <= last && row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        QWidget* widget = list->itemWidget(item);
        if (!widget)
            continue;
        // A fixed width is a minimum and a maximum, so all three are compared; rows that already
        // fit are left alone.
        if (widget->width() != width || widget->minimumWidth() != width || widget->maximumWidth() != width)
            widget->setFixedWidth(width);
        widget->updateGeometry();
        const QSize hint(width, widget->sizeHint().height());
        // A new size hint makes the list lay out its items again, so it is set only when it
        // differs.
        if (item->sizeHint() != hint)
            item->setSizeHint(hint);
    }
    refreshVisibleRows();
    list->setUpdatesEnabled(true);
    relayoutRunning = false;
    viewport->update();
}

// Refreshes the rows in view only. In an empty list last is -1 and the loop does not run.
void QueuePanelWidget::refreshVisibleRows()
{
    if (!list)
        return;
    const QRect area = list->viewport()->rect();
    const QModelIndex top = list->indexAt(area.topLeft());
    const QModelIndex bottom = list->indexAt(QPoint(area.right(), area.bottom() - 1));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : list->count() - 1;
    for (int row = first; row <= last; ++row)
        refreshRowWidget(list->item(row));
}

void QueuePanelWidget::refreshRowWidget(QListWidgetItem* item)
{
    QueueItemWidget* widget = list ? rowWidget(list, item) : nullptr;
    if (!widget)
        return;
    widget->setCheckBoxVisible(selectMode);
    widget->syncFromListItem();
    widget->updateGeometry();
}

// Goes through the whole list, unlike refreshVisibleRows, so that widgets outside the view also
// follow a change of select mode.
void QueuePanelWidget::refreshRowSelectWidgets()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        if (QueueItemWidget* widget = rowWidget(list, list->item(row))) {
            widget->setCheckBoxVisible(selectMode);
            widget->syncFromListItem();
        }
    }
}

// The event filter sees the wheel event before the list has scrolled; which row lies under the
// pointer is known only a turn later.
void QueuePanelWidget::scheduleHoverRefresh()
{
    QTimer::singleShot(0, this, [this] { refreshHoverStates(); });
}

// Rows that still count as hovered check themselves against the cursor first, as the content may
// have moved away under it. Then the row now under the cursor is told, which may not have been
// hovered before.
void QueuePanelWidget::refreshHoverStates()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        QueueItemWidget* widget = rowWidget(list, list->item(row));
        if (widget && widget->isHovered())
            widget->updateHoverFromCursor();
    }
    const QPoint position = list->viewport()->mapFromGlobal(QCursor::pos());
    if (QueueItemWidget* widget = rowWidget(list, list->itemAt(position)))
        widget->updateHoverFromCursor();
}

void QueuePanelWidget::clearRowHovers()
{
    if (!list)
        return;
    for (int row = 0; row < list->count(); ++row) {
        QueueItemWidget* widget = rowWidget(list, list->item(row));
        if (widget && widget->isHovered())
            widget->clearHover();
    }
}

// Only watches the viewport: no case returns early, so the events go on to the list. Resizes and
// wheel turns merely schedule work, while leaving clears the hover at once.
bool QueuePanelWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (list && watched == list->viewport()) {
        switch (event->type()) {
        case QEvent::Resize:
            scheduleRelayout();
            break;
        case QEvent::Leave:
            clearRowHovers();
            break;
        case QEvent::Wheel:
            scheduleHoverRefresh();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
