#pragma once
// Draws one channel of waveform counts as an image: each pixel column sums
// the data columns it covers, and the count of a bin lights its row through
// a precomputed colour ramp. The image, row tables and ramps are reused
// between paints. GUI thread.

#include <QImage>

#include <cstdint>
#include <vector>

class QPainter;
class QPointF;

namespace korvane::app::ui {

class WaveformRaster {
public:
    struct Channel {
        const uint32_t* block = nullptr; // columns x 256 counts
        int columns = 0;
        int rows = 0; // sampled rows per column
        QRgb colour = 0;
        double gain = 1.0;
    };

    // Builds the width x height image of a channel and draws it at `at`;
    // nothing for a missing block or an empty size.
    void draw(QPainter& painter, const QPointF& at, int width, int height, const Channel& channel);

    // The last built image (for tests).
    const QImage& image() const { return image_; }

private:
    void buildRamps(const Channel& channel, int tables, int columnsPerPixel);

    QImage image_;
    std::vector<QRgb*> rowPointers_;
    std::vector<int> rowBin_;
    uint32_t accumulator_[256] = {};
    QRgb ramps_[2][4096] = {};
    int rampLength_[2] = {};
};

} // namespace korvane::app::ui
