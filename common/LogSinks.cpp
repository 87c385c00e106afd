#include "common/LogSinks.h"

#include "common/BoundedWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/os.h>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

// The end of all waits (steady clock ticks), 0 while there is none.
std::atomic<Clock::rep> g_waitsEnd{0};

// Once the waits have an end, the shutdown's flush follows every queued
// line (limitLogWaitsFromNow).
bool waitsHaveAnEnd()
{
    return g_waitsEnd.load(std::memory_order_acquire) != 0;
}

std::chrono::milliseconds boundedByTheEndOfWaits(std::chrono::milliseconds wait)
{
    const Clock::rep end = g_waitsEnd.load(std::memory_order_acquire);
    if (end == 0)
        return wait;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point(Clock::duration(end))
                                                                           - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

// The held lines and a count in one write leave this much of a pipe's page
// free: there the counts that the runs sharing a pipe write last fit while
// its page is not read yet (a count is a line of some 90 bytes).
constexpr size_t kCountRoom = 512;
constexpr size_t kHeldBytes = PIPE_BUF - kCountRoom;

} // namespace

void limitLogWaitsFromNow(std::chrono::milliseconds total)
{
    g_waitsEnd.store((Clock::now() + total).time_since_epoch().count(), std::memory_order_release);
}

void DroppingLineSink::formatLine(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& line)
{
    formatter_->format(msg, line);
}

void DroppingLineSink::holdLinesWhile(std::function<bool()> linesFollow)
{
    std::lock_guard<std::mutex> lock(mutex_);
    linesFollow_ = std::move(linesFollow);
}

void DroppingLineSink::countQueueOverruns(std::function<uint64_t()> queueOverruns)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queueOverruns_ = std::move(queueOverruns);
    queueOverrunsSeen_ = queueOverruns_ ? queueOverruns_() : 0;
}

void DroppingLineSink::takeLinesLostElsewhere()
{
    dropped_ += linesLostAfterWrite();
    if (!queueOverruns_)
        return;
    const uint64_t total = queueOverruns_();
    if (total > queueOverrunsSeen_) {
        dropped_ += total - queueOverrunsSeen_;
        queueOverrunsSeen_ = total;
    }
}

void DroppingLineSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t line;
    formatLine(msg, line);
    takeLinesLostElsewhere();
    // Held lines and the count go out in one write of less than PIPE_BUF
    // bytes, which no other writer of the pipe can split.
    if (heldLines_ > 0 && noticeSize() + held_.size() + line.size() > kHeldBytes)
        writeHeld(false);
    held_.append(line.data(), line.size());
    ++heldLines_;
    // While more lines are queued (or the shutdown's flush is), a line the
    // output cannot take at once waits for them in memory: a pipe that says
    // it has room only while it is empty (one page) then takes them all at
    // its next room, not one.
    const bool linesFollow = waitsHaveAnEnd() || (linesFollow_ && linesFollow_());
    const bool mayHold = linesFollow && noticeSize() + held_.size() < kHeldBytes;
    writeHeld(mayHold);
}

void DroppingLineSink::flush_()
{
    takeLinesLostElsewhere();
    // The shutdown's flush follows every queued line: what it leaves is
    // the end of the log (a process that ends at once after it destroys no
    // sink).
    if (waitsHaveAnEnd()) {
        writeLast();
        return;
    }
    if (heldLines_ > 0 || dropped_ > 0)
        writeHeld(false);
}

void DroppingLineSink::writeLast()
{
    // The count of lost lines is the last the output gets. The held lines
    // and the count wait as a line does, past the end of the waits (but not
    // on an output nobody reads, which gets no wait): the lines the first
    // half of it, then, when they found no room, the count alone the rest,
    // tried at once (a pipe shared with other runs keeps room for it at the
    // end of its page).
    if (heldLines_ == 0 && dropped_ == 0)
        return;
    const std::chrono::milliseconds wait = stall_.waitFor(descriptor(), lineWait_);
    const std::chrono::milliseconds countWait = wait / 2;
    if (heldLines_ > 0)
        writeHeld(false, wait - countWait);
    if (dropped_ > 0)
        writeCountLast(countWait);
}

void DroppingLineSink::writeCountLast(std::chrono::milliseconds wait)
{
    spdlog::memory_buf_t notice;
    appendNotice(notice);
    const std::string_view text(notice.data(), notice.size());
    const size_t written = writeText(text, wait, WriteStart::AtOnce);
    if (written == text.size()) {
        dropped_ = 0;
        stall_.tookAll();
        lineBroken_ = false;
        return;
    }
    stall_.gaveUp(descriptor());
    if (written > 0)
        lineBroken_ = text[written - 1] != '\n';
}

