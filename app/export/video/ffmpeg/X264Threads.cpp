#include "app/export/video/ffmpeg/X264Threads.h"

#include <algorithm>

namespace korvane::core {

int x264ThreadCount(unsigned cpus)
{
    // x264's own automatic count for frame threads: CPUs * 3 / 2.
    return static_cast<int>(std::max(1u, cpus) * 3 / 2);
}

} // namespace korvane::core
