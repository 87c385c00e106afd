#pragma once
// The thread count handed to libx264. Left to itself (a count of 0) x264
// takes one and a half threads per CPU of the affinity mask, whatever a
// cgroup CPU quota allows, and then caps that at one thread per two rows
// of macroblocks (11 at 640x360). This is the same ratio over the CPUs the
// run may use, without that cap: x264 applies the cap only to its own
// count, so a small frame gets more threads than x264 would start (19 at
// 640x360 on 13 CPUs), an export that measured as fast as with x264's own
// count. Any thread may call it.

namespace korvane::core {

// One and a half threads per CPU of `cpus` (at least 1).
int x264ThreadCount(unsigned cpus);

} // namespace korvane::core
