#pragma once
// Integer switches of the playback engine from the environment.

#include <optional>

namespace korvane::core {

// The base-10 integer at the start of the variable; empty when it is unset,
// empty or starts without a digit. Out-of-range values saturate.
std::optional<long long> envInteger(const char* name);

} // namespace korvane::core
