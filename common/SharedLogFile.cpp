#include "common/SharedLogFile.h"

#include "common/BoundedLook.h"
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
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

} // namespace

std::chrono::milliseconds logFileCallUnansweredFor()
{
    const Clock::rep since = g_fileCallSince.load(std::memory_order_acquire);
    if (since == 0)
        return std::chrono::milliseconds(0);
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - Clock::time_point(Clock::duration(since))));
}

namespace {

std::atomic<uint64_t> g_nextObject{0};
std::atomic<uint64_t> g_nextLook{0};

// A look's key of its own: no two looks of the log are ever shared.
LookPlace ownLookPlace(const std::string& path, uint64_t object)
{
    return {path, "log file\n" + std::to_string(object) + "\n" + std::to_string(++g_nextLook)};
}

// A descriptor of a look's own on what the object holds (the open file, its
// folder), made on the caller's thread (a dup asks no file system); -1
// when none could be made.
int ownCopy(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Appends `text` to the regular file `fd`; the bytes written. Only the
// write asks the file system (no look at what `fd` is first).
size_t appendToFile(int fd, std::string_view text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        return written;
    }
    return written;
}

// Closes `fd` on a look thread without waiting for it; here only when no
// look thread could take it.
void closeOnLookThread(const LookPlace& place, int fd)
{
    auto closed = std::make_shared<std::atomic<bool>>(false);
    lookWithin<bool>(
        place,
        [fd, closed] {
            ::close(fd);
            closed->store(true);
            return true;
        },
        std::chrono::milliseconds(0));
    if (closed.use_count() == 1 && !closed->load())
        ::close(fd);
}

} // namespace

// The writer thread's side of a log file's writes: one write at a time,
// its text and descriptor (a copy of the thread's own) written by the
// object only while no write is asked.
struct FileWriter {
    std::mutex mutex;
    std::condition_variable wake;     // a write asked, or the object gone
    std::condition_variable answered; // the asked write returned
    bool asked = false;
    bool ownerGone = false;
    int own = -1;         // the thread's copy of the open file's descriptor
    int retired = -1;     // its copy of the file open before, closed there
    uint64_t generation = 0; // the object's file `own` is a copy of
    std::string text;     // keeps its storage from write to write
    size_t written = 0;
    int error = 0;
};

namespace {

// The writer thread: writes what it is asked, one write at a time, and once
// the object has gone closes its descriptors and ends. Any of its calls may
// wait as long as the file system does; nobody waits for this thread.
void serveWrites(const std::shared_ptr<FileWriter>& writer)
{
    ::pthread_setname_np(::pthread_self(), kLogWriterThreadName);
    std::unique_lock lock(writer->mutex);
    for (;;) {
        writer->wake.wait(lock, [&writer] { return writer->asked || writer->ownerGone; });
        if (!writer->asked)
            break;
        const int retired = std::exchange(writer->retired, -1);
        const int fd = writer->own;
        lock.unlock();
        closeIfOpen(retired);
        errno = 0;
        const size_t written = appendToFile(fd, writer->text);
        const int error = errno;
        lock.lock();
        writer->written = written;
        writer->error = error;
        writer->asked = false;
        writer->answered.notify_all();
    }
    const int own = std::exchange(writer->own, -1);
    const int retired = std::exchange(writer->retired, -1);
    lock.unlock();
    closeIfOpen(own);
    closeIfOpen(retired);
}

// Starts the writer thread with the termination signals blocked (it
// inherits the mask): a signal the kernel handed to a thread held in a file
// system that does not answer would never be taken. Null when no thread
// could be started.
std::shared_ptr<FileWriter> startWriter()
{
    auto writer = std::make_shared<FileWriter>();
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        std::thread([writer] { serveWrites(writer); }).detach();
    } catch (const std::system_error&) {
        writer.reset();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return writer;
}

} // namespace

