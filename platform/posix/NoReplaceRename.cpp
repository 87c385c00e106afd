#include "platform/posix/NoReplaceRename.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// The last resort: `to` is looked at and, free, renamed to. Between the two
// another program's new entry of that name may be replaced; runs of this
// program are kept apart by the name's claim.
int renameIfFree(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    struct stat st {};
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

} // namespace

namespace detail {

bool noHardLinks(int err)
{
    return err == EPERM || err == ENOTSUP || err == EMLINK;
}

int renameFolderNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    // A folder cannot be linked. The name is taken first by an empty folder
    // of this run (mkdirat fails on any entry there), which the rename then
    // replaces: nothing someone else made is ever replaced.
    if (::mkdirat(toFolder, to.c_str(), 0700) != 0)
        return -1;
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return 0;
    // Where a folder cannot be renamed over an empty one (FAT through
    // fusefat) it is not renamed at all: fusefat loses what a renamed
    // folder holds.
    const int err = errno;
    ::unlinkat(toFolder, to.c_str(), AT_REMOVEDIR); // only while still empty
    errno = err;
    return -1;
}

int renameFolderNoReplace(const std::string& from, const std::string& to)
{
    return renameFolderNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace detail

int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // No exclusive rename here: a hard link fails just the same on an
    // existing name.
    struct stat st {};
    if (::fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return detail::renameFolderNoReplaceAt(fromFolder, from, toFolder, to);
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        ::unlinkat(fromFolder, from.c_str(), 0);
        return 0;
    }
    if (!detail::noHardLinks(errno))
        return -1;
    // Nor hard links (exFAT, FAT).
    return renameIfFree(fromFolder, from, toFolder, to);
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

} // namespace korvane::platform
