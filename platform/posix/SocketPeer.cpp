/*
 * Checks both ends of a local socket against the effective user: the socket file by its owner, the
 * connected peer by the credentials the kernel reports.
 */
#include "platform/posix/SocketPeer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

bool socketFileOwnedByCurrentUser(const std::string& path)
{
    struct stat st {};
    // lstat looks at the entry itself, so a link to a socket fails S_ISSOCK.
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

bool socketPeerIsCurrentUser(int fd)
{
    if (fd < 0)
        return false;
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == geteuid();
}

} // namespace korvane::platform
