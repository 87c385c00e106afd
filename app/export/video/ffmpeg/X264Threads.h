#pragma once
// The thread count handed to libx264. Left to itself (a count of 0) x264
// takes one and a half threads per CPU of the affinity mask, whatever a
// cgroup CPU quota allows; this is the same ratio over the CPUs the run may
// use, so a run without a quota keeps x264's own count. Any thread may call
// it.

namespace korvane::core {

// x264's frame-thread ratio over `cpus` (at least 1).
int x264ThreadCount(unsigned cpus);

} // namespace korvane::core
