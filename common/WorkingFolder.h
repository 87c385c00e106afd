#pragma once
// Whether a relative path the user gave still has a folder to be read
// against. Once the working folder was removed, getcwd fails: such a path
// would name nothing, or be taken from the root by code that makes it
// absolute, so it is refused, saying why. Any thread.

#include <string>

namespace korvane::common {

// Empty when `path` is absolute (or empty) or the working folder can be
// named; else why it is refused: "relative to a working folder that no
// longer exists (give an absolute path)".
[[nodiscard]] std::string relativePathRefusal(const std::string& path);

} // namespace korvane::common
