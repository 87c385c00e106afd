#include "common/Logging.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/spdlog.h>

#include "common/BoundedWrite.h"
#include "common/Environment.h"
#include "common/LogSinks.h"
#include "common/SharedLogFile.h"
#include "common/WorkingFolder.h"

namespace {

std::shared_ptr<spdlog::logger> g_consoleLogger;
std::shared_ptr<spdlog::logger> g_fileLogger;
std::string g_activeLogFilePath;
bool g_consoleLoggingEnabled = true;
bool g_consoleOnStderr = false;
const char* g_consoleName = nullptr; // "stdout" or "stderr" once the console logger exists
std::once_flag g_initOnce;
std::atomic<bool> g_shutDown{false};
std::atomic<int> g_setUpSignal{0}; // the signal that ended the log file's first open

constexpr size_t kQueueSize = 8192;
constexpr size_t kMaxFileBytes = 10u * 1024u * 1024u;
constexpr size_t kMaxFiles = 5;

// Lines logged while main holds them back, before the set-up: written when
// the set-up has run, with the time they were logged.
struct HeldLine {
    int level;
    std::string text;
    spdlog::log_clock::time_point time;
};
std::atomic<bool> g_holding{false};
std::mutex g_heldMutex;
std::vector<HeldLine> g_heldLines;

spdlog::level::level_enum spdlogLevel(int level)
{
    switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    default: return spdlog::level::info;
    }
}

const char* nonEmptyEnv(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

} // namespace

namespace {

// The storage of the last line this thread logged, lent to the next
// LogStream so that a line allocates nothing once the storage has grown to
// the thread's longest line. A LogStream made while another one of the
// thread has the storage builds its text in storage of its own.
// After the storage has been destroyed at the thread's end (a thread-local
// destructor may still log), lines build their text on their own.
thread_local bool tLineStorageGone = false;

struct LineStorage {
    std::string text;
    bool lent = false;
    ~LineStorage() { tLineStorageGone = true; }
};

LineStorage& lineStorage()
{
    thread_local LineStorage storage;
    return storage;
}

} // namespace

LogStream::LogStream(int level) : level_(level)
{
    if (tLineStorageGone)
        return;
    LineStorage& storage = lineStorage();
    if (!storage.lent) {
        storage.lent = true;
        borrowed_ = true;
        storage.text.clear();
        stream_.str(std::move(storage.text));
    }
}

LogStream::~LogStream()
{
    try {
        // The stream's own buffer is moved out, not copied.
        std::string text = std::move(stream_).str();
        if (!text.empty())
            logMessage(level_, text.c_str());
        if (borrowed_) {
            LineStorage& storage = lineStorage();
            storage.text = std::move(text);
            storage.lent = false;
        }
    } catch (...) {
        if (borrowed_)
            lineStorage().lent = false;
    }
}

void logMessage(int level, const char* text) noexcept
{
    try {
        dispatchLogMessage(level, text);
    } catch (...) {
    }
}

namespace {

void writeLine(int level, std::string_view text, spdlog::log_clock::time_point time)
{
    const spdlog::level::level_enum lvl = spdlogLevel(level);
    const spdlog::source_loc here{};
    if (g_consoleLogger) {
        if (level == LogLevel::Perf) {
            const std::string line = "[PERF] " + std::string(text);
            g_consoleLogger->log(time, here, lvl, spdlog::string_view_t(line.data(), line.size()));
        } else {
            g_consoleLogger->log(time, here, lvl, spdlog::string_view_t(text.data(), text.size()));
        }
    }
    if (g_fileLogger) {
        // Most lines need no change for the file and are not copied.
        if (level != LogLevel::Perf && text.find_first_of("\r\n") == std::string_view::npos) {
            g_fileLogger->log(time, here, lvl, spdlog::string_view_t(text.data(), text.size()));
            return;
        }
        std::string line(text);
        for (char& c : line) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        if (level == LogLevel::Perf)
            line.insert(0, "[PERF] ");
        g_fileLogger->log(time, here, lvl, spdlog::string_view_t(line.data(), line.size()));
    }
}

// True when the line was kept back for the set-up.
bool holdLine(int level, const char* text)
{
    if (!g_holding.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(g_heldMutex);
    if (!g_holding.load(std::memory_order_relaxed))
        return false;
    g_heldLines.push_back({level, text, spdlog::log_clock::now()});
    return true;
}

void writeHeldLines()
{
    std::vector<HeldLine> held;
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        held.swap(g_heldLines);
        g_holding.store(false, std::memory_order_release);
    }
    for (const HeldLine& line : held)
        writeLine(line.level, line.text, line.time);
}

} // namespace

