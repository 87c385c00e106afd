/*
 * Keeps the items, row widgets and select-all boxes of an import list and a queue list in step. A
 * changed item refreshes its row, recomputes the three-state box and emits
 * checkedSelectionChanged; bulk changes hold this reaction off and do the same work once at the
 * end. Setting up an item moves its text into a data role, because a row widget draws it instead
 * of the list. installListDecorations adds the delegate, style sheet and event filters on which
 * hover, key and resize handling rest, and it should run before import items are set up if
 * importRows is to manage their widgets. After shutdown the list pointers are null and the filters
 * are gone.
 */
#include "app/ui/lists/ImportQueuePanelController.h"

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include "app/ui/lists/CheckNameItemWidget.h"
#include "app/ui/lists/ListRowRoles.h"
#include "app/ui/lists/ListSelectionAnchor.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/RowWidgetSupport.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "app/ui/lists/WidgetOnlyItemDelegate.h"

namespace korvane::app::ui {

namespace {

// The list's sheet is these two around the thin scroll bar of the rows.
const char* const kListSheetHead =
    "QListWidget { outline: none; selection-background-color: transparent; }"
    "QListWidget::indicator { width: 0px; height: 0px; }";
// Clears the list's own hover and selection painting, so that only the cards show these states.
const char* const kListSheetItems =
    "QListWidget::item { padding: 0px; margin: 0px; border: 0px; outline: none; background: transparent; }"
    "QListWidget::item:hover { background: transparent; border: 0px; outline: none; }"
    "QListWidget::item:selected { background: transparent; border: 0px; outline: none; }"
    "QListWidget#listWidget_import::item:hover,QListWidget#listWidget_import::item:selected,"
    "QListWidget#listWidget_import::item:selected:active,QListWidget#listWidget_import::item:selected:!active,"
    "QListWidget#listWidget_queue::item:hover,QListWidget#listWidget_queue::item:selected,"
    "QListWidget#listWidget_queue::item:selected:active,QListWidget#listWidget_queue::item:selected:!active "
    "{background: transparent;border: 0px;outline: none;}";

// The keys that move the current row of a list; eventFilter acts on these alone.
bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

// Hover state of either row kind: a null function result means no row widget.
template <typename Action>
void forEachRowWidget(QListWidget* list, Action action)
{
    // Rows without a widget, or with one of another class, are passed over. The action is called
    // with the concrete row type, so a generic lambda serves both kinds.
    for (int row = 0; row < list->count(); ++row) {
        QWidget* widget = list->itemWidget(list->item(row));
        if (auto* clip = qobject_cast<CheckNameItemWidget*>(widget))
            action(clip);
        else if (auto* queued = qobject_cast<QueueItemWidget*>(widget))
            action(queued);
    }
}

void updateHoverOf(QWidget* widget)
{
    if (auto* clip = qobject_cast<CheckNameItemWidget*>(widget))
        clip->updateHoverFromCursor();
    else if (auto* queued = qobject_cast<QueueItemWidget*>(widget))
        queued->updateHoverFromCursor();
}

} // namespace

ImportQueuePanelController::ImportQueuePanelController(QListWidget* importListWidget, QListWidget* queueListWidget,
                                                       QCheckBox* importBox, QCheckBox* queueBox, QObject* parent)
    : QObject(parent),
      importList(importListWidget),
      queueList(queueListWidget),
      importListObject(importListWidget),
      queueListObject(queueListWidget),
      importSelectAll(importBox),
      queueSelectAll(queueBox)
{
    // Each list gets its own set of selected rows. The sets are members, so the pointers handed
    // over here stay valid as long as the connections to this object.
    connectList(importList, importSelectAll, &importSelectedRows);
    connectList(queueList, queueSelectAll, &queueSelectedRows);
}

ImportQueuePanelController::~ImportQueuePanelController() = default;

// The box and the list are handled apart: a null box still leaves the list connected, and a null
// list still leaves the box set up.
void ImportQueuePanelController::connectList(QListWidget* list, QCheckBox* box, QSet<int>* rows)
{
    if (box) {
        box->setTristate(true);
        box->setCursor(Qt::PointingHandCursor);
        // The box can outlive the list, so both are held in guarded pointers, and a list that is
        // gone arrives as null.
        connect(box, &QCheckBox::clicked, this, [this, list = QPointer<QListWidget>(list), box = QPointer<QCheckBox>(box)] {
            onSelectAllClicked(list, box);
        });
    }
    if (!list)
        return;
    // The raw list pointer is enough here, since the connection ends with the list that sends the
    // signal.
    connect(list, &QListWidget::itemChanged, this,
            [this, list, box = QPointer<QCheckBox>(box)](QListWidgetItem* item) { onItemChanged(list, box, item); });
    connect(list, &QListWidget::itemSelectionChanged, this,
            [this, list, rows] { refreshChangedSelectionRows(list, rows); });
    // The current row is drawn differently from the others, so the row that loses this state needs
    // a refresh as much as the one that gains it.
    connect(list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem* previous) {
                if (previous)
                    refreshItemWidget(previous);
                if (current)
                    refreshItemWidget(current);
            });
}

