#pragma once
// Takes SIGTERM (a session logout, a service manager, a job runner's
// time-out) and SIGINT (Ctrl+C) on the event loop instead of by their default
// action. By default it ends the event loop, so that the program shuts down
// as when its window is closed: window state and file list saved, log
// flushed; a mode with work in flight passes its own handler. GUI thread
// only; lives while the event loop runs.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace korvane::platform {
class TerminationSignals;
}

namespace korvane::app {

class TerminationShutdown : public QObject {
    Q_OBJECT
public:
    // Called on the GUI thread once for every signal received.
    using Handler = std::function<void(int signal)>;

    // Installs the signal handlers; the application object must exist. Each
    // signal ends the event loop with 0.
    explicit TerminationShutdown(QObject* parent = nullptr);
    // The same with `handler` called for each signal instead.
    explicit TerminationShutdown(Handler handler, QObject* parent = nullptr);
    ~TerminationShutdown() override;

private:
    void onSignalReadable();

    Handler handler_;
    std::unique_ptr<korvane::platform::TerminationSignals> signals_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvane::app
