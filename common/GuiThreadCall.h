#pragma once
// Hops from an export thread to the application thread and waits there for
// a piece of work (the GUI-side GL objects of the exporters are made and
// freed on that thread).
//
// A plain blocking queued call would wait forever when the application
// thread is itself waiting for the export thread (closing down, or a
// manager joining its worker), so the wait here gives up while the call is
// still unserved once `abandon` answers true.

#include <functional>

namespace korvane::app {

enum class GuiCallOutcome {
    Ran,           // the body ran on the application thread (or right here on it)
    NoApplication, // no application object: the caller does the work itself
    Abandoned,     // the call was not served in time and will never run
};

// Runs body on the application object's thread and waits until it is done.
// On that thread itself the body runs at once. While the call waits to be
// served, `abandon` (may be empty) is asked every 10 ms; the wait also ends
// when the application begins closing down or drops the call. A body that
// has started always finishes before this returns.
GuiCallOutcome callOnApplicationThread(std::function<void()> body,
                                       const std::function<bool()>& abandon = {});

// Hands body to the application thread without waiting; it runs whenever
// that thread serves its queued calls (never, when the application goes
// away first). False when there is no application object.
bool postToApplicationThread(std::function<void()> body);

} // namespace korvane::app
