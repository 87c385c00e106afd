#pragma once
// The rename that gives a finished entry of the run's own its final name
// (the commit of every output): only the run's own ever takes the name,
// also in a folder that others may change.
// Any thread.

#include "platform/posix/FolderSharing.h"
#include "platform/posix/OwnEntries.h"

#include <cstdio> // ::renameat
#include <string>

namespace korvane::platform {

// How the finished file takes its final name.
enum class CommitMode {
    Replace,   // an existing file of that name is replaced
    NoReplace, // an existing entry of that name makes the commit fail (EEXIST)
};

// Gives the run's own entry `from` of the held folder `folder` (the file or
// folder `own` names) the name `to` there, replacing what stands under `to`
// only in mode Replace. Nothing but the run's own ever takes the name. How
// depends on what `judge` says of the folder:
// - OwnerOnly (nobody else can change its entries): `from` is checked and
//   renamed as it is.
// - Shared: the entry is moved first into a folder of the run's own made
//   beside it for this (PrivateFolder), only while `from` stands for it,
//   and checked again there, where nobody else can change it; another's
//   entry put under `from` in the moment between is moved back at once and
//   never named. When `from` no longer stands for the run's file, the file
//   is linked there from the descriptor `file` open on it (-1: none, as for
//   a folder, which cannot be linked; the call closes it). The name is then
//   given from that folder (through `replace` in mode Replace), and the
//   folder removed.
// - ModeFixed (the mount fixes owner or mode bits), or a private folder
//   cannot be made at all: `from` is checked, renamed as it is and the name
//   checked after; another's entry found under `to` then goes back under
//   `from`. Between the two checks such a folder cannot keep another user
//   from changing the entry, and in mode Replace what stood under `to` is
//   gone.
// Returns 0, or -1 with errno set: ESTALE when `from` is not the run's
// entry and `file` cannot name it (or another's folder took the private
// folder's name), EEXIST when `to` is taken (NoReplace), else the system's
// error; on a failure the entry is back under `from` when it came from there
// (a file linked from its descriptor is unlinked again).
int renameOwnEntryAt(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                     CommitMode mode, int file = -1,
                     int (*replace)(int, const char*, int, const char*) = &::renameat,
                     FolderSharingPolicy judge = &judgeFolderSharing);

// Moves the run's own file `from` of the held folder `fromFolder` (the file
// `own` names) to `to` in the held folder `toFolder`, never replacing: the
// entry checked before the rename and the name after, as a commit where no
// folder can be made private (another's entry found under `to` goes back
// under `from`). Returns 0, or -1 with errno set: ESTALE when it is not the
// run's file, EEXIST when `to` is taken, else the system's error.
int moveOwnFileAt(int fromFolder, const std::string& from, const FileIdentity& own, int toFolder,
                  const std::string& to);

} // namespace korvane::platform
