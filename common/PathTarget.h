#pragma once
// Where a path a user named for writing leads: followed one step at a time,
// noting who owns each link on the way, whether a link led into /dev or
// /proc, and whether the last step is an entry of a descriptor folder
// (/proc/<pid>/fd/N, reached by /dev/stdout or /dev/fd/N). The writers of
// outputs and of the log decide from it what may be written in place.
// Any thread; it only reads the file system.

#include <string>

#include <sys/stat.h>

namespace korvane::common {

struct PathTarget {
    // The path with every link and "." or ".." resolved; for a descriptor
    // entry the entry itself, since what it is open on has no usable name.
    std::string resolved;
    bool exists = false;
    struct stat status {}; // of what `resolved` finally names, when it exists
    // A link owned by neither this process's user nor root was followed:
    // someone else could have pointed it anywhere. (The kernel's links in
    // /proc count as root's, as do, in a user namespace, the unmapped
    // owner's links in a folder no one else may write to.)
    bool foreignLink = false;
    // A link led to a name under /dev or /proc.
    bool linkIntoSystemFolder = false;
    // N when the last step is a descriptor folder's entry N, else -1.
    int descriptorEntry = -1;
    // The error that stopped the walk (a loop of links, a folder that cannot
    // be searched); 0 when it reached the end.
    int error = 0;
};

[[nodiscard]] PathTarget resolvePathTarget(const std::string& path);

// The descriptor of this process that `target` names, matched by what both
// are open on (device and inode), not by the process number in the path
// (which another PID namespace numbers differently); -1 when none.
[[nodiscard]] int ownDescriptorOf(const PathTarget& target);

// A node that is written in place: a device, a FIFO or a socket.
[[nodiscard]] inline bool isStreamNode(const struct stat& st)
{
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

} // namespace korvane::common
