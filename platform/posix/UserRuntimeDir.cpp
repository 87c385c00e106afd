#include "platform/posix/UserRuntimeDir.h"

#include <cerrno>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

bool ownedDirectory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string temporaryBase()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base;
}

std::string fallbackPathIn(const std::string& base)
{
    return base + "/korvane-ruro-" + std::to_string(geteuid());
}

// The private folder at `path`, made when missing; empty when it is not (or
// cannot be made) a private folder of this user.
std::string privateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !ownedDirectory(st))
        return {};
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return {};
    return path;
}

std::string fallbackDirectory()
{
    return privateFolder(fallbackPathIn(temporaryBase()));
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

namespace korvane::platform {

bool fitsSocketAddress(const std::string& path)
{
    return path.size() < sizeof(sockaddr_un::sun_path);
}

std::string socketDirectory(const std::string& runtimeDir, const std::string& name)
{
    if (!runtimeDir.empty() && fitsSocketAddress(runtimeDir + "/" + name))
        return runtimeDir;
    for (const std::string& base : {temporaryBase(), std::string("/tmp")}) {
        const std::string candidate = fallbackPathIn(base);
        if (!fitsSocketAddress(candidate + "/" + name))
            continue;
        if (std::string folder = privateFolder(candidate); !folder.empty())
            return folder;
    }
    return {};
}

} // namespace korvane::platform
