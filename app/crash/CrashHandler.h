#pragma once
// Start-up of the out-of-process crash handler and its report database.

#include <QString>

#include "app/crash/CrashHandlerSettings.h"

// Reads the settings of the mode, starts the reporter and reports the
// outcome on stderr and in the log. A failure leaves the program running
// without crash reporting.
void initCrashHandler(bool headless);
void initCrashHandlerForGui();

// initCrashHandler with given settings and handler executable.
bool initCrashHandlerWith(const CrashHandlerSettings& settings, const QString& handlerPath);

// The handler executable beside the running program.
QString crashHandlerExecutablePath();

// Prepares the database folder, prunes old reports, writes "metadata.txt"
// and starts the handler. Stops with false at the first failure.
[[nodiscard]] bool startCrashReporter(const CrashHandlerSettings& settings);
[[nodiscard]] bool startCrashReporter(const CrashHandlerSettings& settings, const QString& handlerPath);
