// The mode-dependent entry points of the crash handler start-up.
#include "app/crash/CrashHandler.h"
#include "app/crash/CrashDumpDirectory.h"
#include "app/crash/CrashHandlerSettings.h"

CrashHandlerSettings readCrashHandlerSettings(bool headless)
{
    const CrashDumpFolder folder = crashDumpDirectory(headless);
    CrashHandlerSettings settings = crashHandlerSettingsFromEnvironment(folder.path);
    // Carried along so that startCrashReporter can log the reason and stop, as the path alone
    // would only look empty.
    settings.dumpPathRefusal = folder.refusal;
    return settings;
}

void initCrashHandler(bool headless)
{
    initCrashHandlerWith(readCrashHandlerSettings(headless), crashHandlerExecutablePath());
}

void initCrashHandlerForGui()
{
    // Passing false leaves the headless folder variable out of the search.
    initCrashHandler(false);
}
