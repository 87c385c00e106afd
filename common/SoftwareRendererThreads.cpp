/*
 * Passes the CPU count to the renderer through the process environment, leaving a value that is
 * already there untouched.
 */
#include "common/SoftwareRendererThreads.h"

#include "common/UsableCpus.h"

#include <cstdlib>
#include <string>

namespace korvane::common {

void settleSoftwareRendererThreads()
{
    static constexpr const char* kName = "LP_NUM_THREADS";
    if (std::getenv(kName) != nullptr)
        return;
    ::setenv(kName, std::to_string(usableCpuCount()).c_str(), 0);
}

} // namespace korvane::common
