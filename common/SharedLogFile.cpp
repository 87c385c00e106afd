#include "common/SharedLogFile.h"

#include "common/BoundedWrite.h"
#include "common/HandedDescriptors.h"
#include "common/PathTarget.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

// When the logging thread's present call into a log file's file system
// began (steady clock ticks), 0 while it is in none.
std::atomic<Clock::rep> g_fileCallSince{0};

// Marks the logging thread's calls into the log file's file system.
class FileCall {
public:
    FileCall() { g_fileCallSince.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
    ~FileCall() { g_fileCallSince.store(0, std::memory_order_release); }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;
};

// Size of the open file, whoever wrote to it; -1 when it cannot be read.
int64_t openFileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

} // namespace

std::chrono::milliseconds logFileCallUnansweredFor()
{
    const Clock::rep since = g_fileCallSince.load(std::memory_order_acquire);
    if (since == 0)
        return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - Clock::time_point(Clock::duration(since))));
}

// The stat of the log's path, on a thread of its own: one question at a
// time, the answer waited for within a bound. The thread and what it
// shares live as long as a stat that does not return: the object's end
// leaves such a thread to itself.
class PathNamesFileCheck {
public:
    explicit PathNamesFileCheck(std::string path) : state_(std::make_shared<State>())
    {
        state_->path = std::move(path);
        std::thread([state = state_] { serve(*state); }).detach();
    }
    ~PathNamesFileCheck()
    {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quit = true;
        }
        state_->wake.notify_all();
    }
    PathNamesFileCheck(const PathNamesFileCheck&) = delete;
    PathNamesFileCheck& operator=(const PathNamesFileCheck&) = delete;

    // Whether the path names the file `device`/`inode`; nullopt when the
    // answer did not come within `wait`, or an earlier question is still
    // outstanding (it is not asked again until that one is answered).
    std::optional<bool> ask(dev_t device, ino_t inode, std::chrono::milliseconds wait)
    {
        State& s = *state_;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.asked)
            return std::nullopt;
        s.asked = true;
        s.answered = false;
        s.device = device;
        s.inode = inode;
        s.wake.notify_all();
        if (!s.wake.wait_for(lock, wait, [&s] { return s.answered; }))
            return std::nullopt;
        return s.names;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::string path;
        bool quit = false;
        bool asked = false; // a question is outstanding
        bool answered = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool names = false;
    };

    static void serve(State& s)
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        for (;;) {
            s.wake.wait(lock, [&s] { return s.quit || (s.asked && !s.answered); });
            if (s.quit)
                return;
            const dev_t device = s.device;
            const ino_t inode = s.inode;
            lock.unlock();
            struct stat named {};
            const bool names = ::stat(s.path.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode;
            lock.lock();
            s.names = names;
            s.answered = true;
            s.asked = false;
            s.wake.notify_all();
        }
    }

    std::shared_ptr<State> state_;
};

SharedLogFile::SharedLogFile(std::string path, uint64_t maxBytes, size_t keptFiles)
    : path_(std::move(path)), maxBytes_(maxBytes), keptFiles_(keptFiles)
{
}

SharedLogFile::~SharedLogFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string SharedLogFile::rotatedName(const std::string& path, size_t index)
{
    if (index == 0)
        return path;
    // The extension is the part from the last dot of the file name on, when
    // that dot is neither its first character nor missing.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    return stem + "." + std::to_string(index) + extension;
}

