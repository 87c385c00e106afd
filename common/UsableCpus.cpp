#include "common/UsableCpus.h"

#include "common/CgroupCpuQuota.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <thread>

#include <sched.h>

namespace korvane::common {

namespace {

// CPU_COUNT of the calling thread's mask read into a set of `cpus` bits; 0
// when the kernel's mask needs a larger set (`tooSmall`) or cannot be read.
unsigned countAffinity(size_t cpus, bool& tooSmall)
{
    tooSmall = false;
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set)
        return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    unsigned n = 0;
    if (::sched_getaffinity(0, bytes, set) == 0)
        n = static_cast<unsigned>(std::max(CPU_COUNT_S(bytes, set), 0));
    else
        tooSmall = errno == EINVAL;
    CPU_FREE(set);
    return n;
}

// The CPUs of the calling thread's affinity mask.
unsigned affinityCpuCount()
{
    // A kernel built for more CPUs than a set holds refuses the smaller set
    // (EINVAL): try larger ones, up to far beyond any machine.
    for (size_t cpus = CPU_SETSIZE; cpus <= (size_t(1) << 22); cpus *= 8) {
        bool tooSmall = false;
        const unsigned n = countAffinity(cpus, tooSmall);
        if (n > 0)
            return n;
        if (!tooSmall)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned withinQuota(unsigned cpus, unsigned quota)
{
    return quota > 0 ? std::min(cpus, quota) : cpus;
}

} // namespace

unsigned usableCpuCount()
{
    static const unsigned quota = cgroupCpuQuota();
    return withinQuota(affinityCpuCount(), quota);
}

unsigned usableCpuCountUnder(const std::string& cgroupRoot)
{
    return withinQuota(affinityCpuCount(), cgroupCpuQuota(cgroupRoot));
}

} // namespace korvane::common
