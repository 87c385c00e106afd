#pragma once
// The anchor row of Shift-click ranges in the clip and queue lists, kept as
// the list's dynamic property "_korvane_selection_anchor_row". GUI thread only.

class QListWidget;

namespace korvane::app::ui {

// Makes `row` the list's current row (-1 or any row outside the list clears
// it); the anchor becomes `row` when it lies inside the list, else it is
// removed. Nothing happens for a null list.
void setCurrentRowWithAnchor(QListWidget* list, int row);

// Stores `row` as the anchor as it is (any value). Nothing happens for null.
void setSelectionAnchorRow(QListWidget* list, int row);

} // namespace korvane::app::ui
