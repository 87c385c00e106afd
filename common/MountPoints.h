#pragma once
// The mount points of this process's view of the file system, and which of
// them holds a path: the clip-availability checks and the bounded looks run
// one queue per mount, so that a share that stops answering stalls only the
// checks on that share.
// Any thread; nothing here touches the mounts themselves (only procfs).

#include <string>
#include <vector>

namespace korvane::common {

// The mount points listed in a mountinfo text (the fifth field of each line,
// with the kernel's octal escapes such as "\040" decoded).
std::vector<std::string> parseMountPoints(const std::string& mountinfo);

// This process's mount points (/proc/self/mountinfo); empty where there is
// no such table.
std::vector<std::string> readMountPoints();

// The longest mount point that is `path` or one of its parent folders
// ("/" when none is); `path` is absolute and clean (no "." or ".." parts).
std::string mountPointOf(const std::vector<std::string>& mountPoints, const std::string& path);

} // namespace korvane::common
