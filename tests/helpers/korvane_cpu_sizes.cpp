// Prints, in a fresh process, the thread counts the shared code sizes from
// the processors it may run on:
//
//   cpus=<usable CPUs> policy=<CPU threads of the export policy> workers=<loop pool workers>
//
// The loop pool is made once per process, so only a fresh process shows
// what it takes from the mask it starts with.

#include "common/ParallelFor.h"
#include "common/ThreadPolicy.h"
#include "common/UsableCpus.h"

#include <cstdio>

int main()
{
    std::printf("cpus=%u policy=%d workers=%u\n", korvane::common::usableCpuCount(),
                korvane::core::computeThreadPolicy(korvane::core::RunModeExport).cpuThreads,
                korvane::common::parallelForWorkers());
    return 0;
}