// What a look of the log found, handed from its look thread to the object.
// A look that finds itself abandoned when it answers (its wait is over)
// keeps nothing: it closes what it opened.
struct LogLook {
    std::mutex mutex;
    std::condition_variable answered;
    bool finished = false;
    bool abandoned = false;

    // An open's answer.
    int fd = -1; // the file opened, the object's once taken
    struct stat status {};
    bool inPlace = false;
    HeldFolder folder;
    std::string name;
    std::string refusal;
    int error = 0;

    // A look at the open file's: its size, -1 when it cannot be read.
    int64_t size = -1;
    bool pathNamesFile = false;

    // Sets the answer by `answer` unless the look was abandoned; true when
    // it was set.
    bool finish(const std::function<void(LogLook&)>& answer)
    {
        bool kept;
        {
            const std::lock_guard lock(mutex);
            finished = true;
            kept = !abandoned;
            if (kept)
                answer(*this);
        }
        answered.notify_all();
        return kept;
    }
    bool isFinished()
    {
        const std::lock_guard lock(mutex);
        return finished;
    }
};

namespace {

// The open of the log's path, as a look does it: walked once, the file
// opened in the folder the walk holds, so a link swapped in on the way
// since is never followed. Someone else's link could lead the lines into
// any file or device. Missing folders are made on the way, inside the
// folders the walk holds, and none below another user's link.
void openLogPath(const std::string& path, LogLook& found)
{
    PathTarget target = resolvePathTarget(path, MissingFolders::Make);
    if (target.foreignLink) {
        found.refusal = "a link of another user leads to " + target.resolved;
        found.error = EPERM;
        return;
    }
    if (target.error != 0) {
        found.error = target.error;
        return;
    }
    // Only a descriptor the caller handed the run is its to name: the run's
    // own (its signal pipe) would take the lines, a number not open is none.
    // Nor one it handed for reading (`5<file`): opened again by its entry,
    // the file would take the lines all the same.
    if (target.descriptorEntry >= 0 && target.ownDescriptorFolder) {
        const int own = ownDescriptorOf(target);
        std::string refusal = own < 0 ? "descriptor " + std::to_string(target.descriptorEntry)
                                            + " was not handed to this run"
                                      : notHandedReason(own);
        if (refusal.empty())
            refusal = notWritableReason(own);
        if (!refusal.empty()) {
            found.refusal = std::move(refusal);
            found.error = EBADF;
            return;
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
    if (fd < 0) {
        found.error = errno;
        return;
    }
    struct stat st {};
    // Lines appended to a block device would overwrite its first blocks.
    const bool usable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
                        && (!target.exists || (st.st_dev == target.status.st_dev && st.st_ino == target.status.st_ino));
    // The descriptor stays non-blocking: a pipe whose reader stops reading
    // never holds the writer for longer than the line's wait.
    if (!usable) {
        ::close(fd);
        found.error = EINVAL;
        return;
    }
    found.fd = fd;
    found.status = st;
    found.inPlace = stream || !S_ISREG(st.st_mode);
    found.folder = std::move(target.targetFolder);
    found.name = std::move(target.targetName);
}

// What a rotation works on: descriptors of its own on the open file and the
// folder it stood in, closed by the rotation.
struct RotationAsk {
    int file = -1;
    int folder = -1;
    std::string name;
    std::string path;
    uint64_t maxBytes = 0;
    size_t incoming = 0;
    size_t keptFiles = 0;
};

// Rotates the open file when the path still names it and it is still due.
// The lock on the file lets one process rotate it; one that waited finds
// the path naming another file and only reopens.
void rotateLogFile(const RotationAsk& ask)
{
    while (::flock(ask.file, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat file {};
    struct stat named {};
    const bool names = ::fstat(ask.file, &file) == 0 && ::stat(ask.path.c_str(), &named) == 0
                       && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
    const bool still = names && file.st_size > 0 && static_cast<uint64_t>(file.st_size) + ask.incoming > ask.maxBytes;
    if (still) {
        // In the folder the file was opened in, by the file's own name: a
        // link of the user's that led there stays as it is.
        if (ask.keptFiles == 0) {
            ::unlinkat(ask.folder, ask.name.c_str(), 0);
        } else {
            for (size_t i = ask.keptFiles; i > 1; --i)
                ::renameat(ask.folder, SharedLogFile::rotatedName(ask.name, i - 1).c_str(), ask.folder,
                           SharedLogFile::rotatedName(ask.name, i).c_str());
            ::renameat(ask.folder, ask.name.c_str(), ask.folder, SharedLogFile::rotatedName(ask.name, 1).c_str());
        }
    }
    ::flock(ask.file, LOCK_UN);
}

// The look of an open (after a rotation when `rotation` is given): what it
// opened goes to `look`, or is closed here when nobody waits for it any more.
std::function<void()> openWork(std::shared_ptr<LogLook> look, std::string path, std::optional<RotationAsk> rotation)
{
    return [look = std::move(look), path = std::move(path), rotation = std::move(rotation)] {
        if (rotation) {
            rotateLogFile(*rotation);
            ::close(rotation->folder);
            ::close(rotation->file);
        }
        LogLook opened;
        openLogPath(path, opened);
        const bool kept = look->finish([&opened](LogLook& to) {
            to.fd = opened.fd;
            to.status = opened.status;
            to.inPlace = opened.inPlace;
            to.folder = std::move(opened.folder);
            to.name = std::move(opened.name);
            to.refusal = std::move(opened.refusal);
            to.error = opened.error;
        });
        if (!kept)
            closeIfOpen(opened.fd);
    };
}

} // namespace

SharedLogFile::SharedLogFile(std::string path, uint64_t maxBytes, size_t keptFiles,
                             std::chrono::milliseconds writeWait)
    : path_(std::move(path)), maxBytes_(maxBytes), keptFiles_(keptFiles), id_(++g_nextObject), writeWait_(writeWait)
{
}

SharedLogFile::~SharedLogFile()
{
    // A look still under way was abandoned when its wait ended: it closes
    // what it opens itself. So does the writer thread, after a write still
    // under way.
    letGoOfFile();
    if (writer_) {
        const std::lock_guard lock(writer_->mutex);
        writer_->ownerGone = true;
        writer_->wake.notify_one();
    }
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

SharedLogFile::LookEnd SharedLogFile::runLook(const std::shared_ptr<LogLook>& look, std::function<void()> work,
                                              Clock::time_point deadline, int* signal)
{
    using std::chrono::milliseconds;
    const milliseconds left =
        std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
    std::function<bool()> asked = [work = std::move(work)] {
        work();
        return true;
    };
    // The wait is on the look's own answer, not on the end of its work:
    // what the work does after answering (closing its own descriptors on a
    // share) holds no line. Only the wait that a signal may end goes through
    // the bounded look's own wait.
    int ended = 0;
    lookWithin<bool>(ownLookPlace(path_, id_), std::move(asked), signal ? left : milliseconds(0), &ended);
    std::unique_lock lock(look->mutex);
    // A signal that came before a file that answers at once still lets it
    // be taken; one that came while it did not answer ends the wait.
    const Clock::time_point until = ended != 0 ? std::min(deadline, Clock::now() + kPathCheckWait) : deadline;
    look->answered.wait_until(lock, until, [&look] { return look->finished; });
    if (look->finished)
        return LookEnd::Answered;
    if (signal)
        *signal = ended;
    look->abandoned = true;
    // Every copy of the work is gone unless a look thread holds it.
    return look.use_count() == 1 ? LookEnd::NotRun : LookEnd::Outstanding;
}

bool SharedLogFile::take(LogLook& opened)
{
    if (!opened.refusal.empty()) {
        refusal_ = opened.refusal;
        errno = opened.error;
        return false;
    }
    if (opened.fd < 0) {
        errno = opened.error;
        return false;
    }
    // Appends go to the end of the file whoever else writes to it.
    letGoOfFile();
    fd_ = opened.fd;
    opened.fd = -1;
    device_ = opened.status.st_dev;
    inode_ = opened.status.st_ino;
    inPlace_ = opened.inPlace;
    folder_ = std::move(opened.folder);
    name_ = std::move(opened.name);
    ++fileGeneration_;
    // The writer starts with the first regular file, on the thread that
    // sets the log up, not at some later line.
    if (!inPlace_ && !writer_)
        writer_ = startWriter();
    return true;
}

bool SharedLogFile::ensureOpen(std::chrono::milliseconds wait)
{
    if (fd_ >= 0)
        return true;
    refusal_.clear();
    openSignal_ = 0;
    // "name/" is a folder, never a file of that name; nothing is walked or
    // made for it.
    if (namesAFolder(path_)) {
        refusal_ = folderNameRefusal(path_);
        errno = EISDIR;
        return false;
    }
    if (openLook_ && !openLook_->isFinished()) {
        refusal_ = "its file system does not answer (an earlier open of it has not returned)";
        errno = ETIMEDOUT;
        return false;
    }
    openLook_.reset();
    auto look = std::make_shared<LogLook>();
    int signal = 0;
    const LookEnd end = runLook(look, openWork(look, path_, std::nullopt), Clock::now() + wait, &signal);
    if (end == LookEnd::Answered)
        return take(*look);
    if (end == LookEnd::Outstanding)
        openLook_ = look;
    openSignal_ = signal;
    if (signal != 0) {
        refusal_ = "a termination signal came before its file system answered";
        errno = EINTR;
    } else if (end == LookEnd::NotRun) {
        refusal_ = "no thread could be started to open it";
        errno = EAGAIN;
    } else {
        refusal_ = "its file system does not answer (nothing within " + std::to_string(wait.count()) + " ms)";
        errno = ETIMEDOUT;
    }
    return false;
}

std::optional<SharedLogFile::FileNow> SharedLogFile::lookAtFile(Clock::time_point deadline)
{
    // One look, made once and asked before every line: a line allocates
    // nothing for it.
    if (!fileLook_) {
        fileState_ = std::make_shared<FileLookState>();
        fileState_->path = path_;
        fileLook_ = std::make_unique<RepeatedLook>(path_, [state = fileState_] {
            struct stat file {};
            struct stat named {};
            const bool read = ::fstat(state->own, &file) == 0;
            state->pathNamesFile = read && ::stat(state->path.c_str(), &named) == 0
                                   && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
            state->size = read ? static_cast<int64_t>(file.st_size) : -1;
            ::close(std::exchange(state->own, -1));
        });
    }
    // The input is written only while no look reads it.
    if (fileLook_->outstanding())
        return std::nullopt;
    fileState_->own = ownCopy(fd_);
    if (fileState_->own < 0)
        return std::nullopt;
    const RepeatedLook::End end = fileLook_->ask(deadline);
    if (end == RepeatedLook::End::NotRun)
        ::close(std::exchange(fileState_->own, -1));
    if (end != RepeatedLook::End::Answered)
        return std::nullopt;
    return FileNow{fileState_->size, fileState_->pathNamesFile};
}

std::optional<int64_t> SharedLogFile::reopen(Clock::time_point deadline, size_t rotateFor)
{
    if ((openLook_ && !openLook_->isFinished()) || Clock::now() >= deadline)
        return std::nullopt;
    openLook_.reset();
    std::optional<RotationAsk> rotation;
    if (rotateFor != 0) {
        RotationAsk ask{ownCopy(fd_), ownCopy(folder_.fd()), name_, path_, maxBytes_, rotateFor, keptFiles_};
        if (ask.file < 0 || ask.folder < 0) {
            closeIfOpen(ask.file);
            closeIfOpen(ask.folder);
            return std::nullopt;
        }
        rotation = std::move(ask);
    }
    auto look = std::make_shared<LogLook>();
    const LookEnd end = runLook(look, openWork(look, path_, rotation), deadline, nullptr);
    if (end == LookEnd::NotRun && rotation) {
        ::close(rotation->file);
        ::close(rotation->folder);
    }
    if (end != LookEnd::Answered) {
        openLook_ = end == LookEnd::Outstanding ? look : nullptr;
        return std::nullopt;
    }
    // When the path cannot be opened, lines keep going to the file open
    // before.
    if (!take(*look))
        return std::nullopt;
    return static_cast<int64_t>(look->status.st_size);
}

void SharedLogFile::letGoOfFile()
{
    folder_ = HeldFolder();
    if (fd_ < 0)
        return;
    closeOnLookThread(ownLookPlace(path_, id_), std::exchange(fd_, -1));
}

bool SharedLogFile::append(std::string_view text)
{
    return appendWithin(text, kLogLineWait) == text.size();
}

void SharedLogFile::settleWriteInFlight()
{
    if (!writeInFlight_ || writer_->asked)
        return;
    writeInFlight_ = false;
    const std::string& text = writer_->text;
    const size_t written = std::min(writer_->written, text.size());
    lostInFlight_ += static_cast<uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(written), text.end(), '\n'));
}

uint64_t SharedLogFile::linesLostInFlight()
{
    if (writer_) {
        const std::lock_guard lock(writer_->mutex);
        settleWriteInFlight();
    }
    return std::exchange(lostInFlight_, 0);
}

size_t SharedLogFile::writeOnWriterThread(std::string_view text)
{
    // No thread could be started for it: the write is made here.
    if (!writer_)
        return appendToFile(fd_, text);
    FileWriter& writer = *writer_;
    std::unique_lock lock(writer.mutex);
    settleWriteInFlight();
    // The thread's copy of the open file follows the file taken last; the
    // copy before it is closed there.
    if (writer.generation != fileGeneration_ || writer.own < 0) {
        if (writer.retired >= 0)
            closeOnLookThread(ownLookPlace(path_, id_), std::exchange(writer.retired, -1));
        writer.retired = std::exchange(writer.own, ownCopy(fd_));
        writer.generation = fileGeneration_;
        if (writer.own < 0)
            return 0;
    }
    // assign keeps the storage once it has grown to the longest text.
    writer.text.assign(text.data(), text.size());
    writer.asked = true;
    writer.wake.notify_one();
    if (!writer.answered.wait_for(lock, writeWait_, [&writer] { return !writer.asked; })) {
        // The file took it; whether it gets there its thread says later.
        writeInFlight_ = true;
        return text.size();
    }
    errno = writer.error;
    return writer.written;
}

size_t SharedLogFile::appendWithin(std::string_view text, std::chrono::milliseconds wait, WriteStart start)
{
    {
        const FileCall call;
        if (!ensureOpen())
            return 0;
        if (!inPlace_) {
            // A write that has not returned holds every later line of the
            // file: they are refused at once, with no look at the file
            // meanwhile.
            if (writer_) {
                const std::lock_guard lock(writer_->mutex);
                if (writer_->asked) {
                    errno = EAGAIN;
                    return 0;
                }
            }
            // The looks of one line share its wait; unanswered, the lines
            // stay with the open file, and it is not rotated.
            const Clock::time_point deadline = Clock::now() + kPathCheckWait;
            std::optional<FileNow> now = lookAtFile(deadline);
            if (now && !now->pathNamesFile) {
                const std::optional<int64_t> size = reopen(deadline, 0);
                now = size ? std::optional<FileNow>(FileNow{*size, true}) : std::nullopt;
            }
            if (now && now->size > 0 && static_cast<uint64_t>(now->size) + text.size() > maxBytes_)
                reopen(deadline, text.size());
        }
    }
    if (!inPlace_)
        return writeOnWriterThread(text);
    return writeWithin(fd_, text, wait, start);
}

} // namespace korvane::common