// The list reports a change of item data in general, not only of checks, so
// checkedSelectionChanged can be emitted while the checks are as before. Each call also walks the
// whole list twice to count for the select-all box.
void ImportQueuePanelController::onItemChanged(QListWidget* list, QCheckBox* box, QListWidgetItem* item)
{
    if (!item || updating)
        return;
    refreshItemWidget(item);
    syncSelectAllCheckState(list, box);
    emit checkedSelectionChanged();
}

// Ignores the state the click gave the box, because a three-state box steps through partially
// checked. The target comes from the rows instead: with 5 checkable rows, 5 checked means uncheck
// all, while 0 or 3 checked means check all.
void ImportQueuePanelController::onSelectAllClicked(QListWidget* list, QCheckBox* box)
{
    if (updating)
        return;
    const int checkable = rowCount(list);
    const Qt::CheckState state =
        checkable > 0 && checkedRowCount(list) == checkable ? Qt::Unchecked : Qt::Checked;
    // The list's signals are blocked during this call, so onItemChanged does not run, and the box
    // and the listeners are served once below.
    setAllChecked(list, state);
    syncSelectAllCheckState(list, box);
    emit checkedSelectionChanged();
}

// Counts the checkable rows only, so the result can be smaller than the list's own count. This
// makes it the right figure to compare with checkedRowCount.
int ImportQueuePanelController::rowCount(QListWidget* list) const
{
    if (!list)
        return 0;
    ++wholeListPasses;
    int count = 0;
    for (int row = 0; row < list->count(); ++row)
        count += rows::isCheckable(list->item(row)) ? 1 : 0;
    return count;
}

// Row numbers in ascending order. A row that cannot be checked is left out even if its item
// carries a check.
QList<int> ImportQueuePanelController::checkedRows(QListWidget* list) const
{
    QList<int> result;
    if (!list)
        return result;
    ++wholeListPasses;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (rows::isCheckable(item) && item->checkState() == Qt::Checked)
            result.append(row);
    }
    return result;
}

int ImportQueuePanelController::checkedRowCount(QListWidget* list) const
{
    // Built on checkedRows, so the count and the list of rows follow the same rule.
    return static_cast<int>(checkedRows(list).size());
}

// Gives the state to checkable rows and unchecks the others. Sends no signal of its own; the
// caller has to sync the select-all box and tell the listeners.
void ImportQueuePanelController::setAllChecked(QListWidget* list, Qt::CheckState state)
{
    if (!list)
        return;
    ++wholeListPasses;
    updating = true;
    // Blocked until after the row refresh below, which can write to items as well. The updating
    // flag covers only the loop.
    const bool wasBlocked = list->blockSignals(true);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        item->setCheckState(rows::isCheckable(item) ? state : Qt::Unchecked);
    }
    updating = false;
    // The anchor moves to the current row if that row can be checked. Otherwise the property is
    // removed by writing an invalid value, so that no old anchor remains.
    const int current = list->currentRow();
    if (current >= 0 && current < list->count() && rows::isCheckable(list->item(current)))
        setSelectionAnchorRow(list, current);
    else
        list->setProperty(kSelectionAnchorProperty, QVariant());
    // Needed because the blocked signals kept onItemChanged from refreshing the rows one by one.
    refreshAllItemWidgets(list);
    list->blockSignals(wasBlocked);
}

