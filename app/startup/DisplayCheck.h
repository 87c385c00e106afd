#pragma once
// Whether the window can reach a display, for the GUI mode of the program
// entry (main thread, before and while the application object is made).

#include <string>

// "no display: ..." when Qt would have to open an X server and DISPLAY names
// none; empty when the platform Qt is to use may find its display.
std::string missingDisplayReason();

// While it lives, Qt's failure to open its platform (an X server that does
// not answer, a platform plugin that cannot start) ends the process with one
// "no display: ..." line on stderr and in the log and exit code 2 instead of
// Qt's abort. Qt's platform warnings are held back until then, and passed on
// when the guard ends without a failure.
class DisplayFailureGuard {
public:
    DisplayFailureGuard();
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
};
