/*
 * Formats into a 16-character stack buffer; the longest value, -2147483648, needs 11.
 */
#include "common/ToStdString.h"

#include <charconv>

namespace korvane::app {

std::string toStdString(int32_t value)
{
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, res.ptr);
}

} // namespace korvane::app
