/*
 * Creates the mark file in a held folder and recognises it again by its name, type and owner.
 */
#include "platform/posix/UnfinishedFolderMark.h"

#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/FolderSharing.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

bool markFolderUnfinished(int folder, FileIdentity& mark)
{
    const int fd = createExclusiveFileAt(folder, kUnfinishedMarkName, 0600);
    if (fd < 0)
        return false;
    mark = fileIdentityOfDescriptor(fd);
    // close may change errno, so the value left by the identity lookup is kept for the caller.
    const int err = errno;
    ::close(fd);
    errno = err;
    return mark.known;
}

bool carriesUnfinishedMark(int folder)
{
    struct stat st {};
    // A link under the mark's name does not count, as it is not followed.
    return ::fstatat(folder, kUnfinishedMarkName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
           && madeByThisUser(st, folder);
}

} // namespace korvane::platform
