/*
 * Patches the start time code inside a raw header buffer, using the header's own rate and leaving
 * every other byte alone.
 */
#include "app/export/krvc/KrvcTrimHeader.h"

#include <cstddef>
#include <cstring>

#include "app/export/model/FrameTiming.h"
#include "core/decode/CinemaDngHeader.h"

namespace korvane::app {

void moveTimeCodeToFrame(std::vector<char>& headerArea, uint64_t startFrame)
{
    if (startFrame == 0 || headerArea.size() < sizeof(CINEMADNG_HEADER))
        return;
    CINEMADNG_HEADER header;
    // Copied out because reading a char buffer through a struct pointer would break the aliasing
    // rules.
    std::memcpy(static_cast<void*>(&header), headerArea.data(), sizeof(header));
    if (!hasTimeCode(header.timeCode))
        return;
    const auto code = advanceTimeCode(header.timeCode, startFrame, clipFrameRate(header));
    std::memcpy(headerArea.data() + offsetof(CINEMADNG_HEADER, timeCode), code.data(), code.size());
}

} // namespace korvane::app
