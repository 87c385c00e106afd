#pragma once
// Bringing a top-level window in front of the others, with its open modal
// dialogs above it. GUI thread only.

class QWidget;

namespace korvane::app::ui {

// Shows `window`, restores it when minimised, raises it, raises the modal
// dialogs open over it again and asks the window manager to activate the
// topmost of them (the window itself when none is open).
void bringWindowToFront(QWidget* window);

} // namespace korvane::app::ui
