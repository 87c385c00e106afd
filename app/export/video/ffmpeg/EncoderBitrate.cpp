/*
 * Estimates a bit rate from the picture size, frame rate, codec and quality hint.
 * estimateTierBitrate scales a bits-per-pixel figure and then holds it between a floor and a cap.
 * For H.264 the cap follows the level that h264LevelFor derives from the macroblock count and
 * rate.
 */
#include "app/export/video/ffmpeg/EncoderBitrate.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

namespace {

double effectiveFps(double fps)
{
    return fps > 0.0 ? fps : 24.0;
}

bool isHevc(int codec)
{
    return codec == H265;
}

} // namespace

int h264LevelFor(int width, int height, double fps)
{
    const double f = effectiveFps(fps);
    // Rounds up to whole 16x16 macroblocks: 3840x2160 gives 240 * 135 = 32400, which is 1944000
    // per second and 52 at 60 fps, but 3888000 and 60 at 120 fps.
    const int64_t blocks =
        static_cast<int64_t>((std::max(width, 1) + 15) / 16) * ((std::max(height, 1) + 15) / 16);
    const double rate = static_cast<double>(blocks) * f;
    if (rate <= 2073600.0 && blocks <= 36864)
        return 52;
    if (rate <= 4177920.0 && blocks <= 139264)
        return 60;
    if (rate <= 8355840.0)
        return 61;
    return 62;
}

int64_t codecBitrateCap(int codec, int width, int height, double fps)
{
    if (isHevc(codec))
        return 240000000;
    switch (h264LevelFor(width, height, fps)) {
    case 61: return 480000000;
    case 62: return 800000000;
    default: return 240000000;
    }
}

int64_t codecBitrateFloor(int codec)
{
    return isHevc(codec) ? 8000000 : 12000000;
}

double estimateTierBitrate(int codec, int width, int height, double fps, int crf)
{
    const double f = effectiveFps(fps);
    const double pixels = std::max(height, 1) * static_cast<double>(std::max(width, 1)) * 24.0;
    const double motion = std::sqrt(f / 24.0);
    const double efficiency = isHevc(codec) ? 0.22 : 0.32;
    const int c = crf < 0 ? 20 : crf;
    // A hint of 20 gives 1.0 and each step changes it by 0.06, so H.264 at 1920x1080, 24 fps and
    // 20 comes to 2073600 * 24 * 0.32, about 15.9 Mbit/s.
    const double q = std::clamp((20.0 - c) * 0.06 + 1.0, 0.65, 1.75);
    const double estimate = motion * pixels * efficiency * q;

    const double cap = static_cast<double>(codecBitrateCap(codec, width, height, fps));
    const double floor = static_cast<double>(codecBitrateFloor(codec));
    if (estimate > cap)
        return cap;
    if (estimate < floor)
        return floor;
    return estimate;
}

int64_t estimateEncoderBitrate(VideoCodecType codec, int width, int height, double fps, int crf)
{
    return static_cast<int64_t>(estimateTierBitrate(codec, width, height, fps, crf));
}

} // namespace korvane::core
