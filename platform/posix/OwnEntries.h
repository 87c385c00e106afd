#pragma once
// Which file a name stands for (device and inode), the record of the files
// a run made, and the removal of a run's own file or folder only while its
// name still stands for it: each name is compared right before the act,
// relative to its folder held open. Also the listing and emptying of a held
// folder that the removals and the clean-ups share.
// Any thread; a WrittenFiles may be shared between threads.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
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
// The file a status read names.
FileIdentity fileIdentityOfStatus(const struct stat& st);
// True when `path` (not followed) is still the file `identity` names.
bool isSameFile(const std::string& path, const FileIdentity& identity);
// True when the status `st` is of the file `identity` names.
bool sameIdentity(const struct stat& st, const FileIdentity& identity);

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

// What removing an entry of the run's own found right at the act.
enum class OwnRemoval {
    Removed, // it was the run's own and is gone
    Absent,  // nothing stands under the name
    NotOwn,  // something else stands there now: left as it is
    Kept,    // the run's folder stays: it holds entries the run did not write
    Failed,  // the system refused; errno set
};

// Whether `name` in the held folder `folder` is, right now, the entry
// `identity` names: Removed (it is; nothing is removed), Absent or NotOwn;
// Failed when its status cannot be read.
OwnRemoval judgeEntry(int folder, const std::string& name, const FileIdentity& identity);

// Removes `path` (not followed) only while it is the file `identity` names,
// relative to its folder held open (removeOwnFileAt).
OwnRemoval removeOwnFile(const std::string& path, const FileIdentity& identity);
// The same for the entry `name` of the held folder `folder`. Where nobody
// but this user can rename the folder's entries the name is compared right
// before the unlink. Where others can, the entry is first moved into a
// folder of the run's own made beside it (PrivateFolder) and compared
// there, where nobody else can change it, before the unlink: an entry of
// another's that took the name in the moment between goes back under it
// (or, when the name was taken again meanwhile, under a free name beside
// it, PrivateFolder::removeEntry), never removed. Where no such folder can be made (a mount
// that fixes owner or mode bits, a full disk) it is removed as
// removeOwnFileCheckedAt does.
OwnRemoval removeOwnFileAt(int folder, const std::string& name, const FileIdentity& identity);
// The name compared right before the unlink, without a private folder: in a
// folder where others can rename entries, one who exchanges an entry of
// theirs with it in the moment between the two has theirs removed.
OwnRemoval removeOwnFileCheckedAt(int folder, const std::string& name, const FileIdentity& identity);
// The folder `name` of the held folder `folder`, while it is the folder
// `identity` names: the entries in it that `written` recorded (a frame, a
// manifest, a temporary the run made), each compared right before its
// unlink, then the folder once empty. The folder's mark
// (UnfinishedFolderMark.h) goes last, after all the others, so that a
// removal cut short leaves a folder that a later sweep still takes (one
// whose removals failed keeps it). Anything else in it keeps the folder
// (Kept), no longer marked.
// `progressed`, when set, is called after each entry looked at.
OwnRemoval removeOwnFolderAt(int folder, const std::string& name, const FileIdentity& identity,
                             const WrittenFiles& written, const std::function<void()>& progressed = {});

// An O_PATH descriptor of the folder `path` ("." when empty); -1 with errno
// set.
int holdFolder(const std::string& path);
// A listing of the entries of the held folder `folder`; null with errno set.
DIR* listFolder(int folder);

// What emptying a folder left in it.
struct FolderLeft {
    int others = 0; // entries it did not take: not regular files, other names
    int failed = 0; // entries it took whose removal failed
    int err = 0;    // the first failure's errno
};
// Removes from the held folder `fd` the regular files `takes` accepts (by
// name and status); each entry is looked at, and removed only while it is
// the file looked at, as removeOwnFileAt removes it. A file that another
// put under the name meanwhile counts among the others. `progressed`, when
// set, is called after each entry looked at.
FolderLeft clearFolder(int fd, const std::function<bool(std::string_view name, const struct stat& st)>& takes,
                       const std::function<void()>& progressed = {});

namespace detail {
// Called, when set, right before a removal or a commit acts by name on an
// entry it has looked at (the unlink, the move into the private folder, the
// move back out of it): the moment in which another user's exchange would
// come. Tests make their exchange
// there; null (the default) calls nothing.
using BeforeActByName = void (*)(int folder, const char* name);
void setBeforeActByNameForTesting(BeforeActByName call);
// Calls the function set, if any.
void beforeActByName(int folder, const std::string& name);
} // namespace detail

} // namespace korvane::platform