void ImportQueuePanelController::syncSelectAllCheckState(QListWidget* list, QCheckBox* box)
{
    if (!list || !box)
        return;
    const int checkable = rowCount(list);
    const int checked = checkedRowCount(list);
    // Of 4 checkable rows, 4 checked gives checked, 1 to 3 partially checked and 0 unchecked.
    // Without the test for checkable > 0, an empty list would compare 0 with 0 and show a check.
    const Qt::CheckState state = checkable > 0 && checked == checkable ? Qt::Checked
                                 : checked > 0                         ? Qt::PartiallyChecked
                                                                       : Qt::Unchecked;
    // The box only mirrors the rows here, so its toggled and state-changed signals are held back.
    const QSignalBlocker blocker(box);
    box->setCheckState(state);
}

// Finds the list through the item, so it serves both lists. An item outside a list, or without a
// row widget, is left alone.
void ImportQueuePanelController::refreshItemWidget(QListWidgetItem* item)
{
    QListWidget* list = item ? item->listWidget() : nullptr;
    if (!list)
        return;
    QWidget* widget = list->itemWidget(item);
    if (auto* clip = qobject_cast<CheckNameItemWidget*>(widget)) {
        // Bound anew so that a changed name or detail text in the item's data reaches the labels,
        // not only a changed check.
        clip->bindListItem(item, item->data(DisplayNameRole).toString());
        clip->syncFromListItem();
    } else if (auto* queued = qobject_cast<QueueItemWidget*>(widget)) {
        queued->refreshName();
        queued->syncFromListItem();
    }
}

void ImportQueuePanelController::refreshAllItemWidgets(QListWidget* list)
{
    if (!list)
        return;
    ++wholeListPasses;
    for (int row = 0; row < list->count(); ++row)
        refreshItemWidget(list->item(row));
}

// Refreshes the rows that were selected before or are selected now, not the whole list. With {2,
// 3} before and {3, 5} now, rows 2, 3 and 5 are refreshed, and {3, 5} is kept for the next call.
void ImportQueuePanelController::refreshChangedSelectionRows(QListWidget* list, QSet<int>* rows)
{
    if (!list) {
        rows->clear();
        return;
    }
    QSet<int> now;
    for (QListWidgetItem* item : list->selectedItems()) {
        const int row = list->row(item);
        if (row >= 0)
            now.insert(row);
    }
    // Has to be formed before the old set is overwritten.
    const QSet<int> touched = *rows | now;
    *rows = now;
    for (int row : touched) {
        // A remembered row can lie past the end once rows have been removed.
        if (row < list->count())
            refreshItemWidget(list->item(row));
    }
}

void ImportQueuePanelController::setupImportItem(QListWidgetItem* item)
{
    if (!item || !importList)
        return;
    {
        // The writes of a new row change no check: the item-changed
        // reaction, which counts every row, is not needed for them.
        const QSignalBlocker blocker(importList.data());
        prepareImportItem(item);
    }
    // With importRows in place the item is handed to it, and it calls makeImportRow for the
    // widget. Without it the widget is made at once and the list takes ownership.
    if (importRows)
        importRows->adopt(item);
    else if (QWidget* row = makeImportRow(item))
        importList->setItemWidget(item, row);
}

// Expects the name in the item's text and, for a two-line row, the detail text already in its
// role, since the height is taken from it. Meant to run once per item: a second run would find the
// text empty and store that as the name.
void ImportQueuePanelController::prepareImportItem(QListWidgetItem* item)
{
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    const QString name = item->text();
    item->setData(DisplayNameRole, name);
    item->setData(AvailableRole, true);
    item->setData(UnavailableReasonRole, QString());
    item->setData(FailureMarkerRole, QVariant());
    // Cleared after the name has been saved, so that the text is not kept in two places.
    item->setText(QString());
    // Only the height matters here, 42 or 54; the width is left at 0.
    item->setSizeHint(QSize(0, CheckNameItemWidget::rowHeight(item->data(DetailTextRole).toString())));
}

