/*
 * Parses environment integers from envText(), so its overrides count here too.
 */
#include "common/EnvInt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/Environment.h"

namespace korvane::app {

std::optional<long long> envInteger(const char* name)
{
    if (!name)
        return std::nullopt;
    const std::optional<std::string> value = envText(name);
    if (!value || value->empty())
        return std::nullopt;
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // No digit was read, as for "abc"; "12ms" gets past this and gives 12.
    if (end == text)
        return std::nullopt;
    return v;
}

int envIntClamped(const char* name, int fallback)
{
    const std::optional<long long> v = envInteger(name);
    if (!v)
        return fallback;
    // Clamping as long long comes before the narrowing: 5000000000 becomes 1024 and -3 becomes 0.
    return static_cast<int>(std::clamp<long long>(*v, 0, 1024));
}

} // namespace korvane::app
