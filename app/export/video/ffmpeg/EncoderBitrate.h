#pragma once
// Bit rate for encoders that take no quality setting, estimated from the
// picture size, the frame rate and a quality hint; shared by the encoder and
// the render settings dialog so both quote the same figures. Pure functions,
// callable from any thread.

#include <cstdint>

#include "app/export/model/VideoCodecType.h"

namespace korvane::core {

// In the functions taking an int codec, 1 means H.265 and any other value
// follows the H.264 rules (0 is H.264). Sizes below 1 count as 1 and a frame
// rate of 0 or less counts as 24.

// H.264 level needed for the size and rate, as 52, 60, 61 or 62 (never below
// 5.2): the macroblock-rate and frame-size limits of levels 5.2, 6 and 6.1.
int h264LevelFor(int width, int height, double fps);

// Highest bit rate the estimate gives: 240 Mbit/s for H.265; for H.264 by
// level, 480 Mbit/s at 6.1, 800 Mbit/s at 6.2 and 240 Mbit/s below.
int64_t codecBitrateCap(int codec, int width, int height, double fps);

// Lowest bit rate the estimate gives: 8 Mbit/s for H.265, 12 Mbit/s for H.264.
int64_t codecBitrateFloor(int codec);

// Bits per second for the codec at the size and rate, kept between the floor
// and the cap; crf is the quality hint in constant-rate-factor units
// (negative counts as 20).
double estimateTierBitrate(int codec, int width, int height, double fps, int crf);

// The tier estimate for an encoder codec, truncated to whole bits per second.
int64_t estimateEncoderBitrate(VideoCodecType codec, int width, int height, double fps, int crf);

} // namespace korvane::core
