/*
 * Stores a row's usability as item data and tests it together with the item flags, so an unusable
 * row stays enabled and clickable and only its AvailableRole tells it apart.
 */
#include "app/ui/lists/ListRowMarks.h"

#include <QCoreApplication>
#include <QListWidget>

#include "app/ui/lists/ListRowRoles.h"

namespace korvane::app::ui {

void setRowAvailability(QListWidgetItem* item, bool available, const QString& reason)
{
    if (!item)
        return;
    item->setData(AvailableRole, available);
    item->setData(UnavailableReasonRole, reason);
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
}

void markRowFailed(QListWidgetItem* item, const QString& text)
{
    if (!item)
        return;
    const QString marker = text.isEmpty() ? QCoreApplication::translate("MainWindow", "Failed to open file") : text;
    item->setData(FailureMarkerRole, marker);
    setRowAvailability(item, false, marker);
}

void clearFailureMarker(QListWidgetItem* item)
{
    // Only the marker goes; AvailableRole and the reason stay as markRowFailed left them until
    // setRowAvailability writes them again.
    if (item)
        item->setData(FailureMarkerRole, QVariant());
}

QString itemPath(QListWidgetItem* item)
{
    return item ? item->data(PathRole).toString() : QString();
}

bool isImportItemUsable(QListWidgetItem* item)
{
    if (!item)
        return false;
    const Qt::ItemFlags flags = item->flags();
    if (!(flags & Qt::ItemIsEnabled) || !(flags & Qt::ItemIsUserCheckable))
        return false;
    // A row whose AvailableRole was never written yields an invalid variant, which reads as false,
    // so it does not count as usable.
    return item->data(AvailableRole).toBool();
}

int countValidRows(QListWidget* list, const QList<int>& rows)
{
    if (!list)
        return 0;
    int n = 0;
    for (int row : rows)
        if (row >= 0 && row < list->count() && isImportItemUsable(list->item(row)))
            ++n;
    return n;
}

} // namespace korvane::app::ui
