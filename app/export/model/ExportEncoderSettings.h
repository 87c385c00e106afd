#pragma once
// Encoder settings from an export item: encoded size, frame rate, codec, rate
// control (explicit bitrate or a CRF from the quality level), ProRes profile,
// profile text, metadata and display aspect. The video exporter adds the
// output path, the planned frame count and the 8-bit fallback.

#include <string>

#include "app/export/model/ExportItem.h"
#include "app/export/model/EncoderSettings.h"

// Codec of the settings when the item's format names no video codec.
inline constexpr korvane::core::VideoCodecType kNoVideoCodec =
    static_cast<korvane::core::VideoCodecType>(-1);

korvane::core::EncoderSettings buildEncoderSettings(const ExportItem& item, int sourceWidth,
                                                    int sourceHeight, int overrideWidth,
                                                    int overrideHeight);

// CRF of a quality level 0 (best) .. 3 (smallest), adjusted for large, small
// and high-rate output.
int crfForQuality(bool isH264, int quality, int width, double fps);

// "h264", "h265", "prores", or "unknown".
std::string codecTypeKey(int codecType);
