#pragma once
// A look at what a few names lead to (stat, links followed) that neither a
// file system that does not answer (a FUSE or network share whose server
// stopped) nor a termination signal holds up: each name is looked at on a
// thread that nothing ever waits for, and the caller waits at most `limit`,
// or until a termination signal has come. A thread still inside a look when
// the caller goes on is left to it; it ends with the look or with the
// process. The threads keep the termination signals blocked, so that the
// kernel hands them to the threads that take them.
// Main thread, once the environment, the standard descriptors and the
// signals are settled (it starts threads).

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
