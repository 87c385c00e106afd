// The window's wiring: the keyboard shortcuts, the 33 ms status timer, the
// list selection reactions that replace the form's click connections, the
// time bar and transport, the header buttons of the panels and the list
// controller's signals. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QDir>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/lists/QueueItemWidget.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "app/ui/widgets/ExportDirectories.h"

namespace {

// 1000 / 33 gives about 30 ticks a second.
constexpr int kPlaybackUiIntervalMs = 33;

} // namespace

// The window becomes the shortcut's parent and so deletes it. The shortcut does nothing until the
// caller connects its activated signal.
QShortcut* MainWindow::addShortcut(const QKeySequence& key, bool autoRepeat)
{
    auto* shortcut = new QShortcut(key, this);
    // The key works whichever child of this window has the focus, but not while another window is
    // active.
    shortcut->setContext(Qt::WindowShortcut);
    // With auto-repeat a held key fires again and again. That suits stepping with the arrow keys,
    // while a toggle would flip back and forth.
    shortcut->setAutoRepeat(autoRepeat);
    return shortcut;
}

// Resets the playback and selection state, then starts the status timer and connects shortcuts,
// lists, time bar and transport. Optional widgets must exist before the call, since a null one is
// skipped and gets no connection here. Call it once: a second set of shortcuts on the same keys
// would make each key ambiguous, and Qt then no longer emits activated for it.
void MainWindow::initConnections()
{
    currentFrame = 0;
    rangeStart = 0;
    rangeEnd = 0;
    clipFrameCount = 0;
    // -1 stands for no active row. The row handlers compare against it, so row 0 counts as a
    // change at first.
    activeImportRow = -1;
    activeQueueIndex = -1;
    playing = false;
    timeBarScrubbing = false;
    endOfRangeReached = false;

    lastImportDir = QDir::homePath();
    lastExportDir = korvane::app::ui::defaultExportDirectory();

    playbackUiTimer = new QTimer(this);
    playbackUiTimer->setInterval(kPlaybackUiIntervalMs);
    connect(playbackUiTimer, &QTimer::timeout, this, &MainWindow::on_playbackUIUpdate);
    // The timer runs from here on, not just during playback, so the slot is also called while
    // playing is false.
    playbackUiTimer->start();

    // The four transport shortcuts are created here and connected at the end of the function, each
    // only if its button exists.
    QShortcut* space = addShortcut(QKeySequence(Qt::Key_Space), false);
    QShortcut* left = addShortcut(QKeySequence(Qt::Key_Left), true);
    QShortcut* right = addShortcut(QKeySequence(Qt::Key_Right), true);
    QShortcut* reverse = addShortcut(QKeySequence(Qt::Key_R), false);

    // Activation follows the current row (keyboard navigation included), not
    // the form's click connection.
    disconnect(ui.listWidget_import, SIGNAL(itemClicked(QListWidgetItem*)), this,
               SLOT(on_listWidget_import_itemClicked(QListWidgetItem*)));
    // This signal also fires when code changes the current row, and it passes -1 when no row is
    // current. A click on the row that is already current emits nothing.
    connect(ui.listWidget_import, &QListWidget::currentRowChanged, this, &MainWindow::onImportCurrentRowChanged);

    connect(addShortcut(QKeySequence(Qt::Key_F), false), &QShortcut::activated, this, &MainWindow::toggleFullscreen);
    // F9 flips the stored flag, while the button below passes its own checked state. Both go
    // through setFalseColorEnabled.
    connect(addShortcut(QKeySequence(Qt::Key_F9), false), &QShortcut::activated, this,
            [this] { setFalseColorEnabled(!falseColorEnabled); });
    if (ui.pushButton_false_color)
        connect(ui.pushButton_false_color, &QPushButton::toggled, this,
                [this](bool on) { setFalseColorEnabled(on); });
    // Applies the flag's present value once, without waiting for the first toggle.
    setFalseColorEnabled(falseColorEnabled);

    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_M), QKeySequence(Qt::ALT | Qt::Key_Space)})
        connect(addShortcut(key, false), &QShortcut::activated, this, &MainWindow::minimizeFromShortcut);
    connect(addShortcut(QKeySequence(Qt::Key_F11), false), &QShortcut::activated, this,
            [this] { setFullView(!fullView); });
    // One press does one thing: if checked rows were cleared, full view stays and a second press
    // is needed to leave it.
    connect(addShortcut(QKeySequence(Qt::Key_Escape), false), &QShortcut::activated, this, [this] {
        if (clearCheckedRowsOnEscape())
            return;
        if (fullView)
            toggleFullscreen();
    });

    // With the click connection left in place, a click on another row would reach the handler
    // twice, once from itemClicked and once through the row change.
    disconnect(ui.listWidget_queue, SIGNAL(itemClicked(QListWidgetItem*)), this,
               SLOT(on_listWidget_queue_itemClicked(QListWidgetItem*)));
    connect(ui.listWidget_queue, &QListWidget::currentRowChanged, this, &MainWindow::onQueueCurrentRowChanged);

    if (timeRangeBar) {
        connect(timeRangeBar, &TimeRangeBar::scrubStarted, this, &MainWindow::handleTimeBarScrubStarted);
        connect(timeRangeBar, &TimeRangeBar::scrubMoved, this, &MainWindow::handleTimeBarScrubMoved);
        connect(timeRangeBar, &TimeRangeBar::scrubFinished, this, &MainWindow::handleTimeBarScrubFinished);
        connect(timeRangeBar, &TimeRangeBar::selectionChanged, this, &MainWindow::handleTimeBarSelectionChanged);
    }

    // Clicking a transport button leaves the keyboard focus where it was, for example in a list.
    for (QPushButton* button : {ui.pushButton_playpause, ui.pushButton_back1, ui.pushButton_forward1})
        if (button)
            button->setFocusPolicy(Qt::NoFocus);
    if (reverseButton)
        connect(reverseButton, &QPushButton::toggled, this, &MainWindow::on_reverseClipButton_toggled);

    // The button is the connection's context object, so the connection ends with the button and
    // the captured pointer is not used after that. animateClick shows the button pressed for a
    // moment; the arrow keys use click, which acts at once and so keeps up with auto-repeat.
    if (QPushButton* play = ui.pushButton_playpause)
        connect(space, &QShortcut::activated, play, [play] { play->animateClick(); });
    if (QPushButton* back = ui.pushButton_back1)
        connect(left, &QShortcut::activated, back, &QPushButton::click);
    if (QPushButton* forward = ui.pushButton_forward1)
        connect(right, &QShortcut::activated, forward, &QPushButton::click);
    if (QPushButton* rev = reverseButton)
        connect(reverse, &QShortcut::activated, rev, [rev] { rev->animateClick(); });
}

