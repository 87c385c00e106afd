#pragma once
// Writes to a descriptor that may stop taking data (a pipe whose reader keeps
// it open but stops reading, a stopped terminal, a full socket) without
// waiting longer than the caller allows. For the log's writers; any thread,
// one writer per descriptor at a time.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace korvane::common {

// How long one log line waits for an output without room before it is
// dropped.
inline constexpr std::chrono::milliseconds kLogLineWait{250};

// How a write to a pipe starts. A pipe's writes go out while poll says it
// has room (a free page), so that a page they start and do not fill keeps
// its end for short texts from other writers sharing the pipe: a one-page
// pipe says it has room only while it is empty, however much its page has
// left. `AtOnce` is for such a short text (the log's count of lost lines):
// it is tried first without asking, and the pipe takes it into the end of
// its last page when it fits there.
enum class WriteStart { WhenRoom, AtOnce };

// Writes `text` to `fd`, waiting at most `wait` in all for room; returns the
// bytes written (all of `text` on success). When it returns fewer, errno
// says why: EAGAIN when the time ran out, else the write's error (EPIPE for
// a pipe whose reader has gone; SIGPIPE is never raised for a socket). A
// descriptor without O_NONBLOCK (a caller's pipe that could not be reopened)
// is written in pieces of at most PIPE_BUF bytes, each without blocking (a
// pipe's write that would block is refused, as on a non-blocking one; where
// the system cannot refuse it, only while poll says it has room, the
// process's writers to such descriptors taking turns): a pipe with room
// takes such a piece whole.
size_t writeWithin(int fd, std::string_view text, std::chrono::milliseconds wait,
                   WriteStart start = WriteStart::WhenRoom);

// A description of the process's own for the pipe, FIFO or character device
// (a terminal) open on `fd`, for writing, set never to block (the caller's
// description and its flags stay as they are); -1 when `fd` is something
// else or cannot be reopened (a pipe whose reader has gone, another user's
// pipe). Another user's terminal is reopened when it is the controlling
// one. Closes on exec.
int reopenWithoutBlocking(int fd);

// Where a writer stands with an output that stopped taking data. Once a
// write gave up, the later ones get no wait while the output stays as it
// was (no room, the same bytes queued on it: nobody reads it), so that a
// stalled reader costs one wait, not one per write; they get their whole
// wait again as soon as it has room or its reader took some of it (a
// one-page pipe says it has room only while it is empty, which a slow
// reader and a second writer may leave it for a moment at a time). One per
// writer, used under the writer's own lock.
class StallWatch {
public:
    // The wait the next write to `fd` gets: `wait`, or none while `fd` is
    // stalled as the last write left it.
    std::chrono::milliseconds waitFor(int fd, std::chrono::milliseconds wait) const;
    // The last write to `fd` took all it was given, or gave up.
    void tookAll() { stalled_ = false; }
    void gaveUp(int fd);

private:
    bool stalled_ = false;
    long queued_ = -1; // the bytes queued on the output when it gave up
};

} // namespace korvane::common
