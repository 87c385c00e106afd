/*
 * Scans the image from the bottom row up, stops at the first row with a visible pixel, and
 * converts that position to logical pixels.
 */
#include "app/ui/widgets/HandleAnchor.h"

#include <algorithm>
#include <cmath>

#include <QImage>

HandleAnchor measureHandleAnchor(const QPixmap& pixmap)
{
    HandleAnchor anchor;
    // A null pixmap keeps the -1 defaults.
    if (pixmap.isNull())
        return anchor;
    // One 32-bit format lets each scan line be read as QRgb.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double ratio = std::max(1.0, pixmap.devicePixelRatio());
    const auto logical = [ratio](double v) { return static_cast<int>(std::lround(v / ratio)); };

    int row = -1;
    int first = -1;
    int last = -1;
    for (int y = image.height() - 1; y >= 0 && row < 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 10) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first >= 0)
            row = y;
    }
    const int width = logical(image.width());
    if (row < 0) {
        anchor.y = logical(image.height() - 1);
        anchor.x = width / 2;
    } else {
        anchor.y = logical(row);
        // Gaps between the outermost pixels are ignored: columns 10 and 21 at ratio 2 give 15.5 /
        // 2 = 7.75, so x is 8.
        anchor.x = logical((first + last) / 2.0);
    }
    anchor.left = std::max(0, anchor.x);
    anchor.right = std::max(0, width - anchor.x);
    return anchor;
}
