#pragma once
// Shrinks the font of a large workflow button until its text fits, never
// below 8 pt, and gives the full size back when the button grows. GUI thread
// only; call after every resize of the button.

class QAbstractButton;
class QLayout;

namespace korvane::app::ui {

// The button's first font is kept in its property "workflowBaseFont"; every
// fitting starts again from it. A null button is ignored.
void fitWorkflowButtonFont(QAbstractButton* button);

// The width the button's text and icon need in its first font, whatever font
// fitting chose since: what a layout must give it to show the text whole at
// full size. 0 for a null button.
int workflowButtonFullWidth(const QAbstractButton* button);

// The width a row of such buttons needs: `layout`'s left and right margins,
// its spacing between the visible buttons and their full widths. Widgets that
// are not buttons count with their size hints. 0 for a null layout.
int workflowButtonRowWidth(const QLayout* layout);

} // namespace korvane::app::ui
