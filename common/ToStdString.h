#pragma once
// Decimal text of an integer, independent of locale.

#include <cstdint>
#include <string>

namespace korvane::app {

// "-" for negative values, no leading zeros, no digit grouping.
std::string toStdString(int32_t value);

} // namespace korvane::app
