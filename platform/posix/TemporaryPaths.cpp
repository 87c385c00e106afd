/*
 * Makes hidden names beside a target path, creates folders under such names, and tells whether a
 * process still exists. Names differ within the process through one shared atomic counter, and
 * between processes through the origin and process id put into them. Folder creation draws new
 * names from the same source until one is free.
 */
#include "platform/posix/TemporaryPaths.h"

#include "platform/posix/PendingFileNames.h"

#include <atomic>
#include <cerrno>
#include <string_view>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

std::atomic<unsigned long long> g_tempCounter{0};

} // namespace

unsigned long long nextTemporaryNumber()
{
    // The atomic step hands each thread a different number; numbers are used up even when a name
    // is never created.
    return g_tempCounter.fetch_add(1);
}

std::string temporaryPathBeside(const std::string& path)
{
    std::string result;
    assignTemporaryPathBeside(path, result);
    return result;
}

void assignTemporaryPathBeside(const std::string& path, std::string& out)
{
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Made in one string: a frame write names one temporary per file. The
    // room for the longest name keeps a reused string from growing.
    out.clear();
    out.reserve(nameStart + kMaxNameBytes + 1);
    out.append(path, 0, nameStart);
    appendTemporaryFileName(out, std::string_view(path).substr(nameStart), processOrigin(),
                            static_cast<long>(::getpid()), nextTemporaryNumber());
}

bool makeTemporaryFolderIn(int folder, const std::string& finalName, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        assignTemporaryPathBeside(finalName, name);
        if (::mkdirat(folder, name.c_str(), 0777) == 0)
            return true;
        // Only a taken name is worth another try, with a fresh number; any other error would
        // repeat. After 100 taken names errno is still EEXIST.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool processEnded(long pid)
{
    // Zero and negative ids address process groups in kill, so they never reach it.
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    // Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone
    // counts as ended.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace korvane::platform
