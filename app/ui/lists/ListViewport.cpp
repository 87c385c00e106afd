/*
 * Reads a list's scroll position, preferring the values stored on the clicked row, and puts it
 * back several times around the list's new layout. captureListViewport has to run before the row's
 * markers are cleared, since clearViewportMarkers wipes the stored values it prefers.
 */
#include "app/ui/lists/ListViewport.h"

#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "app/ui/lists/ListRowRoles.h"

namespace korvane::app::ui {

namespace {

int intRole(QListWidgetItem* item, int role, int fallback)
{
    if (!item)
        return fallback;
    bool ok = false;
    const QVariant value = item->data(role);
    const int v = value.toInt(&ok);
    return value.isValid() && ok ? v : fallback;
}

void applySnapshot(QListWidget* list, const ListViewportSnapshot& snapshot, int row)
{
    // The bars come first: EnsureVisible then scrolls only if the row still lies outside the view,
    // so a visible row keeps the exact position.
    if (QScrollBar* bar = list->verticalScrollBar())
        bar->setValue(snapshot.vertical);
    if (QScrollBar* bar = list->horizontalScrollBar())
        bar->setValue(snapshot.horizontal);
    if (row >= 0 && row < list->count())
        list->scrollToItem(list->item(row), QAbstractItemView::EnsureVisible);
}

} // namespace

ListViewportSnapshot captureListViewport(QListWidgetItem* item, QListWidget* list)
{
    ListViewportSnapshot snapshot;
    if (!list)
        return snapshot;
    QScrollBar* vertical = list->verticalScrollBar();
    QScrollBar* horizontal = list->horizontalScrollBar();
    snapshot.vertical = vertical ? vertical->value() : 0;
    snapshot.horizontal = horizontal ? horizontal->value() : 0;
    snapshot.valid = vertical || horizontal;
    // A stored 0 counts as a value, since only a role that is unset or no integer falls back.
    snapshot.vertical = intRole(item, ViewportScrollYRole, snapshot.vertical);
    snapshot.horizontal = intRole(item, ViewportScrollXRole, snapshot.horizontal);
    return snapshot;
}

void restoreListViewport(QListWidget* list, const ListViewportSnapshot& snapshot, int row)
{
    if (!list || !snapshot.valid)
        return;
    applySnapshot(list, snapshot, row);
    QPointer<QListWidget> guard(list);
    // A scroll bar clamps values to its present range, so a position of 900 set while the range
    // ends at 400 becomes 400; the later passes reach 900 once the range has grown.
    for (int delay : {0, 16})
        QTimer::singleShot(delay, list, [guard, snapshot, row] {
            if (guard)
                applySnapshot(guard, snapshot, row);
        });
}

void clearViewportMarkers(QListWidgetItem* item)
{
    if (!item)
        return;
    if (QListWidget* list = item->listWidget())
        list->setProperty(kPreserveViewportProperty, false);
    // A row without markers is left alone: every write reaches the list's
    // item-changed reactions, which recount the checks.
    for (int role : {PreserveViewportRole, ViewportScrollYRole, ViewportScrollXRole}) {
        if (item->data(role).isValid())
            item->setData(role, QVariant());
    }
}

} // namespace korvane::app::ui
