/*
 * Connects the standard streams to a console on request, at most once.
 */
#include "app/startup/ConsoleAttach.h"

#include "common/Environment.h"
#include "platform/posix/ProcessConsole.h"

#include <cstdlib>
#include <iostream>

namespace {
bool g_consoleAttached = false;
}

void attachConsoleIfRequested(bool force)
{
    if (!force && !korvane::app::envIsSet("KORVANE_SHOW_CONSOLE"))
        return;
    if (g_consoleAttached)
        return;
    if (!korvane::platform::attachProcessConsole())
        return;
    std::ios::sync_with_stdio(true);
    // Set only after success, so a failed attach can be tried again.
    g_consoleAttached = true;
}
