#include "app/export/video/ffmpeg/X264Threads.h"

#include <algorithm>

namespace korvane::core {

int x264ThreadCount(unsigned cpus)
{
    // x264's own ratio for frame threads, CPUs * 3 / 2, without its cap at
    // one thread per two macroblock rows.
    return static_cast<int>(std::max(1u, cpus) * 3 / 2);
}

} // namespace korvane::core
