#pragma once
// Rules of the output-framing controls that need no widget: resolution
// values, derived sizes, the desqueezed-size limit, the ratio texts and the
// diagnostics line of the title. Any thread.

#include <QString>
#include <QStringList>

#include <utility>

namespace korvane::app::ui {

// Largest desqueezed export size per side.
inline constexpr int kDesqueezedSizeLimit = 4608;

// A resolution value "WxH": both parts base-10 integers above 0, else (0, 0).
std::pair<int, int> parseResolutionValue(const QString& value);
// "%1x%2".
QString resolutionValue(int width, int height);

// The height of a source of width x height scaled to targetWidth: rounded
// half away from zero, then made even by clearing the lowest bit.
int derivedEvenHeight(int width, int height, int targetWidth);

// Whether the "Desqueezed" export entry may be offered: a non-zero integer
// in KORVANE_ENABLE_DESQUEEZED_ORIGINAL or "--enable-desqueezed-original"
// among the application's arguments. Asked afresh on every call.
bool desqueezedOriginalEnabled();

// Both sides positive and one of them above the limit (the limit itself is
// allowed).
bool exceedsDesqueezedSizeLimit(int width, int height);

// The encoder note of an export size above 4096 px on a side for a format
// id, or empty.
QString largeSizeEncoderNote(int formatId, bool intelIntegratedGpu);

// The nine ratios always offered, as ratio texts in ascending order.
const QStringList& presetSqueezeRatios();
// A ratio with two decimals ("1.33").
QString squeezeRatioText(double ratio);
// Presets, then the custom ratios not yet present, ascending by value.
QStringList sortedSqueezeRatios(const QStringList& customRatios);

// What the diagnostics part of the title shows of the preview.
struct PreviewDiagnostics {
    double refreshRate = 0.0;
    double devicePixelRatio = 0.0;
    int logicalWidth = 0;
    int logicalHeight = 0;
    double measuredFps = -1.0;
};
// "FPS .. | RR .. | FB .. | DPR .. | Win ..".
QString diagnosticsText(const PreviewDiagnostics& d);

} // namespace korvane::app::ui
