#pragma once
// What a path names, asked without following a symbolic link.

#include <string>

namespace korvane::platform {

enum class FileKind {
    Missing,   // does not exist or cannot be examined
    Regular,
    Directory,
    Link,      // a symbolic link, whatever it points to
    Other,     // device, socket, fifo
};

FileKind fileKindNoFollow(const std::string& path);

} // namespace korvane::platform
