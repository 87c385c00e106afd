#include "common/QtMessageLog.h"

#include "common/Logging.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <string>

namespace {

int logLevelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LogLevel::Debug;
    case QtInfoMsg: return LogLevel::Info;
    case QtWarningMsg: return LogLevel::Warn;
    default: return LogLevel::Error; // critical and fatal
    }
}

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::string line = "[Qt] ";
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += std::string(context.category) + ": ";
    line += text.toUtf8().toStdString();
    // Qt aborts after a fatal message, before the log's worker would get
    // to it.
    if (type == QtFatalMsg)
        printLineToStderr(line);
    logLibraryMessage(logLevelOf(type), line);
}

} // namespace

void routeQtMessagesToLog()
{
    qInstallMessageHandler(&logQtMessage);
}
