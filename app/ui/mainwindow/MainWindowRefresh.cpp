// The central refresh: enabled states, workflow captions with the counts of
// checked rows, the rescan of rows for missing files, the reset when the
// shown list is empty; and the clip header above the preview with the window
// title. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSplitter>
#include <QSpinBox>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>

#include "app/export/model/ExportFormats.h"
#include "app/export/model/ExportQueueModel.h"
#include "app/files/FileInstanceManager.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/ListRowMarks.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/presets/PresetPanelDialog.h"
#include "app/ui/view/ScopeWidget.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/EnabledOpacity.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "app/ui/widgets/UiFormatting.h"
#include "app/ui/widgets/WorkflowButtonFont.h"
#include "core/playback/PlayerEngine.h"

using namespace korvane::app::ui;

namespace {

// Captions of the workflow buttons start with one em space.
const QString kEmSpace = QStringLiteral("\u2003");

// A null widget is skipped. A disabled widget loses its own cursor, so it shows the one inherited
// from its parent instead of the hand.
void setPointingCursor(QWidget* widget)
{
    if (!widget)
        return;
    // Reads the enabled state as it is now, so callers must set that state first and the cursor
    // afterwards.
    if (widget->isEnabled())
        widget->setCursor(Qt::PointingHandCursor);
    else
        widget->unsetCursor();
}

// Lets the refresh list optional controls without a check at each call; a null pointer is passed
// over.
void enableIf(QWidget* widget, bool enabled)
{
    if (widget)
        widget->setEnabled(enabled);
}

// Read-only is separate from disabled: a box that is enabled and read-only still shows its value
// normally and lets it be selected, but not typed over.
void setReadOnly(QAbstractSpinBox* box, bool readOnly)
{
    if (box)
        box->setReadOnly(readOnly);
}

} // namespace

// The heaviest form of the refresh: the Full policy rescans the rows of both lists, whichever tab
// is shown.
void MainWindow::updateUI()
{
    updateUIImpl(FileScanPolicy::Full);
}

// An empty reason means that nothing speaks against the source; a non-empty text makes it invalid.
bool MainWindow::isSourceValid(const QString& path) const
{
    return sourceValidationReason(path).isEmpty();
}

// The base is stored before updateWindowTitle() runs, because that call takes no argument and has
// to find the new base in the member.
void MainWindow::setWindowTitleBase(const QString& base)
{
    baseWindowTitle = base;
    updateWindowTitle();
}

