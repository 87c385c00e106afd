#pragma once
// A path followed through its links one name at a time, only as far as its
// look-ups stay on the mounts the caller owns: the clip-availability checks
// and the bounded looks run one queue per mount, and a path reached through
// a link (a link on the local disk into a share) belongs on the queue of the
// mount it really lives on. The walk says where that is without looking anything up on another
// mount, so a share that does not answer holds up only its own queue.
// Any thread; a walk looks up (lstat, readlink) only names whose mount the
// caller accepts.

#include <functional>
#include <string>
#include <vector>

namespace korvane::common {

struct MountWalk {
    std::string followed = "/";    // the part followed so far: a real path, no links
    std::vector<std::string> rest; // the names still to follow, never starting with "." or ".."
    int links = 0;                 // links followed so far
};

// The walk of an absolute path: its leading names that spell a mount point
// are taken as followed (a mount point is a real path), the rest is left.
MountWalk startMountWalk(const std::vector<std::string>& mountPoints, const std::string& path);

// The mount the walk's next look-up reaches; once the walk is done, the mount
// the path lives on.
std::string nextMountOf(const std::vector<std::string>& mountPoints, const MountWalk& walk);

// Follows the walk while its next look-up lies on a mount `owns` accepts.
// True once the path is followed to its end, or as far as it goes (a name
// that is not there, a loop of links), on an accepted mount; false when the
// next look-up lies on another mount (nextMountOf names it) and the walk is to
// go on there.
bool followWithinMounts(MountWalk& walk, const std::vector<std::string>& mountPoints,
                        const std::function<bool(const std::string& mount)>& owns);

} // namespace korvane::common
