/*
 * Parses an environment variable with strtoll, which skips leading white space and stops at the
 * first other character, so "8x" gives 8.
 */
#include "core/playback/EnvInteger.h"

#include <cerrno>
#include <cstdlib>

namespace korvane::core {

std::optional<long long> envInteger(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return std::nullopt;
    return v;
}

} // namespace korvane::core
