#pragma once
// Shrinks the font of a large workflow button until its text fits, never
// below 8 pt, and gives the full size back when the button grows. GUI thread
// only; call after every resize of the button.

class QAbstractButton;

namespace korvane::app::ui {

// The button's first font is kept in its property "workflowBaseFont"; every
// fitting starts again from it. A null button is ignored.
void fitWorkflowButtonFont(QAbstractButton* button);

} // namespace korvane::app::ui
