// Small services of the window: the RAW post-processor handed to the
// engine, the release of the playback objects at teardown, "Reset current
// settings", the re-layout of the queue rows, the view transform of a queue
// item, the diagnostics line of the title and the providers handed to the
// export dialog. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QListWidget>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/AdjustmentRanges.h"
#include "app/ui/mainwindow/OutputFramingRules.h"
#include "app/ui/presets/PresetSettings.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "core/correction/RawPostProcessor.h"
#include "core/playback/PlayerEngine.h"

void MainWindow::pushRawPostProcessorToEngine()
{
    if (!engine)
        return;
    engine->setRawPostProcessor(rawPostProcessor);
    engine->invalidateProcessedFrame();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

// The engine's threads must not call into a dying window: the callback goes
// first (the clear waits for a call under way), then the engine is paused
// and dropped, then the time bar.
void MainWindow::releasePlaybackForShutdown()
{
    ++playbackGeneration;
    syncCurrentFileState();
    releasePreviewISP();
    if (playbackUiTimer) {
        playbackUiTimer->stop();
        playbackUiTimer = nullptr;
    }
    pausePlaybackIfPlaying(false);
    if (engine) {
        engine->setFrameReadyCallback({});
        engine->pause();
        previewView.store(nullptr);
        if (glViewWindow)
            glViewWindow->setEngine(nullptr);
        engine.reset();
    }
    delete timeRangeBar;
    timeRangeBar = nullptr;
    currentFrame = 0;
    rangeStart = 0;
    rangeEnd = 0;
    clipFrameCount = 0;
    activeImportRow = -1;
    activeQueueIndex = -1;
    playing = false;
    clipReady = false;
}

void MainWindow::resetCurrentSettings()
{
    if (queueTabCurrent())
        return;
    const int headerWb = static_cast<int>(currentHeader.nWhiteBalanceKelvin);
    const float headerTint = currentHeader.fTint;
    using korvane::app::ui::kWhiteBalanceRange;
    const int wb = headerWb >= kWhiteBalanceRange.minimum && headerWb <= kWhiteBalanceRange.maximum ? headerWb : 6500;
    // A tint that is not a number fails both comparisons.
    using korvane::app::ui::kTintRange;
    const float tint = headerTint >= kTintRange.minimum && headerTint <= kTintRange.maximum ? headerTint : 0.0f;
    const korvane::app::PresetSettings defaults = korvane::app::defaultPresetSettings(wb, tint);
    if (ui.tabWidget && ui.tabWidget->currentIndex() == 0 && ui.listWidget_import &&
        ui.listWidget_import->currentRow() >= 0) {
        applyPresetToCurrentClip(defaults);
    }
    updatePreviewAspect();
    if (glViewWindow)
        glViewWindow->requestUpdate();
}

void MainWindow::relayoutQueueRows()
{
    QListWidget* list = ui.listWidget_queue;
    if (!list)
        return;
    list->setUpdatesEnabled(false);
    list->doItemsLayout();
    list->setUpdatesEnabled(true);
    list->viewport()->update();
    updateExpandAllButton();
}

void MainWindow::storeViewTransformInQueueItem()
{
    if (!exportQueueModel || !glViewWindow)
        return;
    const int row = queuePanel ? queuePanel->currentRow() : (ui.listWidget_queue ? ui.listWidget_queue->currentRow() : -1);
    ExportItem item;
    if (row < 0 || !exportQueueModel->GetItem(row, &item))
        return;
    item.uiParams.viewScale = glViewWindow->viewScale();
    const QPointF offset = glViewWindow->viewOffset();
    item.uiParams.viewOffsetX = static_cast<float>(offset.x());
    item.uiParams.viewOffsetY = static_cast<float>(offset.y());
    exportQueueModel->UpdateItem(row, item);
}

QString MainWindow::diagnosticsOverlayText() const
{
    if (!showFps)
        return QString();
    korvane::app::ui::PreviewDiagnostics d;
    d.measuredFps = measuredFps;
    if (glViewWindow) {
        d.refreshRate = glViewWindow->screen() ? glViewWindow->screen()->refreshRate() : 0.0;
        d.devicePixelRatio = glViewWindow->devicePixelRatio();
        d.logicalWidth = glViewWindow->width();
        d.logicalHeight = glViewWindow->height();
    }
    return korvane::app::ui::diagnosticsText(d);
}

std::function<std::shared_ptr<korvane::core::RawPostProcessor>()> MainWindow::exportRawPostProcessorProvider() const
{
    // Exports started here carry no RAW post-processor.
    return [] { return std::shared_ptr<korvane::core::RawPostProcessor>(); };
}

std::function<korvane::core::BadPixelCorrectionParams()> MainWindow::exportBadPixelParamsProvider()
{
    QPointer<MainWindow> self(this);
    return [self] { return self ? self->currentBadPixelParams() : korvane::core::BadPixelCorrectionParams{}; };
}
