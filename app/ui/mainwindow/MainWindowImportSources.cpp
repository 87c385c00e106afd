// The ways clips come in (import button, drop, hand-over, DNG folder picker)
// and the checks that decide which paths can be imported. The choosers open
// at the remembered folder only when it answers (ChooserStart.h).
#include "app/ui/mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/files/PathFacts.h"
#include "app/ui/widgets/Toast.h"
#include "common/BoundedLook.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/decode/CinemaDngHeader.h"
#include "core/decode/SourceType.h"

namespace {

constexpr qint64 kKrvcHeaderBytes = 4096;

QString reasonText(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

int sourceTypeOf(const QFileInfo& info)
{
    return korvane::core::detectSourceType(info.absoluteFilePath().toUtf8().toStdString());
}

bool isImportableType(int type)
{
    return type != 0 && !(korvane::core::isDngSourceType(type) && !MainWindow::isDngInputEnabled());
}

// Why `path` cannot be imported, from what its disk said of it; empty when
// it can.
QString reasonFromFacts(const QString& path, const korvane::app::PathFacts& facts)
{
    const QFileInfo info(path);
    if (!facts.exists)
        return reasonText("File not found");
    if (!facts.isFile && !facts.isFolder)
        return reasonText("Not a regular file");
    if (!facts.readable)
        return reasonText("File is not readable");
    if (info.fileName().startsWith(QLatin1Char('.')))
        return reasonText("Hidden file unsupported");
    const int type = sourceTypeOf(info);
    if (!isImportableType(type))
        return reasonText(facts.isFolder ? "No DNG files in folder" : "Unsupported file type");
    if (type == korvane::core::SourceType::Krvc && facts.size < kKrvcHeaderBytes)
        return reasonText("Invalid KRVC file: file is smaller than its header");
    return QString();
}

korvane::app::PathFacts factsOf(const QString& path)
{
    return korvane::app::readPathFacts(QFile::encodeName(path).toStdString());
}

} // namespace

void MainWindow::setFileDialogProvider(std::shared_ptr<korvane::app::ui::FileDialogProvider> provider)
{
    fileDialogs = provider ? std::move(provider) : std::make_shared<korvane::app::ui::FileDialogProvider>();
}

void MainWindow::on_pushButton_import_clicked()
{
    const QString caption = QStringLiteral("Please choose video file");
    const QString filter = isDngInputEnabled()
                               ? tr("KORVANE Clips and DNG Images (*.krvc *.dng);;KORVANE Clips (*.krvc);;DNG "
                                    "Images (*.dng)")
                               : tr("KORVANE Clips (*.krvc)");
    QStringList chosen;
    const korvane::app::ui::ChooserStart start(lastImportDir);
    runKeepingKeyboard([&] {
        chosen = fileDialogs->getOpenFileNames(this, caption, start.folder(), filter);
        return 0;
    });
    if (chosen.isEmpty())
        return;
    lastImportDir = QFileInfo(chosen.first()).absolutePath();
    importFiles(chosen);
}

namespace {

QStringList localFilesOf(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!importableOf(localFilesOf(event->mimeData())).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = importableOf(localFilesOf(event->mimeData()));
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    importFiles(paths);
    event->acceptProposedAction();
}

void MainWindow::openFilesFromOS(const QStringList& files)
{
    LogStream(LogLevel::Info) << "[OSOpen] MainWindow::openFilesFromOS files=" << files.size()
                              << " initialPopulationDone=" << (initialPopulationDone ? 1 : 0)
                              << " paths=" << files.join(QStringLiteral("; "));
    importFromOs = true;
    if (!initialPopulationDone) {
        pendingOsOpenPaths += files;
        LogStream(LogLevel::Info) << "[OSOpen] Deferring OS-open files until initial population finishes. pending="
                                  << pendingOsOpenPaths.size();
        return;
    }
    LogStream(LogLevel::Info) << "[OSOpen] Importing files from OS-open path";
    importFiles(files);
}

void MainWindow::importDngSequenceFolder()
{
    QString folder;
    const korvane::app::ui::ChooserStart start(lastImportDir);
    runKeepingKeyboard([&] {
        folder = fileDialogs->getExistingDirectory(this, tr("Import DNG Sequence Folder"), start.folder(),
                                                   QFileDialog::ShowDirsOnly);
        return 0;
    });
    if (folder.isEmpty())
        return;
    if (!isSupportedImportSource(QFileInfo(folder))) {
        korvane::app::ui::Toast::showMessage(this, tr("The selected folder contains no DNG files."), 3000);
        return;
    }
    lastImportDir = QFileInfo(folder).absoluteFilePath();
    importFiles({folder});
}

bool MainWindow::isSupportedImportSource(const QFileInfo& info) const
{
    return !importableOf({info.absoluteFilePath()}).isEmpty();
}

// The types are looked at all together, with the bound of a click. A path
// whose disk did not answer is taken by its name: the import names it when
// its disk does not answer there either.
QStringList MainWindow::importableOf(const QStringList& paths) const
{
    std::vector<korvane::common::LookPlace> places;
    std::vector<std::function<int()>> looks;
    for (const QString& path : paths) {
        const std::string utf8 = QFileInfo(path).absoluteFilePath().toUtf8().toStdString();
        places.push_back({utf8, "source type"});
        looks.emplace_back([utf8] { return korvane::core::detectSourceType(utf8); });
    }
    const korvane::common::LookAnswers<int> types =
        korvane::common::lookAllWithin<int>(places, looks, korvane::app::kClickLookLimit);
    QStringList importable;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const std::optional<int>& found = types.found[static_cast<size_t>(i)];
        const int type = found ? *found : korvane::core::sourceTypeByName(paths.at(i).toUtf8().toStdString());
        if (isImportableType(type))
            importable << paths.at(i);
    }
    return importable;
}

QString MainWindow::sourceValidationReason(const QString& path)
{
    if (path.trimmed().isEmpty())
        return reasonText("File path unavailable");
    return reasonFromFacts(path, factsOf(path));
}

korvane::app::ui::ClipAvailability MainWindow::probeClipAvailability(const QString& path)
{
    korvane::app::ui::ClipAvailability found;
    if (path.trimmed().isEmpty()) {
        found.reason = reasonText("File path unavailable");
        return found;
    }
    const korvane::app::PathFacts facts = factsOf(path);
    found.exists = facts.exists;
    found.folderExists = facts.folderExists;
    found.size = facts.size;
    found.reason = reasonFromFacts(path, facts);
    return found;
}

bool MainWindow::isMissingSourceReason(const QString& reason)
{
    for (const char* missing : {"File path unavailable", "File not found", "Not a regular file", "Unsupported file type"}) {
        if (reason == reasonText(missing))
            return true;
    }
    return false;
}

QString MainWindow::importTimeText(int64_t importedAt, int sourceImportIndex)
{
    if (importedAt == 0)
        return reasonText("Import time unavailable");
    const QString when =
        QDateTime::fromSecsSinceEpoch(importedAt).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString word = sourceImportIndex > 0 ? reasonText("Copied") : reasonText("Imported");
    return reasonText("%1 %2").arg(word, when);
}
