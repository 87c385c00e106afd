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
// `from`), 0 when it cannot be, -1 when another's entry could not go back
// (it stays in the private folder, kept).
int takeIntoPrivateFolder(int folder, const std::string& from, const FileIdentity& own, int file,
                          PrivateFolder& place, bool& moved)
{
    moved = false;
    if (judgeEntry(folder, from, own) == OwnRemoval::Removed
        && ::renameat(folder, from.c_str(), place.fd(), kPrivateEntry) == 0) {
        if (judgeEntry(place.fd(), kPrivateEntry, own) == OwnRemoval::Removed) {
            moved = true;
            return 1;
        }
        if (renameNoReplaceAt(place.fd(), kPrivateEntry, folder, from) != 0) {
            place.keep();
            return -1;
        }
    }
    if (file < 0)
        return 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    return ::linkat(AT_FDCWD, self, place.fd(), kPrivateEntry, AT_SYMLINK_FOLLOW) == 0 ? 1 : 0;
}

// Whether nobody but this user (and root) can rename or remove the entries
// of `folder`: a folder of this user's that nobody else may write to (with
// an access list too: its group bits are the list's mask), or a sticky one
// of this user's or root's.
bool onlyOwnerChangesEntries(int folder)
{
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const bool own = st.st_uid == ::geteuid();
    return (own && (st.st_mode & 022) == 0) || ((st.st_mode & S_ISVTX) && (own || st.st_uid == 0));
}

} // namespace

int renameOwnEntryAt(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                     CommitMode mode, int file, int (*replace)(int, const char*, int, const char*))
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
    if (onlyOwnerChangesEntries(folder)) {
        // Nobody else can put anything under `from`: it is renamed as it is.
        closed.close();
        if (judgeEntry(folder, from, own) != OwnRemoval::Removed) {
            errno = ESTALE;
            return -1;
        }
        return mode == CommitMode::NoReplace ? renameNoReplaceAt(folder, from, folder, to)
                                             : replace(folder, from.c_str(), folder, to.c_str());
    }
    PrivateFolder place(folder, to);
    if (!place.valid())
        return -1;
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

} // namespace korvane::platform
