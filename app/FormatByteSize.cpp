/*
 * Turns a byte count into short text by dividing by 1024 until the value fits its unit.
 */
#include "app/FormatByteSize.h"

#include <cstdio>

namespace korvane::app {

std::string formatByteSize(uint64_t bytes)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes);
    size_t unit = 0;
    // The unit bound stops the division at TB, so larger values print as big TB figures.
    while (x >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        x /= 1024.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f %s", x, kUnits[unit]);
    return buf;
}

} // namespace korvane::app
