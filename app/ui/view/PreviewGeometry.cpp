/*
 * Converts between framebuffer pixels, logical window pixels and the normalised units of the image
 * rectangle, keeping no state between calls. The zoom functions share one rule: the rectangle
 * spans -1 to 1 with y up, and at scale s the offset may reach s - 1 either way. The thumbnail
 * functions choose a size and keep it inside a box.
 */
#include "app/ui/view/PreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace korvane::app::ui {

namespace {

// Bars of two device pixels in all, or of half a percent of the surface,
// are not an aspect to keep: they come from the surface rounding short of
// its frame (scaled by the aspect on the other side), and would show as a
// black line along one edge. The image covers the surface instead.
bool isRoundingGap(int image, int surface)
{
    // A 1080 pixel surface tolerates a gap of 5. An image larger than the surface is a crop and
    // never counts as a gap.
    return image < surface && surface - image <= std::max(2, surface / 200);
}

} // namespace

QRect previewImageRect(int fbW, int fbH, int videoW, int videoH, bool fit, bool fill, double aspectOverride)
{
    QRect r(0, 0, fbW, fbH);
    // Also keeps zero sizes away from the divisions below.
    if (!(fit || fill) || videoW <= 0 || videoH <= 0 || fbW <= 0 || fbH <= 0)
        return r;
    const float a = aspectOverride > 0.0 ? static_cast<float>(aspectOverride)
                                         : static_cast<float>(videoW) / static_cast<float>(videoH);
    const float w = static_cast<float>(fbW) / static_cast<float>(fbH);
    // Chooses which side follows from the other. For 1920 x 1080 video on a 1000 x 1000 surface,
    // fill takes this branch: width 1778 at x = -389, cropped on both sides. Fit goes below:
    // height 563 at y = 218, with bars.
    if ((fill && a > w) || (!fill && fit && a < w)) {
        const int width = static_cast<int>(std::ceil(static_cast<float>(fbH) * a));
        return isRoundingGap(width, fbW) ? r : QRect((fbW - width) / 2, 0, width, fbH);
    }
    const int height = static_cast<int>(std::ceil(static_cast<float>(fbW) / a));
    return isRoundingGap(height, fbH) ? r : QRect(0, (fbH - height) / 2, fbW, height);
}

ViewTransform clampViewTransform(float scale, QPointF offset, float maxZoom)
{
    // Tested first because std::clamp would let NaN through.
    if (!std::isfinite(scale))
        scale = 1.0f;
    if (!std::isfinite(offset.x()) || !std::isfinite(offset.y()))
        offset = QPointF(0, 0);
    ViewTransform v;
    v.scale = std::clamp(scale, 1.0f, maxZoom);
    if (v.scale <= kUnzoomedScale)
        return v;
    // The zoomed image reaches s units from its centre, so a shift of s - 1 brings its edge
    // exactly to the rectangle's edge; at scale 3 that is 2.
    const float limit = v.scale - 1.0f;
    v.offset = QPointF(std::clamp(static_cast<float>(offset.x()), -limit, limit),
                       std::clamp(static_cast<float>(offset.y()), -limit, limit));
    return v;
}

bool scaleDiffers(float a, float b) { return std::fabs(a - b) > 1e-6f; }

bool offsetDiffers(QPointF a, QPointF b)
{
    return std::fabs(static_cast<float>(a.x()) - static_cast<float>(b.x())) > 1e-6f ||
           std::fabs(static_cast<float>(a.y()) - static_cast<float>(b.y())) > 1e-6f;
}

double wheelZoomSteps(QPoint pixelDelta, QPoint angleDelta)
{
    // A pixel delta wins even when it is purely horizontal, which then gives 0 steps.
    if (!pixelDelta.isNull())
        return pixelDelta.y() / 40.0;
    if (!angleDelta.isNull())
        return angleDelta.y() / 120.0;
    return 0.0;
}

QPointF zoomAnchor(QPointF cursorLogical, double dpr, const QRect& imageRect, double windowHeightPx)
{
    if (imageRect.width() <= 0 || imageRect.height() <= 0)
        return QPointF(0, 0);
    const double left = imageRect.x();
    // Flips the rectangle to y down: in a 1000 pixel high window, y = 100 and height 600 put the
    // top at 300. A cursor there gives an anchor y of 1.
    const double top = windowHeightPx - (imageRect.y() + imageRect.height());
    const double ax = std::clamp(cursorLogical.x() * dpr, left, left + imageRect.width());
    const double ay = std::clamp(cursorLogical.y() * dpr, top, top + imageRect.height());
    const double nx = 2.0 * (ax - left) / imageRect.width();
    const double ny = 2.0 * (ay - top) / imageRect.height();
    return QPointF(nx - 1.0, 1.0 - ny);
}

