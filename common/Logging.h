#pragma once
// The log facility: a LogStream is built on the stack, written with <<, and
// hands its text to the console and file loggers when it goes out of scope.

#include <chrono>
#include <sstream>
#include <string>

#include <spdlog/common.h>

class QString;

namespace LogLevel {
enum : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Perf = 4 };
}

class LogStream {
public:
    explicit LogStream(int level);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    template <typename T>
    LogStream& operator<<(const T& value)
    {
        stream_ << value;
        return *this;
    }

    int level() const { return level_; }

private:
    std::ostringstream stream_;
    int level_;
    bool borrowed_ = false; // the text is built in the thread's kept storage
};

void logMessage(int level, const char* text) noexcept;
void dispatchLogMessage(int level, const char* text);
void initLoggingOnce(const std::string& path);
// From now until the set-up runs, lines are kept in memory (no file, no
// logging thread) instead of setting logging up; the set-up writes them
// first, with their times. The file the set-up will take for `path` is the
// active log file path from here on. For main, which starts the logging
// thread only once the environment and the C locale are settled. Main
// thread, before any other thread runs.
void holdLogLinesUntilSetUp(const std::string& path);
// The file the set-up takes for `path`: KORVANE_LOG_FILE when set and not
// empty, else `path`, else defaultLogFilePath().
std::string chooseLogFilePath(const std::string& path);
// Sets the log up. A log file whose file system does not answer within
// half a second (common/SharedLogFile.h) is one that cannot be opened; a
// termination signal ends that wait sooner (logSetUpEndedBySignal()).
void initLogging(const std::string& path);
// The termination signal that ended the set-up's open of the log file
// before its file system answered, 0 when none: the start ends with it.
// Any thread.
int logSetUpEndedBySignal();
QString logFilePathFromEnvironment();
std::string defaultLogFilePath();
spdlog::level::level_enum logLevelFromEnvironment();
// The log file: the one the set-up will take until it has run, then the
// one it opened; empty when it could not open one.
const std::string& activeLogFilePath();
void setConsoleLoggingEnabled(bool enabled);
// The console logger writes to standard error instead of standard output
// (for modes whose standard output carries their own results). Only before
// the set-up has run.
void setConsoleLogOnStderr(bool onStderr);
// Where the lines go once the set-up has run: "file=<path>" when the file
// is open, else "console=stderr" or "console=stdout", else "none".
std::string activeLogDestination();
void printLineToStderr(const std::string& line);
// A library's message (Qt's, FFmpeg's): logged, or, once logging has been
// shut down, written to stderr as printLineToStderr does. Any thread.
void logLibraryMessage(int level, const std::string& text);
// Writes what is queued and stops the logging thread, within about a second:
// a logging thread that waits longer (its log file's file system does not
// answer) is left to itself, loggers and all (loggingThreadLeft()), and the
// process must then end by _exit. A second call, from another thread
// meanwhile, waits for the same stop.
void shutdownLogging() noexcept;
// For a process that ends by _exit next while a thread of its own is still
// blocked (in a file system that does not answer): writes what is queued and
// stops the logging thread as shutdownLogging does, within the same bound,
// but keeps the loggers, so that a line that thread logs meanwhile is
// dropped, never written to a freed logger. `by` ends that bound sooner
// (an end at once within a signal's bound).
void shutdownLoggingBeforeQuickExit(
    std::chrono::steady_clock::time_point by = std::chrono::steady_clock::time_point::max()) noexcept;
// The logging's stop left its thread waiting (above): the process ends by
// _exit, never through the destructors of its statics, which would wait for
// that thread.
bool loggingThreadLeft();
