#include "app/ui/widgets/FileExplorerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

#include "app/files/PathFacts.h"

namespace korvane::app::ui {

namespace {

class DesktopFileRevealBackend : public FileRevealBackend {
public:
    // The call is not waited for: a file manager that looks at a file on a
    // share that stopped answering would hold the GUI thread until it
    // answers. When it fails, the folder is opened instead.
    bool showItems(const QUrl& item) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [item](QDBusPendingCallWatcher* done) {
            if (done->isError())
                QDesktopServices::openUrl(item.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
            done->deleteLater();
        });
        return true;
    }
    void openFolder(const QUrl& folder) override { QDesktopServices::openUrl(folder); }

private:
    static constexpr int kShowItemsTimeoutMs = 3000;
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
    if (check == RevealCheck::AskDisk) {
        // With a bound: the path may lie on a share that stopped answering.
        const std::optional<PathFacts> facts = lookAtPathFacts(info.absoluteFilePath());
        if (!facts || !facts->exists)
            return;
    }
    const QString absolute = info.absoluteFilePath();
    if (backend().showItems(QUrl::fromLocalFile(absolute)))
        return;
    backend().openFolder(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace korvane::app::ui