// Opens the row that became current by calling the click handler directly. Changes made while the
// list is first being filled are ignored, so filling it opens nothing.
void MainWindow::onImportCurrentRowChanged(int row)
{
    if (!initialPopulationDone)
        return;
    // A negative row means the list has no current item, as when its last row is removed.
    if (row < 0) {
        activeImportRow = -1;
        clipReady = false;
        updateInfoPanelAndTitle();
        scheduleDeferredUiRefresh();
        return;
    }
    // The active row is not opened again: with activeImportRow at 3, a change to 4 opens row 4,
    // while a change to 3 does nothing.
    if (row != activeImportRow)
        on_listWidget_import_itemClicked(ui.listWidget_import->item(row));
}

// Clears the active state, adopts the row silently or opens it through the click handler,
// depending on the row and the marker stored in its item.
void MainWindow::onQueueCurrentRowChanged(int row)
{
    QListWidget* list = ui.listWidget_queue;
    if (row < 0) {
        activeQueueIndex = -1;
        clipReady = false;
        updateInfoPanelAndTitle();
        // Without a current queue row the time bar is no longer held to a selection.
        if (timeRangeBar)
            timeRangeBar->setClampToSelection(false);
        scheduleDeferredUiRefresh();
        return;
    }
    if (row == activeQueueIndex)
        return;
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    // A row made current only to keep the selection is not opened.
    if (item->data(Qt::UserRole + 3).toBool()) {
        // The row counts as active without being opened, and the marker is used up. If row 2 was
        // marked, moving to row 3 and back to row 2 opens it normally.
        activeQueueIndex = row;
        item->setData(Qt::UserRole + 3, QVariant());
        return;
    }
    on_listWidget_queue_itemClicked(item);
}

