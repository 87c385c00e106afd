#pragma once
// The one themed tooltip window of the main window, shown in place of the
// platform tooltip: a rounded, frameless label next to the pointer that stays
// 4 px inside the screen's available area. GUI thread only.

#include <QPoint>
#include <QString>

class QWidget;

namespace korvane::app::ui {

// Shows `text` at `globalPos` + (12, 18), moved to stay inside the available
// area of the anchor's screen (else the screen at the position, else the
// primary one). An empty text hides the tooltip instead.
void showStyledTooltip(QWidget* anchor, const QPoint& globalPos, const QString& text, bool dark);
void hideStyledTooltip();
// Re-themes the tooltip when it exists.
void setStyledTooltipDarkTheme(bool dark);
// The shared tooltip window, or null before its first use.
QWidget* styledTooltipWindow();

} // namespace korvane::app::ui
