/*
 * Turns environment settings and the frame size into buffer depths without keeping any state; a
 * size too large for startupBytesPerFrame() yields 0 bytes, which startupBufferFrames() in turn
 * answers with 0 frames.
 */
#include "core/playback/StartupBuffer.h"

#include <algorithm>

#include "common/EnvInt.h"

namespace korvane::core {

int64_t playbackRawBufferMax()
{
    return std::clamp<long long>(app::envIntClamped("KORVANE_PLAYBACK_RAW_BUFFER_MAX", 48), 4, 256);
}

uint64_t startupBufferFrames(int requestedFrames, uint64_t bytesPerFrame)
{
    if (bytesPerFrame == 0 || bytesPerFrame > 134217728ull)
        return 0;
    const uint64_t wanted = static_cast<uint64_t>(std::clamp(requestedFrames, 2, 4));
    // With 4 frames wanted at 100,000,000 bytes each, the budget allows 2. The size limit above
    // keeps this quotient at 2 or more.
    return std::min<uint64_t>(wanted, 268435456ull / bytesPerFrame);
}

int startupFramesRequested()
{
    return app::envIntClamped("KORVANE_PLAY_STARTUP_FRAMES", 3);
}

bool startupBufferAllowed()
{
    const std::optional<long long> buffer = app::envInteger("KORVANE_PLAY_STARTUP_BUFFER");
    if (buffer && *buffer < 1)
        return false;
    const std::optional<long long> threads = app::envInteger("KORVANE_DECODE_THREADS");
    if (threads && *threads >= 2)
        return false;
    return true;
}

uint64_t startupBytesPerFrame(int width, int height)
{
    const uint64_t pixels = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    if (pixels > 44739242ull)
        return 0;
    return pixels * 6;
}

} // namespace korvane::core