void dispatchLogMessage(int level, const char* text)
{
    const char* safe = text ? text : "";
    if (holdLine(level, safe))
        return;
    initLoggingOnce(std::string());
    writeLine(level, safe, spdlog::log_clock::now());
}

void holdLogLinesUntilSetUp(const std::string& path)
{
    g_activeLogFilePath = chooseLogFilePath(path);
    g_holding.store(true, std::memory_order_release);
}

void initLoggingOnce(const std::string& path)
{
    std::call_once(g_initOnce, [&] {
        initLogging(path);
        writeHeldLines();
    });
}

std::string chooseLogFilePath(const std::string& givenPath)
{
    std::string path = givenPath;
    if (const char* env = nonEmptyEnv("KORVANE_LOG_FILE"))
        path = env;
    if (path.empty())
        path = defaultLogFilePath();
    return path;
}

void initLogging(const std::string& givenPath)
{
    try {
        const std::string path = chooseLogFilePath(givenPath);
        g_activeLogFilePath = path;
        printLineToStderr("[logger] initializing file=" + path);

        spdlog::init_thread_pool(kQueueSize, 1);
        // A file that cannot be opened leaves the run logging to the
        // console: standard error where the console logger is off (the
        // headless modes, whose standard output may carry their results).
        std::shared_ptr<korvane::common::SharedFileLogSink> fileSink;
        std::string fileError;
        // A relative file once the working folder is gone is not looked for.
        fileError = korvane::common::relativePathRefusal(path);
        if (fileError.empty()) {
            try {
                fileSink = std::make_shared<korvane::common::SharedFileLogSink>(path, kMaxFileBytes, kMaxFiles);
            } catch (const korvane::common::LogFileOpenEnded& e) {
                fileError = e.what();
                g_setUpSignal.store(e.signal(), std::memory_order_release);
            } catch (const std::exception& e) {
                fileError = e.what();
            }
        }
        if (!fileSink)
            g_activeLogFilePath.clear();

        std::shared_ptr<korvane::common::ConsoleLogSink> consoleSink;
        if (g_consoleLoggingEnabled || !fileSink) {
            const bool toStderr = g_consoleOnStderr || !g_consoleLoggingEnabled;
            consoleSink = std::make_shared<korvane::common::ConsoleLogSink>(toStderr ? 2 : 1);
            g_consoleLogger = std::make_shared<spdlog::async_logger>(
                "korvane_console", consoleSink, spdlog::thread_pool(),
                spdlog::async_overflow_policy::overrun_oldest);
            g_consoleLogger->set_pattern("%Y-%m-%d %H:%M:%S.%e [pid:%P] [%t] %^%l%$ %v",
                                         spdlog::pattern_time_type::local);
            g_consoleName = toStderr ? "stderr" : "stdout";
        }
        if (fileSink) {
            g_fileLogger = std::make_shared<spdlog::async_logger>(
                "korvane_file", fileSink, spdlog::thread_pool(),
                spdlog::async_overflow_policy::overrun_oldest);
            g_fileLogger->set_pattern("%Y-%m-%d %H:%M:%S.%e,%P,%t,%l,%v",
                                      spdlog::pattern_time_type::local);
        }

        // The queue's only logger (the headless modes have one) may hold a
        // line back for the ones queued behind it, which are its own: they
        // go out together at the output's next room; and the lines the full
        // queue lost are its own, counted with those its output lost. With
        // two, what is queued may be the other's alone.
        //
        // Both questions are asked on the queue's own thread, which the queue
        // outlives (its end joins that thread), so they hold a plain pointer:
        // a share of the queue taken there would, whenever the shutdown let
        // go of its own meanwhile, make that thread the last owner, whose
        // end would then join itself and abort the process.
        if (!fileSink != !consoleSink) {
            spdlog::details::thread_pool* const queue = spdlog::thread_pool().get();
            auto linesQueued = [queue] { return queue->queue_size() > 0; };
            auto queueOverruns = [queue]() -> uint64_t { return queue->overrun_counter(); };
            korvane::common::DroppingLineSink& only =
                fileSink ? static_cast<korvane::common::DroppingLineSink&>(*fileSink) : *consoleSink;
            only.holdLinesWhile(linesQueued);
            only.countQueueOverruns(queueOverruns);
        }
        if (g_consoleLogger)
            spdlog::register_logger(g_consoleLogger);
        if (g_fileLogger)
            spdlog::register_logger(g_fileLogger);

        const spdlog::level::level_enum level = logLevelFromEnvironment();
        if (g_consoleLogger)
            g_consoleLogger->set_level(level);
        if (g_fileLogger)
            g_fileLogger->set_level(level);
        spdlog::set_level(level);

        if (fileSink)
            printLineToStderr("[logger] init success file=" + path);
        else
            printLineToStderr("[logger] cannot open file=" + path + ": " + fileError + "; logging to "
                              + g_consoleName);
    } catch (const std::exception& e) {
        printLineToStderr(std::string("[logger] init failed: ") + e.what());
    } catch (...) {
        printLineToStderr("[logger] init failed: unknown exception");
    }
}

