#pragma once
// Size arithmetic of the render settings dialog: its opening width and the
// limits its content fitting keeps to, from the screen's available area and
// the parent window. Pure functions, callable from any thread.

#include <QRect>
#include <QSize>

namespace korvane::app::ui {

struct DialogSizeLimits {
    int minWidth = 640;
    int minHeight = 480;
    int maxWidth = 0;
    int maxHeight = 0;
};

// Opening width: 800 when the available width less 32 allows it, else the
// larger of 760 and that width; 800 without a screen.
int renderDialogInitialWidth(const QRect& available);

// Opening height for `records` clips (counted as 1 to 4) on `available`;
// `scrolls` is set when the height had to be limited.
int renderDialogInitialHeight(int records, const QRect& available, bool* scrolls);

// Limits for fitting: minimum 640 x 480 shrunk to a small screen, maximum the
// available area less 16, further limited to the parent window's contents
// less 16 when that still holds the minimum. Without a valid `available` the
// maxima are `currentWidth` and `desiredHeight`; an invalid `parentContents`
// imposes nothing.
DialogSizeLimits renderDialogSizeLimits(const QRect& available, const QSize& parentContents,
                                        int currentWidth, int desiredHeight);

// Top-left for a dialog of `size` dragged to `wanted`, kept 8 pixels inside
// `parentFrame` (whose right() and bottom() are its last pixel column and
// row); an axis whose interval is empty stays unclamped, and an invalid frame
// clamps nothing.
QPoint clampDialogDragPosition(const QPoint& wanted, const QSize& size, const QRect& parentFrame);

} // namespace korvane::app::ui
