/*
 * Creates and removes row widgets as a list changes or scrolls. Model signals, scroll range
 * changes and viewport events all lead to scheduleUpdate, which merges them into one deferred
 * update. That pass finds the rows in view by hit tests, widens them by a page each way, drops
 * widgets outside and makes the absent ones inside. Widgets are created through make, which
 * records their rows in live, the list that dropping works from.
 */
#include "app/ui/widgets/VisibleRowWidgets.h"

#include <algorithm>

#include <QAbstractItemModel>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTimer>

namespace korvane::app::ui {

VisibleRowWidgets::VisibleRowWidgets(QListWidget* listWidget, Factory rowFactory)
    : QObject(listWidget), list(listWidget), factory(std::move(rowFactory))
{
    if (!list)
        return;
    QAbstractItemModel* model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &VisibleRowWidgets::scheduleUpdate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &VisibleRowWidgets::scheduleUpdate);
    connect(model, &QAbstractItemModel::rowsMoved, this, &VisibleRowWidgets::scheduleUpdate);
    connect(model, &QAbstractItemModel::modelReset, this, &VisibleRowWidgets::scheduleUpdate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &VisibleRowWidgets::scheduleUpdate);
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &VisibleRowWidgets::scheduleUpdate);
    list->viewport()->installEventFilter(this);
    viewport = list->viewport();
}

VisibleRowWidgets::~VisibleRowWidgets() = default;

void VisibleRowWidgets::adopt(QListWidgetItem* item)
{
    if (!list || !item || item->listWidget() != list)
        return;
    if (list->count() <= kEveryRowLimit)
        widgetFor(item);
    else
        scheduleUpdate();
}

QWidget* VisibleRowWidgets::widgetFor(QListWidgetItem* item)
{
    if (!list || !item || item->listWidget() != list)
        return nullptr;
    if (QWidget* widget = list->itemWidget(item))
        return widget;
    return make(item);
}

QWidget* VisibleRowWidgets::make(QListWidgetItem* item)
{
    // An empty std::function would throw when called, hence the test; a null result leaves the row
    // without a widget and unrecorded.
    QWidget* widget = factory ? factory(item) : nullptr;
    if (!widget)
        return nullptr;
    list->setItemWidget(item, widget);
    // A persistent index follows its row when others are inserted or moved, and turns invalid when
    // the row is removed.
    live.emplace_back(list->model()->index(list->row(item), 0));
    return widget;
}

int VisibleRowWidgets::liveCount() const
{
    // Removed rows stay in live as invalid indexes until the next update, so the vector's size
    // could be too high.
    return static_cast<int>(std::count_if(live.begin(), live.end(), [](const QPersistentModelIndex& index) {
        return index.isValid();
    }));
}

void VisibleRowWidgets::scheduleUpdate()
{
    if (pending || list.isNull())
        return;
    pending = true;
    // With this object as context, the call is dropped if the object is destroyed first. The flag
    // is cleared before update, so changes made during the pass can queue another one.
    QTimer::singleShot(0, this, [this] {
        pending = false;
        update();
    });
}

int VisibleRowWidgets::rowNear(int y, int step) const
{
    // Cards are separated by the list's spacing on both sides.
    const int reach = 2 * list->spacing() + 2;
    const int x = list->viewport()->rect().center().x();
    // A spacing of 4 gives a reach of 10, so up to 11 points are probed, one pixel apart, starting
    // at y itself.
    for (int d = 0; d <= reach; ++d) {
        const QModelIndex index = list->indexAt(QPoint(x, y + d * step));
        if (index.isValid())
            return index.row();
    }
    return -1;
}

void VisibleRowWidgets::update()
{
    // Making or removing widgets can cause a nested call; it returns here, so live is not altered
    // in the middle of a pass.
    if (!list || running)
        return;
    running = true;
    // Rows removed from the list took their widgets with them.
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const QPersistentModelIndex& index) { return !index.isValid(); }),
               live.end());
    const int count = list->count();
    int first = 0;
    int last = count - 1;
    if (count > kEveryRowLimit) {
        const QRect view = list->viewport()->rect();
        const int top = rowNear(view.top(), +1);
        const int bottom = rowNear(view.bottom(), -1);
        // Where no card is found, the range extends to that end of the list, which keeps too many
        // widgets rather than too few.
        const int shownFirst = top >= 0 ? top : 0;
        const int shownLast = bottom >= 0 ? bottom : count - 1;
        // With rows 100 to 109 of 1000 in view, page is 10 and rows 90 to 119 keep widgets.
        const int page = std::max(1, shownLast - shownFirst + 1);
        first = std::max(0, shownFirst - page);
        last = std::min(count - 1, std::max(shownLast, shownFirst) + page);
        dropRowsOutside(first, last);
    }
    // In an empty list last is -1, so the loop does not run.
    for (int row = first; row <= last; ++row) {
        QListWidgetItem* item = list->item(row);
        if (item && !list->itemWidget(item))
            make(item);
    }
    running = false;
}

void VisibleRowWidgets::dropRowsOutside(int first, int last)
{
    std::vector<QPersistentModelIndex> kept;
    kept.reserve(live.size());
    for (const QPersistentModelIndex& index : live) {
        const int row = index.row();
        QListWidgetItem* item = list->item(row);
        if (row >= first && row <= last) {
            kept.push_back(index);
            continue;
        }
        if (QWidget* widget = item ? list->itemWidget(item) : nullptr) {
            // Qt deletes a removed item widget later, from the event loop; until then it would
            // still be drawn over the list if it were not hidden.
            widget->hide();
            list->removeItemWidget(item);
        }
    }
    live.swap(kept);
}

bool VisibleRowWidgets::eventFilter(QObject* watched, QEvent* event)
{
    // A plain comparison first: events reach the filter while the list is
    // being destroyed, when it is no longer a QListWidget to cast to.
    if (watched == viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleUpdate();
    // The base filter returns false, so the viewport still handles the event itself.
    return QObject::eventFilter(watched, event);
}

} // namespace korvane::app::ui