// Works in a fixed order: reset for an empty list, rescan, derive ready and the counts, then
// enabled states, captions and cursors. Each later step reads what the earlier ones left behind,
// so moving one can show states from before the refresh.
void MainWindow::updateUIImpl(FileScanPolicy policy)
{
    // ActiveOnly shares the "updateUI" label with Full, but the second argument is true for it as
    // for Cached. The trace lives for the whole refresh and collects the number of scanned rows
    // through rescanRows().
    TabSwitchTrace trace(policy == FileScanPolicy::Cached ? "updateUI_cached" : "updateUI",
                         policy != FileScanPolicy::Full);
    // A refresh can be triggered again from within itself. Such nested calls return at once; only
    // a Full request arriving during a light refresh is kept, since the light pass would not do
    // its scan. Three such requests in one light pass still queue a single Full one.
    if (uiRefreshActive) {
        if (uiRefreshLight && policy == FileScanPolicy::Full && !uiRefreshDeferred) {
            uiRefreshDeferred = true;
            // Runs from the event loop, normally after the light refresh has ended, and is dropped
            // if the window is destroyed first. The flag is cleared before updateUI(), so that a
            // call which finds a light refresh still active can queue itself again.
            QTimer::singleShot(0, this, [this] {
                uiRefreshDeferred = false;
                updateUI();
            });
        }
        return;
    }
    // Cleared only past the nested-call check, so a call that was turned away does not cancel a
    // pending refresh.
    deferredUiRefreshPending = false;
    uiRefreshActive = true;
    uiRefreshLight = policy != FileScanPolicy::Full;
    // Releases the lock on every way out of the function; left set, it would turn away all later
    // refreshes. uiRefreshLight needs no reset, as it is read only while a refresh is active.
    const auto guard = qScopeGuard([this] { uiRefreshActive = false; });

    const bool queueTab = queueTabCurrent();
    QListWidget* active = queueTab ? ui.listWidget_queue : ui.listWidget_import;
    // Must come before ready is computed below, because the reset clears clipReady. Only the shown
    // list counts here: an empty queue does not unload a clip while the import tab is shown.
    if (active && active->count() == 0)
        resetForEmptyList(active);

    // The scan comes before the checked rows are counted and before the source is judged, so both
    // see its results.
    rescanRows(policy, trace);

    // A light refresh on the import tab leaves the queue panel's rows alone, which keeps tab
    // switches cheap.
    if (queuePanel && (policy == FileScanPolicy::Full || queueTab))
        queuePanel->rebuildRows();
    if (importQueueController) {
        importQueueController->syncSelectAllCheckState(ui.listWidget_import, ui.checkBox_import_all);
        importQueueController->syncSelectAllCheckState(ui.listWidget_queue, ui.checkBox_queue_all);
    }

    // ready means a clip is loaded and its source is still usable; editable also requires the
    // import tab. With a loaded queue item, ready is true and editable false: it can be played,
    // but its settings cannot be changed here.
    const bool ready = clipReady && activeSourceValid(policy);
    const bool editable = ready && !queueTab;

    // The empty name matches a child of any name, and only direct children of the window are
    // searched. Without such a dialog there is nothing to update.
    if (auto* presets = findChild<PresetPanelDialog*>(QString(), Qt::FindDirectChildrenOnly))
        presets->setLoadEnabled(editable && isImportItemUsable(ui.listWidget_import->currentItem()));

    // Without the controller both row lists stay empty, so every count is 0 and the buttons fall
    // back to acting on the current row.
    const QList<int> importRows = importQueueController ? importQueueController->checkedRows(ui.listWidget_import)
                                                        : QList<int>();
    QList<int> queueRows;
    // With the queue panel in place its selection takes the part of the checked rows; the list's
    // check boxes count only without it.
    if (importQueueController)
        queueRows = queuePanel ? queuePanel->selectedRows() : importQueueController->checkedRows(ui.listWidget_queue);
    // Both totals are kept because they serve different buttons. With 5 clips checked and 2 of
    // them unusable, Remove shows 5 while Render Selected shows 3.
    const int importChecked = static_cast<int>(importRows.size());
    const int importCheckedValid = countValidRows(ui.listWidget_import, importRows);
    const int queueChecked = static_cast<int>(queueRows.size());
    const int queueCheckedValid = countValidRows(ui.listWidget_queue, queueRows);

    applyEnabledStates(ready, editable, importChecked, importCheckedValid, queueChecked);
    applyWorkflowCaptions(importChecked, importCheckedValid, queueChecked, queueCheckedValid);

    // Sets the button's enabled state first; the cursor on the next line depends on it.
    updateExpandAllButton();
    setPointingCursor(queueExpandAllButton);
    const bool anyClips = ui.listWidget_import->count() > 0;
    for (QPushButton* button : {clipSelectButton, clipSelectAllButton}) {
        enableIf(button, anyClips);
        setPointingCursor(button);
    }
    updateDesqueezeControls();
    // Stays last, since the cursors follow the enabled states set by the steps before.
    applyWorkflowCursors();
}

// Nothing stays loaded while the shown list is empty.
void MainWindow::resetForEmptyList(QListWidget* list)
{
    // Any leftover of a clip counts as loaded, even just a placeholder or a missing path. The
    // fields are cleared below, so repeated refreshes of an empty list do not stop the engine and
    // raise the generations each time.
    const bool loaded = clipReady || playing || placeholderShown || !missingCurrentPath.isEmpty() || clipFrameCount != 0;
    if (loaded) {
        ++playbackGeneration;
        ++tabSwitchGeneration;
        // Playback is stopped before the decoder is taken from the engine, so the engine is not
        // left playing without a source.
        pausePlaybackIfPlaying(false);
        if (engine) {
            engine->pause();
            engine->setDecoder(nullptr);
        }
    }
    playing = false;
    clipReady = false;
    controlsClipPath.clear();
    clipFrameCount = 0;
    rangeStart = 0;
    rangeEnd = 0;
    currentFrame = 0;
    // Only the index of the emptied list is dropped; the other list may still have rows and keeps
    // its active one.
    if (list == ui.listWidget_queue)
        activeQueueIndex = -1;
    else
        activeImportRow = -1;
    missingCurrentPath.clear();
    clearVideoPlaceholder();
    if (glContainer)
        glContainer->hide();
    if (timeRangeBar)
        timeRangeBar->reset();
    if (scopeWidget)
        scopeWidget->clearScopeData();
    if (ui.label_frame)
        ui.label_frame->clear();
    // These four values are set explicitly to their neutral settings; all other fields keep what
    // UiParams starts with. Applying them to the controls keeps the last clip's look from staying
    // on the sliders.
    UiParams defaults;
    defaults.whiteBalance = 6500;
    defaults.playbackSpeedFactor = 1.0f;
    defaults.anamorphicSqueezeFactor = 1.0f;
    defaults.viewScale = 1.0f;
    applyUiParamsToControls(defaults);
    updatePlayPauseIcon();
}

