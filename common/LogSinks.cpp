#include "common/LogSinks.h"

#include "common/BoundedWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/os.h>

namespace korvane::common {

namespace {

using Clock = std::chrono::steady_clock;

// The end of all waits (steady clock ticks), 0 while there is none.
std::atomic<Clock::rep> g_waitsEnd{0};

std::chrono::milliseconds boundedByTheEndOfWaits(std::chrono::milliseconds wait)
{
    const Clock::rep end = g_waitsEnd.load(std::memory_order_acquire);
    if (end == 0)
        return wait;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point(Clock::duration(end))
                                                                           - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), wait);
}

} // namespace

void limitLogWaitsFromNow(std::chrono::milliseconds total)
{
    g_waitsEnd.store((Clock::now() + total).time_since_epoch().count(), std::memory_order_release);
}

void DroppingLineSink::formatLine(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& line)
{
    formatter_->format(msg, line);
}

void DroppingLineSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t text;
    if (dropped_ > 0) {
        // The count goes with the line that gets through, in one write.
        if (lineBroken_)
            text.push_back('\n');
        const std::string notice = "[logger] " + std::to_string(dropped_) + (dropped_ == 1 ? " line" : " lines")
                                   + " dropped";
        spdlog::details::log_msg noticeMsg(msg.time, spdlog::source_loc{}, msg.logger_name, spdlog::level::warn,
                                           spdlog::string_view_t(notice.data(), notice.size()));
        formatLine(noticeMsg, text);
    }
    formatLine(msg, text);
    const std::string_view whole(text.data(), text.size());
    // An output that took no line in time gets no further wait until it
    // takes one again: a stalled reader costs one wait, not one per line.
    const size_t written =
        writeText(whole, boundedByTheEndOfWaits(stalled_ ? std::chrono::milliseconds(0) : lineWait_));
    if (written == whole.size()) {
        dropped_ = 0;
        stalled_ = false;
        lineBroken_ = false;
        return;
    }
    ++dropped_;
    stalled_ = true;
    if (written > 0)
        lineBroken_ = whole[written - 1] != '\n';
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
    if (ownFd_)
        ::close(fd_);
}

size_t ConsoleLogSink::writeText(std::string_view text, std::chrono::milliseconds wait)
{
    return writeWithin(fd_, text, wait);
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
    : DroppingLineSink(lineWait), file_(path, maxBytes, keptFiles)
{
    if (!file_.ensureOpen()) {
        if (!file_.refusal().empty())
            throw spdlog::spdlog_ex(file_.refusal());
        throw spdlog::spdlog_ex("Failed opening file " + path + " for writing", errno);
    }
}

size_t SharedFileLogSink::writeText(std::string_view text, std::chrono::milliseconds wait)
{
    return file_.appendWithin(text, wait);
}

} // namespace korvane::common
