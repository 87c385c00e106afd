#pragma once
// The new name of a folder of the run's own where the file system cannot
// rename folders (FAT through fusefat refuses a rename over an empty folder
// and loses what a renamed folder holds): a folder made new under the name,
// the run's files moved into it one at a time (the one that marks the folder
// complete last; the mark of the unfinished folder, UnfinishedFolderMark.h,
// stays behind), then the emptied folder removed. A record of the move
// (FolderMoveRecord.h) stands in the old folder from before the new one is
// made until the move is done, so that the next run finishes a move that a
// run ended in the middle of (finishEndedFolderMove).
// Any thread; the caller of moveFolderByFiles holds the name's claim.

#include "platform/posix/OwnEntries.h"

#include <atomic>
#include <functional>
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
// new folder, which then stays too (and so does the record). While files
// keep moving, the move counts as work in progress (ProgressingWork.h).
// A `stop` that is set while fewer than half of the files have moved moves
// them back the same way (ECANCELED, report.failed empty); from half on the
// move goes on to its end, the shorter way either way. `undone`, when set,
// is called once a move that fails has every file in `from` again and its
// record gone, while the move still counts as work in progress, so that
// what the caller notes for the process's end is in place before a stop's
// bound can end it.
int moveFolderByFiles(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                      const WrittenFiles& written, const std::string& last, FolderMoveReport& report,
                      const std::atomic<bool>* stop = nullptr, const std::function<void()>& undone = {});

// What finishEndedFolderMove found and did.
enum class EndedMove {
    NoRecord,  // the folder holds no record of a move: nothing done
    Completed, // the files left moved into the new folder, the last one last; the record removed
    Undone,    // some recorded file is gone: those in the new folder moved back and it was removed, then the record
    NotBegun,  // nothing of the run's stands under the new name (never made, or removed since): the record removed
    LeftAlone, // the new name holds what is not provably the run's, or a step failed (`reason`): all stays
    Untrusted, // the new name holds a folder others cannot change, on a mount that shows every entry as one
               // owner (`reason`): nothing moved, the record left for the caller to take with its folder
    Busy,      // another process is finishing the same move
};
struct EndedMoveReport {
    EndedMove outcome = EndedMove::NoRecord;
    std::string to;     // the new folder's name, as the record gives it
    int moved = 0;      // files moved (into the new folder, or back)
    std::string reason; // for LeftAlone
};

// Finishes the move by files that a run which has ended (the caller's
// judgement) left from the folder held at `from`, an entry of the held
// folder `folder` that the caller judged the run's through that descriptor,
// by the record in it, held locked meanwhile. The record must be a file of
// this user's (on a mount that gives every entry one owner, any). The entry
// under the record's name is judged the run's new folder when it is a
// folder of this user's, the one the record says the move made (where the
// mount keeps identities; a record that says none is taken for an empty
// folder only), that holds nothing but recorded files, each as recorded and
// none also still in `from`; an empty one is the folder made just before
// the run ended. Then the move is completed when every recorded file stands
// in one of the two folders, and undone otherwise. Anything else under the
// name, or a folder that holds anything else, leaves both folders as they
// stand (LeftAlone), so that a later clean-up never removes the files of a
// sequence that stands half under its name, nor moves another sequence's.
// Where the mount shows every entry as one owner but keeps the mode bits
// (mountShowsOneOwnerKeepingModes), the record may be another user's: a
// folder under the name that others cannot change by its mode bits loses
// nothing and gains nothing (Untrusted).
// Files are moved as moveOwnFileAt moves them.
EndedMoveReport finishEndedFolderMove(int folder, int from);

} // namespace korvane::platform
