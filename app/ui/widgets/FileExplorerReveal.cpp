#include "app/ui/widgets/FileExplorerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace korvane::app::ui {

namespace {

class DesktopFileRevealBackend : public FileRevealBackend {
public:
    bool showItems(const QUrl& item) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    void openFolder(const QUrl& folder) override { QDesktopServices::openUrl(folder); }
};

FileRevealBackend* installedBackend = nullptr;

FileRevealBackend& backend()
{
    static DesktopFileRevealBackend desktop;
    return installedBackend ? *installedBackend : desktop;
}

} // namespace

void setFileRevealBackend(FileRevealBackend* replacement)
{
    installedBackend = replacement;
}

void revealInFileExplorer(const QString& path, RevealCheck check)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (check == RevealCheck::AskDisk && !info.exists())
        return;
    const QString absolute = info.absoluteFilePath();
    if (backend().showItems(QUrl::fromLocalFile(absolute)))
        return;
    backend().openFolder(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace korvane::app::ui