// Connects the header buttons of the panels. Each button is optional, so the panels have to be
// built before this runs.
void MainWindow::connectChromeButtons()
{
    if (savePresetButton)
        connect(savePresetButton, &QToolButton::clicked, this, &MainWindow::saveCurrentAsPreset);
    if (openPresetsButton)
        connect(openPresetsButton, &QToolButton::clicked, this, &MainWindow::openPresetWindow);
    if (resetSettingsButton)
        connect(resetSettingsButton, &QToolButton::clicked, this, &MainWindow::resetCurrentSettings);
    if (clipSelectButton)
        connect(clipSelectButton, &QPushButton::clicked, this, &MainWindow::enterClipSelectMode);
    if (clipSelectAllButton)
        connect(clipSelectAllButton, &QPushButton::clicked, this, &MainWindow::toggleAllImportRowsChecked);
    if (clipDoneButton)
        connect(clipDoneButton, &QPushButton::clicked, this, &MainWindow::leaveImportSelectionMode);
    if (queueExpandAllButton)
        connect(queueExpandAllButton, &QToolButton::clicked, this, [this] {
            QListWidget* list = ui.listWidget_queue;
            // One row with a QueueItemWidget is enough to expand them all, and the return keeps
            // that to a single call. An empty list, or one without such widgets, is left alone.
            for (int i = 0; i < list->count(); ++i) {
                if (qobject_cast<korvane::app::ui::QueueItemWidget*>(list->itemWidget(list->item(i)))) {
                    setAllQueueRowsExpanded(true);
                    return;
                }
            }
        });
    if (renderSelectedButton)
        connect(renderSelectedButton, &QPushButton::clicked, this, &MainWindow::addToQueueViaRenderSettings);
}

// Select All checks every row, or unchecks them all when all are checked.
void MainWindow::toggleAllImportRowsChecked()
{
    if (!importQueueController || !ui.listWidget_import)
        return;
    // With 5 of 5 rows checked all become unchecked; with 3 of 5 all become checked. The total > 0
    // test keeps an empty list, where 0 equals 0, from counting as fully checked.
    const int total = importQueueController->rowCount(ui.listWidget_import);
    const int checked = importQueueController->checkedRowCount(ui.listWidget_import);
    importQueueController->setAllChecked(ui.listWidget_import,
                                         total > 0 && checked == total ? Qt::Unchecked : Qt::Checked);
    scheduleDeferredUiRefresh();
}

// Needs importQueueController to exist already, since connecting a null sender makes no
// connection.
void MainWindow::connectListController()
{
    using korvane::app::ui::ImportQueuePanelController;
    connect(importQueueController, &ImportQueuePanelController::checkedSelectionChanged, this, [this] {
        if (initialPopulationDone)
            scheduleDeferredUiRefresh();
    });
    connect(importQueueController, &ImportQueuePanelController::listViewportWidthChanged, this,
            [this](QListWidget* list) {
                // While the splitter is dragged, import rows are fitted at once and the timer is
                // left alone. Otherwise each width change restarts the 32 ms countdown, so a burst
                // of changes leads to a timeout only after it pauses.
                if (splitterDragging) {
                    if (list == ui.listWidget_import)
                        fitImportRowWidgets();
                    return;
                }
                if (relayoutTimer)
                    relayoutTimer->start(32);
            });
    // Unlike the refresh above, the label is also updated during the initial population.
    connect(importQueueController, &ImportQueuePanelController::checkedSelectionChanged, this,
            &MainWindow::updateClipsSelectedLabel);
}
