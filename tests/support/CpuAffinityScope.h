#pragma once
// Narrows the calling thread's CPU affinity to a few of its CPUs for one
// scope and puts the old mask back after. Threads the calling thread starts
// meanwhile, and programs it starts, inherit the narrowed mask (as under
// taskset). Only the calling thread is narrowed, so other tests' threads are
// not slowed.

#include <sched.h>

namespace korvane::test {

// CPUs in the calling thread's mask, counted here (not by the code under
// test); 0 when it cannot be read into a set of CPU_SETSIZE.
inline unsigned affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

class CpuAffinityScope {
public:
    // Keeps the first `count` CPUs of the present mask; active() is false
    // (and nothing changed) when the mask has fewer or cannot be set.
    explicit CpuAffinityScope(unsigned count)
    {
        CPU_ZERO(&old_);
        if (::sched_getaffinity(0, sizeof(old_), &old_) != 0)
            return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        unsigned kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &narrow);
                ++kept;
            }
        }
        active_ = kept == count && ::sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
    }
    ~CpuAffinityScope()
    {
        if (active_)
            ::sched_setaffinity(0, sizeof(old_), &old_);
    }
    CpuAffinityScope(const CpuAffinityScope&) = delete;
    CpuAffinityScope& operator=(const CpuAffinityScope&) = delete;

    bool active() const { return active_; }

private:
    cpu_set_t old_;
    bool active_ = false;
};

} // namespace korvane::test