// Full scans both lists, ActiveOnly just the shown one, Cached none. The number of scanned rows
// goes into the trace by pointer.
void MainWindow::rescanRows(FileScanPolicy policy, TabSwitchTrace& trace)
{
    switch (policy) {
    case FileScanPolicy::Full:
        recoverMissingCurrentFile(ui.listWidget_import, true, policy, &trace.scannedRows);
        recoverMissingCurrentFile(ui.listWidget_queue, false, policy, &trace.scannedRows);
        break;
    case FileScanPolicy::ActiveOnly:
        if (queueTabCurrent())
            recoverMissingCurrentFile(ui.listWidget_queue, false, policy, &trace.scannedRows);
        else
            recoverMissingCurrentFile(ui.listWidget_import, true, policy, &trace.scannedRows);
        break;
    // No file is looked at; activeSourceValid() then relies on the state the row already carries.
    case FileScanPolicy::Cached:
        break;
    }
}

// Whether the active item's source can still be used; without an active
// item it counts as valid.
bool MainWindow::activeSourceValid(FileScanPolicy policy) const
{
    const bool queueTab = queueTabCurrent();
    // The cached refresh asks neither the model nor the availability checker, only the row itself.
    // No current row counts as valid, which enables nothing alone, since ready also needs
    // clipReady.
    if (policy == FileScanPolicy::Cached) {
        QListWidget* list = queueTab ? ui.listWidget_queue : ui.listWidget_import;
        QListWidgetItem* item = list ? list->currentItem() : nullptr;
        return !item || isImportItemUsable(item);
    }
    // The last answer of the availability checks; before the first one the
    // row's own state.
    const auto validNow = [this](const std::string& filePath, QListWidgetItem* item) {
        const QString path = QString::fromStdString(filePath);
        // Without a checker there is no stored answer to use, so the path is validated directly.
        if (!availabilityChecker)
            return isSourceValid(path);
        const std::optional<ClipAvailability> known = availabilityChecker->known(path);
        // A stored answer overrules the row: an empty reason is valid, any other is not, even if
        // the row still looks usable. With no answer yet the row decides, and a missing row counts
        // as valid.
        return known ? known->reason.isEmpty() : !item || isImportItemUsable(item);
    };
    if (queueTab) {
        const int row = ui.listWidget_queue->currentRow();
        // GetItem fills this local item, and its path is used only when the call succeeds. With no
        // current row, no model or a failed lookup, the result is valid.
        ExportItem item;
        if (row < 0 || !exportQueueModel || !exportQueueModel->GetItem(row, &item))
            return true;
        return validNow(item.filePath, ui.listWidget_queue->item(row));
    }
    const int row = ui.listWidget_import->currentRow();
    const FileInstance* record = fileManager ? fileManager->fileAt(row) : nullptr;
    return !record || validNow(record->filePath, ui.listWidget_import->item(row));
}

