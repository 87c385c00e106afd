#pragma once
// Keeping a list's scroll position across the activation of one of its rows:
// the position taken at a click, put back after the list has laid itself out
// again. GUI thread only.

class QListWidget;
class QListWidgetItem;

namespace korvane::app::ui {

struct ListViewportSnapshot {
    int vertical = 0;
    int horizontal = 0;
    bool valid = false;
};

// The list's scroll values, overridden by the row's stored scroll roles when
// they hold integers. Not valid without a list.
ListViewportSnapshot captureListViewport(QListWidgetItem* item, QListWidget* list);

// Puts the scroll values back (and scrolls `row` into view when it is a row
// of the list), and again after 0 ms and 16 ms. Nothing for an invalid
// snapshot.
void restoreListViewport(QListWidget* list, const ListViewportSnapshot& snapshot, int row);

// Drops the row's request to keep the viewport and its stored scroll values.
void clearViewportMarkers(QListWidgetItem* item);

} // namespace korvane::app::ui
