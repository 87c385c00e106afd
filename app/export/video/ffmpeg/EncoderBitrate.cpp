#include "app/export/video/ffmpeg/EncoderBitrate.h"

#include <algorithm>
#include <cmath>

namespace korvane::core {

int64_t estimateEncoderBitrate(VideoCodecType codec, int width, int height, double fps, int crf)
{
    if (fps <= 0.0)
        fps = 24.0;
    width = std::max(width, 1);
    height = std::max(height, 1);
    const bool hevc = codec == H265;

    const double base = std::sqrt(fps / 24.0) * width * height * 24.0;
    const double bitsPerPixel = hevc ? 0.22 : 0.32;
    const int hint = crf < 0 ? 20 : crf;
    const double factor = std::clamp(1.0 + 0.06 * (20 - hint), 0.65, 1.75);
    const double estimate = bitsPerPixel * base * factor;

    double cap = 240000000.0;
    if (!hevc) {
        // H.264 level limits on macroblocks per frame and per second.
        const double blocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
        const double rate = blocks * fps;
        if ((rate <= 2073600.0 && blocks <= 36864.0) || (rate <= 4177920.0 && blocks <= 139264.0))
            cap = 240000000.0;
        else if (rate <= 8355840.0)
            cap = 480000000.0;
        else
            cap = 800000000.0;
    }
    const double floor = hevc ? 8000000.0 : 12000000.0;
    if (estimate > cap)
        return static_cast<int64_t>(cap);
    return static_cast<int64_t>(std::max(estimate, floor));
}

} // namespace korvane::core
