#pragma once
// Availability and failure marks of clip and queue rows, and the checks the
// window's refresh makes of them. GUI thread only.

#include <QList>
#include <QString>

class QListWidget;
class QListWidgetItem;

namespace korvane::app::ui {

// Writes whether the row can be used and why not; the row stays
// selectable, checkable and enabled either way.
void setRowAvailability(QListWidgetItem* item, bool available, const QString& reason);
// Marks the row failed with `text` ("Failed to open file" when empty) and
// unavailable for that reason.
void markRowFailed(QListWidgetItem* item, const QString& text);
void clearFailureMarker(QListWidgetItem* item);
// The row's source path; empty for a null row.
QString itemPath(QListWidgetItem* item);
// Enabled, user-checkable and not marked unavailable.
bool isImportItemUsable(QListWidgetItem* item);
// How many of the listed rows exist and are usable (0 for a null list).
int countValidRows(QListWidget* list, const QList<int>& rows);

} // namespace korvane::app::ui
