#pragma once
// Sizes the threads of Mesa's software OpenGL renderer (llvmpipe) to the
// CPUs the run may use: left to itself it starts a rasteriser and a compute
// thread per CPU of the affinity mask, whatever a cgroup CPU quota allows.
// Changes the environment: call only at the start of main, while the process
// runs its one thread.

namespace korvane::common {

// Sets LP_NUM_THREADS to usableCpuCount(), unless the variable is set
// (the user's own choice, an empty value too). Without a quota the count is
// the mask's, the one llvmpipe would take.
void settleSoftwareRendererThreads();

} // namespace korvane::common
