/*
 * Scales a picture by the smaller of the two side ratios, so that it fits whole, and centres it.
 * For example 1920x1080 into 1080x1920 scales by 0.5625 to 1080x608, at x 0 and y 656.
 */
#include "app/export/video/ffmpeg/LetterboxFit.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

int clampSide(int fitted, int out, bool even)
{
    // Clearing the lowest bit rounds down to even, 607 to 606; a side that reaches 0 is raised to
    // 2.
    if (even)
        fitted &= ~1;
    if (fitted > out)
        return out;
    return std::max(fitted, even ? 2 : 1);
}

} // namespace

LetterboxFit computeLetterboxFit(int frameWidth, int frameHeight, int outWidth, int outHeight,
                                 double displayAspect, bool evenWidth, bool evenHeight)
{
    LetterboxFit fit;
    const bool shaped = frameWidth != outWidth || frameHeight != outHeight || displayAspect > 0.0;
    // A picture without a size would cause a division by zero below, so it simply fills the
    // output, as does one that already matches.
    if (frameWidth <= 0 || frameHeight <= 0 || !shaped) {
        fit.width = outWidth;
        fit.height = outHeight;
        return fit;
    }
    // A display aspect replaces the stored width: 720x576 shown at 16:9 counts as 1024x576.
    const double displayWidth =
        displayAspect > 0.0 ? frameHeight * displayAspect : static_cast<double>(frameWidth);
    const double scale = std::min(static_cast<double>(outHeight) / frameHeight,
                                  static_cast<double>(outWidth) / displayWidth);
    const int w = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(frameHeight * scale)));
    fit.width = clampSide(w, outWidth, evenWidth);
    fit.height = clampSide(h, outHeight, evenHeight);
    fit.x = (outWidth - fit.width) / 2;
    fit.y = (outHeight - fit.height) / 2;
    // Centring can give an odd offset: 1438 in 1920 leaves 241, which becomes 240, so the right
    // bar is 242 wide.
    if (evenWidth)
        fit.x &= ~1;
    if (evenHeight)
        fit.y &= ~1;
    fit.bars = fit.width != outWidth || fit.height != outHeight;
    return fit;
}

} // namespace korvane::core
