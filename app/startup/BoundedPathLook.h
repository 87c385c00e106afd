#pragma once
// What the start's files are (stat, links followed), looked at through the
// process's bounded looks (common/BoundedLook.h): neither a file system that
// does not answer (a FUSE or network share whose server stopped) nor a
// termination signal holds the start up. The caller waits at most `limit`,
// or until a termination signal has come.
// Main thread, once the environment, the standard descriptors and the
// signals are settled (looks start threads).

#include <chrono>
#include <string>
#include <vector>

namespace korvane::app {

enum class PathLook {
    Nothing,    // the name leads nowhere (or cannot be looked at)
    File,       // anything but a folder
    Folder,
    Unanswered, // its file system did not answer in time
};

struct PathLooks {
    std::vector<PathLook> found; // one per name, in order
    int signal = 0;              // the termination signal that ended the wait; 0 when none came
};

// Looks at every name of `paths` (as the system takes them); a termination
// signal that came before is taken at once, nothing looked at.
PathLooks lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit);

// How long a start waits for its arguments' files: a local disk or a share
// that works answers well within it, and a start is not held noticeably.
inline constexpr std::chrono::milliseconds kStartPathLookLimit{500};

} // namespace korvane::app
