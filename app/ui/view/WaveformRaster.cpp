/*
 * Works in three stages: colour ramps first, so the pixel loop only looks colours up; then the
 * image and its two row tables, remade when the size changes; then the pixels, column by column.
 * All stages write to members, so one object cannot serve two draws at once.
 */
#include "app/ui/view/WaveformRaster.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::app::ui {

void WaveformRaster::buildRamps(const Channel& ch, int tables, int columnsPerPixel)
{
    const double base = ch.gain * 32.0 * 255.0 / std::max(1, ch.rows);
    for (int k = 0; k < tables; ++k) {
        const double step = base / (columnsPerPixel + k);
        // The smallest count that reaches full alpha, and so the last ramp index: gain 1, 1080
        // rows and 2 columns per pixel give a step of 3.78 and a length of 68. The cap keeps i
        // inside the 4096 entries.
        const int length = std::clamp(static_cast<int>(std::ceil(255.0 / step)), 1, 4095);
        rampLength_[k] = length;
        for (int i = 0; i <= length; ++i) {
            // Colours are scaled by alpha because the image format is premultiplied.
            const int a = std::min(255, static_cast<int>(i * step));
            ramps_[k][i] = qRgba(a * qRed(ch.colour) / 255, a * qGreen(ch.colour) / 255, a * qBlue(ch.colour) / 255, a);
        }
    }
}

void WaveformRaster::draw(QPainter& painter, const QPointF& at, int width, int height, const Channel& ch)
{
    if (!ch.block || ch.columns <= 0 || width <= 0 || height <= 0)
        return;
    const int c = ch.columns;
    const int e0 = std::max(1, c / width);
    const int ceilRatio = (c + width - 1) / width;
    // Uneven division gives two column counts per pixel: 1000 over 300 gives 3 or 4, so a second,
    // dimmer ramp is built for the 4.
    const int tables = std::min(2, std::max(e0, ceilRatio) - e0 + 1);
    buildRamps(ch, tables, e0);

    if (image_.size() != QSize(width, height)) {
        image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        // Old pointers would aim into the replaced image, even when the height is unchanged.
        rowPointers_.clear();
    }
    if (rowPointers_.size() != static_cast<size_t>(height)) {
        rowPointers_.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rowPointers_[y] = reinterpret_cast<QRgb*>(image_.scanLine(y));
    }
    if (rowBin_.size() != static_cast<size_t>(height)) {
        rowBin_.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rowBin_[y] = std::clamp(255 - (y * 256) / height, 0, 255);
    }

    for (int x = 0; x < width; ++x) {
        const int l = static_cast<int>(int64_t(x) * c / width);
        // With fewer data columns than pixels the range could be empty, so at least one column is
        // taken and neighbouring pixels repeat it.
        const int m = std::max(l + 1, static_cast<int>(int64_t(x + 1) * c / width));
        std::memset(accumulator_, 0, sizeof(accumulator_));
        for (int col = l; col < m && col < c; ++col) {
            const uint32_t* counts = ch.block + static_cast<size_t>(col) * 256;
            for (int b = 0; b < 256; ++b)
                accumulator_[b] += counts[b];
        }
        const int k = std::clamp((m - l) - e0, 0, tables - 1);
        const QRgb* ramp = ramps_[k];
        const uint32_t length = static_cast<uint32_t>(rampLength_[k]);
        for (int y = 0; y < height; ++y)
            rowPointers_[y][x] = ramp[std::min(accumulator_[rowBin_[y]], length)];
    }
    painter.drawImage(at, image_);
}

} // namespace korvane::app::ui
