#include "platform/posix/PendingFile.h"

#include "platform/posix/AtomicFile.h"
#include "platform/posix/ExclusiveFile.h"
#include "platform/posix/FlushToDisk.h"
#include "platform/posix/NoReplaceRename.h"
#include "platform/posix/TemporaryPaths.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts the data of the closed file `path` (which must still be `written`)
// on the disk. A file system that cannot flush files is no failure.
bool flushWrittenFile(const std::string& path, const FileIdentity& written)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode) || !sameIdentity(st, written)) {
        err = ESTALE;
    } else if (flushToDisk(fd) != 0) {
        err = errno;
    }
    ::close(fd);
    errno = err;
    return err == 0;
}

} // namespace

PendingFile::PendingFile(std::string finalPath) : finalPath_(std::move(finalPath))
{
    pickTemporaryName();
}

void PendingFile::reset(const std::string& finalPath)
{
    discard();
    committed_ = false;
    committedFile_ = {};
    created_ = {};
    folder_ = -1;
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

bool PendingFile::create(int folder, const std::string& finalName, WrittenFiles* record)
{
    discard();
    committed_ = false;
    committedFile_ = {};
    created_ = {};
    record_ = nullptr;
    folder_ = folder;
    finalPath_ = finalName;
    // A name an ended process (or anyone else) took is passed over: the
    // file is made new, never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        assignTemporaryPathBeside(finalPath_, tempPath_);
        // Read too: a writer may check what it wrote (a frame's tiles).
        fd_ = createExclusiveFileAt(folder_, tempPath_, 0666, true);
        if (fd_ >= 0)
            break;
        if (errno != EEXIST) {
            const int err = errno;
            tempPath_.clear();
            errno = err;
            return false;
        }
    }
    if (fd_ < 0) {
        tempPath_.clear();
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_, tempPath_.c_str(), 0);
        tempPath_.clear();
        errno = err;
        return false;
    }
    created_ = fileIdentityOfStatus(st);
    openNote_.note(created_);
    exitNote_ = noteFileForExit(folder_, tempPath_, created_);
    record_ = record;
    if (record_)
        record_->add(created_);
    return true;
}

long long PendingFile::sizeNow() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

PendingFile::~PendingFile()
{
    discard();
}

bool PendingFile::commitInFolder(CommitMode mode, CommitSync sync)
{
    // A second descriptor of the file names it should its temporary name no
    // longer stand for it.
    int file = -1;
    if (fd_ >= 0) {
        const bool flushed = sync != CommitSync::FileAndFolder || flushToDisk(fd_) == 0;
        const int flushErr = errno;
        file = flushed ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        const int closed = ::close(fd_);
        const int closeErr = errno;
        fd_ = -1;
        openNote_.clear();
        if (!flushed) {
            errno = flushErr;
            return false;
        }
        if (closed != 0 && closeErr != EINTR) {
            if (file >= 0)
                ::close(file);
            errno = closeErr;
            return false;
        }
    }
    // Only the file made takes the name, whatever stands under its temporary
    // name now.
    if (renameOwnEntryAt(folder_, tempPath_, created_, finalPath_, mode, file) != 0) {
        const int err = errno;
        // Left the temporary name: no longer the run's to remove here.
        if (record_ && judgeEntry(folder_, tempPath_, created_) != OwnRemoval::Removed)
            record_->forget(created_);
        errno = err;
        return false;
    }
    committed_ = true;
    committedFile_ = created_;
    exitNote_.forget();
    if (sync == CommitSync::FileAndFolder)
        syncHeldFolder(folder_);
    return true;
}

bool PendingFile::commit(CommitMode mode, CommitSync sync)
{
    if (folder_ >= 0)
        return commitInFolder(mode, sync);
    // A rename keeps the inode: what is written now is what takes the name.
    const FileIdentity written = fileIdentityOf(tempPath_);
    if (sync == CommitSync::FileAndFolder && !flushWrittenFile(tempPath_, written))
        return false;
    const int rc = mode == CommitMode::NoReplace ? renameNoReplace(tempPath_, finalPath_)
                                                 : ::rename(tempPath_.c_str(), finalPath_.c_str());
    if (rc != 0)
        return false;
    committed_ = true;
    committedFile_ = written;
    if (sync == CommitSync::FileAndFolder)
        syncParentFolder(finalPath_);
    return true;
}

void PendingFile::discard()
{
    const int saved = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        openNote_.clear();
    }
    if (!committed_ && !tempPath_.empty()) {
        if (folder_ >= 0) {
            // Only the file made: one renamed over the name meanwhile stays.
            if (removeOwnFileAt(folder_, tempPath_, created_) == OwnRemoval::Removed && record_)
                record_->forget(created_);
        } else
            ::unlink(tempPath_.c_str());
    }
    exitNote_.forget();
    errno = saved;
}

} // namespace korvane::platform
