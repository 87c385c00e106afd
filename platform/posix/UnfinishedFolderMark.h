#pragma once
// The mark of a hidden folder a run builds an output in (a DNG sequence): a
// file the run makes in the folder right after it made the folder, and
// removes last before the folder takes its final name, so that a finished
// folder never carries it. A clean-up takes a hidden folder of the
// temporary naming for an ended run's leftover only while it carries the
// mark as a file of this user's: someone else who may rename entries beside
// a finished folder of this user's can give it a hidden name, but cannot
// make a file in it. (On a mount that gives every entry one owner anyone who
// may write there can make the mark; there anyone may remove the folder's
// files just as well.)
// Any thread.

#include "platform/posix/OwnEntries.h"

namespace korvane::platform {

// The mark's name in the folder.
inline constexpr const char kUnfinishedMarkName[] = "unfinished.korvane";

// Makes the mark new in the held folder `folder` (O_EXCL, never through a
// link) and puts its identity in `mark`. False with errno set.
[[nodiscard]] bool markFolderUnfinished(int folder, FileIdentity& mark);

// Whether the held folder `folder` carries the mark: a regular file under
// its name whose owner is this user (or, on a mount that gives every entry
// one owner, that owner).
bool carriesUnfinishedMark(int folder);

} // namespace korvane::platform
