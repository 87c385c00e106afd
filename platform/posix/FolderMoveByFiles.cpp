#include "platform/posix/FolderMoveByFiles.h"

#include "common/PathTarget.h"
#include "common/ProgressingWork.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/FolderMoveRecord.h"
#include "platform/posix/FolderSharing.h"
#include "platform/posix/OpenFileRegistry.h"
#include "platform/posix/OwnEntryRename.h"
#include "platform/posix/UnfinishedFolderMark.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

struct Entry {
    std::string name;
    FileIdentity identity;
    FolderMoveRecord::File recorded;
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
        // The mark of the unfinished folder stays with it.
        if (std::strcmp(entry->d_name, kUnfinishedMarkName) != 0
            && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && written.contains(st.st_dev, st.st_ino))
            files.push_back({entry->d_name, fileIdentityOfStatus(st), {entry->d_name, st.st_size}});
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

// The record of the move of `files` into `to`.
FolderMoveRecord moveRecord(const std::string& to, const std::vector<Entry>& files)
{
    FolderMoveRecord record;
    record.to = to;
    for (const Entry& file : files)
        record.files.push_back(file.recorded);
    return record;
}

// Writes the record again with the folder the move made, so that a later
// run finishes the move only into that folder. Where that fails the record
// stands as it was (a later run then moves nothing into a folder that is
// not empty where the mount keeps identities).
void recordMadeFolder(int source, FolderMoveRecord& record, const FileIdentity& made, FileIdentity& recordFile)
{
    record.made = made;
    FileIdentity rewritten;
    if (writeFolderMoveRecord(source, record, rewritten, CommitMode::Replace))
        recordFile = rewritten;
}

} // namespace

int moveFolderByFiles(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                      const WrittenFiles& written, const std::string& last, FolderMoveReport& report,
                      const std::atomic<bool>* stop, const std::function<void()>& undone)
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
    // A stop lets the move finish while files keep moving; one that ends the
    // process in the middle anyway leaves the record for the next run.
    common::ProgressingWork progress(to + " stays half moved; the next export into its folder completes the move");
    // Every file back in `from`, nothing of the move left: said to the
    // caller before `progress` ends.
    const auto failUndone = [&undone] {
        const int err = errno;
        if (undone)
            undone();
        errno = err;
        return -1;
    };
    // Where the mount fixes owner and mode bits (FAT) identities are not
    // kept and a later run does not ask them: asked here, before the
    // record, so that nothing more stands between the new folder and the
    // first file's move.
    const bool keepsIdentities = !mountFixesOwnerOrMode(folder);
    FileIdentity recordFile;
    FolderMoveRecord record = moveRecord(to, files);
    if (!writeFolderMoveRecord(source.fd(), record, recordFile))
        return failUndone();
    const auto dropRecord = [&] {
        const int err = errno;
        (void)removeOwnFileAt(source.fd(), kFolderMoveRecordName, recordFile);
        errno = err;
    };
    FileIdentity made;
    const common::HeldFolder target(makeEmptyFolder(folder, to, st, made));
    if (!target.valid()) {
        dropRecord();
        return failUndone();
    }
    if (keepsIdentities)
        recordMadeFolder(source.fd(), record, made, recordFile);
    for (const Entry& file : files) {
        const bool stopped = stop && stop->load() && report.moved.size() * 2 < files.size();
        if (!stopped && moveOwnFileAt(source.fd(), file.name, file.identity, target.fd(), file.name) == 0) {
            report.moved.push_back(file.name);
            progress.progressed();
            continue;
        }
        const int err = stopped ? ECANCELED : errno;
        if (!stopped)
            report.failed = file.name;
        progress.undoing();
        // Back where they were, so that the sequence stands in one folder.
        std::vector<std::string> left;
        for (auto it = report.moved.rbegin(); it != report.moved.rend(); ++it) {
            const auto entry = std::find_if(files.begin(), files.end(), [&](const Entry& e) { return e.name == *it; });
            if (moveOwnFileAt(target.fd(), *it, entry->identity, source.fd(), *it) != 0)
                left.insert(left.begin(), *it);
            progress.progressed();
        }
        report.moved = left;
        if (left.empty()) {
            if (judgeEntry(folder, to, made) == OwnRemoval::Removed)
                ::unlinkat(folder, to.c_str(), AT_REMOVEDIR); // only while still empty
            // Otherwise the record stays: the next run's clean-up puts back
            // what this could not.
            dropRecord();
            errno = err;
            return failUndone();
        }
        errno = err;
        return -1;
    }
    // Kept through a power cut before the old folder goes.
    syncHeldFolder(target.fd());
    dropRecord();
    report.oldFolderKept = removeOwnFolderAt(folder, from, own, written) == OwnRemoval::Kept;
    return 0;
}

