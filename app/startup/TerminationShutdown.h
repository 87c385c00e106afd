#pragma once
// Ends the event loop when the process gets SIGTERM (a session logout, a
// service manager) or SIGINT (Ctrl+C), so that the program shuts down as
// when its window is closed: window state and file list saved, log flushed.
// GUI thread only; lives while the event loop runs.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace korvane::platform {
class TerminationSignals;
}

namespace korvane::app {

class TerminationShutdown : public QObject {
    Q_OBJECT
public:
    // Installs the signal handlers; the application object must exist.
    explicit TerminationShutdown(QObject* parent = nullptr);
    ~TerminationShutdown() override;

private:
    void onSignalReadable();

    std::unique_ptr<korvane::platform::TerminationSignals> signals_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvane::app
