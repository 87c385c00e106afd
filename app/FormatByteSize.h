#pragma once
// Byte counts for people in the crash-report messages: "1.50 KB", "10.00 MB".
// (The export checks have their own global formatByteSize in MB and GB.)

#include <cstdint>
#include <string>

namespace korvane::app {

// The size with two decimals in B, KB, MB, GB or TB (steps of 1024, TB is
// the largest unit).
std::string formatByteSize(uint64_t bytes);

} // namespace korvane::app
