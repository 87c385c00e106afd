/*
 * Resolves a path's links by moving names from the front of `rest` onto `followed`, asking before
 * each look-up whether the caller owns the mount it would touch. A link's target is put back in
 * front of the remaining names, so links inside links need no recursion. All progress lives in the
 * MountWalk, so a walk refused on one mount can be continued with the same object on another.
 */
#include "common/MountWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "common/MountPoints.h"

namespace korvane::common {

namespace {

// As the kernel's path look-up allows.
constexpr int kMaxLinks = 40;

// Empty parts are dropped: "/a//b/" gives a and b, and "/" gives no names.
std::vector<std::string> namesOf(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string joinedName(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The root is its own parent, so surplus ".." names stay at "/".
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// "." and ".." need no look-up: `followed` is a real path.
void settle(MountWalk& walk)
{
    while (!walk.rest.empty() && (walk.rest.front() == "." || walk.rest.front() == "..")) {
        if (walk.rest.front() == "..")
            walk.followed = parentOf(walk.followed);
        walk.rest.erase(walk.rest.begin());
    }
}

// From the root, the longest run of leading names that spells a mount point.
void skipToMountPoint(MountWalk& walk, const std::vector<std::string>& mountPoints)
{
    if (walk.followed != "/")
        return;
    std::string spelled;
    for (const std::string& name : walk.rest) {
        if (name == "." || name == "..")
            break;
        spelled += '/';
        spelled += name;
    }
    // The mount's own name count says how many names to move without any lstat. With "/mnt/share"
    // mounted, mnt, share, x becomes `followed` "/mnt/share" and `rest` x; for "/" the count is 0.
    const size_t skipped = namesOf(mountPointOf(mountPoints, spelled.empty() ? "/" : spelled)).size();
    for (size_t i = 0; i < skipped; ++i)
        walk.followed = joinedName(walk.followed, walk.rest[i]);
    walk.rest.erase(walk.rest.begin(), walk.rest.begin() + static_cast<std::ptrdiff_t>(skipped));
}

// The name `at` is a link to `target`: its names take its place.
void followLink(MountWalk& walk, const std::string& target, const std::vector<std::string>& mountPoints)
{
    std::vector<std::string> names = namesOf(target);
    names.insert(names.end(), std::make_move_iterator(walk.rest.begin()), std::make_move_iterator(walk.rest.end()));
    walk.rest = std::move(names);
    // A relative target goes on from `followed`, which is still the link's folder; an absolute one
    // starts again at the root.
    if (target.front() == '/') {
        walk.followed = "/";
        skipToMountPoint(walk, mountPoints);
    }
}

bool readLink(const std::string& path, std::string& target)
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // A result that fills the buffer may have been cut short, so it counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    target.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

} // namespace

MountWalk startMountWalk(const std::vector<std::string>& mountPoints, const std::string& path)
{
    MountWalk walk;
    walk.rest = namesOf(path);
    skipToMountPoint(walk, mountPoints);
    settle(walk);
    return walk;
}

std::string nextMountOf(const std::vector<std::string>& mountPoints, const MountWalk& walk)
{
    // The next name is included because it may itself be a mount point, whose lstat already
    // reaches the other mount.
    return mountPointOf(mountPoints, walk.rest.empty() ? walk.followed : joinedName(walk.followed, walk.rest.front()));
}

bool followWithinMounts(MountWalk& walk, const std::vector<std::string>& mountPoints,
                        const std::function<bool(const std::string& mount)>& owns)
{
    for (;;) {
        settle(walk);
        // Asked before the name is taken off `rest`, so a refusal loses nothing; asked once more
        // when `rest` is empty, so the final mount is accepted too.
        if (!owns(nextMountOf(mountPoints, walk)))
            return false;
        if (walk.rest.empty())
            return true;
        const std::string at = joinedName(walk.followed, walk.rest.front());
        walk.rest.erase(walk.rest.begin());
        struct stat info {};
        std::string target;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            // Not there, or no link: it is where it is (the rest only makes
            // it more missing).
            walk.followed = at;
            // `info` starts zeroed, so a failed lstat also lands here, as does a plain file with
            // names after it.
            if (!S_ISDIR(info.st_mode))
                walk.rest.clear();
            continue;
        }
        // The count is kept in the walk, so the limit holds across resumed calls.
        if (++walk.links > kMaxLinks || !readLink(at, target)) {
            walk.rest.clear(); // a loop of links: it ends in the link's folder
            continue;
        }
        followLink(walk, target, mountPoints);
    }
}

} // namespace korvane::common
