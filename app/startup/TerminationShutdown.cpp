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
    : QObject(parent), handler_(std::move(handler)),
      signals_(std::make_unique<korvane::platform::TerminationSignals>())
{
    if (signals_->readFd() < 0) {
        LogStream(LogLevel::Warn) << "App: termination signals are not handled; SIGTERM ends the "
                                     "program without its shutdown";
        return;
    }
    notifier_ = new QSocketNotifier(signals_->readFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationShutdown::onSignalReadable);
}

TerminationShutdown::~TerminationShutdown()
{
    // The notifier watches the pipe: it goes before the pipe is closed.
    delete notifier_;
    notifier_ = nullptr;
}

void TerminationShutdown::onSignalReadable()
{
    while (const int signal = signals_->takeSignal()) {
        if (handler_)
            handler_(signal);
    }
}

} // namespace korvane::app
