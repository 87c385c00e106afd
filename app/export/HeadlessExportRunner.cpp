/*
 * Answers a headless export request with a failure: prepare returns false with a message, and
 * start ends the event loop with code 2.
 */
#include "app/export/HeadlessExportRunner.h"

#include "common/Logging.h"

#include <QCoreApplication>

namespace korvane::app {

// Placeholder until the export pipeline lands: prepare refuses every run.

HeadlessExportRunner::HeadlessExportRunner(const HeadlessExportOptions& options, QObject* parent)
    : QObject(parent), options_(options)
{
}

bool HeadlessExportRunner::prepare(QString* errorText)
{
    // The caller may pass null when it does not want the text.
    if (errorText)
        *errorText = QStringLiteral("Headless export is not available yet in this build.");
    return false;
}

void HeadlessExportRunner::start()
{
    exitCode_ = 2;
    LogStream(LogLevel::Info) << "HeadlessExportRunner: finish exitCode=" << exitCode_;
    // exit acts on a running event loop only, so start has to be called from within it.
    QCoreApplication::exit(exitCode_);
}

} // namespace korvane::app
