#include "platform/posix/FolderMoveByFiles.h"

#include "common/PathTarget.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/FolderSharing.h"
#include "platform/posix/OwnEntryRename.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

struct Entry {
    std::string name;
    FileIdentity identity;
};

// The regular files of the held folder `fd` that `written` recorded, by
// name with `last` at the end; false with errno set when it cannot be listed.
bool listOwnFiles(int fd, const WrittenFiles& written, const std::string& last, std::vector<Entry>& files)
{
    DIR* dir = listFolder(fd);
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && written.contains(st.st_dev, st.st_ino))
            files.push_back({entry->d_name, fileIdentityOfStatus(st)});
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end(), [&last](const Entry& a, const Entry& b) {
        return (a.name == last) != (b.name == last) ? b.name == last : a.name < b.name;
    });
    return true;
}

bool isEmptyFolder(int fd)
{
    DIR* dir = listFolder(fd);
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            empty = false;
    }
    ::closedir(dir);
    return empty;
}

// Makes `to` in `folder` with the mode of `like` and holds it: a folder of
// the run's own and empty, or -1 (EEXIST when another entry took the name).
int makeEmptyFolder(int folder, const std::string& to, const struct stat& like, FileIdentity& made)
{
    if (::mkdirat(folder, to.c_str(), like.st_mode & 07777) != 0)
        return -1;
    const int fd = ::openat(folder, to.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && madeByThisUser(st, folder) && isEmptyFolder(fd)) {
        made = fileIdentityOfStatus(st);
        return fd;
    }
    // Not the folder just made: someone else's, left as it stands.
    if (fd >= 0)
        ::close(fd);
    errno = EEXIST;
    return -1;
}

} // namespace

int moveFolderByFiles(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                      const WrittenFiles& written, const std::string& last, FolderMoveReport& report)
{
    report = {};
    const common::HeldFolder source(::openat(folder, from.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!source.valid() || ::fstat(source.fd(), &st) != 0 || !sameIdentity(st, own)) {
        errno = ESTALE;
        return -1;
    }
    std::vector<Entry> files;
    if (!listOwnFiles(source.fd(), written, last, files))
        return -1;
    FileIdentity made;
    const common::HeldFolder target(makeEmptyFolder(folder, to, st, made));
    if (!target.valid())
        return -1;
    for (const Entry& file : files) {
        if (moveOwnFileAt(source.fd(), file.name, file.identity, target.fd(), file.name) == 0) {
            report.moved.push_back(file.name);
            continue;
        }
        const int err = errno;
        report.failed = file.name;
        // Back where they were, so that the sequence stands in one folder.
        std::vector<std::string> left;
        for (auto it = report.moved.rbegin(); it != report.moved.rend(); ++it) {
            const auto entry = std::find_if(files.begin(), files.end(), [&](const Entry& e) { return e.name == *it; });
            if (moveOwnFileAt(target.fd(), *it, entry->identity, source.fd(), *it) != 0)
                left.insert(left.begin(), *it);
        }
        report.moved = left;
        if (left.empty() && judgeEntry(folder, to, made) == OwnRemoval::Removed)
            ::unlinkat(folder, to.c_str(), AT_REMOVEDIR); // only while still empty
        errno = err;
        return -1;
    }
    // Kept through a power cut before the old folder goes.
    syncHeldFolder(target.fd());
    report.oldFolderKept = removeOwnFolderAt(folder, from, own, written) == OwnRemoval::Kept;
    return 0;
}

} // namespace korvane::platform
