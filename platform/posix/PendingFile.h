#pragma once
// An output file written under a hidden temporary name in its folder and
// given its final name only once complete (flushed before and after): made
// new relative to a folder held open since it was checked, committed by
// renameOwnEntryAt so that only the file made takes the name, and removed
// unless committed only while its temporary name still stands for it.
// Any thread; one object is used by one thread at a time.

#include "platform/posix/ExitRemovals.h"
#include "platform/posix/OpenFileRegistry.h"
#include "platform/posix/OwnEntries.h"
#include "platform/posix/OwnEntryRename.h"

#include <string>

namespace korvane::platform {

// What a commit puts on the disk besides the rename.
enum class CommitSync {
    // The file's data before the rename and the folder's entry after it: the
    // name never stands for a cut or empty file after a power cut.
    FileAndFolder,
    // Nothing: the writer flushed the file itself, and the folder is flushed
    // once for many files (the frames of a sequence, with their manifest).
    WriterFlushes,
};

class PendingFile {
public:
    // Picks a free temporary name beside finalPath; nothing is created yet.
    // The writer creates the file at tempPath() itself, as it would have
    // created finalPath.
    explicit PendingFile(std::string finalPath);
    // No file yet: reset() names one.
    PendingFile() = default;
    // Removes the temporary file unless commit() succeeded.
    ~PendingFile();

    // Creates the temporary new (O_EXCL, never through a link) in the held
    // folder `folder` (which the caller keeps open for this object's life),
    // beside that folder's entry `finalName`, mode 0666 less the umask, and
    // keeps it open: the writer writes to fd(). The current temporary is
    // discarded first. The flush, the rename and a removal then act on that
    // folder and that file only: the name is compared with the file created
    // (device and inode) right before each. The file is recorded in
    // `record` when given (and dropped from it when removed). False with
    // errno set.
    [[nodiscard]] bool create(int folder, const std::string& finalName, WrittenFiles* record = nullptr);
    // The descriptor create() opened (-1 before, and after a commit or
    // discard closed it).
    int fd() const { return fd_; }
    // The size of the file create() opened, read from its descriptor; -1
    // when none is open.
    long long sizeNow() const;
    // The file create() made (unknown for a writer that creates by name).
    const FileIdentity& createdFile() const { return created_; }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Paths as given; after create() names in the held folder.
    const std::string& finalPath() const { return finalPath_; }
    const std::string& tempPath() const { return tempPath_; }
    bool committed() const { return committed_; }
    // The file the commit gave the final name (unknown before): a later
    // removal takes that name only while it still stands for this file.
    const FileIdentity& committedFile() const { return committedFile_; }

    // Renames the complete temporary file to the final name (the writer has
    // closed it), flushed as `sync` says. False with errno set (a failed
    // flush of the file included) and the temporary file left for the
    // destructor (or discard()) to remove.
    [[nodiscard]] bool commit(CommitMode mode, CommitSync sync = CommitSync::FileAndFolder);
    // Removes the temporary file now (after create() only while the name
    // still stands for the file made); a committed file is not touched.
    void discard();
    // Starts over with another file: the current temporary is removed unless
    // committed, then a free temporary name beside finalPath is picked. The
    // names' storage is kept, so a writer of many files allocates no names.
    void reset(const std::string& finalPath);

private:
    void pickTemporaryName();
    bool commitInFolder(CommitMode mode, CommitSync sync);

    std::string finalPath_;
    std::string tempPath_;
    bool committed_ = false;
    FileIdentity committedFile_;
    int folder_ = -1; // the held folder of create(), not owned
    int fd_ = -1;
    FileIdentity created_;
    WrittenFiles* record_ = nullptr;
    // The temporary made by create(), for a process that ends at once.
    ExitRemoval exitNote_;
    OpenFileNote openNote_; // that file while fd_ is open on it
};

} // namespace korvane::platform