void MainWindow::applyEnabledStates(bool ready, bool editable, int importChecked, int importCheckedValid,
                                    int queueChecked)
{
    const bool queueTab = queueTabCurrent();
    QListWidget* importList = ui.listWidget_import;
    QListWidget* queueList = ui.listWidget_queue;
    const int queueCount = queueList->count();
    const bool currentImportUsable = isImportItemUsable(importList->currentItem());
    const bool currentQueueUsable = isImportItemUsable(queueList->currentItem());

    // Depends on the queue's size alone, so the whole queue can be exported from either tab and
    // without a loaded clip.
    enableIf(ui.pushButton_exportall, queueCount > 0);
    enableIf(ui.pushButton_import, !importInProgress);
    // Playback and viewing controls need only a loaded clip, so they also work on queue items.
    for (QWidget* w : {static_cast<QWidget*>(ui.pushButton_to1), static_cast<QWidget*>(ui.pushButton_back1),
                       static_cast<QWidget*>(ui.pushButton_playpause), static_cast<QWidget*>(ui.pushButton_false_color),
                       static_cast<QWidget*>(ui.pushButton_forward1), static_cast<QWidget*>(ui.pushButton_to2)})
        setEnabledWithOpacity(w, ready);
    for (QWidget* w : {static_cast<QWidget*>(ui.pushButton_is1), static_cast<QWidget*>(reverseButton),
                       static_cast<QWidget*>(ui.pushButton_is2)})
        setEnabledWithOpacity(w, editable);
    // The bar can be used for any loaded clip, but its in and out markers are active only on the
    // import tab.
    if (timeRangeBar) {
        timeRangeBar->setEnabled(ready);
        timeRangeBar->setInMarkerActive(editable);
        timeRangeBar->setOutMarkerActive(editable);
        timeRangeBar->show();
    }
    for (QSlider* s : {ui.horizontalSlider_Exposure, ui.horizontalSlider_Lightness, ui.horizontalSlider_WB,
                       ui.horizontalSlider_Tint, ui.horizontalSlider_Contrast, ui.horizontalSlider_Saturation,
                       ui.horizontalSlider_BadPixelThreshold})
        enableIf(s, editable);
    // Unlike the sliders, these boxes stay enabled for a loaded queue item and become read-only,
    // so its values remain legible. The casts give the mixed spin box types one common type, which
    // the braced list needs.
    for (QAbstractSpinBox* box :
         {static_cast<QAbstractSpinBox*>(ui.lineEdit_Exposure), static_cast<QAbstractSpinBox*>(ui.lineEdit_Lightness),
          static_cast<QAbstractSpinBox*>(ui.lineEdit_WB), static_cast<QAbstractSpinBox*>(ui.lineEdit_Tint),
          static_cast<QAbstractSpinBox*>(ui.lineEdit_Contrast), static_cast<QAbstractSpinBox*>(ui.lineEdit_Saturation),
          static_cast<QAbstractSpinBox*>(ui.spinBox_BadPixelThreshold),
          static_cast<QAbstractSpinBox*>(ui.spinBox_frame_width),
          static_cast<QAbstractSpinBox*>(ui.spinBox_frame_height)}) {
        enableIf(box, ready);
        setReadOnly(box, queueTab);
    }
    for (QWidget* w : {static_cast<QWidget*>(ui.checkBox_BadPixelHot), static_cast<QWidget*>(ui.checkBox_BadPixelDead),
                       static_cast<QWidget*>(ui.comboBox_FPS), static_cast<QWidget*>(ui.comboBox_AnamorphicDirection),
                       static_cast<QWidget*>(ui.comboBox_AnamorphicFactor)})
        enableIf(w, editable);
    enableIf(ui.comboBox_export_format_main, ready && !queueTab);
    bool rendered = false;
    // The combo's data holds a format id. Data that is no number, or an id without a format,
    // leaves rendered false, and the resolution choice then stays disabled, as it does for formats
    // that need no encoder.
    if (QComboBox* format = ui.comboBox_export_format_main) {
        bool ok = false;
        const int id = format->currentData().toInt(&ok);
        const ExportFormatInfo* info = ok ? exportFormatById(id) : nullptr;
        rendered = info && info->requiresEncoder;
    }
    enableIf(ui.comboBox_export_resolution_main, ready && !queueTab && rendered);
    enableIf(ui.pushButton_reset, ready && !queueTab);
    // Saving a preset needs just a current row, even one whose clip is not loaded; resetting the
    // settings also needs it to be editable.
    const bool hasCurrent = queueTab ? queueList->currentRow() >= 0 : importList->currentRow() >= 0;
    enableIf(savePresetButton, hasCurrent);
    enableIf(resetSettingsButton, hasCurrent && editable);
    enableIf(openPresetsButton, true);

    // With nothing checked the button acts on the current clip, which must be loaded and usable.
    // Once rows are checked only they count: 3 checked and 0 usable disables it even while the
    // current clip is playing, and 1 usable is enough without any loaded clip.
    const bool addable = importChecked == 0 ? ready && currentImportUsable : importCheckedValid > 0;
    enableIf(ui.pushButton_addtoqueue, !importInProgress && !queueTab && addable);
    bool exportable = false;
    if (queueTab) {
        // On the queue tab the current row only has to be usable; unlike on the import tab, its
        // clip need not be loaded.
        if (queueChecked == 0) {
            exportable = currentQueueUsable;
        } else {
            // The usable count is worked out again because only the total is passed in. The
            // controller needs no check here: updateUIImpl() gets a queue count above 0 only when
            // the controller exists.
            const QList<int> rows = queuePanel ? queuePanel->selectedRows()
                                               : importQueueController->checkedRows(queueList);
            exportable = countValidRows(queueList, rows) > 0;
        }
    } else {
        exportable = importChecked == 0 ? ready && currentImportUsable : importCheckedValid > 0;
    }
    enableIf(ui.pushButton_exportone, exportable);
    // Looks at all checked rows, not just the usable ones, so that clips with missing files can be
    // removed too.
    enableIf(ui.pushButton_delete_import, importChecked > 0 || importList->currentRow() >= 0);
    enableIf(renderSelectedButton, importChecked == 0 ? ready && currentImportUsable : importCheckedValid > 0);
    const bool queueCheckedRow = importQueueController && importQueueController->checkedRowCount(queueList) > 0;
    enableIf(ui.pushButton_delete_queue, queueTab ? queueList->currentRow() >= 0 : queueCheckedRow);
    if (QCheckBox* all = ui.checkBox_import_all) {
        all->hide();
        all->setEnabled(importList->count() > 0);
    }
    // The check box belongs to the plain list; with the queue panel it is both hidden and
    // disabled.
    if (QCheckBox* all = ui.checkBox_queue_all) {
        all->setVisible(!queuePanel);
        all->setEnabled(!queuePanel && queueCount > 0);
    }
    enableIf(speedToggle, editable);
    // The factor can be set only while the speed toggle is on.
    enableIf(speedSpinBox, editable && speedToggle && speedToggle->isChecked());
    setReadOnly(speedSpinBox, queueTab);
    setEnabledWithOpacity(playbackModeButton, ready);
    for (QWidget* w : {static_cast<QWidget*>(ui.label_frame_resolution), static_cast<QWidget*>(ui.label_frame_fit_rule),
                       static_cast<QWidget*>(ui.widget_custom_frame_resolution), static_cast<QWidget*>(ui.label_FPS)})
        enableIf(w, ready);
    for (QWidget* w : {static_cast<QWidget*>(ui.comboBox_frame_resolution),
                       static_cast<QWidget*>(ui.comboBox_frame_fit_rule), static_cast<QWidget*>(ui.comboBox_FPS)})
        enableIf(w, editable);
}

