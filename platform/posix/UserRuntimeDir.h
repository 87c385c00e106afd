#pragma once
// The per-user runtime folder that holds the single-instance lock and socket.

#include <string>

namespace korvane::platform {

// XDG_RUNTIME_DIR when it names a directory owned by the current user that
// nobody else can enter (mode 0700); otherwise "korvane-ruro-<uid>" in TMPDIR
// (else /tmp), created with mode 0700 when missing. An existing fallback
// folder must be a real directory of the current user; a wider mode is
// narrowed to 0700. Empty when no such folder can be had.
std::string userRuntimeDirectory();

// True when `path` is a directory (not a symbolic link) owned by the current
// user with no access bits for group and others.
bool isPrivateDirectory(const std::string& path);

// True when `path` fits in a local socket's address (with its final NUL).
bool fitsSocketAddress(const std::string& path);

// The folder for a local socket named `name`: `runtimeDir` when the socket's
// path fits in a socket address, else the private "korvane-ruro-<uid>" folder
// of the fallback above (in TMPDIR, else in /tmp when TMPDIR's is too long as
// well), with the same owner and mode checks. Empty when no folder fits.
std::string socketDirectory(const std::string& runtimeDir, const std::string& name);

} // namespace korvane::platform