// Builds the row from the item's data and importChecksShown alone, so a row can be made at a later
// time and still show the present state. Returns null for an item that is not in the import list.
QWidget* ImportQueuePanelController::makeImportRow(QListWidgetItem* item)
{
    if (!importList || item->listWidget() != importList)
        return nullptr;
    auto* row = new CheckNameItemWidget(importList);
    row->bindListItem(item, item->data(DisplayNameRole).toString());
    row->setBadgeText(item->data(BadgeTextRole).toString());
    // A new row starts with its check box shown, so only the hidden mode has to be applied.
    if (!importChecksShown)
        row->setCheckBoxVisible(false);
    // The badge takes its colours at a restyle, and was hidden at binding.
    row->refreshStyle();
    // A row made while the list shows takes the width the window fits the
    // other rows to; in a hidden list the view sizes it when it lays out.
    if (const int width = importList->viewport()->contentsRect().width(); width > 0 && importList->isVisible())
        row->setFixedWidth(width);
    return row;
}

CheckNameItemWidget* ImportQueuePanelController::importRowWidget(QListWidgetItem* item)
{
    if (!item || !importList || item->listWidget() != importList)
        return nullptr;
    // Once importRows exists it is asked for the widget; until then the list itself is.
    if (importRows)
        return qobject_cast<CheckNameItemWidget*>(importRows->widgetFor(item));
    return qobject_cast<CheckNameItemWidget*>(importList->itemWidget(item));
}

void ImportQueuePanelController::setImportCheckBoxesVisible(bool visible)
{
    if (importChecksShown == visible || !importList)
        return;
    // Kept for rows made later, which read it in makeImportRow; the loop below changes the rows
    // that have a widget now.
    importChecksShown = visible;
    ++wholeListPasses;
    for (int row = 0; row < importList->count(); ++row) {
        if (auto* clip = qobject_cast<CheckNameItemWidget*>(importList->itemWidget(importList->item(row))))
            clip->setCheckBoxVisible(visible);
    }
}

int ImportQueuePanelController::importRowWidgetCount() const
{
    if (importRows)
        return importRows->liveCount();
    int count = 0;
    // The list is tested in the loop condition, so a null list gives 0.
    for (int row = 0; importList && row < importList->count(); ++row)
        count += importList->itemWidget(importList->item(row)) ? 1 : 0;
    return count;
}

// A null exportItem still gives a row, but one that is not bound to the item, and no path is
// stored. Both callbacks may be empty.
void ImportQueuePanelController::setupQueueItem(QListWidgetItem* item, const ExportItem* exportItem,
                                                NameOverrideCallback onNameOverride, ExpandedCallback onExpanded)
{
    if (!item || !queueList)
        return;
    prepareQueueItem(item, exportItem);

    auto* row = new QueueItemWidget(queueList);
    if (exportItem)
        row->bindListItem(item, *exportItem);
    // The row is both sender and context, so the connection ends with it and does not depend on
    // this controller.
    connect(row, &QueueItemWidget::ExpandedChanged, row, [item, onExpanded](bool) {
        if (onExpanded)
            onExpanded(item);
    });
    connect(row, &QueueItemWidget::OutputNameOverrideChanged, row,
            [onNameOverride](const QString& id, const QString& name) {
                if (onNameOverride)
                    onNameOverride(id, name);
            });
    queueList->setItemWidget(item, row);
    item->setSizeHint(QSize(0, row->sizeHint().height()));
    // Once more after the row has been laid out.
    QTimer::singleShot(0, row, [row, list = queueList] {
        // The timer is dropped if the row is destroyed first. The item is looked up again by its
        // widget, because it may have left the list since the call was queued.
        if (QListWidgetItem* bound = rows::itemOfWidget(list, row))
            bound->setSizeHint(QSize(0, row->sizeHint().height()));
    });
}

