#pragma once
// Takes SIGTERM (a session logout, a service manager, a job runner's
// time-out), SIGINT (Ctrl+C) and SIGHUP (a dropped terminal or ssh session)
// on the event loop. By default it ends the event loop, so that the program
// shuts down as when its window is closed: window state and file list saved,
// log flushed; a mode with work in flight passes its own handler. The
// process-wide handlers are installed at the start of main and stay to exit
// (platform/posix/TerminationSignals.h); this only watches their pipe, so a
// signal that came before it is taken once the event loop runs. GUI thread
// only; lives while the event loop runs.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace korvane::app {

class TerminationShutdown : public QObject {
    Q_OBJECT
public:
    // Called on the GUI thread once for every signal received.
    using Handler = std::function<void(int signal)>;

    // Watches the signals; the application object must exist. Each signal
    // ends the event loop with 0.
    explicit TerminationShutdown(QObject* parent = nullptr);
    // The same with `handler` called for each signal instead.
    explicit TerminationShutdown(Handler handler, QObject* parent = nullptr);
    ~TerminationShutdown() override;

private:
    void onSignalReadable();

    Handler handler_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvane::app
