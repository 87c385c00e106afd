/*
 * Chooses a folder that only this user can enter, and builds socket paths that fit a socket
 * address. Candidates are tried in order, and an empty string means "not usable", which moves the
 * choice on to the next one. Given folders are only checked, while the program's own folders are
 * created and narrowed where needed. The choice works on a RuntimeDirSources value, which the
 * overloads without arguments fill from the running process.
 */
#include "platform/posix/UserRuntimeDir.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Environment.h"

namespace korvane::platform {

namespace {

bool ownedDirectory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string withoutTrailingSlashes(std::string path)
{
    // A lone "/" stays, so the root does not turn into an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A usable given folder: absolute and private.
std::string privateGiven(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::string trimmed = withoutTrailingSlashes(path);
    return isPrivateDirectory(trimmed) ? trimmed : std::string();
}

// The program's own folder at `path`, made when missing; an own folder with
// a wider mode is narrowed. Empty when it is not (or cannot be made) a
// private folder of this user.
std::string ownPrivateFolder(const std::string& path)
{
    // An existing entry is no failure yet; the checks below decide whether it can be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // This check must come before chmod, which follows links: lstat sees a link as a link, and it
    // is refused here.
    if (lstat(path.c_str(), &st) != 0 || !ownedDirectory(st))
        return {};
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return {};
    // Looks again after the change, so that the answer rests on the mode the folder really has.
    return isPrivateDirectory(path) ? path : std::string();
}

// "<home>/.cache/korvane-ruro/<host>". The cache folder may be a link (it
// often is, to another disk); the program's two folders may not.
std::string homeFolder(const RuntimeDirSources& sources)
{
    if (sources.homeDir.empty() || sources.homeDir.front() != '/' || sources.hostName.empty())
        return {};
    const std::string home = withoutTrailingSlashes(sources.homeDir);
    // With "/" as home this gives "/.cache" instead of "//.cache".
    const std::string cache = (home == "/" ? std::string() : home) + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    const std::string program = cache + "/korvane-ruro";
    if (mkdir(program.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (lstat(program.c_str(), &st) != 0 || !ownedDirectory(st))
        return {};
    return ownPrivateFolder(program + "/" + sources.hostName);
}

std::string passwordHome()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry; only the null result tells.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

// The host name as one folder entry.
std::string hostNameEntry()
{
    // Zero-filled, with the last byte withheld from gethostname, so the name ends in a zero even
    // when cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        return "localhost";
    std::string entry = name;
    for (char& c : entry)
        if (c == '/')
            c = '_';
    // As a folder entry these would lead to the program's folder itself or its parent.
    if (entry == "." || entry == "..")
        entry = "localhost";
    return entry;
}

std::string hex64(std::uint64_t value)
{
    // Sixteen digits, padded with zeros, and the ending zero.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a, 64 bits: a stable spread of a path into a short name.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The unsigned type keeps bytes above 0x7f from being sign-extended into the hash.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

RuntimeDirSources RuntimeDirSources::ofThisProcess()
{
    RuntimeDirSources sources;
    if (const std::optional<std::string> xdg = korvane::app::envText("XDG_RUNTIME_DIR"))
        sources.xdgRuntimeDir = *xdg;
    sources.sessionRuntimeDir = "/run/user/" + std::to_string(geteuid());
    sources.homeDir = passwordHome();
    sources.hostName = hostNameEntry();
    sources.sharedTempDir = "/tmp";
    return sources;
}

bool isPrivateDirectory(const std::string& path)
{
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    // No bit for group or others may be set: 0700 passes, 0750 does not. A link fails too, since
    // lstat does not follow it.
    return ownedDirectory(st) && (st.st_mode & 077) == 0;
}

std::string userRuntimeDirectory(const RuntimeDirSources& sources)
{
    if (std::string xdg = privateGiven(sources.xdgRuntimeDir); !xdg.empty())
        return xdg;
    if (std::string session = privateGiven(sources.sessionRuntimeDir); !session.empty())
        return session;
    return homeFolder(sources);
}

std::string userRuntimeDirectory()
{
    return userRuntimeDirectory(RuntimeDirSources::ofThisProcess());
}

std::string shortSocketDirectory(const RuntimeDirSources& sources)
{
    // xdgRuntimeDir is left out here: it comes from the environment and may be of any length.
    if (std::string session = privateGiven(sources.sessionRuntimeDir); !session.empty())
        return session;
    if (!sources.sharedTempDir.empty()) {
        const std::string shared = withoutTrailingSlashes(sources.sharedTempDir) + "/korvane-ruro-"
                                   + std::to_string(geteuid());
        if (std::string folder = ownPrivateFolder(shared); !folder.empty())
            return folder;
    }
    return homeFolder(sources);
}

std::string shortSocketDirectory()
{
    return shortSocketDirectory(RuntimeDirSources::ofThisProcess());
}

bool fitsSocketAddress(const std::string& path)
{
    // Strictly less, which leaves room for the ending zero: where sun_path has 108 bytes, the
    // longest path is 107.
    return path.size() < sizeof(sockaddr_un::sun_path);
}

std::string socketPathFor(const std::string& folder, const std::string& name, const std::string& shortDir)
{
    if (folder.empty() || name.empty())
        return {};
    // The real path, so that every spelling of one folder (a link, doubled
    // slashes) gives the one socket its lock guards.
    std::string real = folder;
    // When the path cannot be resolved, for instance because the folder does not exist, the
    // spelling given is used.
    if (char* resolved = realpath(folder.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    const std::string beside = real + "/" + name;
    if (fitsSocketAddress(beside))
        return beside;
    if (shortDir.empty())
        return {};
    // The hash covers folder and name together, so processes that agree on both and on shortDir
    // reach the same socket. This adds 30 characters to shortDir, so with a 108-byte sun_path it
    // may have up to 77.
    const std::string hashed = shortDir + "/KORVANE_Ruro_" + hex64(fnv1a(beside));
    return fitsSocketAddress(hashed) ? hashed : std::string();
}

} // namespace korvane::platform
