#pragma once
// How a commit judges the folder it gives a name in: whether others can
// change its entries, and whether the mount fixes the owner or mode bits of
// what is made there (ntfs-3g, a CIFS share mounted with uid= or
// file_mode=, an exFAT or FAT card with umask=, a root-squashed NFS export,
// bindfs with --force-user or --perms), so that no folder can be made
// private there. One policy for every commit; a test passes its own.
// Any thread.

#include <sys/stat.h>

namespace korvane::platform {

enum class FolderSharing {
    // Only this user (and root) can rename or remove its entries.
    OwnerOnly,
    // Others may: a commit goes through a private folder of the run's.
    Shared,
    // Others may, and the mount fixes owner or mode bits: no folder can be
    // made private, so a commit renames with the entry checked before and
    // after.
    ModeFixed,
};

// Whether nobody but this user (and root) can rename or remove the entries
// of the folder whose status is `st`: a folder of this user's that nobody
// else may write to (with an access list too: its group bits are the list's
// mask), or a sticky one of this user's or root's.
bool onlyOwnerChangesEntries(const struct stat& st);

// The judgement of the held folder `folder`. For a folder others may
// change, a probe file is made (exclusively, mode 0600) and removed again
// to see whether the mount keeps the owner and mode bits it is given (and
// removed through a private folder where it does).
FolderSharing judgeFolderSharing(int folder);

// Whether a file made new in the held folder `folder` shows another owner
// than this user, or mode bits open to others that cannot be closed: the
// mount fixes them. False when no probe can be made there.
bool mountFixesOwnerOrMode(int folder);

// The owner a file made new in the held folder `folder` shows: this user
// where the mount keeps owners, the one it gives every file where it fixes
// them. False when no probe can be made there.
bool ownerOfNewFiles(int folder, uid_t& owner);

// Whether `st`, the status of an entry this run just made in the held
// folder `folder` and then opened, can be of the entry it made: its owner is
// this user, or the mount gives every entry its own owner.
bool madeByThisUser(const struct stat& st, int folder);

// Whether the mount of the held folder `folder` shows every entry as one
// owner whoever made it, while it keeps the mode bits it is given (a bindfs
// view with --force-user, a share mounted with uid= that keeps modes): there
// an entry of another user's cannot be told from this user's, yet the mode
// bits still keep others out of a folder closed to them. Told by a probe
// file (mode 0600, removed again): mode bits set through its descriptor
// must show as set (a FAT or exFAT card's fixed mask does not); it shows
// another owner than this user, or, for root, an owner given to it does not
// show, or, for any other user, no entry from the folder up to the top of
// its file system shows another owner. False when no probe can be made.
bool mountShowsOneOwnerKeepingModes(int folder);

// The policy a commit asks.
using FolderSharingPolicy = FolderSharing (*)(int folder);

} // namespace korvane::platform
