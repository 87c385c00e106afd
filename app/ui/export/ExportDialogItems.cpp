// The export dialog's items and output folder: the hand-over of a run, the
// current-clip card's item and target, the small texts, and the removal of
// completed items from the queue.

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QSettings>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/OutputNaming.h"
#include "app/export/run/ExportManager.h"
#include "app/ui/export/ExportDialog.h"
#include "common/Logging.h"
#include "core/playback/EffectiveFrameRate.h"

namespace {

// Stands in the id list for an item that has no id, so that ids and paths stay the same length and
// match by position. requestRemovalOfSingleItem() sends the same text as a literal, so the two
// must change together.
const char* const kPathFallbackId = "__PATH_FALLBACK__";

bool isVideoFormat(int formatId)
{
    // An unknown format id gives a null row and counts as not video, so SetOutPath() clears the
    // playback order of such an item too.
    const ExportFormatInfo* row = exportFormatById(formatId);
    return row && row->requiresEncoder;
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

QString itemDisplayName(const ExportItem& item)
{
    return fromUtf8(item.outputNameOverride.empty() ? item.fileName : item.outputNameOverride);
}

} // namespace

QString ExportDialog::outputFolderFor(const ExportItem& item, const QString& outPath)
{
    // A path of blanks counts as not given. The item's own folder may be empty as well;
    // updateCurrentItemView() then shows the bare name.
    const QString given = outPath.trimmed();
    return !given.isEmpty() ? given : fromUtf8(item.outputDir).trimmed();
}

void ExportDialog::SetOutPath(const std::vector<ExportItem>& newItems, const QString& path, bool batch, int selected)
{
    outPath = path;
    batchMode = batch;
    selectedIndex = selected;
    if (&newItems != &items)
        items = newItems;
    // Runs before the hand-over below, so that the run's copy and the manager's list both carry
    // the cleared playback order.
    for (ExportItem& item : items) {
        if (!isVideoFormat(item.formatId))
            item.uiParams.playbackOrder = 0;
    }
    runItems = items;
    if (exportManager) {
        exportManager->setOutputDir(outPath, batchMode, selectedIndex);
        exportManager->setExportItems(items);
    }

    QString folder = outPath.trimmed();
    if (folder.isEmpty() && !items.empty())
        folder = outputFolderFor(items.front(), QString());
    ui.lineEdit_path->setText(folder);
    ui.lineEdit_path->setToolTip(folder);
    ui.lineEdit_path->setPlaceholderText(tr("Choose an export folder\u2026"));

    // One item with an id is enough to offer the removal; without one the box is hidden and its
    // check mark stays as it was.
    const bool anyId = std::any_of(items.begin(), items.end(), [](const ExportItem& i) { return !i.id.empty(); });
    if (anyId) {
        QSettings settings;
        ui.checkBox_removeAfterExport->setChecked(
            settings.value(QStringLiteral("export/removeAfterExport"), true).toBool());
        ui.checkBox_removeAfterExport->show();
    } else {
        ui.checkBox_removeAfterExport->hide();
    }

    // Without this reset a second batch would find summaryShown still set and show no summary, and
    // an id requested once would not be sent again.
    if (batchMode) {
        removalRequestedIds.clear();
        completedIndices.clear();
        finished = false;
        summaryShown = false;
        inspectedIndex = -1;
        completedCount = 0;
    }
    rebuildTaskRows();
    updateButtonState(Ready);
    completedCount = 0;
    updateRunCountLabel(static_cast<int>(runItems.empty() ? items.size() : runItems.size()));
    ui.label_overall_percent->setText(tr("0%"));
    ui.label_timea->setText(tr("00:00 (--:--)"));
    ui.label_timec->setText(tr("00:00 (--:--)"));
    if (exportManager)
        LogStream(LogLevel::Info) << "ExportDialog: SetOutPath, items=" << items.size()
                                  << " outpath=" << outPath.toStdString();
    updateCurrentItemView(-1);
    ui.label_3->show();
    ui.progressBar_all->show();
    ui.label_timea->show();
}

void ExportDialog::updateCurrentItemView(int index)
{
    if (!ui.label_filename)
        return;
    const std::vector<ExportItem>& list = (batchMode && !runItems.empty()) ? runItems : items;
    if (list.empty())
        return;
    const int count = static_cast<int>(list.size());
    if (inspectedIndex >= count)
        inspectedIndex = -1;

    // A valid index wins. Otherwise a single-mode list of several items falls back to the selected
    // one, clamped: with 5 items and selectedIndex 9 the current item is 4. A batch falls back to
    // its first item.
    int current = 0;
    if (index >= 0 && index < count)
        current = index;
    else if (count > 1 && !batchMode)
        current = std::clamp(selectedIndex, 0, count - 1);
    currentIndex = current;

    // An inspected row takes over the display, while currentIndex goes on following the run. It
    // has to be set before the calls below, since updateCurrentTaskPanel() reads it.
    const int shown = inspectedIndex >= 0 ? inspectedIndex : current;
    const ExportItem& item = list[static_cast<size_t>(shown)];

    updateTaskRowStates();
    updateCurrentTaskPanel();
    updateFormatLabel(item, shown, count);

    const QString name = itemDisplayName(item);
    QString target;
    // The target reported at the item's start is preferred; until it arrives the tip shows a path
    // put together from folder and name.
    if (shown < static_cast<int>(exportTargets.size()) && !exportTargets[static_cast<size_t>(shown)].isEmpty()) {
        target = exportTargets[static_cast<size_t>(shown)];
    } else {
        const QString folder = outputFolderFor(item, outPath);
        target = folder.isEmpty() ? name : QDir(folder).filePath(name);
    }
    // The whole name is kept in a property because elideToFullText() overwrites the visible text
    // with a shortened one.
    ui.label_filename->setProperty("fullText", name);
    ui.label_filename->setToolTip(target);
    ui.label_filename->show();
    ui.statusContainer->setVisible(true);

    updateClipDetails(item);
    elideTaskTexts();
    ui.label_filename->update();
}

QString ExportDialog::formatSummaryText(const ExportItem& item)
{
    const ExportFormatInfo* row = exportFormatById(item.formatId);
    const QString format = row ? row->name : QStringLiteral("Format %1").arg(item.formatId);
    const int w = item.outputWidth >= 1 ? item.outputWidth : item.sourceWidth;
    const int h = item.outputHeight >= 1 ? item.outputHeight : item.sourceHeight;
    QString resolution;
    // With no output size set, a 1920x1080 source reads "Original (1920x1080)"; with no usable
    // source size either, just "Original".
    if (w < 1 || h < 1) {
        resolution = tr("Original");
    } else {
        resolution = QStringLiteral("%1x%2").arg(w).arg(h);
        if (item.outputWidth < 1 || item.outputHeight < 1)
            resolution = tr("Original (%1)").arg(resolution);
    }
    QString text;
    if (!row || !row->requiresEncoder) {
        text = QStringLiteral("%1, %2").arg(format, resolution);
    } else {
        const float fps = korvane::core::effectiveFrameRate(item.uiParams);
        // The rate is rounded to a whole number for display, so 23.976 reads 24FPS.
        text = QStringLiteral("%1, %2, %3FPS").arg(format, resolution).arg(static_cast<long>(std::lround(fps)));
    }
    const QString range = rangeLabel(item);
    if (!range.isEmpty())
        text += QStringLiteral(", ") + range;
    return text;
}

QString ExportDialog::formatDuration(int secs)
{
    if (secs < 0)
        return QStringLiteral("--:--");
    // 3725 seconds give 1, 2 and 5, shown as "01:02:05"; 125 seconds have no hour part and read
    // "02:05".
    const int h = secs / 3600;
    const int m = (secs % 3600) / 60;
    const int s = secs % 60;
    if (h > 0)
        return QString::asprintf("%02d:%02d:%02d", h, m, s);
    return QString::asprintf("%02d:%02d", m, s);
}

QString ExportDialog::formatRemaining(int secs)
{
    return secs < 0 ? QStringLiteral("--:--") : formatDuration(secs);
}

void ExportDialog::elideToFullText(QLabel* label)
{
    if (!label)
        return;
    // Works from the stored text and not from the visible one, so a label that was cut while
    // narrow gets its full text back when it widens.
    const QString full = label->property("fullText").toString();
    if (full.isEmpty())
        return;
    const int width = std::max(0, label->contentsRect().width());
    label->setText(QFontMetrics(label->font()).elidedText(full, Qt::ElideMiddle, width));
}

void ExportDialog::removeCompletedItems()
{
    if (!batchMode || !ui.checkBox_removeAfterExport || !ui.checkBox_removeAfterExport->isChecked()
        || completedIndices.empty())
        return;
    const std::vector<ExportItem>& list = runItems.empty() ? items : runItems;
    QStringList ids;
    QStringList paths;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!completedIndices.count(static_cast<int>(i)))
            continue;
        const ExportItem& item = list[i];
        if (!item.id.empty()) {
            // insert() reports whether the id is new, so an id that was already requested is not
            // sent twice, even if its index turns up again.
            if (removalRequestedIds.insert(item.id).second) {
                ids << fromUtf8(item.id);
                paths << fromUtf8(item.filePath);
            }
        } else if (!item.filePath.empty()) {
            ids << QString::fromLatin1(kPathFallbackId);
            paths << fromUtf8(item.filePath);
        }
    }
    if (!ids.isEmpty())
        emit RemoveQueueItemsRequested(ids, paths);
    // Several handlers post this call for the same run; with the set emptied, a later one returns
    // early unless another item has completed meanwhile.
    completedIndices.clear();
}
