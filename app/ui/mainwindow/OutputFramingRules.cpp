/*
 * Converts export sizes and squeeze ratios between numbers and text, derives and checks sizes, and
 * words the encoder notes and the diagnostics line. The functions are independent of each other
 * apart from the shared preset list, which is built on first use and never changed. Bad sizes are
 * reported through the return value, as zeros or false, so callers have to test for these. Only
 * the check for the desqueezed entry looks outside its arguments, at the environment and the
 * command line.
 */
#include "app/ui/mainwindow/OutputFramingRules.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "common/Environment.h"

namespace korvane::app::ui {

std::pair<int, int> parseResolutionValue(const QString& value)
{
    // Empty parts are kept so that "1920x" still gives two parts and fails on the empty second
    // number. "1920x1080x2" gives three parts and is rejected, as is "1920X1080", because the
    // separator is case-sensitive.
    const QStringList parts = value.split(QLatin1Char('x'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return {0, 0};
    bool okW = false;
    bool okH = false;
    const int w = parts[0].toInt(&okW, 10);
    const int h = parts[1].toInt(&okH, 10);
    if (!okW || !okH || w <= 0 || h <= 0)
        return {0, 0};
    return {w, h};
}

QString resolutionValue(int width, int height)
{
    return QStringLiteral("%1x%2").arg(width).arg(height);
}

int derivedEvenHeight(int width, int height, int targetWidth)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Working in double keeps height * targetWidth from overflowing int. For 1920x1080 and a
    // target width of 1000 the exact height is 562.5, which rounds to 563 and becomes 562 once the
    // lowest bit is cleared.
    const double exact = static_cast<double>(height) * targetWidth / width;
    return static_cast<int>(std::lround(exact)) & ~1;
}

bool desqueezedOriginalEnabled()
{
    if (korvane::app::envIntValue("KORVANE_ENABLE_DESQUEEZED_ORIGINAL") != 0)
        return true;
    return QCoreApplication::arguments().contains(QStringLiteral("--enable-desqueezed-original"));
}

bool exceedsDesqueezedSizeLimit(int width, int height)
{
    return width > 0 && height > 0 && (width > kDesqueezedSizeLimit || height > kDesqueezedSizeLimit);
}

// The size is not passed in, so the caller must first establish that a side is above 4096 px.
// Format 2 gets a note only on an Intel integrated GPU.
QString largeSizeEncoderNote(int formatId, bool intelIntegratedGpu)
{
    if (intelIntegratedGpu) {
        if (formatId == 1)
            return QCoreApplication::translate(
                "MainWindow", "H.264 hardware encoder is very slow at >4K on Intel iGPU. Use 4K (4096×2160) or below.");
        if (formatId == 2)
            return QCoreApplication::translate(
                "MainWindow", "H.265 hardware encoder is extremely slow at >4K on Intel iGPU. Use H.264 or reduce to 4K.");
        return QString();
    }
    if (formatId == 1)
        return QCoreApplication::translate(
            "MainWindow",
            "H.264 hardware encoders don't support >4K (over 4096 px per side). Use H.265 for larger exports.");
    return QString();
}

const QStringList& presetSqueezeRatios()
{
    static const QStringList presets = {QStringLiteral("1.00"), QStringLiteral("1.25"), QStringLiteral("1.30"),
                                        QStringLiteral("1.33"), QStringLiteral("1.50"), QStringLiteral("1.65"),
                                        QStringLiteral("1.80"), QStringLiteral("1.85"), QStringLiteral("2.00")};
    return presets;
}

QString squeezeRatioText(double ratio)
{
    return QString::number(ratio, 'f', 2);
}

QStringList sortedSqueezeRatios(const QStringList& customRatios)
{
    QStringList list = presetSqueezeRatios();
    for (const QString& ratio : customRatios)
        if (!list.contains(ratio))
            list.append(ratio);
    std::stable_sort(list.begin(), list.end(),
                     [](const QString& a, const QString& b) { return a.toDouble() < b.toDouble(); });
    return list;
}

QString diagnosticsText(const PreviewDiagnostics& d)
{
    const auto roundHalfAway = [](double v) { return static_cast<int>(std::lround(v)); };
    // FB is the size in physical pixels: a logical width of 1280 at a ratio of 1.5 gives 1920.
    const int fbw = roundHalfAway(d.logicalWidth * d.devicePixelRatio);
    const int fbh = roundHalfAway(d.logicalHeight * d.devicePixelRatio);
    // A measured 0 is shown as "FPS 0.0"; only a negative value, such as the default -1, gives the
    // dashes.
    const QString fps = d.measuredFps >= 0.0 ? QStringLiteral("FPS %1").arg(d.measuredFps, 0, 'f', 1)
                                             : QStringLiteral("FPS --");
    const QString rr = d.refreshRate > 0.0 ? QStringLiteral("RR %1Hz").arg(d.refreshRate, 0, 'f', 0)
                                           : QStringLiteral("RR --");
    const QString fb = fbw >= 1 && fbh >= 1 ? QStringLiteral("FB %1x%2").arg(fbw).arg(fbh) : QStringLiteral("FB --");
    const QString dpr = d.devicePixelRatio > 0.0 ? QStringLiteral("DPR %1").arg(d.devicePixelRatio, 0, 'f', 3)
                                                 : QStringLiteral("DPR --");
    const QString win = d.logicalWidth >= 1 && d.logicalHeight >= 1
                            ? QStringLiteral("Win %1x%2").arg(d.logicalWidth).arg(d.logicalHeight)
                            : QStringLiteral("Win --");
    // The five texts are filled in by one arg call, so a percent sign in one of them could not be
    // taken for a placeholder.
    return QStringLiteral("%1 | %2 | %3 | %4 | %5").arg(fps, rr, fb, dpr, win);
}

} // namespace korvane::app::ui
