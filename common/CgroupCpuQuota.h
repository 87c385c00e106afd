#pragma once
// The CPU time a cgroup CPU quota leaves this process, in whole CPUs: what a
// container started with `--cpus 2`, a systemd unit's CPUQuota= or a
// scheduler's allotment gives it. Read from the process's own cgroup and
// every cgroup above it (the smallest quota counts), in the unified
// hierarchy (cpu.max) and in the cpu controller's (cpu.cfs_quota_us over
// cpu.cfs_period_us). Any thread may call it; the files are read on each
// call.

#include <string>

namespace korvane::common {

// The quota divided by its period, rounded up (so at least 1); 0 when no
// quota applies ("max", -1, no cgroup file system, unreadable or malformed
// files). `root` is put in front of every path read (/proc/self/mountinfo,
// /proc/self/cgroup and the cgroup folders they name): empty for the
// system's own, a fixture folder in tests.
unsigned cgroupCpuQuota(const std::string& root = {});

} // namespace korvane::common