void ImportQueuePanelController::prepareQueueItem(QListWidgetItem* item, const ExportItem* exportItem)
{
    if (!item)
        return;
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    // Saved before the text is cleared at the end, as in prepareImportItem.
    item->setData(DisplayNameRole, item->text());
    if (exportItem)
        item->setData(PathRole, QString::fromStdString(exportItem->filePath));
    item->setData(AvailableRole, true);
    item->setData(UnavailableReasonRole, QString());
    item->setData(FailureMarkerRole, QVariant());
    item->setToolTip(QString());
    item->setText(QString());
}

// Can run again for the same list: properties on the list keep the delegate and the scroll
// connection from being set up twice, importRows is made once, and installing the same event
// filter again does not double it.
void ImportQueuePanelController::installListDecorations(QListWidget* list)
{
    if (!list)
        return;
    if (!list->property(kWidgetDelegateProperty).toBool()) {
        // setItemDelegate does not take ownership, so the list is made the delegate's parent.
        list->setItemDelegate(new WidgetOnlyItemDelegate(list));
        list->setProperty(kWidgetDelegateProperty, true);
    }
    if (list == importList) {
        // eventFilter and listOf recognise a viewport only by these pointers, so its events are
        // not tied to a list until they are set.
        importViewport = list->viewport();
        if (!importRows)
            importRows = new VisibleRowWidgets(list, [this](QListWidgetItem* item) { return makeImportRow(item); });
    }
    else if (list == queueList)
        queueViewport = list->viewport();

    rows::setUpCardList(list);
    // Both objects are filtered: mouse, wheel and resize events arrive at the viewport, key
    // presses at the list.
    list->viewport()->installEventFilter(this);
    list->installEventFilter(this);

    if (!list->property(kHoverScrollHookedProperty).toBool()) {
        list->setProperty(kHoverScrollHookedProperty, true);
        // Scrolling moves rows under a cursor that stays still, so the hover has to be worked out
        // again after the row widgets have been updated.
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this, guarded = QPointer<QListWidget>(list)](int) {
                    if (guarded && guarded == importList && importRows)
                        importRows->update();
                    scheduleHoverRefresh(guarded);
                });
    }
    list->setStyleSheet(QLatin1String(kListSheetHead) + QLatin1String(rows::kThinScrollBarSheet) +
                        QLatin1String(kListSheetItems));
}

// Maps a list or its viewport to the list, and gives null for other objects.
QListWidget* ImportQueuePanelController::listOf(QObject* watched) const
{
    if (!watched)
        return nullptr;
    // qobject_cast: null once a list's destruction has begun.
    if (watched == importListObject.data() || (importViewport && watched == importViewport))
        return qobject_cast<QListWidget*>(importListObject.data());
    if (watched == queueListObject.data() || (queueViewport && watched == queueViewport))
        return qobject_cast<QListWidget*>(queueListObject.data());
    return nullptr;
}