bool SharedLogFile::open()
{
    refusal_.clear();
    // "name/" is a folder, never a file of that name; nothing is walked or
    // made for it.
    if (namesAFolder(path_)) {
        refusal_ = folderNameRefusal(path_);
        errno = EISDIR;
        return false;
    }
    // Walked once; the file is opened in the folder the walk holds, so a
    // link swapped in on the way since is never followed. Someone else's
    // link could lead the lines into any file or device.
    // Missing folders are made on the way, inside the folders the walk
    // holds, and none below another user's link.
    PathTarget target = resolvePathTarget(path_, MissingFolders::Make);
    if (target.foreignLink) {
        refusal_ = "a link of another user leads to " + target.resolved;
        errno = EPERM;
        return false;
    }
    if (target.error != 0) {
        errno = target.error;
        return false;
    }
    // Only a descriptor the caller handed the run is its to name: the run's
    // own (its signal pipe) would take the lines, a number not open is none.
    // Nor one it handed for reading (`5<file`): opened again by its entry,
    // the file would take the lines all the same.
    if (target.descriptorEntry >= 0 && target.ownDescriptorFolder) {
        const int own = ownDescriptorOf(target);
        refusal_ = own < 0 ? "descriptor " + std::to_string(target.descriptorEntry) + " was not handed to this run"
                           : notHandedReason(own);
        if (refusal_.empty())
            refusal_ = notWritableReason(own);
        if (!refusal_.empty()) {
            errno = EBADF;
            return false;
        }
    }
    // A device, a pipe or a link into /dev or /proc (/dev/stderr) is written
    // in place: never created, never rotated. A FIFO without a reader is
    // refused at once rather than waited for. The user's own link to a
    // regular file leads to the file, which is appended to and rotated
    // where it stands.
    const bool stream = target.linkIntoSystemFolder || (target.exists && !S_ISREG(target.status.st_mode));
    // A descriptor entry is a link of the kernel's, followed to what it is
    // open on; any other last name is opened as it stands.
    const int follow = target.descriptorEntry >= 0 ? 0 : O_NOFOLLOW;
    int fd;
    do {
        fd = ::openat(target.targetFolder.fd(), target.targetName.c_str(),
                      O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow | (stream ? 0 : O_CREAT), 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    // Lines appended to a block device would overwrite its first blocks.
    const bool usable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
                        && (!target.exists || (st.st_dev == target.status.st_dev && st.st_ino == target.status.st_ino));
    // The descriptor stays non-blocking: a pipe whose reader stops reading
    // never holds the writer for longer than the line's wait.
    if (!usable) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // When the path cannot be opened, lines keep going to the file open
    // before. Appends go to the end of the file whoever else writes to it.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    inPlace_ = stream || !S_ISREG(st.st_mode);
    folder_ = std::move(target.targetFolder);
    name_ = std::move(target.targetName);
    return true;
}

bool SharedLogFile::ensureOpen()
{
    return fd_ >= 0 || open();
}

std::optional<bool> SharedLogFile::pathNamesOpenFile()
{
    if (!check_)
        check_ = std::make_shared<PathNamesFileCheck>(path_);
    return check_->ask(device_, inode_, kPathCheckWait);
}

void SharedLogFile::rotate(size_t incoming)
{
    // The lock on the current file lets one process rotate it; one that
    // waited finds the path naming another file and only reopens.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    const int64_t size = openFileSize(fd_);
    // A path that does not answer is neither rotated nor opened again: the
    // lines stay with the open file until it answers.
    const std::optional<bool> names = pathNamesOpenFile();
    if (!names) {
        ::flock(fd_, LOCK_UN);
        return;
    }
    const bool still = *names && size > 0 && static_cast<uint64_t>(size) + incoming > maxBytes_;
    if (still) {
        // In the folder the file was opened in, by the file's own name: a
        // link of the user's that led there stays as it is.
        const int folder = folder_.fd();
        if (keptFiles_ == 0) {
            ::unlinkat(folder, name_.c_str(), 0);
        } else {
            for (size_t i = keptFiles_; i > 1; --i)
                ::renameat(folder, rotatedName(name_, i - 1).c_str(), folder, rotatedName(name_, i).c_str());
            ::renameat(folder, name_.c_str(), folder, rotatedName(name_, 1).c_str());
        }
    }
    ::flock(fd_, LOCK_UN);
    open();
}

bool SharedLogFile::append(std::string_view text)
{
    return appendWithin(text, kLogLineWait) == text.size();
}

size_t SharedLogFile::appendWithin(std::string_view text, std::chrono::milliseconds wait, WriteStart start)
{
    {
        const FileCall call;
        if (!ensureOpen())
            return 0;
        if (!inPlace_) {
            // Unanswered, the lines stay with the open file.
            if (!pathNamesOpenFile().value_or(true))
                open();
            const int64_t size = openFileSize(fd_);
            if (size > 0 && static_cast<uint64_t>(size) + text.size() > maxBytes_)
                rotate(text.size());
            return writeWithin(fd_, text, wait);
        }
    }
    return writeWithin(fd_, text, wait, start);
}

} // namespace korvane::common
