#pragma once
// The new name of a folder of the run's own where the file system cannot
// rename folders (FAT through fusefat refuses a rename over an empty folder
// and loses what a renamed folder holds): a folder made new under the name,
// the run's files moved into it one at a time (the one that marks the folder
// complete last), then the emptied folder removed.
// Any thread; the caller holds the name's claim.

#include "platform/posix/OwnEntries.h"

#include <string>
#include <vector>

namespace korvane::platform {

// What a move found.
struct FolderMoveReport {
    std::vector<std::string> moved; // the files that stand in the new folder
    std::string failed;             // the file whose move failed
    bool oldFolderKept = false;     // it holds entries the run did not write
};

// Gives the run's folder `from` of the held folder `folder` (the folder `own`
// names) the name `to` there without renaming it: `to` is made new (never
// replacing anything), checked to be the run's own and empty, and the
// regular files in `from` that `written` recorded are moved into it, each
// checked before and after (moveOwnFileAt), `last` after all others; then
// `from` is removed while it is the run's and empty (anything else in it
// keeps it: oldFolderKept). Returns 0, or -1 with errno set: EEXIST when
// `to` is taken (nothing moved), ESTALE when `from` is not the run's folder,
// else the error of the move of report.failed; the files moved before it
// are moved back, and those that could not be stay in report.moved, in the
// new folder, which then stays too.
int moveFolderByFiles(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                      const WrittenFiles& written, const std::string& last, FolderMoveReport& report);

} // namespace korvane::platform
