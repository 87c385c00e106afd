#pragma once
// Small non-negative integer tuning values from the environment.

namespace korvane::app {

// The value of `name` parsed with strtol (base 10); `fallback` when the name is
// null or the variable is unset, empty or holds no number. Negative values
// give 0, values above 1024 give 1024.
int envIntClamped(const char* name, int fallback);

} // namespace korvane::app
