#include "common/PathTarget.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace korvane::common {

namespace {

bool underSystemFolder(const std::string& path)
{
    for (const char* top : {"/dev", "/proc"}) {
        const size_t n = std::strlen(top);
        if (path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/'))
            return true;
    }
    return false;
}

bool allDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool onProcfs(const std::string& folder)
{
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the process runs in a user namespace that maps only some users:
// the others, the host's root among them, show as the overflow user. Read
// each time: it is asked only for a link of the overflow user.
bool someUsersUnmapped()
{
    std::ifstream map("/proc/self/uid_map");
    unsigned long long inside = 0, outside = 0, count = 0;
    return !(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295ULL;
}

uid_t overflowUser()
{
    static const uid_t user = [] {
        std::ifstream file("/proc/sys/kernel/overflowuid");
        unsigned long value = 65534;
        file >> value;
        return static_cast<uid_t>(value);
    }();
    return user;
}

// Whether the link `st` in `folder` can only have been made by its owner or
// by root. Beyond the user's and root's own links: the kernel's in /proc;
// and in a user namespace, a link of an unmapped owner in a folder of that
// owner that no one else may write to (/dev/stdout of the host's root).
bool trustedLink(const struct stat& st, const std::string& folder, uid_t user)
{
    if (st.st_uid == user || st.st_uid == 0 || onProcfs(folder))
        return true;
    if (st.st_uid != overflowUser() || !someUsersUnmapped())
        return false;
    struct stat holder {};
    return ::stat(folder.c_str(), &holder) == 0 && holder.st_uid == st.st_uid
           && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether `folder` is a descriptor folder of procfs (".../fd").
bool isDescriptorFolder(const std::string& folder)
{
    return folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0 && onProcfs(folder);
}

void pushComponents(std::deque<std::string>& queue, const std::string& path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    queue.insert(queue.begin(), parts.begin(), parts.end());
}

std::string joined(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? "" : folder) + "/" + name;
}

} // namespace

PathTarget resolvePathTarget(const std::string& path)
{
    PathTarget target;
    std::string current = "/";
    if (path.empty() || path.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof(cwd))) {
            target.error = errno;
            return target;
        }
        current = cwd;
    }
    std::deque<std::string> rest;
    pushComponents(rest, path);
    const uid_t user = ::geteuid();
    bool linkFollowed = false;
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // `current` holds no links, so its parent is found by its text.
            const size_t slash = current.find_last_of('/');
            current = slash == 0 ? "/" : current.substr(0, slash);
            continue;
        }
        const std::string next = joined(current, name);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            target.error = rest.empty() && errno == ENOENT ? 0 : errno;
            target.resolved = next;
            return target;
        }
        if (linkFollowed && underSystemFolder(next))
            target.linkIntoSystemFolder = true;
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        if (!trustedLink(st, current, user))
            target.foreignLink = true;
        if (rest.empty() && allDigits(name) && isDescriptorFolder(current)) {
            // What a descriptor is open on may have no name (a pipe) or a
            // name that no longer leads to it: the entry is the target.
            target.descriptorEntry = std::stoi(name);
            target.linkIntoSystemFolder = target.linkIntoSystemFolder || linkFollowed;
            target.resolved = next;
            target.exists = ::stat(next.c_str(), &target.status) == 0;
            return target;
        }
        if (++links > 40) {
            target.error = ELOOP;
            return target;
        }
        char text[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), text, sizeof(text) - 1);
        if (n <= 0) {
            target.error = n < 0 ? errno : ENOENT;
            return target;
        }
        const std::string linkText(text, size_t(n));
        linkFollowed = true;
        if (linkText.front() == '/') {
            current = "/";
            if (underSystemFolder(linkText))
                target.linkIntoSystemFolder = true;
        }
        pushComponents(rest, linkText);
    }
    target.resolved = current;
    target.exists = ::stat(current.c_str(), &target.status) == 0;
    return target;
}

int ownDescriptorOf(const PathTarget& target)
{
    if (target.descriptorEntry < 0 || !target.exists)
        return -1;
    struct stat own {};
    if (::fstat(target.descriptorEntry, &own) != 0)
        return -1;
    return own.st_dev == target.status.st_dev && own.st_ino == target.status.st_ino ? target.descriptorEntry : -1;
}

} // namespace korvane::common
