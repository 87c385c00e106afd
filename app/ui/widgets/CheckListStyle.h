#pragma once
// One look and one size for the small square check boxes in the rows of the
// clip and queue lists. GUI thread only.

#include <QSize>

class QWidget;

namespace korvane::app::ui {

// Sets the check-box sheet of the appearance on `widget` (and so on the check
// boxes inside it), with `spacing` pixels between indicator and text. A sheet
// equal to the current one is left alone. Nothing happens for null.
void applyCheckListStyle(QWidget* widget, bool dark, int spacing);

// Room a check box needs: its size hint, at least the style's indicator
// metrics and `minimumExtent` each way, plus `extraWidth`; a square of
// `minimumExtent` for null.
QSize boundedSizeHint(QWidget* widget, int minimumExtent, int extraWidth);

} // namespace korvane::app::ui
