#pragma once
// A folder of the run's own beside the entries of a held folder, made for
// one move: mode 0700, so that nobody else can put anything into it or take
// anything out, and held open, so that it is the same folder whatever
// becomes of its name. Removed at the end while empty and while its name
// still stands for it.
// Any thread; one object is used by one thread.

#include "platform/posix/OwnEntries.h"

#include <string>

namespace korvane::platform {

class PrivateFolder {
public:
    // Makes the folder in the held folder `parent` (which stays open for
    // this object's life), of the temporary naming beside its entry
    // `beside`. valid() says whether it was made; errno is set when not:
    // ESTALE when what stands under its name is not the folder just made,
    // EPERM when the mount keeps it open to others. A folder it made but
    // cannot use is removed again at once.
    PrivateFolder(int parent, const std::string& beside);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // What it holds stays with it.
    void keep() { kept_ = true; }

    // The one name an entry has in a private folder.
    static constexpr const char kEntry[] = "entry";

private:
    void pickName(const std::string& beside);
    // Opens the folder just made and closes it to others; else removes it.
    void holdMade();
    // The folder made goes again while its name still stands for it (held,
    // or, when it could not be held, while it is an empty folder of this
    // user's).
    void removeMade();
    void removeMadeByName();

    int parent_;
    std::string name_;
    int fd_ = -1;
    FileIdentity identity_;
    bool kept_ = false;
};

} // namespace korvane::platform
