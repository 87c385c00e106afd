#pragma once
// The per-user folder that holds the single-instance lock and socket, found
// the same way by every start of one user whatever TMPDIR says. Any thread.

#include <string>

namespace korvane::platform {

// Where the folder may be; `ofThisProcess` fills it from the process.
struct RuntimeDirSources {
    std::string xdgRuntimeDir;     // XDG_RUNTIME_DIR as given ("" when unset)
    std::string sessionRuntimeDir; // "/run/user/<uid>", made by the login manager
    std::string homeDir;           // the user's home from the password database
    std::string hostName;          // keeps a home shared between hosts apart
    std::string sharedTempDir;     // "/tmp"
    static RuntimeDirSources ofThisProcess();
};

// The first private folder of: XDG_RUNTIME_DIR; "/run/user/<uid>";
// "<home>/.cache/korvane-ruro/<host>" (made with mode 0700 when missing; an
// own folder with a wider mode is narrowed). A folder that is a link, is
// owned by someone else or can be entered by others is never used. Empty
// when none is to be had.
std::string userRuntimeDirectory(const RuntimeDirSources& sources);
std::string userRuntimeDirectory();

// A private folder with a short path for a socket whose path beside its lock
// would not fit in a socket address: "/run/user/<uid>", else
// "/tmp/korvane-ruro-<uid>" (made private as above), else the home folder
// above. Empty when none is private.
std::string shortSocketDirectory(const RuntimeDirSources& sources);
std::string shortSocketDirectory();

// True when `path` is a directory (not a symbolic link) owned by the current
// user with no access bits for group and others.
bool isPrivateDirectory(const std::string& path);

// True when `path` fits in a local socket's address (with its final NUL).
bool fitsSocketAddress(const std::string& path);

// The socket `name` of the lock folder `folder` (taken by its real path, so
// that every spelling of one folder gives one socket): beside the lock when
// that path fits in a socket address, else a name made from a hash of that
// path in `shortDir`, so that every lock folder has a socket path of its
// own. Empty when neither fits.
std::string socketPathFor(const std::string& folder, const std::string& name, const std::string& shortDir);

} // namespace korvane::platform
