#pragma once
// Pieces both card rows of the lists share: label set-up, the card painting,
// style sheets set only on change, and the click that keeps the viewport.
// GUI thread only.

#include <QColor>
#include <QString>

class QLabel;
class QObject;
class QListWidget;
class QListWidgetItem;
class QPainter;
class QWidget;

namespace korvane::app::ui::rows {

// A name or detail label of a row: plain text, left and vertically centred,
// no wrap, no interaction, transparent, pointing hand, `filter` installed.
void setUpRowLabel(QLabel* label, QObject* filter);

// Sets the sheet only when it differs, so that unchanged looks cause no
// style change (and no re-polish) of the widget.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet);

// The rounded card of a row, 8 px short of the right edge, with the accent
// bar at its left edge for the current row.
void paintCard(QPainter& painter, const QWidget* row, const QColor& fill, const QColor& border, bool current,
               const QColor& accent);

// The item whose item widget is `widget`; null when none is or the list is null.
QListWidgetItem* itemOfWidget(QListWidget* list, const QWidget* widget);

// Stores the scroll values on the item (roles + 4 to + 6) and marks the list
// to skip its next scroll-to-item. Returns the values through v and h.
void markViewportPreserved(QListWidget* list, QListWidgetItem* item, int* v = nullptr, int* h = nullptr);

// Puts the scroll values back now, one event-loop turn later and after 16 ms.
void restoreScrollValues(QListWidget* list, int v, int h);

// Enabled and user-checkable.
bool isCheckable(const QListWidgetItem* item);
// Enabled and selectable.
bool isSelectable(const QListWidgetItem* item);

} // namespace korvane::app::ui::rows
