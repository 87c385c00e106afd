#pragma once
// Where a marker handle image touches the track: its lowest opaque row and
// the middle of that row, measured once from the rendered pixmap. Any thread
// (pure image arithmetic).

#include <QPixmap>

struct HandleAnchor {
    int x = -1;     // middle of the lowest opaque row
    int y = -1;     // lowest opaque row
    int left = -1;  // extent left of x
    int right = -1; // extent right of x
};

// Device-independent pixels (pixel positions divided by the pixmap's device
// pixel ratio, rounded). A pixel counts as opaque above alpha 10; an image
// without one anchors at its last row and half its width.
HandleAnchor measureHandleAnchor(const QPixmap& pixmap);
