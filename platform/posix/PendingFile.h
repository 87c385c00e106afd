#pragma once
// An output file written under a hidden temporary name in its folder and
// given its final name only once complete (flushed before and after), made
// new and renamed relative to a folder held open since it was checked, the
// removal of what a run made only while it is still the run's own, the
// clean-up of temporaries that an ended process left, and a held claim on a
// name not written yet.
// Any thread; one object is used by one thread at a time.

#include <cstdio> // ::renameat
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

namespace korvane::platform {

// Which file a name stood for when it was looked at: device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};
// What `path` itself (a link not followed) is; unknown when it is missing.
FileIdentity fileIdentityOf(const std::string& path);
// What the open `fd` is; unknown when it cannot be asked.
FileIdentity fileIdentityOfDescriptor(int fd);
// True when `path` (not followed) is still the file `identity` names.
bool isSameFile(const std::string& path, const FileIdentity& identity);

// The files a run made, by identity, recorded as each is created: what a
// stop may remove from a folder of the run's own. Any thread.
class WrittenFiles {
public:
    void add(const FileIdentity& identity);
    // A file the run removed again: its inode may come to another file.
    void forget(const FileIdentity& identity);
    bool contains(dev_t device, ino_t inode) const;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> files_;
};

// How the finished file takes its final name.
enum class CommitMode {
    Replace,   // an existing file of that name is replaced
    NoReplace, // an existing entry of that name makes the commit fail (EEXIST)
};

// What a commit puts on the disk besides the rename.
enum class CommitSync {
    // The file's data before the rename and the folder's entry after it: the
    // name never stands for a cut or empty file after a power cut.
    FileAndFolder,
    // Nothing: the writer flushed the file itself, and the folder is flushed
    // once for many files (the frames of a sequence, with their manifest).
    WriterFlushes,
};

// What removing an entry of the run's own found right at the act.
enum class OwnRemoval {
    Removed, // it was the run's own and is gone
    Absent,  // nothing stands under the name
    NotOwn,  // something else stands there now: left as it is
    Kept,    // the run's folder stays: it holds entries the run did not write
    Failed,  // the system refused; errno set
};

// Removes `path` (not followed) only while it is the file `identity` names:
// the name is compared right before the unlink, in its folder held open.
OwnRemoval removeOwnFile(const std::string& path, const FileIdentity& identity);
// Removes the folder `path` (not followed) only while it is the folder
// `identity` names: the regular files in it of names `accepts` takes, the
// temporaries of such names that this process or an ended one of this
// origin made, and then the folder itself once nothing is left in it. Each
// entry is looked at right before its removal, relative to the folder held
// open; anything else stays, and so does the folder (Kept).
OwnRemoval removeOwnFolder(const std::string& path, const FileIdentity& identity,
                           bool (*accepts)(std::string_view name));
// The same for the entry `name` of the held folder `folder`.
OwnRemoval removeOwnFileAt(int folder, const std::string& name, const FileIdentity& identity);
// The folder `name` of the held folder `folder`, while it is the folder
// `identity` names: the entries in it that `written` recorded (a frame, a
// manifest, a temporary the run made), each compared right before its
// unlink, then the folder once empty. Anything else in it keeps the folder
// (Kept).
OwnRemoval removeOwnFolderAt(int folder, const std::string& name, const FileIdentity& identity,
                             const WrittenFiles& written);

// A hidden name beside `path` for this process:
// ".<name>.korvane-<origin>.<pid>.<n>.tmp" (see PendingFileNames.h; the
// name shortened on a character boundary so that the result stays within
// NAME_MAX). Each call gives a new name.
std::string temporaryPathBeside(const std::string& path);
// The same name written into `out`, whose storage is reused.
void assignTemporaryPathBeside(const std::string& path, std::string& out);

// Renames `from` to `to` unless `to` exists (anything, a link included).
// Returns 0, or -1 with errno set (EEXIST when `to` exists). On a file
// system without an exclusive rename a file is linked and then unlinked
// from `from`; a folder is renamed over an empty folder made under `to`.
int renameNoReplace(const std::string& from, const std::string& to);

// renameNoReplace between entries of held folders.
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Gives the run's own entry `from` of the held folder `folder` (the file or
// folder `own` names) the name `to` there, replacing what stands under `to`
// only in mode Replace. Nothing but the run's own ever takes the name. In a
// folder only this user can change (its own, not writable by others, or a
// sticky one of its own or root's) `from` is checked and renamed as it is.
// Anywhere else the entry is moved first into a folder of the run's own made beside it for
// this (mode 0700, held open), only while `from` stands for it, and checked
// again there, where nobody else can change it; another's entry put under
// `from` in the moment between is moved back at once and never named. When
// `from` no longer stands for the run's file, the file is linked there from
// the descriptor `file` open on it (-1: none, as for a folder, which cannot
// be linked; the call closes it). The name is then given from that folder
// (through `replace` in mode Replace), and the folder removed. Returns 0, or -1 with errno set:
// ESTALE when `from` is not the run's entry and `file` cannot name it,
// EEXIST when `to` is taken (NoReplace), else the system's error; on a
// failure the entry is back under `from` when it came from there (a file
// linked from its descriptor is unlinked again).
int renameOwnEntryAt(int folder, const std::string& from, const FileIdentity& own, const std::string& to,
                     CommitMode mode, int file = -1,
                     int (*replace)(int, const char*, int, const char*) = &::renameat);

namespace detail {
// The folder form of the fallback above, for its tests.
int renameFolderNoReplace(const std::string& from, const std::string& to);
int renameFolderNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
} // namespace detail

// Creates a hidden folder of temporaryPathBeside's naming beside `path`
// (exclusively, mode 0777 less the umask) and names it in `folder`. False
// with errno set when it cannot be made.
[[nodiscard]] bool makeTemporaryFolderBeside(const std::string& path, std::string& folder);
// The same in the held folder `folder`, beside its entry `finalName`: the
// folder is made there (mkdirat), its name put in `name`.
[[nodiscard]] bool makeTemporaryFolderIn(int folder, const std::string& finalName, std::string& name);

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
};

