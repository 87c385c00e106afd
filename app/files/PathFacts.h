#pragma once
// What the window needs to know of a file when it answers a click or a drop
// (whether something is there, what it is, its size, whether its folder is
// there), asked through the process's bounded looks (common/BoundedLook.h):
// a share whose server stopped answering costs the click a bound, never the
// GUI thread. A path whose look did not answer in time is said to be so; the
// caller tells the user where the user looks.
// Any thread may call; the caller waits at most the bound.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::app {

struct PathFacts {
    bool exists = false;       // anything is at the path (links followed)
    bool isFile = false;       // a regular file
    bool isFolder = false;     // a folder
    bool readable = false;     // the process may read it
    bool folderExists = false; // the folder that holds it is there
    int64_t size = 0;          // a regular file's size, else 0
};

// How long a click or a drop waits for what it asks of the disk.
inline constexpr std::chrono::milliseconds kClickLookLimit{400};

// The facts of `path` (as the system takes it), asked of its file system
// itself (never answered from the kernel's cache of attributes), on the
// calling thread: a look's step.
PathFacts readPathFacts(const std::string& path);

// The facts of each path, looked at all together; nothing for a path that
// did not answer within `limit` (at once for one whose earlier look has been
// outstanding that long). An empty path has nothing at it.
std::vector<std::optional<PathFacts>> lookAtPathFacts(const std::vector<std::string>& paths,
                                                      std::chrono::milliseconds limit = kClickLookLimit);
// One path, as the system's file name of `path`.
std::optional<PathFacts> lookAtPathFacts(const QString& path, std::chrono::milliseconds limit = kClickLookLimit);

} // namespace korvane::app
