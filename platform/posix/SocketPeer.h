#pragma once
// Who is on the other side of a local socket.

#include <string>

namespace korvane::platform {

// True when `path` is a socket file (not a link) owned by the effective user.
bool socketFileOwnedByCurrentUser(const std::string& path);

// True when the process at the other end of the connected local socket
// `fd` runs as the effective user (kernel peer credentials).
bool socketPeerIsCurrentUser(int fd);

} // namespace korvane::platform