// Captions name what a click will act on: the current row when nothing is checked, otherwise the
// checked rows with a count. Work on the clips shows the usable count, removal shows all checked
// rows.
void MainWindow::applyWorkflowCaptions(int importChecked, int importCheckedValid, int queueChecked,
                                       int queueCheckedValid)
{
    const bool queueTab = queueTabCurrent();
    const int importCount = ui.listWidget_import->count();
    const int queueCount = ui.listWidget_queue->count();
    if (QPushButton* button = ui.pushButton_exportone) {
        const int checked = queueTab ? queueChecked : importChecked;
        const int valid = queueTab ? queueCheckedValid : importCheckedValid;
        QString text = tr("Export Current");
        // With 4 checked and 3 usable the text is "Export Selected (3)"; with none usable the
        // count is left out rather than shown as 0.
        if (checked > 0)
            text = valid < 1 ? tr("Export Selected") : tr("Export Selected (%1)").arg(valid);
        button->setText(kEmSpace + text);
        fitWorkflowButtonFont(button);
    }
    // The old captions are kept so that the row of buttons is arranged again only when one of them
    // has really changed, not on every refresh.
    const QString removeBefore = ui.pushButton_delete_import ? ui.pushButton_delete_import->text() : QString();
    const QString renderBefore = renderSelectedButton ? renderSelectedButton->text() : QString();
    if (QPushButton* button = renderSelectedButton) {
        // Here a zero is shown: 2 checked rows without a usable one give "Render Selected (0)".
        button->setText(kEmSpace + (importChecked == 0 ? tr("Render Selected")
                                                       : tr("Render Selected (%1)").arg(importCheckedValid)));
        fitWorkflowButtonFont(button);
    }
    if (QPushButton* button = ui.pushButton_addtoqueue) {
        const QString base = importChecked == 0 ? tr("Add Current to Queue") : tr("Add Selected to Queue");
        const QString text =
            importChecked > 0 && importCheckedValid >= 1 ? QStringLiteral("%1 (%2)").arg(base).arg(importCheckedValid)
                                                         : base;
        button->setText(kEmSpace + text);
    }
    if (QPushButton* button = ui.pushButton_delete_import)
        button->setText(kEmSpace + (importChecked == 0 ? tr("Remove") : tr("Remove (%1)").arg(importChecked)));
    // Longer counts may need the stacked row (or no longer need it).
    if ((renderSelectedButton && renderSelectedButton->text() != renderBefore) ||
        (ui.pushButton_delete_import && ui.pushButton_delete_import->text() != removeBefore)) {
        // Both the splitter and its first pane may be absent, and without them there is no width
        // to arrange the row by.
        if (QSplitter* splitter = mainSplitter(); splitter && splitter->widget(0))
            arrangeImportActionRow(splitter->widget(0)->width());
        // Arranging the row can change the button's width, so the font fitted earlier is fitted
        // again.
        if (renderSelectedButton)
            fitWorkflowButtonFont(renderSelectedButton);
    }
    if (QPushButton* button = ui.pushButton_delete_queue)
        button->setText(queueChecked == 0 ? tr("Delete") : QStringLiteral("%1 (%2)").arg(tr("Delete")).arg(queueChecked));
    // Compares before writing, so that the layout work below happens only when the number of clips
    // has changed.
    if (QLabel* counter = ui.label_import_name; counter && counter->text() != tr("Clips %1").arg(importCount)) {
        counter->setText(tr("Clips %1").arg(importCount));
        // The selection mode's header may now need a wider pane.
        if (leftPaneSelectionModeActive() && ui.horizontalLayout_import_header) {
            // Drops the layout's cached size, so that the pane's requirement is worked out from
            // the new text.
            ui.horizontalLayout_import_header->invalidate();
            applyLeftPanelRequirement();
        }
    }
    // Selected rows over all rows: 2 of 7 shows as "2/7".
    if (ui.label_queue_name)
        ui.label_queue_name->setText(QStringLiteral("%1/%2").arg(queueChecked).arg(queueCount));
    // The order of the cases matters: the queue tab comes first, then the checked count of the
    // selection mode, and only then whether there is a current clip.
    if (QLabel* footer = currentClipLabel) {
        if (!ui.tabWidget || queueTab)
            footer->setText(tr("No Clips"));
        else if (importSelectionMode && importChecked > 0)
            footer->setText(tr("Clips (%1) Selected").arg(importChecked));
        else if (ui.listWidget_import->currentRow() < 0 || importCount == 0)
            footer->setText(tr("No Clips"));
        else
            footer->setText(tr("Current Clip"));
        footer->show();
    }
}

