/*
 * Handles a missing display in two steps. missingDisplayReason judges from environment variables
 * alone, before Qt tries anything. DisplayFailureGuard then swaps in guardHandler, which queues
 * platform messages in heldMessages; a fatal message ends the process with one line, otherwise the
 * destructor replays the queue through previousHandler.
 */
#include "app/startup/DisplayCheck.h"

#include "common/Logging.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace {

struct HeldMessage {
    QtMsgType type;
    // A copy, since the context's pointer need not outlive the handler call.
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage> heldMessages;

bool isPlatformCategory(const char* category)
{
    return category && std::strncmp(category, "qt.qpa.", 7) == 0;
}

void endWithNoDisplay(const std::string& line)
{
    // The log lines main held back go out with this one; no thread of the
    // program but the logger's runs from here to the end.
    initLoggingOnce(activeLogFilePath());
    printLineToStderr(line);
    LogStream(LogLevel::Error) << line;
    shutdownLogging();
    // _Exit runs no destructors or exit handlers, so the log is shut down first.
    std::_Exit(2);
}

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Tested before the category, so a fatal platform message is not merely queued.
    if (type == QtFatalMsg) {
        // Qt's own text spans lines; the platform's last warning says why.
        QString why;
        // Each match overwrites the last, leaving the newest warning or error.
        for (const HeldMessage& m : heldMessages)
            if (m.type != QtDebugMsg && m.type != QtInfoMsg)
                why = m.text;
        std::string line = "no display: Qt could not open its platform";
        if (!why.isEmpty())
            line += " (" + why.simplified().toStdString() + ")";
        endWithNoDisplay(line);
    }
    if (isPlatformCategory(context.category)) {
        heldMessages.push_back({type, QByteArray(context.category), text});
        return;
    }
    previousHandler(type, context, text);
}

} // namespace

std::string missingDisplayReason()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = platform.isEmpty() || platform == "xcb" || platform.startsWith("xcb:");
    if (!x11 || !qgetenv("DISPLAY").isEmpty())
        return {};
    // With no platform chosen, a Wayland session may serve; an explicit "xcb" still needs DISPLAY.
    if (platform.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty())
        return {};
    return "no display: DISPLAY is not set; the window needs an X server (the headless modes need none)";
}

DisplayFailureGuard::DisplayFailureGuard()
{
    previousHandler = qInstallMessageHandler(guardHandler);
}

DisplayFailureGuard::~DisplayFailureGuard()
{
    // Restored before the replay, so new messages bypass the queue.
    qInstallMessageHandler(previousHandler);
    const QList<HeldMessage> held = std::move(heldMessages);
    heldMessages.clear();
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        previousHandler(m.type, context, m.text);
    }
    previousHandler = nullptr;
}
