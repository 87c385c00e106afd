#pragma once
// Identity of one opened clip instance.

#include <string>

namespace korvane::core {

// A new random (version 4) UUID: 36 lower-case hexadecimal digits and
// hyphens, without braces.
std::string makeClipId();

} // namespace korvane::core
