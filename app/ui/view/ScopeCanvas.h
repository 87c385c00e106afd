#pragma once
// The drawing area of the scope panel: waveform or histogram of the preview
// or raw record it holds, overlaid or in separate panels, over a level
// grid. GUI thread.

#include "app/ui/view/WaveformRaster.h"
#include "core/isp/ScopeData.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace korvane::app::ui {

// Display modes (the mode selector's item data).
enum ScopeMode : int {
    ScopeWaveformOverlay = 0,
    ScopeWaveformSeparate = 1,
    ScopeHistogramOverlay = 2,
    ScopeHistogramSeparate = 3,
};

// Trace gain of a brightness of 0..100: 0.1 at 0, 1 at 50, 3 at 100.
double scopeTraceGain(int brightness);

// Colours of the preview channels (and their toggles) and of the raw R,
// G1, G2 and B channels.
QColor previewScopeColour(int channel);
QColor rawScopeColour(int channel);

class ScopeCanvas : public QWidget {
public:
    explicit ScopeCanvas(QWidget* parent = nullptr);
    ~ScopeCanvas() override;

    void setPreviewData(const core::ScopeData& data);
    void setRawData(const core::RawScopeData& data);
    void clear();
    void setMode(int mode);
    void setRawMode(bool raw);
    // index 0..3; others are ignored.
    void setChannelEnabled(int index, bool enabled);
    void setBrightness(int brightness);

    int mode() const { return mode_; }
    bool rawMode() const { return rawMode_; }
    bool channelEnabled(int index) const { return index >= 0 && index < 4 && channelEnabled_[index]; }
    int brightness() const { return brightness_; }
    const core::ScopeData& previewData() const { return previewData_; }
    const core::RawScopeData& rawData() const { return rawData_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool waveformMode() const { return mode_ < ScopeHistogramOverlay; }
    bool separate() const { return mode_ == ScopeWaveformSeparate || mode_ == ScopeHistogramSeparate; }
    void drawGrid(QPainter& p, const QRectF& plot) const;
    void drawPreviewHistogram(QPainter& p, const QRectF& plot) const;
    void drawPreviewWaveform(QPainter& p, const QRectF& plot);
    void drawRawHistogram(QPainter& p, const QRectF& plot) const;
    void drawRawWaveform(QPainter& p, const QRectF& plot);
    void drawRawLevelMarkers(QPainter& p, const QRectF& plot, double panelHeight, int panels) const;

    core::ScopeData previewData_;
    core::RawScopeData rawData_;
    bool rawMode_ = false;
    int mode_ = ScopeWaveformOverlay;
    bool channelEnabled_[4] = {true, true, true, true};
    int brightness_ = 30;
    WaveformRaster raster_;
};

} // namespace korvane::app::ui