int logSetUpEndedBySignal()
{
    return g_setUpSignal.load(std::memory_order_acquire);
}

QString logFilePathFromEnvironment()
{
    const QString env = korvane::app::envString("KORVANE_LOG_FILE");
    if (env.trimmed().isEmpty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return QDir(base).filePath(QStringLiteral("logs/korvane.log"));
    }
    return env;
}

std::string defaultLogFilePath()
{
    // The per-user data folder: XDG_DATA_HOME, else ~/.local/share.
    std::filesystem::path folder;
    if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"))
        folder = std::filesystem::path(xdg) / "KORVANE" / "logs";
    else if (const char* home = nonEmptyEnv("HOME"))
        folder = std::filesystem::path(home) / ".local" / "share" / "KORVANE" / "logs";
    else
        return "korvane.log";
    // Its folders are made when the file is opened (SharedLogFile).
    return (folder / "korvane.log").string();
}

spdlog::level::level_enum logLevelFromEnvironment()
{
    const std::optional<std::string> raw = korvane::app::envText("KORVANE_LOG_LEVEL");
    if (!raw)
        return spdlog::level::info;
    std::string v = *raw;
    for (char& c : v) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (v == "debug")
        return spdlog::level::debug;
    if (v == "info")
        return spdlog::level::info;
    if (v == "warn" || v == "warning")
        return spdlog::level::warn;
    if (v == "err" || v == "error")
        return spdlog::level::err;
    return spdlog::level::debug;
}

const std::string& activeLogFilePath()
{
    return g_activeLogFilePath;
}

void setConsoleLoggingEnabled(bool enabled)
{
    g_consoleLoggingEnabled = enabled;
}

void setConsoleLogOnStderr(bool onStderr)
{
    g_consoleOnStderr = onStderr;
}

std::string activeLogDestination()
{
    if (g_fileLogger)
        return "file=" + g_activeLogFilePath;
    if (g_consoleLogger)
        return std::string("console=") + g_consoleName;
    return "none";
}

void printLineToStderr(const std::string& line)
{
    // One write, bounded as the log's: a stalled stderr pipe holds no
    // start-up or shutdown for long, and once a line found no room the next
    // ones do not wait while nobody reads it.
    static std::mutex turn;
    static korvane::common::StallWatch stall;
    std::fflush(stderr);
    const std::string text = line + "\n";
    std::lock_guard<std::mutex> lock(turn);
    if (korvane::common::writeWithin(STDERR_FILENO, text, stall.waitFor(STDERR_FILENO, korvane::common::kLogLineWait))
        == text.size())
        stall.tookAll();
    else
        stall.gaveUp(STDERR_FILENO);
}

