#pragma once
// Bit rate for encoders that take no quality setting, estimated from the
// picture size, the frame rate and a quality hint.

#include <cstdint>

#include "app/export/model/VideoCodecType.h"

namespace korvane::core {

// Bits per second for the codec at the size and rate; crf is the quality
// hint in constant-rate-factor units (negative counts as 20).
int64_t estimateEncoderBitrate(VideoCodecType codec, int width, int height, double fps, int crf);

} // namespace korvane::core
