#include "app/startup/TerminationShutdown.h"

#include "common/Logging.h"
#include "platform/posix/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace korvane::app {

TerminationShutdown::TerminationShutdown(QObject* parent)
    // exit(), not quit(): nobody is there to answer a question a window may
    // ask before it closes.
    : TerminationShutdown(
          [](int signal) {
              LogStream(LogLevel::Info) << "App: received " << korvane::platform::terminationSignalName(signal)
                                        << "; shutting down";
              QCoreApplication::exit(0);
          },
          parent)
{
}

TerminationShutdown::TerminationShutdown(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    const int fd = korvane::platform::installTerminationSignals();
    if (fd < 0) {
        LogStream(LogLevel::Warn) << "App: termination signals are not handled; SIGTERM ends the "
                                     "program without its shutdown";
        return;
    }
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationShutdown::onSignalReadable);
}

TerminationShutdown::~TerminationShutdown()
{
    // The pipe stays: a signal from here on waits in it for the end of main.
    delete notifier_;
    notifier_ = nullptr;
}

void TerminationShutdown::onSignalReadable()
{
    while (const int signal = korvane::platform::takeTerminationSignal()) {
        if (handler_)
            handler_(signal);
    }
}

} // namespace korvane::app
