#include "common/EnvInt.h"

#include <cstdlib>

namespace korvane::app {

int envIntClamped(const char* name, int fallback)
{
    if (!name)
        return fallback;
    const char* raw = std::getenv(name);
    if (!raw || !*raw)
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(raw, &end, 10);
    if (end == raw)
        return fallback;
    if (v < 0)
        return 0;
    if (v > 1024)
        return 1024;
    return static_cast<int>(v);
}

} // namespace korvane::app
