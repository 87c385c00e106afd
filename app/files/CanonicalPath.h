#pragma once
// One spelling per file: the form in which paths enter the file list.

#include <string>

namespace korvane::core {

// The canonical absolute path (links resolved) when something exists at
// `path`, its absolute form when nothing does; UTF-8 in and out. Any other
// failure gives the input back unchanged. Never throws.
std::string canonicalPathString(const std::string& path);

} // namespace korvane::core
