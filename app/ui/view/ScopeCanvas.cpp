/*
 * Paints the scope traces from the latest preview and raw records. The setters only store state
 * and request a repaint; paintEvent() then fills the background, draws the grid and picks one of
 * four drawing methods from the source and mode. Histograms are drawn as painter paths or lines,
 * waveforms through the shared raster_. Separate mode puts preview waveforms side by side and
 * stacks the other plots, with both raw greens in the middle panel.
 */
#include "app/ui/view/ScopeCanvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvane::app::ui {

namespace {

const QColor kBackground(28, 28, 28, 255);
const QColor kGrid(255, 255, 255, 64);
const QColor kDivider(255, 255, 255, 80);
const QColor kMarker(210, 210, 210, 170);
// Each level is one less than a power of two, so the grid lines crowd toward the dark end: 127
// lies at about half the range, 63 at about a quarter.
constexpr int kGridLevels[] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Panel of a raw channel when separate: R, then both greens, then B.
int rawPanel(int channel) { return channel == 0 ? 0 : (channel == 3 ? 2 : 1); }

QPen tracePen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

double scopeTraceGain(int brightness)
{
    // t runs from -1 to 1 and both curves give 1 at t = 0, so the gain has no jump at 50.
    // Brightness 30 gives t = -0.4 and a gain of about 0.4; 75 gives 3^0.5, about 1.73.
    const double t = (brightness - 50) / 50.0;
    return brightness > 50 ? std::pow(3.0, t) : std::pow(10.0, t);
}

QColor previewScopeColour(int channel)
{
    static const QColor colours[3] = {QColor(232, 84, 80), QColor(112, 196, 98), QColor(72, 132, 224)};
    // An index outside the table takes the nearest end colour, so 3 gives blue.
    return colours[std::clamp(channel, 0, 2)];
}

QColor rawScopeColour(int channel)
{
    static const QColor colours[4] = {QColor(255, 40, 40), QColor(70, 220, 90), QColor(35, 255, 125),
                                      QColor(40, 100, 255)};
    return colours[std::clamp(channel, 0, 3)];
}

ScopeCanvas::ScopeCanvas(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ScopeCanvas::~ScopeCanvas() = default;

void ScopeCanvas::setPreviewData(const core::ScopeData& data)
{
    previewData_ = data;
    update();
}

void ScopeCanvas::setRawData(const core::RawScopeData& data)
{
    rawData_ = data;
    update();
}

void ScopeCanvas::clear()
{
    // Both records are reset, whichever source is shown; mode, toggles and brightness stay as they
    // are.
    previewData_ = core::ScopeData();
    rawData_ = core::RawScopeData();
    update();
}

void ScopeCanvas::setMode(int mode)
{
    mode_ = mode;
    update();
}

void ScopeCanvas::setRawMode(bool raw)
{
    rawMode_ = raw;
    update();
}

void ScopeCanvas::setChannelEnabled(int index, bool enabled)
{
    if (index < 0 || index > 3)
        return;
    channelEnabled_[index] = enabled;
    update();
}

void ScopeCanvas::setBrightness(int brightness)
{
    brightness_ = std::clamp(brightness, 0, 100);
    update();
}

void ScopeCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), kBackground);
    const QRectF plot = QRectF(rect()).adjusted(5, 5, -5, -5);
    // The margin takes 10 pixels from each dimension, so a widget no larger than that in either
    // shows only its background.
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    drawGrid(p, plot);
    // The raw methods check their record themselves; the preview is checked here by its width.
    if (rawMode_) {
        if (waveformMode())
            drawRawWaveform(p, plot);
        else
            drawRawHistogram(p, plot);
    } else if (previewData_.width > 0) {
        if (waveformMode())
            drawPreviewWaveform(p, plot);
        else
            drawPreviewHistogram(p, plot);
    }
}