void MainWindow::applyWorkflowCursors()
{
    for (QWidget* w :
         {static_cast<QWidget*>(ui.pushButton_import), static_cast<QWidget*>(ui.pushButton_addtoqueue),
          static_cast<QWidget*>(ui.pushButton_exportone), static_cast<QWidget*>(ui.pushButton_exportall),
          static_cast<QWidget*>(ui.pushButton_delete_import), static_cast<QWidget*>(ui.pushButton_delete_queue),
          static_cast<QWidget*>(ui.pushButton_reset), static_cast<QWidget*>(ui.comboBox_FPS),
          static_cast<QWidget*>(ui.comboBox_export_format_main),
          static_cast<QWidget*>(ui.comboBox_export_resolution_main), static_cast<QWidget*>(renderSelectedButton),
          static_cast<QWidget*>(ui.horizontalSlider_Exposure), static_cast<QWidget*>(ui.horizontalSlider_Lightness),
          static_cast<QWidget*>(ui.horizontalSlider_WB), static_cast<QWidget*>(ui.horizontalSlider_Tint),
          static_cast<QWidget*>(ui.horizontalSlider_Contrast), static_cast<QWidget*>(ui.horizontalSlider_Saturation),
          static_cast<QWidget*>(speedToggle), static_cast<QWidget*>(speedSpinBox),
          static_cast<QWidget*>(ui.comboBox_frame_resolution), static_cast<QWidget*>(ui.comboBox_frame_fit_rule)})
        setPointingCursor(w);
}

