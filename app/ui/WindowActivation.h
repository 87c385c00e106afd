#pragma once
// Bringing a top-level window in front of the others.

class QWidget;

namespace korvane::app::ui {

// Shows `window`, restores it when minimised, raises it and asks the window
// manager to activate it.
void bringWindowToFront(QWidget* window);

} // namespace korvane::app::ui
