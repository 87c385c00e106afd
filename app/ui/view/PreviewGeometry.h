#pragma once
// The arithmetic of the preview: where the image goes in the framebuffer,
// the clamped zoom and pan, zooming around a point and the navigator's
// size. Pure functions, any thread. Device pixels use the OpenGL viewport
// convention (origin bottom left); logical window pixels have y down.

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

namespace korvane::app::ui {

// Zoom scales at or below this count as the fitted view.
constexpr float kUnzoomedScale = 1.00001f;

// Where the image is drawn in a fbW x fbH framebuffer: stretched, or with
// fit (letterbox or pillarbox) or fill (cover, crop; wins over fit) at the
// override aspect when above 0, else the video's.
QRect previewImageRect(int fbW, int fbH, int videoW, int videoH, bool fit, bool fill, double aspectOverride);

struct ViewTransform {
    float scale = 1.0f;
    QPointF offset; // normalised device units of the image rectangle
};

// Non-finite values become the fitted view; the scale is clamped to
// 1..maxZoom and the offset so that the zoomed image covers the rectangle.
ViewTransform clampViewTransform(float scale, QPointF offset, float maxZoom);

// True when a and b differ by more than 1e-6 in scale or an offset
// component (taken as floats).
bool scaleDiffers(float a, float b);
bool offsetDiffers(QPointF a, QPointF b);

// Zoom steps of a wheel event: pixel delta / 40, else angle delta / 120.
double wheelZoomSteps(QPoint pixelDelta, QPoint angleDelta);

// The point under a logical cursor position in device units of the image
// rectangle (-1..1, y up), the position clamped into the rectangle.
// windowHeightPx: the window's height in device pixels.
QPointF zoomAnchor(QPointF cursorLogical, double dpr, const QRect& imageRect, double windowHeightPx);

// Zooms from `current` to newScale (clamped 1..maxZoom) keeping `anchor`
// in place; returning to scale 1 resets the offset.
ViewTransform zoomAround(const ViewTransform& current, float newScale, QPointF anchor, float maxZoom);

// A device rectangle (viewport convention) in logical window coordinates.
QRectF logicalRect(const QRect& deviceRect, double dpr, int windowHeightLogical);

struct NavigatorLayout {
    QSize size;              // device pixels
    int margin = 0;          // device pixels
    double visualScale = 1.0; // 0.65..1, scales line widths and the label
};

// Thumbnail size for a reference box of a x b device pixels, from its
// nominal size and margin in logical pixels; an empty size when the box is
// empty.
NavigatorLayout navigatorLayout(int a, int b, double dpr, QSize nominal = QSize(200, 128), int nominalMargin = 12);

// Clamps a thumbnail position into the box (centred on an axis where it
// does not fit).
QPoint clampIntoBox(QPoint position, QSize size, const QRect& box, int margin);

// The visible part of the image in texture units (0..1, y down) at a view.
QRectF visibleImagePart(const ViewTransform& view);

} // namespace korvane::app::ui
