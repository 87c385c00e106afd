/*
 * Builds the texts of failed writes from the errno value passed in; one test decides the marker
 * for both builders, so a full disk reads the same from either.
 */
#include "app/export/disk/DiskFullText.h"

#include <cerrno>
#include <cstring>

namespace korvane::app {

bool isDiskFullErrno(int errnum)
{
    return errnum == ENOSPC || errnum == EDQUOT;
}

std::string withDiskFullCause(const std::string& text, int errnum)
{
    if (!isDiskFullErrno(errnum))
        return text;
    return "[FATAL_DISK] " + text + ": " + std::strerror(errnum);
}

std::string withSystemCause(const std::string& text, int errnum)
{
    return isDiskFullErrno(errnum) ? withDiskFullCause(text, errnum) : text + ": " + std::strerror(errnum);
}

} // namespace korvane::app
