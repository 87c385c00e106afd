#pragma once
// Enabling a control together with its look: full opacity and the pointing
// hand while enabled, faded with the default cursor while disabled. GUI
// thread only.

class QWidget;

namespace korvane::app::ui {

// Gives the widget an opacity effect when it has none; nothing for null.
void setEnabledWithOpacity(QWidget* widget, bool enabled);

} // namespace korvane::app::ui
