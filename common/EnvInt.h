#pragma once
// Integer tuning values and switches from the environment; any thread (the
// environment is only read).

#include <optional>

namespace korvane::app {

// The base-10 integer at the start of the variable (leading blanks and a
// sign accepted, parsing stops at the first non-digit); empty when `name` is
// null or the variable is unset, empty or starts without a digit.
// Out-of-range values saturate.
std::optional<long long> envInteger(const char* name);

// envInteger() limited to 0..1024; `fallback` when there is no number.
int envIntClamped(const char* name, int fallback);

} // namespace korvane::app
