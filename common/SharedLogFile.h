#pragma once
// A log file that several processes of the program append to and rotate
// together (a window and headless runs share one file). Its missing folders
// are made on the way to it, never below another user's link. Each line goes to
// the end of the file the path names at that moment; the file is rotated by
// its real size, whoever wrote it, and a process whose file was rotated away
// by another one reopens the path before its next line. A path that leads
// to a device, a pipe or through a link into /dev or /proc is written in
// place and never rotated; the user's own link to a regular file leads to
// that file, which is rotated where it stands (the rotated files beside
// it, the link kept); a link of another user, a FIFO without a reader, a
// descriptor of the process that its caller did not hand it (/dev/fd/N of
// its own signal pipe; common/HandedDescriptors) or handed it for reading
// only, a name that names a folder ("logs/", "logs/.") and anything else
// is refused (the open fails). Nothing the log does waits on the file
// system for long (common/BoundedLook): every open of the path (the first,
// a reopen, a rotation and the open after it) is done on a look thread,
// the first waited for at most kLogOpenWait, the others within the line's
// kPathCheckWait; so is each line's look whether the path still names the
// open file and how big that file is now, through a descriptor of the
// look's own. A path whose file system does not answer (a share that hangs)
// holds no line longer: the lines go on into the file open before, or the
// first open fails saying so; a look that answers after its wait closes
// what it opened itself. A line's write to a regular file is made on the
// file's own writer thread and waited for at most the file's write wait: a
// write that has not returned by then (a share that stopped) goes on there
// alone, and every line after it is refused at once until it has returned,
// so that a file system that does not answer holds the caller for one wait,
// not one per line (the logging worker writes the console too).
// Used by one thread at a time (the first open by the thread that sets the
// log up, the lines by the logging worker thread; one object per process
// and path).

#include "common/BoundedWrite.h"
#include "common/PathTarget.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace korvane::common {

// The longest a line waits for the looks at the log's path and its open
// file (whether the path still names that file, its size, a reopen or a
// rotation): all of them together.
inline constexpr std::chrono::milliseconds kPathCheckWait{50};
// The longest the first open waits for the log's path to answer; a
// termination signal ends that wait sooner.
inline constexpr std::chrono::milliseconds kLogOpenWait{500};
// The name of a log file's writer thread (what /proc/PID/task/TID/comm shows).
inline constexpr const char* kLogWriterThreadName = "korvane-logfile";

// How long the logging thread has been in its present call into a log
// file's file system (an open, a stat; not a write, which its writer thread
// makes, nor a pipe's or a terminal's bounded wait); zero while it is in none. A stop
// that finds it there long does not wait for that thread: the file system
// does not answer. Any thread.
std::chrono::milliseconds logFileCallUnansweredFor();

struct LogLook;
struct FileWriter;
class RepeatedLook;

class SharedLogFile {
public:
    // `maxBytes` per file; `keptFiles` rotated files beside the current one
    // ("name.1.ext" the newest); a line's write to a regular file waited for
    // at most `writeWait`.
    SharedLogFile(std::string path, uint64_t maxBytes, size_t keptFiles,
                  std::chrono::milliseconds writeWait = kLogLineWait);
    ~SharedLogFile();
    SharedLogFile(const SharedLogFile&) = delete;
    SharedLogFile& operator=(const SharedLogFile&) = delete;

    // Opens the path when no file is open yet, waiting at most `wait` for
    // its file system; false when it cannot be (errno ETIMEDOUT when it did
    // not answer in time, EINTR when a termination signal ended the wait).
    bool ensureOpen(std::chrono::milliseconds wait = kLogOpenWait);
    // Why the last open was refused by the program's own rules (a link of
    // another user, a descriptor not handed over) or did not finish (its
    // file system did not answer, a termination signal came); empty when it
    // was the system's error, which errno holds.
    const std::string& refusal() const { return refusal_; }
    // The termination signal that ended the last open's wait, 0 when none.
    int openEndedBySignal() const { return openSignal_; }

