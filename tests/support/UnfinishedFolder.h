#pragma once
// A hidden folder as a run leaves it when it ends before its output is
// finished: made, then marked unfinished as the run marks it
// (UnfinishedFolderMark.h). Test threads only.

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/UnfinishedFolderMark.h"

namespace korvane::test {

// Makes the folder `path` (mode 0755) and marks it; false when either fails.
inline bool makeUnfinishedFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    korvane::platform::FileIdentity mark;
    const bool marked = fd >= 0 && korvane::platform::markFolderUnfinished(fd, mark);
    if (fd >= 0)
        ::close(fd);
    return marked;
}

} // namespace korvane::test
