/*
 * Probes the working folder with getcwd and refuses a relative path only when the failure leaves
 * it no usable base.
 */
#include "common/WorkingFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace korvane::common {

std::string relativePathRefusal(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return std::string();
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof(folder)))
        return std::string();
    // Saved at once, as building the messages below may change errno.
    const int err = errno;
    // A working folder deeper than PATH_MAX still exists.
    if (err == ERANGE || err == ENAMETOOLONG)
        return std::string();
    // getcwd reports ENOENT once the folder has been unlinked, even though the process still sits
    // in it.
    if (err == ENOENT)
        return "relative to a working folder that no longer exists (give an absolute path)";
    return std::string("relative to a working folder that cannot be named: ") + std::strerror(err)
           + " (give an absolute path)";
}

} // namespace korvane::common