bool ImportQueuePanelController::eventFilter(QObject* watched, QEvent* event)
{
    // While the application closes, the event goes on without a look at the lists.
    if (shutDown || QCoreApplication::closingDown())
        return QObject::eventFilter(watched, event);
    const bool isViewport = (importViewport && watched == importViewport) || (queueViewport && watched == queueViewport);
    QListWidget* list = listOf(watched);

    if (isViewport && event->type() == QEvent::Resize) {
        // Put off to the next turn of the event loop, after the view has handled the resize
        // itself. The list and the shutDown flag are tested again because both can change in
        // between.
        QTimer::singleShot(0, this, [this, guarded = QPointer<QListWidget>(list)] {
            if (guarded && !shutDown)
                emit listViewportWidthChanged(guarded);
        });
    }
    if (isViewport && event->type() == QEvent::Wheel)
        scheduleHoverRefresh(list);
    if (isViewport && event->type() == QEvent::Leave)
        clearHover(list);
    if (!list)
        return QObject::eventFilter(watched, event);

    if (event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            return QObject::eventFilter(watched, event);
        QPoint position = press->position().toPoint();
        // itemAt expects viewport coordinates, so a press that arrives at the list itself is
        // mapped first.
        if (watched == list)
            position = list->viewport()->mapFrom(list, position);
        QListWidgetItem* item = list->itemAt(position);
        // With Shift or Control held, the viewport is not marked as preserved.
        const bool plain = !(press->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        if (item && plain)
            markViewportPreserved(list, item);
        // A press on empty space neither clears the selection nor moves the current row.
        if (!item)
            return true;
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isNavigationKey(key->key())) {
            const bool shift = key->modifiers() & Qt::ShiftModifier;
            const bool control = key->modifiers() & Qt::ControlModifier;
            // The list has not handled the key yet, so the work waits one turn, until the current
            // row and the selection have moved. Shift makes the checks follow the selection, also
            // together with Control; a plain key moves the anchor to the new current row; Control
            // alone leaves both as they are.
            QTimer::singleShot(0, list, [this, guarded = QPointer<QListWidget>(list), shift, control] {
                if (!guarded)
                    return;
                if (shift)
                    syncChecksToSelection(guarded);
                else if (!control)
                    setSelectionAnchorRow(guarded, guarded->currentRow());
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void ImportQueuePanelController::markViewportPreserved(QListWidget* list, QListWidgetItem* item)
{
    if (!list || !item)
        return;
    rows::markViewportPreserved(list, item);
}

// Checks exactly the selected rows that can be checked: with rows 2 to 4 selected and row 3 not
// checkable, 2 and 4 end up checked and the others unchecked. Signals stay on, so a check that
// changes goes through onItemChanged, which updates the row, the box and the listeners.
void ImportQueuePanelController::syncChecksToSelection(QListWidget* list)
{
    ++wholeListPasses;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        item->setCheckState(rows::isCheckable(item) && item->isSelected() ? Qt::Checked : Qt::Unchecked);
    }
}

// Waits one turn so that the scrolling is done before rows are compared with the cursor. The
// conditions are tested again when the timer fires, since shutdown may have come first.
void ImportQueuePanelController::scheduleHoverRefresh(QListWidget* list)
{
    if (!list || shutDown)
        return;
    QTimer::singleShot(0, this, [this, guarded = QPointer<QListWidget>(list)] {
        if (guarded && !shutDown && !QCoreApplication::closingDown())
            refreshHover(guarded);
    });
}

void ImportQueuePanelController::refreshHover(QListWidget* list)
{
    // Rows that hold a hover are checked first, so that one scrolled away from the cursor can drop
    // it; then the row now under the cursor is updated.
    forEachRowWidget(list, [](auto* row) {
        if (row->isHovered())
            row->updateHoverFromCursor();
    });
    const QPoint position = list->viewport()->mapFromGlobal(QCursor::pos());
    if (QListWidgetItem* item = list->itemAt(position))
        updateHoverOf(list->itemWidget(item));
}

void ImportQueuePanelController::clearHover(QListWidget* list)
{
    if (!list)
        return;
    forEachRowWidget(list, [](auto* row) {
        if (row->isHovered())
            row->clearHover();
    });
}

// Final: the flag is not reset, so a second call returns at once. It is set before the rest, so
// that timers already queued find it and do nothing.
void ImportQueuePanelController::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    for (QObject* watched : {static_cast<QObject*>(importViewport.data()), static_cast<QObject*>(importList.data()),
                             static_cast<QObject*>(queueViewport.data()), static_cast<QObject*>(queueList.data())}) {
        // A viewport pointer is null if its list was never decorated, and a guarded pointer is
        // null once its object is gone.
        if (watched)
            watched->removeEventFilter(this);
    }
    // With these null, later calls such as setupImportItem and setupQueueItem return at their
    // first check.
    importList = nullptr;
    queueList = nullptr;
    importListObject = nullptr;
    queueListObject = nullptr;
    importViewport = nullptr;
    queueViewport = nullptr;
    importSelectAll = nullptr;
    queueSelectAll = nullptr;
}

} // namespace korvane::app::ui
