#pragma once
// Depth of the video encoder's frame queue: 64 frames, or about 512 MiB of
// frames (2 to 24) for large H.264, H.265 and ProRes 4444 pictures.

#include <cstddef>
#include <cstdint>

#include "app/export/model/EncoderSettings.h"

namespace korvane::app {

// Bytes of one frame as it waits in the queue.
uint64_t estimatedEncoderFrameBytes(const korvane::core::EncoderSettings& settings);

size_t encoderQueueCapacity(const korvane::core::EncoderSettings& settings);

} // namespace korvane::app