void MainWindow::updateExpandAllButton()
{
    QToolButton* button = queueExpandAllButton;
    if (!button)
        return;
    if (queuePanel) {
        button->hide();
        return;
    }
    QListWidget* list = ui.listWidget_queue;
    bool anyDetails = false;
    // Stops at the first row with a QueueItemWidget. Rows without a widget, or with one of another
    // kind, give null from the cast and do not count.
    for (int i = 0; i < list->count() && !anyDetails; ++i)
        anyDetails = qobject_cast<QueueItemWidget*>(list->itemWidget(list->item(i))) != nullptr;
    button->show();
    button->setEnabled(anyDetails);
    button->setIcon(QIcon(anyDetails ? QStringLiteral(":/KORVANE/icon/chevron_down.svg")
                                     : QStringLiteral(":/KORVANE/icon/chevron_up.svg")));
    button->setToolTip(anyDetails ? tr("Expand all details") : tr("Collapse all details"));
    button->setIconSize(QSize(10, 10));
}

// The header's metadata line of the open clip.
QString MainWindow::clipMetadataText(const QString& path) const
{
    const CINEMADNG_HEADER& h = currentHeader;
    const int fps = h.nFps;
    // The shutter angle, shown in degrees below, is read from this field.
    const int shutter = h.nReservedE;
    const int kelvin = h.nWhiteBalanceKelvin;
    const int isoCode = static_cast<int>(h.nISO);
    // A currentIso of 1 or more wins; otherwise the header's ISO field is taken as an index and
    // turned into a value.
    const int iso = currentIso >= 1 ? currentIso : isoValueForIndex(isoCode);
    // The header's active size comes first, the engine's video size second, and 0 is shown when
    // neither is there. Width and height fall back independently.
    const int width = h.nActiveWidth > 0 ? static_cast<int>(h.nActiveWidth) : (engine ? engine->videoWidth() : 0);
    const int height = h.nActiveHeight > 0 ? static_cast<int>(h.nActiveHeight) : (engine ? engine->videoHeight() : 0);
    // Taken as UTC, the header's clock values are shown unshifted, and no hour is invalid because
    // of daylight saving. An all-zero date is not a valid one and is left out of the line.
    const QDateTime date(QDate(h.dateTime[0], h.dateTime[1], h.dateTime[2]),
                         QTime(h.dateTime[3], h.dateTime[4], h.dateTime[5]), QTimeZone::utc());

    QStringList parts;
    if (date.isValid())
        parts << date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const std::optional<ClipAvailability> known = availabilityChecker ? availabilityChecker->known(path)
                                                                      : probeClipAvailability(path);
    // A path the checker has not answered for yet, or a file that is gone, shows size 0.
    parts << formatFileSize(known && known->exists ? known->size : 0);
    // The timecode needs both a rate and a length; without them it is omitted, while the frame
    // count and the FPS are still listed.
    if (fps > 0 && clipFrameCount > 0)
        parts << formatTimecode(static_cast<uint64_t>(clipFrameCount), fps, false);
    parts << tr("%1 frames").arg(clipFrameCount < 1 ? 0 : clipFrameCount);
    parts << tr("Recorded %1 FPS").arg(fps);
    parts << QStringLiteral("%1x%2").arg(width).arg(height);
    parts << tr("Shutter %1\u00b0").arg(shutter);
    parts << tr("ISO %1").arg(iso);
    // The tint always carries its sign and one decimal: 5600 and 0.5 give "WB 5600K / CC +0.5".
    parts << tr("WB %1K / CC %2").arg(kelvin).arg(QString::asprintf("%+.1f", static_cast<double>(h.fTint)));
    // Empty texts are dropped, so that no separator stands twice in a row.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" | "));
}