void DroppingLineSink::appendNotice(spdlog::memory_buf_t& text)
{
    if (dropped_ == 0)
        return;
    if (lineBroken_)
        text.push_back('\n');
    const std::string notice = "[logger] " + std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines")
                               + " dropped";
    spdlog::details::log_msg noticeMsg(spdlog::source_loc{}, spdlog::string_view_t{}, spdlog::level::warn,
                                       spdlog::string_view_t(notice.data(), notice.size()));
    formatLine(noticeMsg, text);
}

size_t DroppingLineSink::noticeSize()
{
    spdlog::memory_buf_t notice;
    appendNotice(notice);
    return notice.size();
}

void DroppingLineSink::writeHeld(bool mayHold, std::optional<std::chrono::milliseconds> wait)
{
    // The count goes with the lines that get through, in one write.
    spdlog::memory_buf_t text;
    appendNotice(text);
    const size_t noticeEnd = text.size();
    text.append(held_.data(), held_.data() + held_.size());
    const std::string_view whole(text.data(), text.size());
    // First without a wait, then, unless the lines may wait for more, with
    // the line's wait.
    size_t written = writeText(whole, std::chrono::milliseconds(0), WriteStart::WhenRoom);
    if (written == 0 && mayHold)
        return;
    if (written < whole.size()) {
        const std::chrono::milliseconds left =
            wait ? *wait : boundedByTheEndOfWaits(stall_.waitFor(descriptor(), lineWait_));
        written += writeText(whole.substr(written), left, WriteStart::WhenRoom);
    }
    if (written == whole.size()) {
        dropped_ = 0;
        stall_.tookAll();
        lineBroken_ = false;
    } else {
        // A line counts as written only when it went out whole.
        const uint64_t linesOut =
            written > noticeEnd ? std::count(whole.begin() + noticeEnd, whole.begin() + written, '\n') : 0;
        dropped_ = (written >= noticeEnd ? 0 : dropped_) + heldLines_ - linesOut;
        stall_.gaveUp(descriptor());
        if (written > 0)
            lineBroken_ = whole[written - 1] != '\n';
    }
    held_.clear();
    heldLines_ = 0;
}

ConsoleLogSink::ConsoleLogSink(int fd, std::chrono::milliseconds lineWait) : DroppingLineSink(lineWait), fd_(fd)
{
    colour_ = ::isatty(fd) == 1 && spdlog::details::os::is_color_terminal();
    if (const int own = reopenWithoutBlocking(fd); own >= 0) {
        fd_ = own;
        ownFd_ = true;
    }
}

ConsoleLogSink::~ConsoleLogSink()
{
    writeLast();
    if (ownFd_)
        ::close(fd_);
}

size_t ConsoleLogSink::writeText(std::string_view text, std::chrono::milliseconds wait, WriteStart start)
{
    return writeWithin(fd_, text, wait, start);
}

void ConsoleLogSink::formatLine(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& line)
{
    if (!colour_) {
        formatter_->format(msg, line);
        return;
    }
    spdlog::memory_buf_t plain;
    formatter_->format(msg, plain);
    const size_t start = std::min(msg.color_range_start, plain.size());
    const size_t end = std::min(msg.color_range_end, plain.size());
    if (end <= start) {
        line.append(plain.data(), plain.data() + plain.size());
        return;
    }
    static constexpr std::string_view kColours[] = {
        "\033[37m",          // trace: white
        "\033[36m",          // debug: cyan
        "\033[32m",          // info: green
        "\033[33m\033[1m",   // warning: bold yellow
        "\033[31m\033[1m",   // error: bold red
        "\033[1m\033[41m",   // critical: bold on red
        "\033[m",            // off
    };
    constexpr std::string_view kReset = "\033[m";
    const size_t level = std::min<size_t>(static_cast<size_t>(msg.level), std::size(kColours) - 1);
    const std::string_view colour = kColours[level];
    line.append(plain.data(), plain.data() + start);
    line.append(colour.data(), colour.data() + colour.size());
    line.append(plain.data() + start, plain.data() + end);
    line.append(kReset.data(), kReset.data() + kReset.size());
    line.append(plain.data() + end, plain.data() + plain.size());
}

SharedFileLogSink::SharedFileLogSink(const std::string& path, uint64_t maxBytes, size_t keptFiles,
                                     std::chrono::milliseconds lineWait)
    : DroppingLineSink(lineWait), file_(path, maxBytes, keptFiles, lineWait)
{
    if (!file_.ensureOpen()) {
        if (file_.openEndedBySignal() != 0)
            throw LogFileOpenEnded(file_.refusal(), file_.openEndedBySignal());
        if (!file_.refusal().empty())
            throw spdlog::spdlog_ex(file_.refusal());
        throw spdlog::spdlog_ex("Failed opening file " + path + " for writing", errno);
    }
}

SharedFileLogSink::~SharedFileLogSink()
{
    writeLast();
}

size_t SharedFileLogSink::writeText(std::string_view text, std::chrono::milliseconds wait, WriteStart start)
{
    return file_.appendWithin(text, wait, start);
}

} // namespace korvane::common
