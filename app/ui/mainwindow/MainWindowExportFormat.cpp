// The export format selector: its items from the format table and the
// encoder probe, the saved choice that waits for its encoder, the hint and
// tooltips of the export section, the enabled states of the two export
// selectors, and the polling of the probe at start-up. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>

#include "app/export/model/ExportFormats.h"
#include "app/ui/mainwindow/EncoderProbeAccess.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "common/Logging.h"
#include "common/QtFormat.h"

namespace {

// The rows the selector considers, in the order it lists them.
constexpr int kCandidateOrder[] = {0, 2, 3, 4, 1, 6, 5};
constexpr int kProbePollMs = 500;

bool formatRendered(int id)
{
    const ExportFormatInfo* row = exportFormatById(id);
    return row && row->requiresEncoder;
}

// Whether the row is listed now: never ProRes, always what is not encoded,
// H.264 and H.265 once the probe found an encoder.
bool formatListedNow(const ExportFormatInfo& row)
{
    if (row.codec == ExportCodec::ProRes)
        return false;
    if (!row.requiresEncoder || row.codec == ExportCodec::None)
        return true;
    return korvane::app::ui::encoderProbeAccess().formatAvailable(row);
}

} // namespace

bool MainWindow::intelIntegratedGpu() const
{
    if (intelGpuOverride >= 0)
        return intelGpuOverride != 0;
    return korvane::app::ui::GLViewWindow::isIntelIntegratedGpu();
}

QString MainWindow::exportFormatItemTooltip(const ExportFormatInfo& row) const
{
    const bool intel = intelIntegratedGpu();
    QString warning;
    if (row.id == 1 || (row.id == 2 && intel))
        warning = korvane::app::ui::largeSizeEncoderNote(row.id, intel);
    const QString description = row.description;
    if (description.isEmpty())
        return warning;
    if (warning.isEmpty())
        return description;
    return tr("%1\n%2").arg(description, warning);
}

// The saved choice: "exportFormatId", else the row of "exportFormatIndex".
int MainWindow::savedExportFormatId() const
{
    QSettings settings;
    int id = settings.value(QStringLiteral("exportFormatId"), -1).toInt();
    if (id >= 0)
        return id;
    const int index = settings.value(QStringLiteral("exportFormatIndex"), -1).toInt();
    if (const ExportFormatInfo* row = exportFormatById(index))
        return row->id;
    return -1;
}

void MainWindow::updateExportFormatSelector(bool keepSelection)
{
    QComboBox* combo = ui.comboBox_export_format_main;
    if (!combo)
        return;
    int previousId = 0;
    if (keepSelection) {
        previousId = combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
    } else {
        previousId = savedExportFormatId();
        pendingExportFormatId = previousId;
    }

    {
        const QSignalBlocker block(combo);
        combo->clear();
        QStringList visible;
        for (const int id : kCandidateOrder) {
            const ExportFormatInfo* row = exportFormatById(id);
            if (!row || !row->visibleInGui)
                continue;
            const bool available = formatListedNow(*row);
            LogStream(LogLevel::Info) << "[ExportFormatUI] candidate index=" << id << " display=" << row->name
                                      << " visibleInGui=" << (row->visibleInGui ? 1 : 0)
                                      << " requiresEncoder=" << (row->requiresEncoder ? 1 : 0)
                                      << " runtimeAvailable=" << (available ? 1 : 0);
            if (!available)
                continue;
            combo->addItem(QIcon(), row->name, row->id);
            combo->setItemData(combo->count() - 1, exportFormatItemTooltip(*row), Qt::ToolTipRole);
            visible.append(row->name);
        }
        LogStream(LogLevel::Info) << "[ExportFormatUI] visible formats="
                                  << (visible.isEmpty() ? QStringLiteral("(none)") : visible.join(QLatin1Char(',')));
        if (combo->count() == 0)
            combo->addItem(tr("DNG Sequence"), 0);

        int index = -1;
        if (pendingExportFormatId >= 0) {
            index = combo->findData(pendingExportFormatId);
            if (index >= 0)
                pendingExportFormatId = -1;
        }
        if (index < 0)
            index = combo->findData(previousId);
        if (index < 0)
            index = combo->findData(0);
        combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    updateExportFormatControls();
    applyComboPopupWidth(combo, 48, false, false);
    fitDisplayFonts(combo);
}

void MainWindow::updateExportFormatControls()
{
    QComboBox* format = ui.comboBox_export_format_main;
    QComboBox* resolution = ui.comboBox_export_resolution_main;
    if (!format || !resolution)
        return;
    if (queueTabCurrent()) {
        format->setEnabled(false);
        resolution->setEnabled(false);
    } else {
        if (formatRendered(format->currentData().toInt())) {
            resolution->setEnabled(true);
        } else {
            if (resolution->isEnabled())
                resolution->setCurrentIndex(0);
            resolution->setEnabled(false);
        }
        updateOutputSizeHints();
    }
    updateExportFormatHint();
}

void MainWindow::updateExportSelectorState()
{
    updateExportFormatControls();
}

void MainWindow::updateExportFormatHint()
{
    QComboBox* format = ui.comboBox_export_format_main;
    const int id = format ? format->currentData().toInt() : 0;
    const ExportFormatInfo* row = exportFormatById(id);
    QString hint;
    if (row && row->requiresEncoder)
        hint = tr("%1 exports apply the current adjustments, FPS setting, and anamorphic lens settings.").arg(row->name);
    else if (row && row->outputKind == ExportOutputKind::KrvcClip)
        hint = tr("KRVC trim exports copy the selected RAW frame range into a new .krvc file. Adjustments, FPS, "
                  "and anamorphic settings affect preview only.");
    else
        hint = tr("DNG export keeps RAW image data unchanged. Adjustments, FPS, and anamorphic settings affect "
                  "preview only.");

    if (ui.tabWidget_2 && ui.tab) {
        const int tab = ui.tabWidget_2->indexOf(ui.tab);
        if (tab >= 0) {
            ui.tabWidget_2->setTabText(tab, QString());
            ui.tabWidget_2->tabBar()->setTabData(tab, hint);
            ui.tabWidget_2->setTabToolTip(tab, QString());
        }
    }
    if (ui.label_export_format_main)
        ui.label_export_format_main->setToolTip(tr("Used by Export Current and when adding new items to the queue."));
    for (QComboBox* combo : {format, ui.comboBox_export_resolution_main})
        if (combo)
            combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString());
    if (ui.label_export_resolution_main)
        ui.label_export_resolution_main->setToolTip(QString());
    if (ui.line_export_section)
        ui.line_export_section->setToolTip(QString());
}

void MainWindow::startEncoderProbePolling()
{
    if (encoderProbeTimer)
        return;
    korvane::app::ui::encoderProbeAccess().start();
    encoderProbeTimer = new QTimer(this);
    encoderProbeTimer->setInterval(kProbePollMs);
    connect(encoderProbeTimer, &QTimer::timeout, this, &MainWindow::pollEncoderProbe);
    encoderProbeTimer->start();
}

// The list follows the probe; once it has finished, one last refresh and
// the timer goes.
void MainWindow::pollEncoderProbe()
{
    updateExportFormatSelector(true);
    if (!encoderProbeTimer || !korvane::app::ui::encoderProbeAccess().finished())
        return;
    encoderProbeTimer->stop();
    encoderProbeTimer->deleteLater();
    encoderProbeTimer = nullptr;
}