// Finds the current item of the shown tab, then picks the first state that fits: nothing selected,
// loaded, opening, there but not loaded, missing. Each state sets the header labels and the window
// title together.
void MainWindow::updateInfoPanelAndTitle()
{
    const int tab = ui.tabWidget ? ui.tabWidget->currentIndex() : -1;
    const QString context = tab == 1 ? tr("Export Queue") : tr("Import");
    QString title;
    QString baseName; // the clip's file name, without the markers after it
    QString path;
    bool found = false;
    if (tab == 1) {
        ExportItem item;
        if (exportQueueModel && exportQueueModel->GetItem(ui.listWidget_queue->currentRow(), &item)) {
            found = true;
            title = QString::fromStdString(item.fileName);
            baseName = title;
            // Order 1 marks reverse playback. The check of the ending keeps the marker from being
            // added twice.
            if (item.uiParams.playbackOrder == 1 && !title.endsWith(QStringLiteral(" [REV]")))
                title += QStringLiteral(" [REV]");
            path = QString::fromStdString(item.filePath);
        }
    } else if (tab == 0) {
        if (const FileInstance* record = fileManager ? fileManager->fileAt(ui.listWidget_import->currentRow()) : nullptr) {
            found = true;
            title = QString::fromStdString(record->fileName);
            baseName = title;
            if (record->uiParams.playbackOrder == 1 && !title.endsWith(QStringLiteral(" [REV]")))
                title += QStringLiteral(" [REV]");
            path = QString::fromStdString(record->filePath);
        }
    }
    QLabel* name = ui.label_filename;
    QLabel* version = ui.label_clip_version;
    QLabel* meta = ui.label_metadata;
    // Reads baseName when called, so it must be filled in before. For "A001" shown as "A001 [REV]
    // [Export Item]" the kept tail is " [REV] [Export Item]"; a text that does not start with the
    // name gets no tail.
    const auto show = [&](const QString& nameText, const QString& metaText, bool tooltips) {
        if (name) {
            name->setText(nameText);
            name->setToolTip(tooltips ? nameText : QString());
            // What follows the clip's name (" [REV]", " [Export Item]",
            // " [Missing]") shows whole however long the name is.
            if (auto* elided = qobject_cast<korvane::app::ui::ElidedLabel*>(name))
                elided->setKeptTail(baseName.isEmpty() || !nameText.startsWith(baseName) ? QString()
                                                                                     : nameText.mid(baseName.size()));
        }
        if (version) {
            version->clear();
            version->hide();
            version->setToolTip(QString());
        }
        if (meta) {
            meta->setText(metaText);
            meta->setToolTip(tooltips ? metaText : QString());
        }
    };
    if (!found) {
        show(QString(), QString(), false);
        setWindowTitleBase(QStringLiteral("KORVANE Ruro [%1]").arg(context));
        return;
    }
    // The last answer of the availability checks (the activation that
    // opened the item gave one); a path not answered yet counts as there.
    const std::optional<ClipAvailability> known = clipAvailability(path);
    const bool exists = !known || known->exists;
    // Checked before the file's presence, so a loaded clip keeps its full header even if the last
    // check reported its file gone.
    if (clipReady) {
        // Uses the settings as the controls hold them now, so a reverse switch shows in the title
        // without waiting for the stored item.
        const UiParams live = settingsSnapshot();
        title = appendReverseSuffix(title, &live);
        const QString metadata = clipMetadataText(path);
        show(tab == 1 ? title + tr(" [Export Item]") : title, metadata, true);
        if (meta)
            meta->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Both texts are filled in by one arg() call; with chained calls a "%2" inside a file name
        // would be taken for a placeholder.
        setWindowTitleBase(QStringLiteral("KORVANE Ruro \u2014 %1 [%2]").arg(title, context));
        return;
    }
    // Its open or its share has not answered yet (the row says "Opening…").
    if (isClipOpening(tab == 1 ? ui.listWidget_queue : ui.listWidget_import, path)) {
        show(title, tr("Opening\u2026"), false);
        setWindowTitleBase(QStringLiteral("KORVANE Ruro \u2014 %1 [%2] [%3]").arg(title, context, tr("Opening\u2026")));
        return;
    }
    // The file is believed to be there but is neither loaded nor opening. The window title then
    // leaves out the clip's name.
    if (exists) {
        show(title, tr("File not loaded or missing"), false);
        setWindowTitleBase(QStringLiteral("KORVANE Ruro [%1]").arg(context));
        return;
    }
    show(title + tr(" [Missing]"), tr("File missing"), false);
    setWindowTitleBase(QStringLiteral("KORVANE Ruro \u2014 %1 [%2] [Missing]").arg(title, context));
}

// The clips footer of the selection mode: how many rows are checked.
void MainWindow::updateClipsSelectedLabel()
{
    // Hidden in every case, before the early return, because the count is shown in the footer
    // label instead.
    if (importSelectionCountLabel)
        importSelectionCountLabel->hide();
    if (!currentClipLabel || !importSelectionMode)
        return;
    QListWidget* list = ui.listWidget_import;
    int checked = 0;
    for (int i = 0; list && i < list->count(); ++i)
        checked += list->item(i)->checkState() == Qt::Checked ? 1 : 0;
    // With nothing checked the footer keeps its text; applyWorkflowCaptions() sets the wording for
    // that case.
    if (checked > 0) {
        currentClipLabel->setText(tr("Clips (%1) Selected").arg(checked));
        currentClipLabel->show();
    }
}
