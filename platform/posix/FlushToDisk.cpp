/*
 * Runs the flush and sorts its errno into success or failure.
 */
#include "platform/posix/FlushToDisk.h"

#include <cerrno>

namespace korvane::platform {

bool isFlushUnsupported(int err)
{
    return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

int flushToDisk(int fd, int (*sync)(int))
{
    int rc;
    do {
        rc = sync(fd);
    } while (rc != 0 && errno == EINTR);
    // errno counts only after a failed call; success may leave a stale value there.
    if (rc == 0 || isFlushUnsupported(errno))
        return 0;
    return errno;
}

} // namespace korvane::platform