ViewTransform zoomAround(const ViewTransform& current, float newScale, QPointF anchor, float maxZoom)
{
    ViewTransform v;
    v.scale = std::clamp(newScale, 1.0f, maxZoom);
    if (v.scale <= kUnzoomedScale)
        return ViewTransform();
    const float k = current.scale <= 1e-6f ? 1.0f : v.scale / current.scale;
    const float limit = v.scale - 1.0f;
    const auto axis = [&](double a, double old) {
        // Solves for the offset that leaves the image point under the anchor where it was. Going
        // from scale 1 to 2 at anchor 0.5, k is 2 and the offset 0.5 * (1 - 2) + 0 = -0.5. The
        // clamp comes last, so near an edge the point may shift rather than uncover the
        // background.
        const float o = static_cast<float>(a) * (1.0f - k) + k * static_cast<float>(old);
        return std::clamp(o, -limit, limit);
    };
    v.offset = QPointF(axis(anchor.x(), current.offset.x()), axis(anchor.y(), current.offset.y()));
    return v;
}

QRectF logicalRect(const QRect& deviceRect, double dpr, int windowHeightLogical)
{
    const int fbH = static_cast<int>(windowHeightLogical * dpr);
    return QRectF(deviceRect.x() / dpr, (fbH - deviceRect.y() - deviceRect.height()) / dpr, deviceRect.width() / dpr,
                  deviceRect.height() / dpr);
}

// Starts from 32 % of the box, capped at the nominal size, and keeps the nominal aspect. A 400 x
// 300 box at ratio 1 gives 128 x 82; the plain scale of 0.64 is raised to 0.65 to keep the label
// readable.
NavigatorLayout navigatorLayout(int a, int b, double dpr, QSize nominal, int nominalMargin)
{
    NavigatorLayout out;
    if (a <= 0 || b <= 0)
        return out;
    const double nominalW = std::max(2.0, nominal.width() * dpr);
    const double nominalH = std::max(2.0, nominal.height() * dpr);
    const double e = nominalW / nominalH;

    const double c = std::min(std::max(1.0, 0.32 * a), nominalW);
    const double f = std::round(c / e);
    const double g = std::min(std::max(1.0, 0.32 * b), nominalH);
    double width = c;
    double height = f;
    if (g < f) {
        height = g;
        width = std::round(g * e);
    }
    // Never smaller than 18 % of the box, in whole pixels.
    const double l = std::floor(std::max(2.0, 0.18 * a));
    const double m = std::floor(std::max(2.0, 0.18 * b));
    // Grows only when both sides are too small, and sets the one that gives the smaller thumbnail.
    // A 2000 x 1500 box lifts 200 x 128 to 360 x 230.
    if (width < l && height < m) {
        if (b * nominalW < a * nominalH) {
            height = m;
            width = std::round(m * e);
        } else {
            width = l;
            height = std::round(l / e);
        }
    }
    // Leaves at least 2 pixels of a larger box free, even at the cost of the aspect.
    width = std::max(2.0, std::min(std::max(2.0, a - 2.0), width));
    height = std::max(2.0, std::min(std::max(2.0, b - 2.0), height));
    out.size = QSize(static_cast<int>(width), static_cast<int>(height));

    const int floor4 = std::max(2, static_cast<int>(std::floor(4.0 * dpr)));
    // A 24th of the shorter side, capped by the nominal margin but at least 4 logical pixels: a
    // 200 x 120 box at ratio 1 gets 5.
    out.margin = std::max(floor4, std::min(std::min(a, b) / 24, static_cast<int>(std::floor(nominalMargin * dpr))));
    out.visualScale = std::clamp(width / nominalW, 0.65, 1.0);
    return out;
}

QPoint clampIntoBox(QPoint position, QSize size, const QRect& box, int margin)
{
    const auto axis = [&](int p, int start, int length, int extent) {
        const int lo = start + margin;
        const int hi = start + length - margin - extent;
        // std::clamp needs lo <= hi. With length 100, margin 12 and extent 90 the bounds cross,
        // and the thumbnail is centred 5 pixels in.
        if (hi < lo)
            return start + (length - extent) / 2;
        return std::clamp(p, lo, hi);
    };
    return QPoint(axis(position.x(), box.x(), box.width(), size.width()),
                  axis(position.y(), box.y(), box.height(), size.height()));
}

QRectF visibleImagePart(const ViewTransform& view)
{
    const double s = view.scale;
    const double px = view.offset.x();
    const double py = view.offset.y();
    // Inverts the view at the rectangle's edges. At scale 2 and offset (1, 0) the image is shifted
    // right, so x runs from 0 to 0.5: its left half is visible.
    const double left = std::clamp((-1.0 - px) / (2.0 * s) + 0.5, 0.0, 1.0);
    const double right = std::clamp((1.0 - px) / (2.0 * s) + 0.5, 0.0, 1.0);
    const double top = std::clamp(0.5 - (1.0 - py) / (2.0 * s), 0.0, 1.0);
    const double bottom = std::clamp(0.5 - (-1.0 - py) / (2.0 * s), 0.0, 1.0);
    return QRectF(left, top, right - left, bottom - top);
}

} // namespace korvane::app::ui
