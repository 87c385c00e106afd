/*
 * Classifies a path from a single lstat; an empty path and any lstat error, such as a parent that
 * may not be searched, both give Missing.
 */
#include "platform/posix/FileStatus.h"

#include <sys/stat.h>

namespace korvane::platform {

FileKind fileKindNoFollow(const std::string& path)
{
    if (path.empty())
        return FileKind::Missing;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return FileKind::Missing;
    if (S_ISLNK(st.st_mode))
        return FileKind::Link;
    if (S_ISDIR(st.st_mode))
        return FileKind::Directory;
    if (S_ISREG(st.st_mode))
        return FileKind::Regular;
    return FileKind::Other;
}

} // namespace korvane::platform
