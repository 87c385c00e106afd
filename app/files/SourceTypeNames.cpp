/*
 * Maps type numbers to stored names and checks such names; the fallback "unsupported" is not a
 * known name, so sourceTypeName(7) gives a text that isKnownSourceTypeName refuses.
 */
#include "app/files/SourceTypeNames.h"

namespace korvane::core {

std::string sourceTypeName(int type)
{
    switch (type) {
    case 1: return "krvc";
    case 2: return "dng";
    case 3: return "dng_sequence";
    default: return "unsupported";
    }
}

bool isKnownSourceTypeName(const std::string& name)
{
    return name == "krvc" || name == "dng" || name == "dng_sequence";
}

} // namespace korvane::core