namespace {

// The recorded files found in a folder, by their place in the record.
struct Found {
    std::vector<bool> here;
    std::vector<FileIdentity> identity;
    bool others = false; // anything the record does not name as it is
};

int recordedIndex(const FolderMoveRecord& record, const std::string& name)
{
    for (size_t i = 0; i < record.files.size(); ++i)
        if (record.files[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Which recorded files stand in the held folder `fd`, each as recorded.
// `skip` is a name that belongs there besides them (the record itself).
bool findRecorded(int fd, const FolderMoveRecord& record, const char* skip, Found& found)
{
    found.here.assign(record.files.size(), false);
    found.identity.assign(record.files.size(), {});
    DIR* dir = listFolder(fd);
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (skip && name == skip))
            continue;
        const int i = recordedIndex(record, name);
        struct stat st {};
        if (i >= 0 && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && matchesRecordedFile(st, record.files[static_cast<size_t>(i)])) {
            found.here[static_cast<size_t>(i)] = true;
            found.identity[static_cast<size_t>(i)] = fileIdentityOfStatus(st);
        } else {
            found.others = true;
        }
    }
    ::closedir(dir);
    return true;
}

// The locked record of the held folder `fd`; -1 with `report` saying why.
int lockRecord(int fd, EndedMoveReport& report)
{
    const int recordFd = ::openat(fd, kFolderMoveRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (recordFd < 0) {
        report.outcome = errno == ENOENT ? EndedMove::NoRecord : EndedMove::LeftAlone;
        report.reason = "its record cannot be opened";
        return -1;
    }
    struct stat opened {};
    struct stat named {};
    if (::flock(recordFd, LOCK_EX | LOCK_NB) != 0) {
        report.outcome = errno == EWOULDBLOCK ? EndedMove::Busy : EndedMove::LeftAlone;
        report.reason = "its record cannot be locked";
    } else if (::fstat(recordFd, &opened) != 0 || ::fstatat(fd, kFolderMoveRecordName, &named, AT_SYMLINK_NOFOLLOW) != 0
               || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        // Another process finished the move meanwhile.
        report.outcome = EndedMove::Busy;
    } else {
        return recordFd;
    }
    ::close(recordFd);
    return -1;
}

// Moves the recorded files marked in `found` from `fromFd` to `toFd`, in
// the record's order; false (reason in `report`) at the first that fails.
bool moveRecorded(int fromFd, int toFd, const FolderMoveRecord& record, const Found& found, EndedMoveReport& report)
{
    for (size_t i = 0; i < record.files.size(); ++i) {
        if (!found.here[i])
            continue;
        const std::string& name = record.files[i].name;
        if (moveOwnFileAt(fromFd, name, found.identity[i], toFd, name) != 0) {
            report.outcome = EndedMove::LeftAlone;
            report.reason = "moving " + name + " failed: " + std::strerror(errno);
            return false;
        }
        ++report.moved;
    }
    return true;
}

// Reads the locked record `recordFd` of the held folder `from`, while it is
// a file of this user's (on a mount that gives every entry one owner, any):
// false with `report` saying why.
bool readOwnRecord(int recordFd, int from, FolderMoveRecord& record, EndedMoveReport& report)
{
    struct stat st {};
    report.outcome = EndedMove::LeftAlone;
    if (::fstat(recordFd, &st) != 0 || !madeByThisUser(st, from)) {
        report.reason = "its record is not this user's";
        return false;
    }
    if (!readFolderMoveRecord(recordFd, record)) {
        report.reason = "its record cannot be read";
        return false;
    }
    report.outcome = EndedMove::NoRecord;
    return true;
}

// Whether the folder held at `target` (status `st`) in the held folder
// `folder` is the one the move recorded making. Where the mount keeps the
// identity of entries it must be the recorded one; a record that names none
// (written before the folder was made, or by an older run) is taken only
// for an empty folder, the one made just before the run ended. Where the
// mount gives every entry one owner and fixes its mode bits (FAT, exFAT)
// the identity is not kept from one look-up to the next, and anyone who may
// write there may remove the files all the same: the name is all there is.
// False with `report` saying why.
bool isRecordedFolder(int folder, int target, const struct stat& st, const FolderMoveRecord& record,
                      EndedMoveReport& report)
{
    if (sameIdentity(st, record.made) || mountFixesOwnerOrMode(folder))
        return true;
    if (!record.made.known && isEmptyFolder(target))
        return true;
    report.outcome = EndedMove::LeftAlone;
    report.reason = record.made.known ? record.to + " is not the folder the move made"
                                      : "its record does not say which folder the move made";
    return false;
}

// Whether the folder whose status is `st` is one whose entries nobody but
// its owner (and root) can change, by its mode bits alone: writable by
// neither group nor others, or sticky.
bool closedToOthersByMode(const struct stat& st)
{
    return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// Whether the record may move files out of or into the folder held at
// `target` (status `st`) in the held folder `folder`. Where the mount shows
// every entry as one owner and keeps the mode bits, anyone who may write to
// `folder` can make a hidden folder of an ended run's shape with a record
// that names a folder of this user's; a folder others cannot change by its
// mode bits is then left as it stands, since they could not have moved the
// files either. Where no permissions are checked (FAT, exFAT) anyone who
// may write there may change the folder just as well. False with `report`
// saying why.
bool recordMayChange(int folder, const struct stat& st, EndedMoveReport& report)
{
    if (!closedToOthersByMode(st) || !mountShowsOneOwnerKeepingModes(folder))
        return true;
    report.outcome = EndedMove::Untrusted;
    report.reason = "others cannot change " + report.to + ", and every entry of this mount shows one owner";
    return false;
}

} // namespace

EndedMoveReport finishEndedFolderMove(int folder, int from)
{
    EndedMoveReport report;
    const int recordFd = lockRecord(from, report);
    if (recordFd < 0)
        return report;
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } const lock{recordFd}; // the close at the end frees the lock
    FolderMoveRecord record;
    if (!readOwnRecord(recordFd, from, record, report))
        return report;
    report.to = record.to;
    const FileIdentity recordFile = fileIdentityOfDescriptor(recordFd);
    // Open while it is removed: a FUSE mount keeps it under a hidden name
    // in the folder it is removed from until the close.
    const OpenFileNote openRecord(recordFile);
    const auto dropRecord = [&](EndedMove outcome) {
        report.outcome = outcome;
        if (removeOwnFileAt(from, kFolderMoveRecordName, recordFile) != OwnRemoval::Removed) {
            report.outcome = EndedMove::LeftAlone;
            report.reason = std::string("its record cannot be removed: ") + std::strerror(errno);
        }
        return report;
    };

    // What stands under the new name: the run's folder, or nothing of it.
    const common::HeldFolder target(::openat(folder, record.to.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!target.valid() || ::fstat(target.fd(), &st) != 0 || !madeByThisUser(st, folder))
        return dropRecord(EndedMove::NotBegun);
    if (!recordMayChange(folder, st, report) || !isRecordedFolder(folder, target.fd(), st, record, report))
        return report;
    const FileIdentity targetIdentity = fileIdentityOfStatus(st);
    Found moved;
    Found left;
    if (!findRecorded(target.fd(), record, nullptr, moved) || !findRecorded(from, record, kFolderMoveRecordName, left)) {
        report.outcome = EndedMove::LeftAlone;
        report.reason = std::string("a folder cannot be listed: ") + std::strerror(errno);
        return report;
    }
    bool twice = false;
    bool complete = true;
    for (size_t i = 0; i < record.files.size(); ++i) {
        twice = twice || (moved.here[i] && left.here[i]);
        complete = complete && (moved.here[i] || left.here[i]);
    }
    if (moved.others || twice) {
        report.outcome = EndedMove::LeftAlone;
        report.reason = record.to + " holds files the move did not record";
        return report;
    }
    if (complete) {
        if (!moveRecorded(from, target.fd(), record, left, report))
            return report;
        syncHeldFolder(target.fd());
        return dropRecord(EndedMove::Completed);
    }
    // Not all of the sequence is left: what moved goes back, and the folder
    // made for it with it.
    if (!moveRecorded(target.fd(), from, record, moved, report))
        return report;
    if (judgeEntry(folder, record.to, targetIdentity) != OwnRemoval::Removed
        || ::unlinkat(folder, record.to.c_str(), AT_REMOVEDIR) != 0) {
        report.outcome = EndedMove::LeftAlone;
        report.reason = "the emptied " + record.to + " cannot be removed";
        return report;
    }
    return dropRecord(EndedMove::Undone);
}

} // namespace korvane::platform
