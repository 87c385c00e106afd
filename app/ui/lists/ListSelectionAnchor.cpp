/*
 * Writes the list's current row and the start row of Shift ranges together, or the anchor alone.
 */
#include "app/ui/lists/ListSelectionAnchor.h"

#include <QListWidget>
#include <QVariant>

#include "app/ui/lists/ListRowRoles.h"

namespace korvane::app::ui {

void setCurrentRowWithAnchor(QListWidget* list, int row)
{
    if (!list)
        return;
    const bool inside = row >= 0 && row < list->count();
    list->setCurrentRow(inside ? row : -1);
    // An invalid variant removes the property, so toInt on it then reports failure.
    list->setProperty(kSelectionAnchorProperty, inside ? QVariant(row) : QVariant());
}

void setSelectionAnchorRow(QListWidget* list, int row)
{
    if (!list)
        return;
    list->setProperty(kSelectionAnchorProperty, row);
}

} // namespace korvane::app::ui
