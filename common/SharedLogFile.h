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
// is refused (the open fails). Whether the path still names the open file
// is asked on a thread of the object's own and waited for at most
// kPathCheckWait: a path whose folders do not answer (a share that hangs)
// holds no line longer, and while that question is outstanding the lines go
// to the file open before without another. Used by the logging worker
// thread only (one object per process and path).

#include "common/BoundedWrite.h"
#include "common/PathTarget.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace korvane::common {

// The longest a line waits for the answer whether the path still names the
// open file.
inline constexpr std::chrono::milliseconds kPathCheckWait{50};

// How long the logging thread has been in its present call into a log
// file's file system (an open, a stat, a write to a regular file; not a
// pipe's or a terminal's bounded wait); zero while it is in none. A stop
// that finds it there long does not wait for that thread: the file system
// does not answer. Any thread.
std::chrono::milliseconds logFileCallUnansweredFor();

class PathNamesFileCheck;

class SharedLogFile {
public:
    // `maxBytes` per file; `keptFiles` rotated files beside the current one
    // ("name.1.ext" the newest).
    SharedLogFile(std::string path, uint64_t maxBytes, size_t keptFiles);
    ~SharedLogFile();
    SharedLogFile(const SharedLogFile&) = delete;
    SharedLogFile& operator=(const SharedLogFile&) = delete;

    // Opens the path when no file is open yet; false when it cannot be.
    bool ensureOpen();
    // Why the last open was refused by the program's own rules (a link of
    // another user, a descriptor not handed over); empty when it was the
    // system's error, which errno holds.
    const std::string& refusal() const { return refusal_; }

    // Appends `text` (whole lines); rotates first when the file is not empty
    // and the text would take it over the limit. A pipe or a terminal that
    // has no room is waited for at most `wait` (the descriptor never
    // blocks). Returns the bytes written: all of `text`, or fewer when it
    // could not be written (errno says why; EAGAIN when the time ran out).
    // `start` as writeWithin's, for a pipe.
    size_t appendWithin(std::string_view text, std::chrono::milliseconds wait,
                        WriteStart start = WriteStart::WhenRoom);
    // The same with a wait of kLogLineWait; false when not all was written.
    bool append(std::string_view text);
    // The descriptor lines go to now, -1 while none is open.
    int descriptor() const { return fd_; }

    // "dir/korvane.log" with index 3 is "dir/korvane.3.log"; index 0 is the
    // path itself.
    static std::string rotatedName(const std::string& path, size_t index);

private:
    bool open();
    // Whether the path names the open file; nullopt when the answer did
    // not come in time.
    std::optional<bool> pathNamesOpenFile();
    void rotate(size_t incoming);

    std::string path_;
    uint64_t maxBytes_;
    size_t keptFiles_;
    int fd_ = -1;
    bool inPlace_ = false; // a stream (a device, a pipe, /dev/stderr): never rotated
    HeldFolder folder_;    // where the open file stood when opened, and its name there
    std::string name_;
    std::string refusal_;
    dev_t device_ = 0; // the open file's
    ino_t inode_ = 0;
    std::shared_ptr<PathNamesFileCheck> check_; // made at the first line
};

} // namespace korvane::common
