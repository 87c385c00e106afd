/*
 * Gathers log messages in one process-wide list that tests read back. A sink hung on the file
 * logger appends each message it gets, and the static methods copy, search or clear the list, all
 * under one mutex. Messages can reach the sink late, so a reader that needs a complete picture
 * logs a marker of its own and polls until it shows up in the list.
 */
#include "support/LogCapture.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "common/Logging.h"

namespace korvane::test {

namespace {

std::mutex g_mutex;
std::vector<CapturedLine> g_lines;
std::once_flag g_installOnce;
std::atomic<int> g_markerCount{0};

int levelOf(spdlog::level::level_enum l)
{
    // Trace, critical and the other levels not listed count as Info.
    switch (l) {
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::warn: return LogLevel::Warn;
    case spdlog::level::err: return LogLevel::Error;
    default: return LogLevel::Info;
    }
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // The mutex of base_sink only guards the sink itself; readers take g_mutex, so the append
        // needs it too.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.push_back({levelOf(msg.level), std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

} // namespace

void LogCapture::install()
{
    std::call_once(g_installOnce, [] {
        initLoggingOnce(std::string());
        auto sink = std::make_shared<CaptureSink>();
        sink->set_level(spdlog::level::trace);
        // The lookup gives null when no logger has this name, and then nothing is captured.
        if (auto logger = spdlog::get("korvane_file"))
            logger->sinks().push_back(sink);
    });
}

std::vector<CapturedLine> LogCapture::lines()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

void LogCapture::reset()
{
    // Must come first: after a bare clear, late lines would still land in the fresh list.
    drain();
    clear();
}

bool LogCapture::waitFor(const std::string& needle, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const CapturedLine& l : g_lines) {
                if (l.text.find(needle) != std::string::npos)
                    return true;
            }
        }
        // Checked after the scan, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<CapturedLine> LogCapture::drain()
{
    const std::string marker = "[LogCapture] marker " + std::to_string(++g_markerCount);
    LogStream(LogLevel::Info) << marker;
    // Called before the lock below, because waitFor takes the same non-recursive mutex.
    waitFor(marker);
    std::vector<CapturedLine> before;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const CapturedLine& l : g_lines) {
        if (l.text == marker)
            break;
        // Markers left by earlier drains are not handed to the test.
        if (l.text.rfind("[LogCapture] marker ", 0) != 0)
            before.push_back(l);
    }
    return before;
}

std::vector<CapturedLine> LogCapture::matching(const std::string& needle)
{
    std::vector<CapturedLine> out;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const CapturedLine& l : g_lines) {
        if (l.text.find(needle) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

} // namespace korvane::test
