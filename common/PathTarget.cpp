#include "common/PathTarget.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace korvane::common {

HeldFolder::~HeldFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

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

bool onProcfs(int folder)
{
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Whether `folder` lies on the system's /dev, a mount of its own, and no
// one but its owner may write to it: the links there were made by the
// system (/dev/stdout, /dev/fd), not by a user of the host.
bool inSystemDevFolder(int folder)
{
    struct stat here {}, dev {}, root {};
    return ::fstat(folder, &here) == 0 && ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0
           && here.st_dev == dev.st_dev && dev.st_dev != root.st_dev && (here.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the link `st` in `folder` can only have been made by its owner or
// by root. Beyond the user's and root's own links: the kernel's in /proc;
// and in a user namespace, where every user the namespace does not map is
// the overflow owner, that owner's links only in the system's /dev (an
// unmapped owner is anyone else of the host).
bool trustedLink(const struct stat& st, int folder, uid_t user)
{
    if (st.st_uid == user || st.st_uid == 0 || onProcfs(folder))
        return true;
    return st.st_uid == overflowUser() && someUsersUnmapped() && inSystemDevFolder(folder);
}

// Whether `folder` (named `text`) is a descriptor folder of procfs (".../fd").
bool isDescriptorFolder(int folder, const std::string& text)
{
    return text.size() >= 3 && text.compare(text.size() - 3, 3, "/fd") == 0 && onProcfs(folder);
}

bool isOwnDescriptorFolder(int folder)
{
    struct stat here {}, own {};
    return ::fstat(folder, &here) == 0 && ::stat("/proc/self/fd", &own) == 0 && sameFile(here, own);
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

std::string parentText(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos)
        return folder + "/..";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

int openPath(int at, const char* name, int extra = 0)
{
    int fd;
    do {
        fd = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | extra);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// The folders walked so far, innermost last; ".." steps back along them,
// so that it leads where the text of the walked path says.
class FolderStack {
public:
    bool start(const std::string& path)
    {
        folders_.clear();
        const bool absolute = !path.empty() && path.front() == '/';
        const int fd = openPath(AT_FDCWD, absolute ? "/" : ".", O_DIRECTORY);
        if (fd < 0)
            return false;
        std::string text = "/";
        if (!absolute) {
            char cwd[PATH_MAX];
            text = ::getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string(".");
        }
        folders_.emplace_back(HeldFolder(fd), std::move(text));
        return true;
    }
    void push(int fd, std::string text) { folders_.emplace_back(HeldFolder(fd), std::move(text)); }
    bool up()
    {
        if (folders_.size() > 1) {
            folders_.pop_back();
            return true;
        }
        if (top().second == "/")
            return true;
        const int fd = openPath(top().first.fd(), "..", O_DIRECTORY);
        if (fd < 0)
            return false;
        top() = {HeldFolder(fd), parentText(top().second)};
        return true;
    }
    int fd() { return top().first.fd(); }
    const std::string& text() { return top().second; }

private:
    std::pair<HeldFolder, std::string>& top() { return folders_.back(); }
    std::vector<std::pair<HeldFolder, std::string>> folders_;
};

} // namespace

PathTarget resolvePathTarget(const std::string& path, MissingFolders missing)
{
    PathTarget target;
    FolderStack folders;
    if (!folders.start(path)) {
        target.error = errno;
        return target;
    }
    std::deque<std::string> rest;
    pushComponents(rest, path);
    // The path's own components are the last ones in `rest`: a link's text
    // goes in front of them.
    size_t ownLeft = rest.size();
    bool ownNameReached = false;
    const uid_t user = ::geteuid();
    bool linkFollowed = false;
    int links = 0;
    auto stop = [&](int error, std::string resolved) {
        target.error = error;
        target.resolved = std::move(resolved);
        if (!ownNameReached)
            target.foreignLinkToFolder = target.foreignLink;
        return std::move(target);
    };
    auto reachOwnName = [&](const std::string& name) {
        ownNameReached = true;
        target.foreignLinkToFolder = target.foreignLink;
        target.nameFolder = HeldFolder(duplicate(folders.fd()));
        target.name = name;
    };
    auto finish = [&](const std::string& name, std::string resolved) {
        target.targetFolder = HeldFolder(duplicate(folders.fd()));
        target.targetName = name;
        target.resolved = std::move(resolved);
        return std::move(target);
    };
    if (rest.empty()) {
        // "/" or "": the starting folder itself.
        reachOwnName(".");
        target.exists = ::fstat(folders.fd(), &target.status) == 0;
        return finish(".", folders.text());
    }
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        const bool ownName = rest.size() < ownLeft && rest.empty();
        ownLeft = std::min(ownLeft, rest.size());
        const bool last = rest.empty();
        if (name == "." || name == "..") {
            if (name == ".." && !folders.up())
                return stop(errno, folders.text() + "/..");
            if (last) {
                // The path names a folder.
                if (ownName)
                    reachOwnName(".");
                target.exists = ::fstat(folders.fd(), &target.status) == 0;
                return finish(".", folders.text());
            }
            continue;
        }
        if (ownName)
            reachOwnName(name);
        const std::string next = joined(folders.text(), name);
        // The entry itself is held from here on: its owner and, for a link,
        // its text are read from what was opened, not from the name again.
        int fd = openPath(folders.fd(), name.c_str());
        if (fd < 0 && errno == ENOENT && !last && missing == MissingFolders::Make && !target.foreignLink) {
            if (::mkdirat(folders.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return stop(errno, next);
            fd = openPath(folders.fd(), name.c_str());
        }
        if (fd < 0) {
            const int err = errno;
            if (err != ENOENT || !last)
                return stop(err, next);
            if (allDigits(name) && isDescriptorFolder(folders.fd(), folders.text())) {
                target.descriptorEntry = std::stoi(name);
                target.ownDescriptorFolder = isOwnDescriptorFolder(folders.fd());
            }
            return finish(name, next);
        }
        HeldFolder entry(fd);
        struct stat st {};
        if (::fstat(entry.fd(), &st) != 0)
            return stop(errno, next);
        if (linkFollowed && underSystemFolder(next))
            target.linkIntoSystemFolder = true;
        if (!S_ISLNK(st.st_mode)) {
            if (last) {
                target.exists = true;
                target.status = st;
                return finish(name, next);
            }
            if (!S_ISDIR(st.st_mode))
                return stop(ENOTDIR, next);
            // O_PATH of a folder already serves as the base of *at() calls.
            folders.push(entry.release(), next);
            continue;
        }
        if (!trustedLink(st, folders.fd(), user))
            target.foreignLink = true;
        if (last && allDigits(name) && isDescriptorFolder(folders.fd(), folders.text())) {
            // What a descriptor is open on may have no name (a pipe) or a
            // name that no longer leads to it: the entry is the target.
            target.descriptorEntry = std::stoi(name);
            target.ownDescriptorFolder = isOwnDescriptorFolder(folders.fd());
            target.linkIntoSystemFolder = target.linkIntoSystemFolder || linkFollowed;
            target.exists = ::fstatat(folders.fd(), name.c_str(), &target.status, 0) == 0;
            return finish(name, next);
        }
        if (++links > 40)
            return stop(ELOOP, next);
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(entry.fd(), "", text, sizeof(text) - 1);
        if (n <= 0)
            return stop(n < 0 ? errno : ENOENT, next);
        const std::string linkText(text, size_t(n));
        linkFollowed = true;
        if (linkText.front() == '/') {
            if (!folders.start("/"))
                return stop(errno, next);
            if (underSystemFolder(linkText))
                target.linkIntoSystemFolder = true;
        }
        pushComponents(rest, linkText);
    }
    return target; // not reached: the last step returns
}

bool namesAFolder(const std::string& path)
{
    if (!path.empty() && path.back() == '/')
        return true;
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last == "." || last == "..";
}

std::string folderNameRefusal(const std::string& path)
{
    if (!path.empty() && path.back() == '/')
        return path + " names a folder; an output file needs a name without a trailing slash";
    if (path == ".")
        return ". names the working folder; an output file needs a file's name";
    if (path == "..")
        return ".. names the folder above the working folder; an output file needs a file's name";
    return path + " names a folder; an output file needs a file's name after its last slash";
}

std::string pathErrorText(int error)
{
    return std::string(std::strerror(error)) + (error == ELOOP ? " (a loop of links, or more than 40 in a row)" : "");
}

std::string loopOfLinksNote(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0 || errno != ELOOP)
        return std::string();
    return ": " + pathErrorText(ELOOP);
}

std::string walkStopText(const PathTarget& target, const std::string& named)
{
    if (target.resolved == named)
        return pathErrorText(target.error);
    return target.resolved + ": " + pathErrorText(target.error);
}

int ownDescriptorOf(const PathTarget& target)
{
    if (target.descriptorEntry < 0 || !target.exists)
        return -1;
    struct stat own {};
    if (::fstat(target.descriptorEntry, &own) != 0)
        return -1;
    return sameFile(own, target.status) ? target.descriptorEntry : -1;
}

} // namespace korvane::common
