// What the export roads need of the chosen clips, found without the GUI
// thread touching a clip's disk. The render-settings dialog's frame size,
// frame count and recorded rate: the clip list knows them of every clip
// opened in this run; the others are opened by the clip opener. Whether a
// queue item's file is there: the availability checks' last answer, else a
// check through the clip opener. Either is waited for a short while, all
// the chosen clips together; a clip whose file system does not answer by
// then is not ready: it is named to the user and left out, its open goes
// on, and its answer is taken in when it comes. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QListWidget>
#include <QTimer>

#include <algorithm>

#include "app/files/FileInstanceManager.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/Toast.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/decode/Decoder.h"
#include "core/decode/DecoderFactory.h"

using namespace korvane::app::ui;

namespace {

// All the chosen clips' opens together; past this the window does not wait.
constexpr int kRenderSourcesWaitMs = 250;
constexpr float kMinRecordedFps = 0.001f;
// Names a toast lists before it counts the rest.
constexpr int kNamedNotReady = 3;

bool sourceFactsKnown(const FileInstance& record)
{
    return record.width > 0 && record.height > 0 && record.frameCount > 0;
}

} // namespace

QStringList MainWindow::learnRenderSources(const QList<int>& rows)
{
    QStringList notReady;
    if (!fileManager || !clipOpener)
        return notReady;
    QListWidget* list = ui.listWidget_import;
    QList<int> opening;
    for (int row : rows) {
        const FileInstance* record = fileManager->fileAt(row);
        if (row < 0 || row >= list->count() || !isImportItemUsable(list->item(row)) || !record
            || sourceFactsKnown(*record))
            continue;
        const QString path = QString::fromStdString(record->filePath);
        // A decoder the list holds tells it without a look at the disk.
        const auto cached = fileManager->decoderCacheEntries().find(row);
        if (cached != fileManager->decoderCacheEntries().end() && cached->second.decoder) {
            ClipOpenResult held;
            held.availability.exists = true;
            held.decoder = cached->second.decoder;
            learnFromClipOpen(path, held);
            if (sourceFactsKnown(*record))
                continue;
        }
        // The window's own open of the clip answers the window; a share
        // that has not answered its checks for a while gets no more opens.
        if (isClipStillOpening(path)) {
            notReady << QString::fromStdString(record->fileName);
            continue;
        }
        if (!clipOpener->isOpening(path))
            clipOpener->open(path, nullptr, fileManager->decoderFactory());
        opening << row;
    }
    QElapsedTimer waited;
    waited.start();
    // One open answers every record of its path (copies of a clip).
    QHash<QString, std::optional<ClipOpenResult>> answers;
    for (int row : opening) {
        const FileInstance* record = fileManager->fileAt(row);
        const QString path = QString::fromStdString(record->filePath);
        if (!answers.contains(path)) {
            const int left = std::max<int>(0, kRenderSourcesWaitMs - static_cast<int>(waited.elapsed()));
            answers.insert(path, clipOpener->waitFor(path, left));
            if (answers.value(path))
                learnFromClipOpen(path, *answers.value(path));
        }
        const std::optional<ClipOpenResult>& opened = answers[path];
        // A clip found gone is left out as the list's rows will show it.
        if (!opened || (opened->availability.reason.isEmpty() && !sourceFactsKnown(*record)))
            notReady << QString::fromStdString(record->fileName);
    }
    if (!notReady.isEmpty())
        LogStream(LogLevel::Warn) << "MainWindow: not ready for the render settings (their files have not answered): "
                                  << notReady.join(QStringLiteral(", "));
    return notReady;
}

// Only the clip's facts: its stored range and settings are the clip's own
// until it is opened for showing.
void MainWindow::learnFromClipOpen(const QString& path, const ClipOpenResult& opened)
{
    if (availabilityChecker && opened.lookedAtNs != 0)
        availabilityChecker->remember(path, opened.availability, opened.lookedAtNs);
    if (!fileManager || !opened.decoder || !opened.availability.reason.isEmpty())
        return;
    const std::string wanted = path.toStdString();
    for (int index = 0; index < fileManager->fileCount(); ++index) {
        FileInstance* record = fileManager->fileAt(index);
        if (record->filePath != wanted)
            continue;
        FileInstance refreshed = *record;
        (void)FileInstanceManager::refreshFromDecoder(refreshed, opened.decoder);
        record->width = refreshed.width;
        record->height = refreshed.height;
        if (refreshed.frameCount > 0)
            record->frameCount = refreshed.frameCount;
        if (record->recordedFps <= kMinRecordedFps)
            record->recordedFps = refreshed.recordedFps;
    }
}

bool MainWindow::isClipStillOpening(const QString& path)
{
    return isClipOpening(ui.listWidget_import, path) || isClipOpening(ui.listWidget_queue, path)
           || clipShareStalled(path);
}

std::vector<std::optional<ClipAvailability>> MainWindow::sourceAvailabilities(const QStringList& paths,
                                                                           SourceLook look)
{
    std::vector<std::optional<ClipAvailability>> answers;
    answers.reserve(paths.size());
    QList<qsizetype> checking;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        answers.push_back(clipAvailability(paths[i]));
        // An open under way answers its own caller; a share that has not
        // answered its checks for a while gets no more of them.
        if ((answers.back() && look == SourceLook::LastAnswer) || !clipOpener || clipOpener->isOpening(paths[i])
            || clipShareStalled(paths[i]))
            continue;
        // With a decoder too: a pick of the clip meanwhile joins this open.
        const int record = recordIndexOf(paths[i]);
        clipOpener->open(paths[i], nullptr,
                         record >= 0 ? fileManager->decoderFactory()
                                     : ClipOpener::Factory(&korvane::core::createDecoder));
        checking << i;
        answers.back().reset();
    }
    QElapsedTimer waited;
    waited.start();
    for (qsizetype i : checking) {
        const int left = std::max<int>(0, kRenderSourcesWaitMs - static_cast<int>(waited.elapsed()));
        if (const std::optional<ClipOpenResult> checked = clipOpener->waitFor(paths[i], left)) {
            learnFromClipOpen(paths[i], *checked);
            answers[i] = checked->availability;
        }
    }
    return answers;
}

QString MainWindow::namedClips(const QStringList& names)
{
    // Copies of a clip are one name.
    QStringList unique = names;
    unique.removeDuplicates();
    QStringList shown = unique.mid(0, kNamedNotReady);
    if (unique.size() > kNamedNotReady)
        shown << tr("%n more", nullptr, static_cast<int>(unique.size()) - kNamedNotReady);
    return shown.join(QStringLiteral(", "));
}

void MainWindow::showNotReadyClips(const QStringList& names, QWidget* over)
{
    if (names.isEmpty())
        return;
    const QString text = tr("Not ready, still opening: %1").arg(namedClips(names));
    if (!over) {
        Toast::showMessage(this, text, 3000);
        return;
    }
    // The dialog's own event loop shows it first.
    QTimer::singleShot(0, over, [over, text] { Toast::showMessage(over, text, 3000); });
}
