#pragma once
// The record a move by files (FolderMoveByFiles.h) leaves in the folder it
// empties, written before the new folder is made and removed once the move
// is done or undone: the name the folder takes, each file that moves, with
// its size, and, written again once the new folder is made, which folder
// that is (device and inode, where the mount keeps them). A run that ended in the middle of
// the move leaves it, and the next run's clean-up finishes the move by it:
// on file systems where folders cannot be renamed (FAT through fusefat) the
// device and inode numbers are not kept from one mount, nor from one look-up
// to the next once the kernel has dropped them, so the files are known by
// what the record says of them instead.
// Any thread.

#include "platform/posix/OwnEntries.h"
#include "platform/posix/OwnEntryRename.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace korvane::platform {

// The record's name in the folder the files move out of.
inline constexpr const char* kFolderMoveRecordName = "folder-move.korvane";

struct FolderMoveRecord {
    struct File {
        std::string name;
        off_t size = 0;
    };
    std::string to;          // the new folder's name, beside the old one
    std::vector<File> files; // in the order they move (the one that marks the folder complete last)
    FileIdentity made;       // the new folder, once made (unknown before, and in records of older runs)
};

// Whether `st` is of the file `file` recorded (regular, of its size).
bool matchesRecordedFile(const struct stat& st, const FolderMoveRecord::File& file);

// Writes the record into the held folder `folder` under kFolderMoveRecordName
// (made new under a temporary name, flushed, then named; never replacing,
// or in mode Replace in place of the record written before) and puts the
// file's identity in `written`. False with errno set.
[[nodiscard]] bool writeFolderMoveRecord(int folder, const FolderMoveRecord& record, FileIdentity& written,
                                         CommitMode mode = CommitMode::NoReplace);

// Reads the record from its descriptor (at most a few MiB of text of the
// form writeFolderMoveRecord writes; plain names only). False with errno
// set: EINVAL for a text that is not such a record.
[[nodiscard]] bool readFolderMoveRecord(int fd, FolderMoveRecord& record);

} // namespace korvane::platform
