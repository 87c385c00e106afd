#pragma once
// The names under which the kind of a clip source is stored.

#include <string>

namespace korvane::core {

// 1 "krvc", 2 "dng", 3 "dng_sequence", anything else "unsupported".
std::string sourceTypeName(int type);

// True exactly for "krvc", "dng" and "dng_sequence" (case-sensitive).
bool isKnownSourceTypeName(const std::string& name);

} // namespace korvane::core
