#pragma once
// The log's sinks: the console (standard output or standard error) and the
// shared log file. Neither blocks the logging worker for long on an output
// that stops taking lines (a pipe whose reader keeps it open but stops
// reading, a stopped terminal): a line waits at most the sink's line wait
// for room, then it is dropped, and so is every later line the output cannot
// take at once while nobody reads it (StallWatch); a line that finds it read
// again gets its whole wait, and the first one that gets through is preceded
// by a "[logger] N lines dropped" line, as is the end of the log when lines
// were lost last: that count comes after every line of the log that got
// through, alone when the lines held for the end find no room (a short line
// that a shared pipe takes into the end of its page, which the sinks' writes
// of lines leave free for it). A line that cannot be written at all (a pipe
// whose reader has gone, a full disk) is dropped and counted the same way.
// A log file whose file system stops answering costs its sink one line's
// wait too (SharedLogFile): the lines after it are dropped at once and
// counted while that write has not returned, and the console, which the
// same worker writes, goes on.
// Used by the logging worker thread (each sink holds its own lock).

#include "common/BoundedWrite.h"
#include "common/SharedLogFile.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

namespace korvane::common {

// From now on the lines still to come wait for their outputs at most
// `total` in all: the shutdown writes what is queued, never waiting long
// for an output that only trickles. Any thread.
void limitLogWaitsFromNow(std::chrono::milliseconds total);

class DroppingLineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DroppingLineSink(std::chrono::milliseconds lineWait) : lineWait_(lineWait) {}

    // From now on, while `linesFollow` says more lines are on their way to
    // this sink (its logger's queue), a line its output cannot take at once
    // is held and written with them, within the wait of the first. Only for
    // a sink whose later lines do come: a sink of its queue's only logger.
    void holdLinesWhile(std::function<bool()> linesFollow);
    // From now on the lines the logger's queue lost while it was full
    // (`queueOverruns`, a running total, asked here and then on the
    // logging thread only) are counted with this sink's. For a sink of its queue's only logger,
    // as holdLinesWhile.
    void countQueueOverruns(std::function<uint64_t()> queueOverruns);

protected:
    // Writes `text` (whole lines) within `wait`, started as writeWithin's
    // `start`; returns the bytes written.
    virtual size_t writeText(std::string_view text, std::chrono::milliseconds wait, WriteStart start) = 0;
    // The descriptor writeText writes to, asked for room and what is
    // queued on it; -1 while there is none or it may not be asked (a log
    // file whose file system may not answer).
    virtual int descriptor() const = 0;
    // The line as the output shows it; the formatter's text by default.
    virtual void formatLine(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& line);
    // The lines that writeText took and its output lost later, since the
    // last call; none by default.
    virtual uint64_t linesLostAfterWrite() { return 0; }

    void sink_it_(const spdlog::details::log_msg& msg) final;
    // Writes the held lines, and the count of the dropped ones.
    void flush_() final;
    // For the derived sinks' destructors: what is still held, and the
    // count of the lines lost last, within the line's wait.
    void writeLast();

private:
    // The count of the lines dropped, as the output shows it; its size.
    void appendNotice(spdlog::memory_buf_t& text);
    size_t noticeSize();
    // Counts the lines the full queue lost and those lost after their write.
    void takeLinesLostElsewhere();
    // The count and the held lines, in one write: `mayHold` keeps them when
    // the output takes nothing at once; `wait`, when given, is the wait
    // (past the end of waits), else the line's.
    void writeHeld(bool mayHold, std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // After the held lines, the count alone (writeLast).
    void writeCountLast(std::chrono::milliseconds wait);

    std::chrono::milliseconds lineWait_;
    std::function<bool()> linesFollow_;
    std::function<uint64_t()> queueOverruns_;
    uint64_t queueOverrunsSeen_ = 0;
    std::string held_;       // lines not written yet, whole
    uint64_t heldLines_ = 0;
    uint64_t dropped_ = 0;   // lines lost since the last one that got through
    StallWatch stall_;
    bool lineBroken_ = false; // the output ends in the middle of a line
};

// The console: `fd` is 1 or 2. A pipe or a terminal is reopened as a
// description of the sink's own that never blocks (the caller's stays as
// it is); anything else is written through `fd`. Coloured levels on a colour
// terminal, as spdlog's console sink.
class ConsoleLogSink final : public DroppingLineSink {
public:
    explicit ConsoleLogSink(int fd, std::chrono::milliseconds lineWait = kLogLineWait);
    ~ConsoleLogSink() override;
    ConsoleLogSink(const ConsoleLogSink&) = delete;
    ConsoleLogSink& operator=(const ConsoleLogSink&) = delete;

protected:
    size_t writeText(std::string_view text, std::chrono::milliseconds wait, WriteStart start) override;
    int descriptor() const override { return fd_; }
    void formatLine(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& line) override;

private:
    int fd_;
    bool ownFd_ = false;
    bool colour_ = false;
};

// The log file's first open was ended by a termination signal (`signal`)
// while its file system had not answered.
class LogFileOpenEnded : public spdlog::spdlog_ex {
public:
    LogFileOpenEnded(const std::string& what, int signal) : spdlog::spdlog_ex(what), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// The shared log file (SharedLogFile); the constructor throws
// spdlog::spdlog_ex when the path cannot be opened (within kLogOpenWait;
// LogFileOpenEnded when a termination signal ended that wait). Constructed
// on the thread that sets the log up.
class SharedFileLogSink final : public DroppingLineSink {
public:
    SharedFileLogSink(const std::string& path, uint64_t maxBytes, size_t keptFiles,
                      std::chrono::milliseconds lineWait = kLogLineWait);
    ~SharedFileLogSink() override;

protected:
    size_t writeText(std::string_view text, std::chrono::milliseconds wait, WriteStart start) override;
    int descriptor() const override { return file_.streamDescriptor(); }
    uint64_t linesLostAfterWrite() override { return file_.linesLostInFlight(); }

private:
    SharedLogFile file_;
};

} // namespace korvane::common
