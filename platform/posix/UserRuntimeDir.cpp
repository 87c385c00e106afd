#include "platform/posix/UserRuntimeDir.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

bool ownedDirectory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string fallbackDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string path = base + "/korvane-ruro-" + std::to_string(geteuid());

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !ownedDirectory(st))
        return {};
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return {};
    return path;
}

} // namespace

bool isPrivateDirectory(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    return ownedDirectory(st) && (st.st_mode & 077) == 0;
}

std::string userRuntimeDirectory()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') {
        std::string path = xdg;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (isPrivateDirectory(path))
            return path;
    }
    return fallbackDirectory();
}

} // namespace korvane::platform