    // Appends `text` (whole lines); rotates first when the file is not empty
    // and the text would take it over the limit. A pipe or a terminal that
    // has no room is waited for at most `wait` (the descriptor never
    // blocks); a regular file's write at most the write wait, whatever
    // `wait` (a write still under way then is one the file took: what it
    // could not write comes out in linesLostInFlight()). Returns the bytes
    // written: all of `text`, or fewer when it could not be written (errno
    // says why; EAGAIN when the time ran out, or at once while the writer
    // thread's last write has not returned). `start` as writeWithin's, for
    // a pipe.
    size_t appendWithin(std::string_view text, std::chrono::milliseconds wait,
                        WriteStart start = WriteStart::WhenRoom);
    // The same with a wait of kLogLineWait; false when not all was written.
    bool append(std::string_view text);
    // The lines of the writes left to the writer thread that it could not
    // write (a share that failed once it answered), since the last call;
    // known once such a write has returned.
    uint64_t linesLostInFlight();
    // The descriptor lines go to now, -1 while none is open.
    int descriptor() const { return fd_; }
    // The same when it is a stream written in place (a pipe, a terminal),
    // which may be asked for room at once; -1 for a regular file, which
    // only its writer thread asks anything (on a share that stops, an fstat
    // or a poll of it would wait as long as its write).
    int streamDescriptor() const { return inPlace_ ? fd_ : -1; }

    // "dir/korvane.log" with index 3 is "dir/korvane.3.log"; index 0 is the
    // path itself.
    static std::string rotatedName(const std::string& path, size_t index);

private:
    // How a look handed to a look thread came out.
    enum class LookEnd {
        Answered,    // in time
        Outstanding, // not in time: it closes what it opens itself
        NotRun,      // no look thread took it: what it was given is the caller's
    };
    // Hands `work`, which answers `look`, to a look thread and waits for
    // the answer until `deadline`; a termination signal ends the wait when
    // `signal` is given (it says which), a file that answers at once still
    // taken.
    LookEnd runLook(const std::shared_ptr<LogLook>& look, std::function<void()> work,
                    std::chrono::steady_clock::time_point deadline, int* signal);
    // Opens the path (after rotating the open file when `rotateFor`, the
    // bytes about to be appended, is not zero and the file is still due)
    // within `deadline`, and takes the file it opened; the new file's size
    // then, nothing when the lines stay with the file open before.
    std::optional<int64_t> reopen(std::chrono::steady_clock::time_point deadline, size_t rotateFor);
    // Takes what an open found as the file lines go to; false, with
    // refusal_ and errno, when it found none.
    bool take(LogLook& opened);
    // The open file's size now, and whether the path still names it, within
    // `deadline`; nothing when the answer did not come in time (or an
    // earlier look at it is still outstanding).
    struct FileNow {
        int64_t size = -1; // -1 when it cannot be read
        bool pathNamesFile = false;
    };
    std::optional<FileNow> lookAtFile(std::chrono::steady_clock::time_point deadline);
    // The open file's descriptor closed on a look thread: a close of a
    // file on a share that does not answer waits for it (its flush).
    void letGoOfFile();
    // Appends `text` to the open regular file on the writer thread, waiting
    // at most writeWait_ (appendWithin).
    size_t writeOnWriterThread(std::string_view text);
    // Counts what the write left to the writer thread could not write, once
    // it has returned; with the writer's lock held.
    void settleWriteInFlight();

    std::string path_;
    uint64_t maxBytes_;
    size_t keptFiles_;
    uint64_t id_; // tells this object's looks from another's of the same path
    int fd_ = -1;
    bool inPlace_ = false; // a stream (a device, a pipe, /dev/stderr): never rotated
    HeldFolder folder_;    // where the open file stood when opened, and its name there
    std::string name_;
    std::string refusal_;
    int openSignal_ = 0;
    dev_t device_ = 0; // the open file's
    ino_t inode_ = 0;
    // The look at the open file before each line (one at a time, asked
    // with a descriptor of its own that it closes), and the last open while
    // it may be outstanding: no second open is started meanwhile.
    struct FileLookState {
        int own = -1;
        std::string path;
        int64_t size = -1;
        bool pathNamesFile = false;
    };
    std::shared_ptr<FileLookState> fileState_;
    std::unique_ptr<RepeatedLook> fileLook_;
    std::shared_ptr<LogLook> openLook_;
    // The writer thread of the open regular file (started when the first
    // one is taken; it ends once this object has gone and its last write
    // returned).
    std::chrono::milliseconds writeWait_;
    std::shared_ptr<FileWriter> writer_;
    uint64_t fileGeneration_ = 0; // a new one for each file taken
    bool writeInFlight_ = false;  // the last write was left to the writer thread
    uint64_t lostInFlight_ = 0;
};

} // namespace korvane::common
