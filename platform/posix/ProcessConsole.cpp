/*
 * Reports success without doing any work, since the streams are inherited.
 */
#include "platform/posix/ProcessConsole.h"

namespace korvane::platform {

bool attachProcessConsole()
{
    return true;
}

} // namespace korvane::platform
