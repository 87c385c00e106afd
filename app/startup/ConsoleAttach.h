#pragma once
// Optional console for the process (KORVANE_SHOW_CONSOLE).

// Connects the standard streams to a console when `force` is set or
// KORVANE_SHOW_CONSOLE is set (any value); later calls do nothing.
void attachConsoleIfRequested(bool force);