void logLibraryMessage(int level, const std::string& text)
{
    if (g_shutDown.load(std::memory_order_acquire)) {
        printLineToStderr(text);
        return;
    }
    logMessage(level, text.c_str());
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the logging's stop waits for the logging thread to write what is
// queued and end: the lines' own waits (500 ms in all, below), the last
// count's wait after them (a line's, 250 ms) and a margin.
constexpr std::chrono::milliseconds kLoggingStopBound{1000};
// A logging thread that has been this long in one call into the log file's
// file system (common/SharedLogFile.h) waits on one that does not answer
// (a local disk that throttles its writers holds one for less): the stop
// does not wait for it any longer.
constexpr std::chrono::milliseconds kUnansweredFileCall{300};

// The stop of the logging thread, made once: spdlog's shutdown, which joins
// that thread, runs on a thread of its own, waited for within a bound. A
// second caller (the end at once while the shutdown waits) waits for the
// same stop within the same bound.
struct LoggingStop {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool done = false;
    Clock::time_point deadline;
    std::thread thread; // joined once done, else left to itself
};
LoggingStop g_stop;
std::atomic<bool> g_abandoned{false};

// Starts the stop once; true when it has ended within its bound (the logging
// thread joined), false when that thread is left to itself (it waits on a
// file system that does not answer). `by` shortens the bound, for every
// caller.
bool stopLoggingThread(bool releaseLoggers, Clock::time_point by = Clock::time_point::max())
{
    std::unique_lock<std::mutex> lock(g_stop.mutex);
    const Clock::time_point now = Clock::now();
    if (g_stop.started) {
        g_stop.deadline = std::min(g_stop.deadline, by);
    } else {
        g_stop.started = true;
        g_stop.deadline = std::min(now + kLoggingStopBound, by);
        {
            // Lines still held back had no set-up to go to.
            std::lock_guard<std::mutex> held(g_heldMutex);
            g_heldLines.clear();
            g_holding.store(false, std::memory_order_release);
        }
        // What is queued is written, but an output that takes lines only
        // slowly does not hold the end of the process up (a shorter stop
        // leaves the lines their waits and lets the thread go at its end).
        korvane::common::limitLogWaitsFromNow(std::chrono::milliseconds(500));
        if (g_consoleLogger)
            g_consoleLogger->flush();
        if (g_fileLogger)
            g_fileLogger->flush();
        g_shutDown.store(true, std::memory_order_release);
        // Released, the loggers' sinks close their outputs on the stop's
        // thread too.
        std::shared_ptr<spdlog::logger> console;
        std::shared_ptr<spdlog::logger> file;
        if (releaseLoggers) {
            console = std::move(g_consoleLogger);
            file = std::move(g_fileLogger);
        }
        g_stop.thread = std::thread([console = std::move(console), file = std::move(file)]() mutable {
            spdlog::shutdown();
            console.reset();
            file.reset();
            std::lock_guard<std::mutex> done(g_stop.mutex);
            g_stop.done = true;
            g_stop.wake.notify_all();
        });
    }
    // Looked at often: a logging thread held in a file system that does
    // not answer is let go at once.
    while (!g_stop.done && Clock::now() < g_stop.deadline
           && korvane::common::logFileCallUnansweredFor() < kUnansweredFileCall)
        g_stop.wake.wait_for(lock, std::chrono::milliseconds(10));
    if (!g_stop.done) {
        g_abandoned.store(true, std::memory_order_release);
        if (g_stop.thread.joinable())
            g_stop.thread.detach();
        return false;
    }
    // Done: the thread has only its return left.
    if (g_stop.thread.joinable())
        g_stop.thread.join();
    return true;
}

} // namespace

void shutdownLoggingBeforeQuickExit(std::chrono::steady_clock::time_point by) noexcept
{
    try {
        stopLoggingThread(false, by);
    } catch (...) {
    }
}

void shutdownLogging() noexcept
{
    try {
        stopLoggingThread(true);
    } catch (...) {
    }
}

bool loggingThreadLeft()
{
    return g_abandoned.load(std::memory_order_acquire);
}
