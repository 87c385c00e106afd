#include "platform/posix/StaleTemporaries.h"

#include "platform/posix/NameClaim.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/PendingFileNames.h"
#include "platform/posix/TemporaryPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// A temporary's name in a run's temporary folder: of this origin, made by
// this process or one that has ended, and of a name the sweep accepts.
bool isLeftTemporaryOf(std::string_view name, std::string_view own, bool (*accepts)(std::string_view))
{
    TemporaryNameParts parts;
    return parseTemporaryFileName(name, parts) && parts.origin == own && accepts(parts.finalName)
           && (parts.pid == static_cast<long>(::getpid()) || processEnded(parts.pid));
}

// Removes the temporary folder `name` in the folder open at `parentFd`: the
// regular files in it that the sweep accepts (by name, or as ended
// temporaries of such names), then the folder when nothing else is left.
// The folder is opened without following a link, and everything is removed
// relative to it. True when the folder is gone.
bool removeTemporaryFolder(int parentFd, const char* name, const StaleSweep& sweep)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string_view own = processOrigin();
    const auto accepts = sweep.acceptsFolderEntry;
    (void)clearFolder(fd, [&](std::string_view entry, const struct stat&) {
        return accepts(entry) || (!own.empty() && isLeftTemporaryOf(entry, own, accepts));
    });
    ::close(fd);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

int removeStaleTemporariesIn(int folder, const StaleSweep& sweep)
{
    const std::string_view own = processOrigin();
    if (own.empty())
        return 0; // nothing can be judged ended
    DIR* dir = listFolder(folder);
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() < 2 || name[0] != '.')
            continue;
        TemporaryNameParts parts;
        if (parseTemporaryFileName(name, parts)) {
            if (parts.origin != own || (sweep.acceptsFinalName && !sweep.acceptsFinalName(parts.finalName))
                || !processEnded(parts.pid))
                continue;
            struct stat st {};
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode) && ::unlinkat(folder, entry->d_name, 0) == 0)
                ++removed;
            else if (S_ISDIR(st.st_mode) && sweep.acceptsFolderEntry
                     && !(sweep.keepsFolder && sweep.keepsFolder(folder, entry->d_name))
                     && removeTemporaryFolder(folder, entry->d_name, sweep))
                ++removed;
        } else if (sweep.claims && isClaimMarkerName(name)) {
            if (removeAbandonedClaim(folder, entry->d_name))
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

int removeStaleTemporaries(const std::string& folder, const StaleSweep& sweep)
{
    const int fd = holdFolder(folder);
    if (fd < 0)
        return 0;
    const int removed = removeStaleTemporariesIn(fd, sweep);
    ::close(fd);
    return removed;
}

} // namespace korvane::platform
