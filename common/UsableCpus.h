#pragma once
// The number of processors this process may run on: the CPUs of its
// affinity mask (a taskset, a container's CPU set or a scheduler's
// allotment), fewer when a cgroup CPU quota leaves it less time than that
// (a container's `--cpus`), not all of the machine's. Everything that sizes
// a set of threads by the processors asks here. Any thread may call it; the
// mask is read anew on each call, from the calling thread's, the quota once
// per process.

#include <string>

namespace korvane::common {

// At least 1. On a machine whose CPUs are all given to the process this is
// std::thread::hardware_concurrency(); when the mask cannot be read, too.
unsigned usableCpuCount();

// usableCpuCount() with the cgroup files read anew below `cgroupRoot` (see
// cgroupCpuQuota): for tests.
unsigned usableCpuCountUnder(const std::string& cgroupRoot);

} // namespace korvane::common
