#include "platform/posix/OwnEntryRename.h"

#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/PrivateFolder.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

constexpr const char* kPrivateEntry = PrivateFolder::kEntry;

// Takes the run's entry `from` of `folder` into the private folder: moved
// there only while it stands for `own` and checked again there, where
// nobody else can change it; what another put under the name in the moment
// between goes back at once. Otherwise the run's file `file` is linked there
// from its descriptor. 1 when it is there (`moved` says whether it left
// `from`), 0 when it cannot be, -1 when another's entry could go back
// neither under `from` nor beside it (PrivateFolder::putBack: it stays in
// the private folder, kept).
int takeIntoPrivateFolder(int folder, const std::string& from, const FileIdentity& own, int file,
                          PrivateFolder& place, bool& moved)
{
    moved = false;
    const bool looked = judgeEntry(folder, from, own) == OwnRemoval::Removed;
    if (looked)
        detail::beforeActByName(folder, from);
    if (looked && ::renameat(folder, from.c_str(), place.fd(), kPrivateEntry) == 0) {
        if (judgeEntry(place.fd(), kPrivateEntry, own) == OwnRemoval::Removed) {
            moved = true;
            return 1;
        }
        if (!place.putBack(from))
            return -1;
    }
    if (file < 0)
        return 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    return ::linkat(AT_FDCWD, self, place.fd(), kPrivateEntry, AT_SYMLINK_FOLLOW) == 0 ? 1 : 0;
}

// Renames `from` of `folder` to `to` of `toFolder` as it is, while it
// stands for the run's entry `own`: in a folder where nobody else can change
// the entries, or, with `checkAfter`, where none can be made private. There
// the name is checked after too: an entry another put under `from` between
// the check and the rename is put back under `from`, and the commit fails
// (ESTALE) also when the name was taken away at once.
int renameChecked(int folder, const std::string& from, const FileIdentity& own, int toFolder,
                  const std::string& to, CommitMode mode, int (*replace)(int, const char*, int, const char*),
                  bool checkAfter)
{
    if (judgeEntry(folder, from, own) != OwnRemoval::Removed) {
        errno = ESTALE;
        return -1;
    }
    const int rc = mode == CommitMode::NoReplace ? renameNoReplaceAt(folder, from, toFolder, to)
                                                 : replace(folder, from.c_str(), toFolder, to.c_str());
    if (rc != 0 || !checkAfter)
        return rc;
    switch (judgeEntry(toFolder, to, own)) {
    case OwnRemoval::NotOwn:
        (void)renameNoReplaceAt(toFolder, to, folder, from);
        errno = ESTALE;
        return -1;
    case OwnRemoval::Absent:
        errno = ESTALE;
        return -1;
    default:
        return 0; // the run's own, or no status to tell otherwise
    }
}

} // namespace

int renameOwnEntryAt(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                     CommitMode mode, int file, int (*replace)(int, const char*, int, const char*),
                     FolderSharingPolicy judge)
{
    struct Closed {
        int& fd;
        ~Closed() { close(); }
        // A file system that hides a removed file while it is open (FUSE)
        // would keep it in the private folder.
        void close()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    } closed{file};
    const FolderSharing sharing = judge(folder);
    if (sharing != FolderSharing::Shared) {
        // Nobody else can put anything under `from`, or no folder can be
        // made private here: it is renamed as it is, checked before and,
        // where others may change the folder, after.
        closed.close();
        return renameChecked(folder, from, own, folder, to, mode, replace, sharing == FolderSharing::ModeFixed);
    }
    PrivateFolder place(folder, to);
    if (!place.valid()) {
        if (errno == ESTALE)
            return -1; // not the folder it made: another is at work here
        // The precaution cannot be taken (a folder cannot be made here):
        // the entry is renamed as it is, checked before and after.
        closed.close();
        return renameChecked(folder, from, own, folder, to, mode, replace, true);
    }
    bool moved = false;
    const int taken = takeIntoPrivateFolder(folder, from, own, file, place, moved);
    closed.close();
    if (taken <= 0) {
        errno = ESTALE;
        return -1;
    }
    // From the private folder only the run's own can take the name.
    const int rc = mode == CommitMode::NoReplace ? renameNoReplaceAt(place.fd(), kPrivateEntry, folder, to)
                                                 : replace(place.fd(), kPrivateEntry, folder, to.c_str());
    if (rc == 0)
        return 0;
    const int err = errno;
    // Back where it was; a link made from the descriptor goes again.
    if (!moved || renameNoReplaceAt(place.fd(), kPrivateEntry, folder, from) != 0) {
        if (::unlinkat(place.fd(), kPrivateEntry, 0) != 0 && ::unlinkat(place.fd(), kPrivateEntry, AT_REMOVEDIR) != 0)
            place.keep();
    }
    errno = err;
    return -1;
}

int moveOwnFileAt(int fromFolder, const std::string& from, const FileIdentity& own, int toFolder,
                  const std::string& to)
{
    return renameChecked(fromFolder, from, own, toFolder, to, CommitMode::NoReplace, &::renameat, true);
}

} // namespace korvane::platform