void ScopeCanvas::drawGrid(QPainter& p, const QRectF& P) const
{
    p.setPen(QPen(kGrid, 1, Qt::DashLine));
    // Waveform modes plot level upward, so the lines are horizontal. Histogram modes plot level to
    // the right and need vertical ones.
    if (waveformMode()) {
        for (int v : kGridLevels) {
            const double y = P.bottom() - P.height() * v / 255.0;
            p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
        }
        return;
    }
    for (int v : kGridLevels) {
        const double x = P.left() + P.width() * v / 255.0;
        p.drawLine(QPointF(x, P.top()), QPointF(x, P.bottom()));
    }
    const int panels = separate() ? 3 : 1;
    const double ph = P.height() / panels;
    // Number of horizontal divisions. Separate panels have 4; a single panel has 2 below 100
    // pixels of height, 4 from 100, 8 from 350 and 16 from 600. At 400, floor(300 / 250) + 2 = 3,
    // and 1 << 3 = 8.
    const int d = separate() ? 4
                             : std::min(16, 1 << std::max(0, static_cast<int>(std::floor((P.height() - 100) / 250)) + 2));
    for (int panel = 0; panel < panels; ++panel) {
        const double top = P.top() + panel * ph;
        for (int v : kGridLevels) {
            const double x = P.left() + P.width() * v / 255.0;
            p.drawLine(QPointF(x, top), QPointF(x, top + ph));
        }
        for (int j = 1; d >= 2 && j < d; ++j) {
            const double y = top + j * ph / d;
            p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
        }
    }
    if (separate()) {
        p.setPen(QPen(kDivider, 1, Qt::SolidLine));
        for (int j = 1; j <= 2; ++j) {
            const double y = P.top() + j * P.height() / 3;
            p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
        }
    }
}

void ScopeCanvas::drawPreviewHistogram(QPainter& p, const QRectF& P) const
{
    // One maximum over the enabled channels keeps their heights comparable, so toggling a channel
    // can rescale the others. Starting at 1 keeps the logarithm below from being zero when the
    // bins are empty.
    uint32_t m = 1;
    for (int c = 0; c < 3; ++c)
        if (channelEnabled_[c])
            m = std::max(m, *std::max_element(std::begin(previewData_.histogram[c]), std::end(previewData_.histogram[c])));
    const double L = std::log1p(static_cast<double>(m));
    const double h = separate() ? P.height() / 3 : P.height();
    for (int c = 0; c < 3; ++c) {
        if (!channelEnabled_[c])
            continue;
        const double base = P.top() + (separate() ? c * h : 0.0) + h;
        QPainterPath path(QPointF(P.left(), base));
        // Heights are logarithmic: with a maximum of 9999, a count of 99 reaches half the panel,
        // since ln 100 / ln 10000 = 0.5.
        for (int i = 0; i < 256; ++i)
            path.lineTo(P.left() + P.width() * i / 255.0,
                        base - std::log1p(static_cast<double>(previewData_.histogram[c][i])) / L * h);
        path.lineTo(P.right(), base);
        QColor fill = previewScopeColour(c);
        // Overlaid fills are more transparent so that the channels behind them still show.
        fill.setAlpha(separate() ? 150 : 95);
        p.fillPath(path, fill);
        p.strokePath(path, tracePen(previewScopeColour(c), 1.25));
    }
}

void ScopeCanvas::drawPreviewWaveform(QPainter& p, const QRectF& P)
{
    const double w = separate() ? P.width() / 3 : P.width();
    // Rounding up covers a fractional panel width: 301 pixels in three panels give 100.33 each and
    // an image of 101. The lower bound of 1 avoids an empty image.
    const int imageW = std::max(1, static_cast<int>(std::ceil(w)));
    const int imageH = std::max(1, static_cast<int>(std::ceil(P.height())));
    const double gain = scopeTraceGain(brightness_);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int c = 0; c < 3; ++c) {
        const uint32_t* block = previewData_.waveformChannel(c);
        if (!channelEnabled_[c] || !block)
            continue;
        const QPointF at(P.left() + (separate() ? c * w : 0.0), P.top());
        raster_.draw(p, at, imageW, imageH,
                     {block, previewData_.width, previewData_.height, previewScopeColour(c).rgb(), gain});
    }
    p.restore();
}

