// The mode-dependent entry points of the crash handler start-up.
#include "app/CrashHandler.h"
#include "app/CrashDumpDirectory.h"
#include "app/CrashHandlerSettings.h"

CrashHandlerSettings readCrashHandlerSettings(bool headless)
{
    return crashHandlerSettingsFromEnvironment(crashDumpDirectory(headless));
}

void initCrashHandler(bool headless)
{
    initCrashHandlerWith(readCrashHandlerSettings(headless), crashHandlerExecutablePath());
}

void initCrashHandlerForGui()
{
    initCrashHandler(false);
}
