#include "platform/posix/PendingFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

constexpr const char* kTemporarySuffix = ".tmp";
constexpr const char* kClaimSuffix = ".claim";

std::atomic<unsigned long long> g_tempCounter{0};

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The process id in a temporary name ".<name>.<pid>.<n>.tmp", or 0 when the
// name is not of that form.
long temporaryOwner(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.' || !endsWith(name, kTemporarySuffix))
        return 0;
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t counterDot = stem.find_last_of('.');
    if (counterDot == std::string::npos || counterDot == 0 || !allDigits(stem.substr(counterDot + 1)))
        return 0;
    const size_t pidDot = stem.find_last_of('.', counterDot - 1);
    if (pidDot == std::string::npos || pidDot == 0)
        return 0;
    const std::string pid = stem.substr(pidDot + 1, counterDot - pidDot - 1);
    if (!allDigits(pid) || pid.size() > 9)
        return 0;
    return std::strtol(pid.c_str(), nullptr, 10);
}

bool processEnded(long pid)
{
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(int fd, const std::string& path)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes a claim marker whose holder ended: its lock can be taken. True when
// it was removed.
bool removeAbandonedClaim(const std::string& markerPath)
{
    const int fd = ::open(markerPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, markerPath))
        removed = ::unlink(markerPath.c_str()) == 0;
    ::close(fd);
    return removed;
}

int openExclusive(const std::string& path, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ".<name>.claim", or for a name too long to carry both marks, the name's
// start and a hash of the whole name, so that the marker fits NAME_MAX and
// still belongs to one name only.
std::string claimMarkerName(const std::string& name)
{
    constexpr size_t kNameMax = 255;
    const size_t marks = 1 + std::char_traits<char>::length(kClaimSuffix);
    if (name.size() + marks <= kNameMax)
        return "." + name + kClaimSuffix;
    uint64_t hash = 14695981039346656037ull; // FNV-1a: the same in every process
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char hex[24];
    std::snprintf(hex, sizeof(hex), "~%016llx", static_cast<unsigned long long>(hash));
    return "." + name.substr(0, kNameMax - marks - std::char_traits<char>::length(hex)) + hex + kClaimSuffix;
}

} // namespace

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
    const std::string_view name = std::string_view(path).substr(nameStart, 200);
    char suffix[64];
    const int suffixLength = std::snprintf(suffix, sizeof(suffix), ".%ld.%llu%s", static_cast<long>(::getpid()),
                                           g_tempCounter.fetch_add(1), kTemporarySuffix);
    // Made in one string: a frame write names one temporary per file. The
    // room for the longest suffix keeps a reused string from growing as the
    // counter gains digits.
    out.clear();
    out.reserve(nameStart + 1 + name.size() + std::max(sizeof(suffix), static_cast<size_t>(std::max(suffixLength, 0))));
    out.append(path, 0, nameStart);
    out += '.';
    out += name;
    out += suffix;
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // No exclusive rename here: a hard link fails just the same on an
    // existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

PendingFile::PendingFile(std::string finalPath) : finalPath_(std::move(finalPath))
{
    pickTemporaryName();
}

void PendingFile::reset(const std::string& finalPath)
{
    discard();
    committed_ = false;
    finalPath_ = finalPath;
    pickTemporaryName();
}

void PendingFile::pickTemporaryName()
{
    // A name an ended process left behind is passed over.
    do {
        assignTemporaryPathBeside(finalPath_, tempPath_);
    } while (exists(tempPath_));
}

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::commit(CommitMode mode)
{
    const int rc = mode == CommitMode::NoReplace ? renameNoReplace(tempPath_, finalPath_)
                                                 : ::rename(tempPath_.c_str(), finalPath_.c_str());
    if (rc != 0)
        return false;
    committed_ = true;
    return true;
}

void PendingFile::discard()
{
    if (!committed_ && !tempPath_.empty()) {
        const int saved = errno;
        ::unlink(tempPath_.c_str());
        errno = saved;
    }
}

int removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 2 || name[0] != '.' || name == "..")
            continue;
        const std::string path = prefix + name;
        if (const long owner = temporaryOwner(name)) {
            if (processEnded(owner) && isRegularFile(path) && ::unlink(path.c_str()) == 0)
                ++removed;
        } else if (name.size() > 7 && endsWith(name, kClaimSuffix)) {
            if (isRegularFile(path) && removeAbandonedClaim(path))
                ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

NameClaim::~NameClaim()
{
    release();
}

bool NameClaim::claim(const std::string& folder, const std::string& name)
{
    release();
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::string marker = prefix + claimMarkerName(name);
    // The marker is made complete (locked) under a name of its own and then
    // linked into place, so that a marker is never seen unlocked while its
    // holder lives.
    std::string staging;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        staging = temporaryPathBeside(marker);
        fd = openExclusive(staging, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::unlink(staging.c_str());
        ::close(fd);
        errno = err;
        return false;
    }
    int err = EEXIST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::link(staging.c_str(), marker.c_str()) == 0) {
            ::unlink(staging.c_str());
            markerPath_ = marker;
            fd_ = fd;
            return true;
        }
        err = errno;
        if (err != EEXIST || !removeAbandonedClaim(marker))
            break;
    }
    ::unlink(staging.c_str());
    ::close(fd);
    errno = err;
    return false;
}

void NameClaim::release()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    ::unlink(markerPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    markerPath_.clear();
    errno = saved;
}

} // namespace korvane::platform