void ScopeCanvas::drawRawHistogram(QPainter& p, const QRectF& P) const
{
    if (!rawData_.isValid())
        return;
    const int levels = rawData_.levels;
    const double h = separate() ? P.height() / 3 : P.height();
    const double gain = scopeTraceGain(brightness_);
    for (int k = 0; k < 4; ++k) {
        const std::vector<uint64_t>& hist = rawData_.channelHistograms[k];
        // The loop below reads hist by code up to levels, so a shorter histogram is skipped.
        if (!channelEnabled_[k] || hist.size() < static_cast<size_t>(levels))
            continue;
        std::vector<uint64_t> bins(256, 0);
        for (int i = 0; i < 256; ++i) {
            // Folds the sensor codes into 256 bins. With 16384 levels each bin sums 64 codes, bin
            // 1 taking 64 to 127. With fewer than 256 levels neighbouring bins repeat a code
            // instead of staying empty: at 128 levels, bins 0 and 1 both take code 0. The 64-bit
            // product cannot overflow for large level counts.
            const int from = static_cast<int>(int64_t(i) * levels / 256);
            const int to = std::max(from, static_cast<int>(int64_t(i + 1) * levels / 256) - 1);
            for (int v = from; v <= to && v < levels; ++v)
                bins[i] += hist[v];
        }
        std::vector<uint64_t> sorted = bins;
        // The reference height is the sixth largest bin, so up to five spikes, such as a pile-up
        // of clipped codes, cannot flatten the rest of the curve.
        std::nth_element(sorted.begin(), sorted.begin() + 250, sorted.end());
        const uint64_t reference = sorted[250];
        // A zero reference means at most five bins are filled. The channel is skipped, as logRef
        // would be zero and is a divisor.
        if (reference == 0)
            continue;
        const double top = P.top() + (separate() ? rawPanel(k) * h : 0.0);
        const double bottom = top + h;
        const double logRef = std::log1p(static_cast<double>(reference));
        QPolygonF line;
        // Bins at or above the reference are cut off at 90% of the panel height.
        for (int i = 0; i < 256; ++i)
            line << QPointF(P.left() + P.width() * i / 255.0,
                            bottom - h * 0.9 * std::min(1.0, std::log1p(static_cast<double>(bins[i])) / logRef));
        QColor colour = rawScopeColour(k);
        // Brightness acts on the opacity here: 30 gives an alpha of 59, 50 gives 150, and the
        // limits 24 and 255 apply at 0 and 100.
        colour.setAlpha(std::clamp(static_cast<int>(gain * 150), 24, 255));
        p.setPen(tracePen(colour, 1.2));
        p.drawPolyline(line);
    }
    p.setPen(QPen(kMarker, 1, Qt::SolidLine));
    // Only the first channel's black level is marked here, whereas the raw waveform marks all
    // four.
    for (int level : {rawData_.blackLevel[0], rawData_.whiteLevel}) {
        const double x = P.left() + P.width() * level / levels;
        p.drawLine(QPointF(x, P.top()), QPointF(x, P.bottom()));
    }
}

void ScopeCanvas::drawRawWaveform(QPainter& p, const QRectF& P)
{
    if (!rawData_.isValid() || rawData_.waveformColumns <= 0)
        return;
    const int panels = separate() ? 3 : 1;
    const double h = P.height() / panels;
    const int imageW = std::max(1, static_cast<int>(std::ceil(P.width())));
    const int imageH = std::max(1, static_cast<int>(std::ceil(h)));
    const double gain = scopeTraceGain(brightness_);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int k = 0; k < 4; ++k) {
        const uint32_t* block = rawData_.waveformChannel(k);
        if (!channelEnabled_[k] || !block)
            continue;
        const QPointF at(P.left(), P.top() + (separate() ? rawPanel(k) : 0) * h);
        raster_.draw(p, at, imageW, imageH,
                     {block, rawData_.waveformColumns, rawData_.waveformRows, rawScopeColour(k).rgb(), gain});
    }
    p.restore();
    // Drawn after the traces so that the markers stay on top of them.
    drawRawLevelMarkers(p, P, h, panels);
}

void ScopeCanvas::drawRawLevelMarkers(QPainter& p, const QRectF& P, double h, int panels) const
{
    const double levels = rawData_.levels;
    p.setPen(QPen(kMarker, 1, Qt::DashLine));
    for (int k = 0; k < 4; ++k) {
        // Measured up from the bottom of the channel's panel: black level 1024 of 16384 in a panel
        // 160 pixels high lies 10 pixels above it. Disabled channels keep their marker.
        const double y = P.top() + (panels > 1 ? rawPanel(k) * h : 0.0) + h - rawData_.blackLevel[k] * h / levels;
        p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
    }
    for (int j = 0; j < panels; ++j) {
        const double y = P.top() + j * h + h - rawData_.whiteLevel * h / levels;
        p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
    }
}

} // namespace korvane::app::ui
