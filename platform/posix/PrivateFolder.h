#pragma once
// A folder of the run's own beside the entries of a held folder, made for
// one move: mode 0700, so that nobody else can put anything into it or take
// anything out, and held open, so that it is the same folder whatever
// becomes of its name. It carries a mark (a file of this user's made in it
// right after it was closed to others, removed last): a clean-up takes a
// folder of its naming for an ended run's leftover only by that mark, which
// someone who may rename a folder of this user's into the naming cannot
// make in it. Removed at the end while empty and while its name still
// stands for it. Also the removal of a run's own file through such a
// folder, where others can rename entries beside it.
// Any thread; one object is used by one thread.

#include "platform/posix/OwnEntries.h"

#include <string>

namespace korvane::platform {

// What is known of the mount of the folder a private folder is made in.
enum class MountKeepsOwners {
    Unknown, // a folder made there that shows another owner is probed for it
    Yes,     // asked already: a folder of another owner is never the one made
};

class PrivateFolder {
public:
    // Makes the folder in the held folder `parent` (which stays open for
    // this object's life), of the temporary naming beside its entry
    // `beside`, and marks it. valid() says whether it was made; errno is set
    // when not: ESTALE when what stands under its name is not the folder
    // just made, EPERM when the mount keeps it open to others, the mark's
    // error (never ESTALE) when it cannot be marked. A folder it made but
    // cannot use is removed again at once.
    PrivateFolder(int parent, const std::string& beside, MountKeepsOwners owners = MountKeepsOwners::Unknown);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Not valid because the mount gives every entry another owner (errno
    // ESTALE all the same).
    bool ownerFixedByMount() const { return ownerFixed_; }
    int fd() const { return fd_; }
    // What it holds stays with it, and for a person to look at: its mark
    // goes, so that no clean-up takes it.
    void keep();
    bool kept() const { return kept_; }

    // Removes the entry `name` of the parent folder while it is the file
    // `identity` names: moved in here (by name, the one act by name) and
    // compared here, where nobody else can change it, before the unlink. An
    // entry of another's moved in goes back under `name` or, when the name
    // was taken again meanwhile, under a free name beside it
    // ("NAME.returned-N", never replacing), and a log line says where; only
    // when neither can be had does it stay here, the folder kept (the line
    // names it). Again after any result while the folder is not kept.
    OwnRemoval removeEntry(const std::string& name, const FileIdentity& identity);

    // Moves the entry in here, another's, back into the parent folder under
    // `name` or, when that is taken, under a free name beside it
    // ("NAME.returned-N", never replacing); a log line says where. False
    // when neither can be had: it stays here, and the folder is kept.
    bool putBack(const std::string& name);

    // The one name an entry has in a private folder.
    static constexpr const char kEntry[] = "entry";
    // The name of its mark.
    static constexpr const char kMark[] = "private.korvane";

private:
    void pickName(const std::string& beside);
    // Opens the folder just made and closes it to others; else removes it.
    void holdMade();
    // The folder made goes again while its name still stands for it (held,
    // or, when it could not be held, while it is an empty folder of this
    // user's).
    void removeMade();
    void removeMadeByName();
    // Makes the mark in the folder held; false with errno set.
    bool mark();
    // Removes the mark while it is the one made.
    void removeMark();

    int parent_;
    std::string name_;
    int fd_ = -1;
    FileIdentity identity_;
    FileIdentity mark_;
    bool kept_ = false;
    bool ownerFixed_ = false;
    MountKeepsOwners owners_;
};

// Whether the folder held at `folder` is a private folder as a run makes it:
// a folder of this user's closed to others (mode 0700) that carries the
// mark, a regular file of this user's. A folder someone gave the naming, an
// older version's private folder (unmarked) and one on a mount that shows
// another owner or mode are not.
bool isMarkedPrivateFolder(int folder);

// removeOwnFileAt for a folder where others can rename entries: the name is
// compared, then the entry removed through a PrivateFolder made beside it
// (followed, up to 16 times, to the name an exchange gave it in the folder);
// where none can be made (EPERM: the mount keeps it open to others; or the
// system refuses a folder, as on a full disk), and for a file this process
// still holds open on a FUSE mount (which keeps such a file under a hidden
// name in the folder it was removed from; known by OpenFileRegistry.h), as
// removeOwnFileCheckedAt does. Failed with errno ESTALE, the entry left,
// when another's folder took the private folder's name.
OwnRemoval removeOwnFileThroughPrivateFolder(int folder, const std::string& name, const FileIdentity& identity,
                                             MountKeepsOwners owners = MountKeepsOwners::Unknown);

} // namespace korvane::platform
