#pragma once
// Sizes of the start-up buffer and of the clip decoder's read-ahead, and the
// environment switches behind them.

#include <cstdint>

namespace korvane::core {

// Read-ahead depth for the current clip decoder from
// KORVANE_PLAYBACK_RAW_BUFFER_MAX: 48 by default, 4..256.
int64_t playbackRawBufferMax();

// Frames the start-up buffer waits for: 0 (off) for frames of 0 bytes or
// above 128 MiB; else the request clamped to 2..4 within a 256 MiB budget.
uint64_t startupBufferFrames(int requestedFrames, uint64_t bytesPerFrame);

// KORVANE_PLAY_STARTUP_FRAMES: 3 when unset or unparsable, 0..1024.
int startupFramesRequested();

// False when KORVANE_PLAY_STARTUP_BUFFER holds a number below 1, or
// KORVANE_DECODE_THREADS one of 2 or more (parallel decode).
bool startupBufferAllowed();

// Bytes the start-up buffer counts per frame of this size: 6 per pixel, 0
// for sizes above 44,739,242 pixels.
uint64_t startupBytesPerFrame(int width, int height);

} // namespace korvane::core