// What a clean-up of a folder may take besides its test of each name.
struct StaleSweep {
    // The final names whose temporaries may go (every name when null).
    bool (*acceptsFinalName)(std::string_view finalName) = nullptr;
    // Whether abandoned name claims go too.
    bool claims = true;
    // Temporary folders (of the same naming, origin and ended maker) go when
    // this is set: with the regular files in them whose names it accepts and
    // the ended temporaries of such names, and then only when nothing else
    // is left in them.
    bool (*acceptsFolderEntry)(std::string_view name) = nullptr;
};

// Removes from `folder` what this program provably left there and nobody
// uses: temporaries of temporaryPathBeside's naming made by a process of
// this host, boot and PID namespace (the origin in the name) that has ended,
// and, when the sweep says so, NameClaim markers of the same origin whose
// lock is free and temporary folders. Every other name, another origin's,
// an older naming's, and anything not a regular file (or such a folder), is
// left alone. Links are not followed.
// Returns how many entries were removed.
int removeStaleTemporaries(const std::string& folder, const StaleSweep& sweep = {});
// The same in the held folder `folder`.
int removeStaleTemporariesIn(int folder, const StaleSweep& sweep = {});

// A claim on a file name in a folder, held by this object: a hidden marker
// ".<name>.korvane.claim" (claimMarkerName) that names this process's origin,
// created exclusively and locked for the claim's life. Other claims of the
// same name fail while it is held; a marker of this origin whose holder
// ended (its lock is free) is taken over, one of another origin never.
class NameClaim {
public:
    NameClaim() = default;
    ~NameClaim();
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

    // Claims `name` in `folder`. True when this object holds it now; false
    // with errno EEXIST while another claim holds it, or another errno when
    // the marker cannot be made.
    [[nodiscard]] bool claim(const std::string& folder, const std::string& name);
    // The same in the held folder `folder` (held on by the claim).
    [[nodiscard]] bool claimIn(int folder, const std::string& name);
    // Gives the claim up and removes its marker (while the marker's name
    // still stands for it).
    void release();
    bool held() const { return fd_ >= 0; }

private:
    std::string markerName_;
    int folder_ = -1; // owned
    int fd_ = -1;
};

} // namespace korvane::platform
