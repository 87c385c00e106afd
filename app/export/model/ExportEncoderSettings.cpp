/*
 * Derives the encoder settings from one export item and the size of its source. Size comes first,
 * then rate, then codec, and rate control last, because the CRF depends on the final width and
 * rate. H.264 and H.265 take an explicit bitrate or else a CRF, ProRes takes neither and is
 * steered by its profile name, and a format without a video codec still gets a bitrate. In the
 * result a negative crf means that no CRF is in use.
 */
#include "app/export/model/ExportEncoderSettings.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/export/model/Desqueeze.h"
#include "app/export/model/ExportFormats.h"
#include "common/Logging.h"

using korvane::core::EncoderSettings;
using korvane::core::VideoCodecType;

namespace {

int evenDown(int v)
{
    return (v % 2 != 0) ? v - 1 : v;
}

const char* proresProfileForFormat(int formatId)
{
    switch (formatId) {
    case 3: return "hq";
    case 4: return "lt";
    case 7: return "proxy";
    case 8: return "standard";
    case 9: return "4444";
    case 10: return "4444xq";
    default: return "hq";
    }
}

} // namespace

// A lower CRF means better quality. The level is clamped, so -1 (not chosen) counts as level 0.
// The two width steps exclude each other and the rate step adds to them: H.264 level 1 at 1280
// wide and 120 fps gives 17 - 1 - 1 = 15, while level 2 at 3840 wide and 60 fps gives 20 + 2 = 22.
int crfForQuality(bool isH264, int quality, int width, double fps)
{
    static constexpr int kH264[] = {14, 17, 20, 24};
    static constexpr int kOther[] = {16, 19, 22, 26};
    const int q = std::clamp(quality, 0, 3);
    int crf = isH264 ? kH264[q] : kOther[q];
    if (width >= 3840)
        crf += 2;
    else if (width <= 1280)
        crf = std::max(0, crf - 1);
    if (fps > 60.0)
        crf = std::max(0, crf - 1);
    return crf;
}

std::string codecTypeKey(int codecType)
{
    switch (codecType) {
    case korvane::core::H264: return "h264";
    case korvane::core::H265: return "h265";
    case korvane::core::ProRes: return "prores";
    default: return "unknown";
    }
}

EncoderSettings buildEncoderSettings(const ExportItem& item, int sourceWidth, int sourceHeight,
                                     int overrideWidth, int overrideHeight)
{
    EncoderSettings s;

    int w = sourceWidth;
    int h = sourceHeight;
    // Both sides must be set for a pair to count, so width and height are never mixed from
    // different origins.
    if (item.outputWidth > 0 && item.outputHeight > 0) {
        w = item.outputWidth;
        h = item.outputHeight;
    } else if (overrideWidth > 0 && overrideHeight > 0) {
        w = overrideWidth;
        h = overrideHeight;
    }
    s.width = evenDown(w);
    s.height = evenDown(h);

    // Taken from the source size, so scaling the output does not change the displayed shape.
    s.displayAspect = desqueezedAspectRatio(sourceWidth, sourceHeight,
                                            item.uiParams.anamorphicDirection,
                                            item.uiParams.anamorphicSqueezeFactor);

    // The rate is kept as a float; give the encoder the decimal rate it
    // stands for (29.97, not 29.9699993), which the encoder writes as the
    // fraction it stands for (30000/1001).
    double fps = std::round(static_cast<double>(korvane::core::effectiveFrameRate(item.uiParams)) * 1000.0) / 1000.0;
    // Written as a negation so that NaN falls back too.
    if (!(fps > 0.0))
        fps = 24.0;
    s.fps = fps;
    s.profile = item.profile;

    s.codec = kNoVideoCodec;
    if (const ExportFormatInfo* row = exportFormatById(item.formatId)) {
        switch (row->codec) {
        case ExportCodec::H264: s.codec = korvane::core::H264; break;
        case ExportCodec::H265: s.codec = korvane::core::H265; break;
        case ExportCodec::ProRes: s.codec = korvane::core::ProRes; break;
        default: break;
        }
    }

    if (s.codec == korvane::core::H264 || s.codec == korvane::core::H265) {
        if (s.codec == korvane::core::H264) {
            // Rounds up to a multiple of 4, for example 1918 to 1920, in 64 bits so that adding 3
            // cannot overflow. The upper bound is itself a multiple of 4.
            const long long up = (static_cast<long long>(s.width) + 3) / 4 * 4;
            s.width = static_cast<int>(std::clamp<long long>(up, 4, INT_MAX - 3));
        }
        if (item.bitrate > 0) {
            s.bitrate = item.bitrate;
            s.crf = -1;
            LogStream(LogLevel::Info) << "ExportManager: using explicit bitrate=" << s.bitrate;
        } else {
            s.crf = crfForQuality(s.codec == korvane::core::H264, item.quality, s.width, s.fps);
            s.bitrate = 0;
            LogStream(LogLevel::Info) << "ExportManager: qualityLevel=" << item.quality
                                      << " CRF=" << s.crf
                                      << " codecType=" << static_cast<int>(s.codec)
                                      << " target=" << s.width << "x" << s.height
                                      << " fps=" << s.fps;
        }
    } else if (s.codec == korvane::core::ProRes) {
        s.bitrate = 0;
        s.crf = -1;
        s.proresProfile = proresProfileForFormat(item.formatId);
        LogStream(LogLevel::Info) << "ExportManager: ProRes profile=" << s.proresProfile
                                  << " codecIndex=" << item.formatId;
    } else {
        // The rows of kExportFormats all have a default bitrate of 0, so without an explicit value
        // the width decides: 40 Mbit/s from 2000 up to 3839.
        long long bitrate = 0;
        if (item.bitrate > 0)
            bitrate = item.bitrate;
        else if (defaultBitrateForFormat(item.formatId) > 0)
            bitrate = defaultBitrateForFormat(item.formatId);
        else if (s.width >= 3840)
            bitrate = 120000000;
        else if (s.width < 2000)
            bitrate = 12000000;
        else
            bitrate = 40000000;
        s.bitrate = static_cast<int>(std::min<long long>(bitrate, INT_MAX));
        LogStream(LogLevel::Info) << "ExportManager: using bitrate=" << s.bitrate;
    }
    return s;
}
