// The second half of the window's construction: the engine and the preview
// processor, the bad-pixel controls, the video area, the list controller,
// the playback panel under the preview, the choice controls with their items
// and ranges, and the filter of the saved clip list before its restore.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

#include "app/files/FileInstanceManager.h"
#include "app/ui/mainwindow/AdjustmentRanges.h"
#include "app/ui/mainwindow/RangeLabelPlacement.h"
#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/NumberInput.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/widgets/SpeedSamplingNotice.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/TimeRangeBar.h"
#include "common/Logging.h"
#include "core/correction/RawPostProcessor.h"
#include "core/decode/SourceType.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

namespace {

// Both button groups start at this width, and it is the widest entry in the step table of
// TransportRowFit::fit. That table is tried from wide to narrow, so a value below 40 here would
// break its order.
constexpr int kTransportButtonWidth = 44;
constexpr int kTransportButtonHeight = 40;
constexpr int kOptionButtonHeight = 36;
// The least room between the transport buttons and the options beside them.
constexpr int kTransportGroupGap = 12;

// The box layout, directly inside the layout of w's parent, that holds w.
QBoxLayout* layoutHolding(QWidget* w)
{
    // Looks two levels deep and no further: first among the direct items of the parent's layout,
    // then among the items of each layout nested in it. The result is null for a null w, a w
    // without parent, a parent without layout, or a holder that is not a box layout, so callers
    // must test it.
    QLayout* top = w && w->parentWidget() ? w->parentWidget()->layout() : nullptr;
    if (!top)
        return nullptr;
    // indexOf sees direct items only and gives -1 for the others. For timeRangeHeader the parent's
    // own layout is timeRow, where this test fails; the loop below then finds the nested
    // timeColumn.
    if (top->indexOf(w) >= 0)
        return qobject_cast<QBoxLayout*>(top);
    for (int i = 0; i < top->count(); ++i) {
        if (QLayout* inner = top->itemAt(i)->layout(); inner && inner->indexOf(w) >= 0)
            return qobject_cast<QBoxLayout*>(inner);
    }
    return nullptr;
}

// A push button of the transport's right group.
void styleOptionButton(QPushButton* button, const QSize& iconSize)
{
    // The width is only a start value, which TransportRowFit may narrow later; the height stays as
    // set here.
    button->setFixedSize(kTransportButtonWidth, kOptionButtonHeight);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so the keys do not start going to the
    // button.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(iconSize);
}

// Keeps the transport buttons and the options beside them from covering one
// another in a narrow centre pane (the window's smallest widths): the gaps
// and then the buttons narrow, step by step, until both groups fit.
class TransportRowFit : public QObject {
public:
    // The container is the QObject parent, so Qt deletes this filter together with it and no one
    // has to keep a pointer. The two rows are kept as plain pointers and must live as long as the
    // container does.
    TransportRowFit(QWidget* container, QHBoxLayout* transportRow, QHBoxLayout* optionsRow)
        : QObject(container), container(container), rows{transportRow, optionsRow}
    {
        container->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Laid out only once shown; until then the widths stay as built.
        if (watched == container && event->type() == QEvent::Resize && container->isVisible())
            fit();
        // The resize is only watched, not consumed, so the container still handles it as usual.
        return false;
    }

private:
    // One candidate setting, used for both rows at once so that their buttons keep the same width
    // and spacing.
    struct Step {
        int buttonWidth;
        int spacing;
    };

    // Adds up what both rows need at each step and takes the first, widest step that fits the
    // container. With five transport buttons and the two options around a 1 pixel separator there
    // are 7 buttons, 6 gaps and 13 fixed pixels: the steps need 381, 357, 317 and 277 pixels, so a
    // container of 360 gets width 44 with spacing 6.
    void fit()
    {
        static constexpr Step kSteps[] = {{kTransportButtonWidth, 10}, {kTransportButtonWidth, 6}, {40, 4}, {36, 2}};
        QList<QPushButton*> buttons;
        int gaps = 0;
        int fixed = 0;
        for (QHBoxLayout* row : rows) {
            fixed += row->contentsMargins().left() + row->contentsMargins().right();
            for (int i = 0; i < row->count(); ++i) {
                QWidget* w = row->itemAt(i)->widget();
                // A box layout gives a hidden widget neither room nor spacing, so counting one
                // would narrow the buttons too early. Spacers have no widget and are skipped too.
                if (!w || w->isHidden())
                    continue;
                if (auto* button = qobject_cast<QPushButton*>(w))
                    buttons << button;
                else
                    fixed += w->width();
                ++gaps;
            }
            // A row of n visible widgets has n - 1 gaps. The space between the two groups is not a
            // gap of either row; it comes in through the left margin of the options row, counted
            // in fixed.
            --gaps;
        }
        // The narrowest step is the fallback when none fits; the buttons do not shrink below it.
        Step chosen = kSteps[std::size(kSteps) - 1];
        for (const Step& step : kSteps) {
            if (int(buttons.size()) * step.buttonWidth + gaps * step.spacing + fixed <= container->width()) {
                chosen = step;
                break;
            }
        }
        for (QHBoxLayout* row : rows)
            if (row->spacing() != chosen.spacing)
                row->setSpacing(chosen.spacing);
        for (QPushButton* button : buttons)
            if (button->width() != chosen.buttonWidth || button->minimumWidth() != chosen.buttonWidth)
                button->setFixedWidth(chosen.buttonWidth);
    }

    QWidget* container;
    QHBoxLayout* rows[2];
};

} // namespace

// Runs the construction steps in an order that later steps rely on. The engine must exist before a
// processor is set on it, the control panel must be built before the playback options because
// these go into its timeRangeHeader, and the saved list comes last so that its restore finds the
// controls ready.
void MainWindow::initUI()
{
    createEngineAndPreviewProcessor();
    connectBadPixelControls();
    // The engine is given an empty pointer on purpose: it starts without a raw post-processor.
    rawPostProcessor.reset();
    engine->setRawPostProcessor(rawPostProcessor);
    prepareVideoArea();
    setupGLViewWindow();
    updatePreviewAspect();
    applyTheme();
    createListController();
    createRelayoutTimer();
    setupMainSplitter();
    setupExportSelectorLabels();
    if (ui.horizontalSlider)
        ui.horizontalSlider->hide();
    buildPlaybackControlPanel();
    fillChoiceControls();
    setupExportSelectors();
    setupOutputFraming();
    if (ui.label_frame)
        ui.label_frame->setAlignment(Qt::AlignRight);
    setupAdjustmentRanges();
    showSettingsRows();
    buildPlaybackOptions();
    filterSavedClipList();
}

void MainWindow::createEngineAndPreviewProcessor()
{
    // The callbacks set below capture a bare this, so the engine must not call them once the
    // window is gone.
    engine = std::make_shared<korvane::core::PlayerEngine>();
    engine->setFrameReadyCallback([this] { onEngineFrameReady(); });
    engine->setRawPostProcessDiagnosticCallback([this](const std::string& text) { onRawPostProcessDiagnostic(text); });
    previewIsp = std::make_shared<korvane::core::RawISPProcessorGL>();
    // The shader sources are loaded while only the window holds the processor; the engine receives
    // it afterwards.
    loadIspShaderSources();
    engine->setISPProcessor(previewIsp);
}

void MainWindow::connectBadPixelControls()
{
    QSlider* slider = ui.horizontalSlider_BadPixelThreshold;
    QSpinBox* spin = ui.spinBox_BadPixelThreshold;
    if (slider && spin) {
        // The two-way link does not loop, because setValue emits valueChanged only on a real
        // change. Moving the slider to 30 sets the box to 30, the box sets the slider to 30 again,
        // and that last call emits nothing. Both controls need the same range, or a value clamped
        // by one would be sent back to the other.
        connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
        connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        // Dragging updates the number in the box all the way, but the settings are saved and
        // pushed to the preview only when the slider is released or the box has finished editing.
        connect(slider, &QSlider::sliderReleased, this, &MainWindow::commitBadPixelSettings);
        connect(spin, &QSpinBox::editingFinished, this, &MainWindow::commitBadPixelSettings);
    }
    // A check box has no intermediate states, so each toggle is committed at once. The toggled
    // signal also fires when code changes the state, not only on a click.
    for (QCheckBox* box : {ui.checkBox_BadPixelHot, ui.checkBox_BadPixelDead})
        if (box)
            connect(box, &QCheckBox::toggled, this, [this](bool) { commitBadPixelSettings(); });
}

void MainWindow::commitBadPixelSettings()
{
    // While the queue tab is current, the change is neither saved nor shown in the preview. The
    // test comes first so that both steps are skipped together.
    if (queueTabCurrent())
        return;
    saveBadPixelSettings();
    pushBadPixelSettingsToPreview();
}

void MainWindow::prepareVideoArea()
{
    QLabel* video = ui.label_video;
    if (!video)
        return;
    video->setVisible(true);
    video->setAlignment(Qt::AlignCenter);
    video->setAutoFillBackground(false);
    // Frame, line widths and margins are all set to zero so that the label's content area is its
    // whole rectangle, with no border left around the picture.
    video->setFrameStyle(0);
    video->setLineWidth(0);
    video->setMidLineWidth(0);
    video->setContentsMargins(0, 0, 0, 0);
    video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The mat and the divider are created together and the mat stands for both in this test, so a
    // second call does not add another pair. Both are children of the label, which deletes them.
    // The divider is created later and therefore lies above the mat where they overlap.
    if (!videoAspectMat) {
        videoAspectMat = new QWidget(video);
        videoAspectMat->setObjectName(QStringLiteral("video_aspect_mat"));
        // Mouse events pass through to the label below, which this window watches through its
        // event filter.
        videoAspectMat->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        videoAspectMat->setAttribute(Qt::WA_NoSystemBackground, true);
        videoAspectMat->setAutoFillBackground(false);
        videoAspectMat->setContentsMargins(0, 0, 0, 0);
        // The selector names this one object, so the black background is not inherited by other
        // widgets.
        videoAspectMat->setStyleSheet(QStringLiteral("QWidget#video_aspect_mat { background: #000000; border: none; }"));
        videoAspectMat->show();
        videoRightDivider = new QWidget(video);
        videoRightDivider->setObjectName(QStringLiteral("video_right_divider"));
        videoRightDivider->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        videoRightDivider->setAttribute(Qt::WA_NoSystemBackground, true);
        videoRightDivider->setAutoFillBackground(true);
        videoRightDivider->show();
    }
    // This stands outside the creation test because installing the same filter again does no harm:
    // Qt moves it to the front instead of calling it twice.
    video->installEventFilter(this);
}

void MainWindow::createListController()
{
    // Besides keeping the first controller, this stops connectListController from running again,
    // which could connect the same signals twice.
    if (importQueueController)
        return;
    importQueueController = new korvane::app::ui::ImportQueuePanelController(
        ui.listWidget_import, ui.listWidget_queue, ui.checkBox_import_all, ui.checkBox_queue_all, this);
    connectListController();
    importQueueController->installListDecorations(ui.listWidget_import);
    importQueueController->installListDecorations(ui.listWidget_queue);
}

void MainWindow::createRelayoutTimer()
{
    if (relayoutTimer)
        return;
    // Restarting a running single-shot timer postpones its timeout, so a burst of start calls ends
    // in one relayout. No interval is set here; that is left to the code that starts the timer.
    relayoutTimer = new QTimer(this);
    relayoutTimer->setSingleShot(true);
    connect(relayoutTimer, &QTimer::timeout, this, [this] {
        // The import rows are fitted before the queue rows, the same order that setupMainSplitter
        // uses.
        fitImportRowWidgets();
        relayoutQueueRows();
    });
}

void MainWindow::setupMainSplitter()
{
    auto* splitter = findChild<QSplitter*>(QStringLiteral("splitter_left_center"));
    if (!splitter)
        return;
    // The right panel becomes the last pane of the splitter unless it is one already. It is taken
    // out of its old layout first, so that only the splitter sets its geometry.
    if (ui.rightPanelFrame && splitter->indexOf(ui.rightPanelFrame) < 0) {
        if (ui.horizontalLayout_9)
            ui.horizontalLayout_9->removeWidget(ui.rightPanelFrame);
        splitter->addWidget(ui.rightPanelFrame);
    }
    splitter->setHandleWidth(1);
    splitter->setMouseTracking(true);
    // Without this a drag could squeeze a pane to nothing.
    splitter->setChildrenCollapsible(false);
    // Only the pane at index 1, the centre, takes the extra width when the window grows; the side
    // panes keep theirs. The third pane is tested for, since the right panel may not be there.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    if (splitter->count() > 2)
        splitter->setStretchFactor(2, 0);
    // The splitter makes a handle for each pane it receives, so the filters are installed after
    // the right panel has been added; earlier, its handle would be missed.
    for (int i = 0; i < splitter->count(); ++i)
        if (QSplitterHandle* handle = splitter->handle(i))
            handle->installEventFilter(this);
    connect(splitter, &QSplitter::splitterMoved, this, &MainWindow::onMainSplitterMoved);
    fitSplitterToScreen(true);
    fitImportRowWidgets();
    relayoutQueueRows();
    // The rows are fitted once now and once more when the event loop runs, because layout work
    // still pending here can change the pane widths. The window is the context object, so the call
    // is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        fitImportRowWidgets();
        relayoutQueueRows();
    });
}

void MainWindow::setupExportSelectorLabels()
{
    QLabel* format = ui.label_export_format_main;
    QLabel* resolution = ui.label_export_resolution_main;
    if (!format || !resolution)
        return;
    // Both labels get the width of the longer text plus one pixel, so that the selectors beside
    // them start at the same position: texts of 52 and 71 pixels make both labels 72 wide. The
    // texts are measured as they stand now; a later change of text does not widen the labels.
    const QFontMetrics metrics(format->font());
    const int width =
        std::max(metrics.horizontalAdvance(format->text()), metrics.horizontalAdvance(resolution->text())) + 1;
    format->setFixedWidth(width);
    resolution->setFixedWidth(width);
    for (QHBoxLayout* row : {ui.horizontalLayout_format_selector, ui.horizontalLayout_resolution_selector}) {
        if (!row)
            continue;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
    }
    if (QComboBox* combo = ui.comboBox_export_format_main) {
        QFont font = combo->font();
        // A font is sized either in points or in pixels, and the unused one reads as -1, so the
        // one in use has to be found first. A font of 10 points becomes 9, one of 13 pixels
        // becomes 12. The base is the combo's present font, which is replaced below, so each run
        // of this method takes off one more step.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() - 1.0);
        else if (font.pixelSize() > 0)
            font.setPixelSize(font.pixelSize() - 1);
        exportSelectorFont = font;
        exportSelectorFontSet = true;
    }
    for (QComboBox* combo : {ui.comboBox_export_format_main, ui.comboBox_export_resolution_main}) {
        if (!combo)
            continue;
        // Both combos get the font derived from the format combo. If that combo is absent and no
        // font was stored before, the resolution combo keeps its own.
        if (exportSelectorFontSet)
            combo->setFont(exportSelectorFont);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // With no minimum width and this adjust policy, a long item no longer dictates the width
        // of the combo, so the pane around it can become narrow.
        combo->setMinimumWidth(0);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
}

// Builds the time header, the range bar and the button row into a new panel, then empties the old
// transport area and puts the panel there. The form's own widgets are moved or hidden, not
// deleted, so the ui pointers to them stay valid.
void MainWindow::buildPlaybackControlPanel()
{
    auto* panel = new QWidget(ui.controlsFrame);
    panel->setObjectName(QStringLiteral("playbackControlPanel"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    playbackControlPanel = panel;
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(4, 4, 4, 10);
    panelLayout->setSpacing(2);

    auto* timeContainer = new QWidget(panel);
    timeContainer->setObjectName(QStringLiteral("timeContainer"));
    auto* timeRow = new QHBoxLayout(timeContainer);
    timeRow->setContentsMargins(0, 4, 0, 0);
    timeRow->setSpacing(0);
    auto* timeColumn = new QVBoxLayout();
    timeColumn->setContentsMargins(0, 0, 0, 0);
    timeColumn->setSpacing(0);
    timeRow->addLayout(timeColumn);
    timeRangeHeader = new QWidget(timeContainer);
    timeRangeHeader->setObjectName(QStringLiteral("timeRangeHeader"));
    auto* headerRow = new QHBoxLayout(timeRangeHeader);
    headerRow->setContentsMargins(4, 0, 4, 0);
    headerRow->setSpacing(0);
    timeColumn->addWidget(timeRangeHeader);
    if (QLabel* frame = ui.label_frame) {
        // The label leaves the header grid before movePreviewInfoIntoFrame runs. That method gives
        // every widget still in the grid a new parent and would pull the label out of the time
        // header.
        if (ui.gridLayout_headerMeta)
            ui.gridLayout_headerMeta->removeWidget(frame);
        frame->setParent(timeRangeHeader);
        // The label gets a new object name, so style rules and name searches must use
        // timeRangeInfoLabel from here on.
        frame->setObjectName(QStringLiteral("timeRangeInfoLabel"));
        frame->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        headerRow->addWidget(frame, 0, Qt::AlignRight | Qt::AlignVCenter);
        // Changing the parent hides a widget, so it has to be shown again.
        frame->show();
    }
    if (!timeRangeBar)
        timeRangeBar = new TimeRangeBar(timeContainer);
    timeRangeBar->setObjectName(QStringLiteral("timeRangeBar"));
    timeRangeBar->setDarkTheme(darkAppearance);
    timeRangeBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timeRangeBar->setFixedHeight(48);
    timeColumn->addWidget(timeRangeBar);
    panelLayout->addWidget(timeContainer);

    // This must come before the area is emptied. If the form's button row is nested in that area,
    // the loop below deletes the row, and its buttons have to be out of it by then.
    if (ui.horizontalLayout)
        buildTransportButtons(panel, panelLayout);

    // The panel becomes the only content of the transport area.
    if (QVBoxLayout* area = ui.verticalLayout_6) {
        // takeAt hands the item over to the caller, hence the delete. For a widget this frees only
        // the layout item, and the widget itself is hidden, since it would otherwise stay visible
        // at its old place. For a nested layout the item is the layout itself.
        while (QLayoutItem* item = area->takeAt(0)) {
            if (QWidget* w = item->widget(); w && w != panel)
                w->hide();
            if (QLayout* inner = item->layout(); inner && inner != ui.horizontalLayout) {
                // Nested layouts (the old slider column) go with their item.
            }
            delete item;
        }
        area->addWidget(panel);
        area->setContentsMargins(0, 0, 0, 0);
        area->setSpacing(0);
    }
    if (QVBoxLayout* controls = ui.verticalLayout_7) {
        controls->setContentsMargins(10, 0, 10, 2);
        controls->setSpacing(0);
    }
    movePreviewInfoIntoFrame();
    timeRangeBar->setFixedHeight(48);
    timeRangeBar->setVisible(true);
}

void MainWindow::buildTransportButtons(QWidget* panel, QVBoxLayout* panelLayout)
{
    auto* buttonContainer = new QWidget(panel);
    buttonContainer->setObjectName(QStringLiteral("buttonContainer"));
    auto* grid = new QGridLayout(buttonContainer);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    // The outer columns stretch equally and the middle one does not, so the transport buttons stay
    // in the centre of the pane although only the right column has content. This holds while the
    // options fit into their share of the width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    auto* transport = new QWidget(buttonContainer);
    auto* transportRow = new QHBoxLayout(transport);
    transportRow->setSpacing(10);
    transportRow->setAlignment(Qt::AlignCenter);
    transportRow->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* formRow = ui.horizontalLayout;
    // Taking item 0 until none is left keeps the form's order. Adding a widget to the new row also
    // makes it a child of the new container.
    while (QLayoutItem* item = formRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The name prefix decides who gets the button size. Other widgets of the row keep
            // their own size, and TransportRowFit counts their width as fixed unless they are push
            // buttons.
            if (w->objectName().startsWith(QLatin1String("pushButton_"))) {
                w->setFixedSize(kTransportButtonWidth, kTransportButtonHeight);
                if (auto* button = qobject_cast<QPushButton*>(w)) {
                    button->setIconSize(QSize(32, 32));
                    button->setFlat(true);
                }
            }
            transportRow->addWidget(w);
        }
        // Spacers of the form's row are dropped.
        delete item;
    }
    grid->addWidget(transport, 0, 1, Qt::AlignCenter);

    auto* options = new QWidget(buttonContainer);
    auto* optionsRow = new QHBoxLayout(options);
    optionsRow->setSpacing(10);
    // The grid puts the options right beside the transport buttons when the
    // pane is narrow: the left margin keeps them apart.
    optionsRow->setContentsMargins(kTransportGroupGap, 0, 0, 0);
    optionsRow->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The button is made once and kept in a member, while the containers around it are new on each
    // call; addWidget moves an existing button into the new row.
    if (!reverseButton) {
        reverseButton = new QPushButton(QStringLiteral("REV"), options);
        reverseButton->setObjectName(QStringLiteral("pushButton_reverseClip"));
        reverseButton->setText(QString());
        reverseButton->setToolTip(QString());
        reverseButton->setCheckable(true);
        styleOptionButton(reverseButton, QSize(36, 20));
        reverseButton->installEventFilter(this);
        updateReverseButtonIcon();
    }
    optionsRow->addWidget(reverseButton, 0, Qt::AlignVCenter);
    auto* separator = new QFrame(options);
    separator->setObjectName(QStringLiteral("playbackScopeSeparator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setFixedSize(1, 18);
    optionsRow->addWidget(separator, 0, Qt::AlignVCenter);
    if (!playbackModeButton) {
        playbackModeButton = new QPushButton(options);
        playbackModeButton->setObjectName(QStringLiteral("pushButton_playbackMode"));
        styleOptionButton(playbackModeButton, QSize(40, 20));
        connect(playbackModeButton, &QPushButton::clicked, this, &MainWindow::stepPlaybackMode);
    }
    optionsRow->addWidget(playbackModeButton, 0, Qt::AlignVCenter);
    grid->addWidget(options, 0, 2, Qt::AlignCenter);
    // No pointer is kept, since the container owns the filter. It reads both rows anew at each
    // resize, so widgets that are added, shown or hidden later are counted from the next resize
    // on.
    new TransportRowFit(buttonContainer, transportRow, optionsRow);
    panelLayout->addWidget(buttonContainer);
}

void MainWindow::movePreviewInfoIntoFrame()
{
    QGridLayout* meta = ui.gridLayout_headerMeta;
    if (!meta || !ui.verticalLayout_11 || !ui.centerFrame)
        return;
    // removeItem only detaches the grid and does not delete it; the ownership passes to the new
    // column below.
    if (ui.verticalLayout_7)
        ui.verticalLayout_7->removeItem(meta);
    auto* frame = new QFrame(ui.centerFrame);
    frame->setObjectName(QStringLiteral("previewInfoFrame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(0);
    // addLayout refuses a layout that still has a parent, so the grid is released first.
    meta->setParent(nullptr);
    column->addLayout(meta);
    meta->setVerticalSpacing(2);
    // A layout places widgets in the coordinates of the widget it belongs to, so the grid's
    // widgets must become children of the new frame.
    for (int i = 0; i < meta->count(); ++i)
        if (QWidget* w = meta->itemAt(i)->widget())
            w->setParent(frame);
    // Index 0 puts the info frame above everything else in that layout.
    ui.verticalLayout_11->insertWidget(0, frame);
}

void MainWindow::fillChoiceControls()
{
    if (QComboBox* fps = ui.comboBox_FPS) {
        // Clearing first removes items from the form or from an earlier call. These items carry no
        // data, so a rate is known only by its position or text: index 0 is 24 FPS, index 4 is 60
        // FPS.
        fps->clear();
        for (const char* text : {"24 FPS", "25 FPS", "30 FPS", "50 FPS", "60 FPS", "100 FPS", "120 FPS"})
            fps->addItem(tr(text));
        fps->setCurrentIndex(0);
    }
    if (QComboBox* direction = ui.comboBox_AnamorphicDirection) {
        direction->clear();
        // Each item carries a number as data, which stays the same when the text is translated.
        direction->addItem(tr("Off"), 0);
        direction->addItem(tr("Vertical"), 1);
        direction->addItem(tr("Horizontal"), 2);
        direction->setCurrentIndex(0);
        direction->setToolTip(tr("Choose which axis should be desqueezed for preview and RGB exports."));
    }
    if (QComboBox* factor = ui.comboBox_AnamorphicFactor) {
        factor->setEditable(false);
        factor->setInsertPolicy(QComboBox::NoInsert);
        factor->setMaxVisibleItems(10);
        // The custom factors are loaded before the combo is filled, so that the fill can take them
        // in.
        loadCustomSqueezeFactors();
        populateCustomRatioCombo();
        factor->setToolTip(tr("Desqueeze ratio presets and custom values from 1.00 to 2.50."));
    }
}

void MainWindow::setupExportSelectors()
{
    // The format list is filled before the connection below is made, so the first fill does not
    // count as a change of format by the user.
    updateExportFormatSelector(false);
    startEncoderProbePolling();
    QComboBox* format = ui.comboBox_export_format_main;
    QComboBox* resolution = ui.comboBox_export_resolution_main;
    if (format && resolution) {
        connect(format, &QComboBox::currentIndexChanged, this, &MainWindow::onExportFormatChanged);
        syncExportResolutionEnabled(format->currentIndex());
        updateExportFormatHint();
    }
    if (resolution) {
        populateResolutionCombo(false);
        resolution->setEnabled(false);
        updateExportSelectorState();
        applyComboPopupWidth(resolution, 8, true, true);
        fitDisplayFonts(resolution);
        // This is connected after the fill for the same reason as the format combo. The lambda may
        // hold the combo's pointer because the combo is the sender: when it goes, the connection
        // goes too.
        connect(resolution, &QComboBox::currentIndexChanged, this, [this, resolution](int) {
            fitDisplayFonts(resolution);
            updateExportFormatHint();
        });
    }
}

void MainWindow::setupOutputFraming()
{
    QComboBox* resolution = ui.comboBox_frame_resolution;
    QComboBox* fit = ui.comboBox_frame_fit_rule;
    QSpinBox* width = ui.spinBox_frame_width;
    QSpinBox* height = ui.spinBox_frame_height;
    // All five widgets are needed together, so if one is missing the framing controls are left
    // entirely as the form made them.
    if (!resolution || !fit || !width || !height || !ui.widget_custom_frame_resolution)
        return;
    updateResolutionComboLabels(false);
    fit->clear();
    fit->addItem(tr("Fit"), 0);
    fit->addItem(tr("Fill"), 1);
    fit->addItem(tr("Crop"), 2);
    fit->setCurrentIndex(0);
    using korvane::app::ui::kCustomHeightRange;
    using korvane::app::ui::kCustomWidthRange;
    // The ranges are set before the connections at the end, because setRange can clamp the present
    // value and emit valueChanged. The messages below take their numbers from the same constants,
    // so text and limits agree.
    width->setRange(kCustomWidthRange.minimum, kCustomWidthRange.maximum);
    width->setSingleStep(kCustomWidthRange.step);
    height->setRange(kCustomHeightRange.minimum, kCustomHeightRange.maximum);
    height->setSingleStep(kCustomHeightRange.step);
    setupEvenSizeSpinBox(width, tr("Width must be an even integer from %1 to %2 pixels")
                                    .arg(kCustomWidthRange.minimumText(), kCustomWidthRange.maximumText()));
    setupEvenSizeSpinBox(height, tr("Height must be an even integer from %1 to %2 pixels")
                                     .arg(kCustomHeightRange.minimumText(), kCustomHeightRange.maximumText()));
    updateCustomSizeControls();
    // The resolution, the width and the height all lead to one handler, which takes no argument;
    // the fit rule has its own.
    connect(resolution, &QComboBox::currentIndexChanged, this, [this](int) { onOutputSizeChanged(); });
    connect(width, &QSpinBox::valueChanged, this, [this](int) { onOutputSizeChanged(); });
    connect(height, &QSpinBox::valueChanged, this, [this](int) { onOutputSizeChanged(); });
    connect(fit, &QComboBox::currentIndexChanged, this, [this](int) { onFitRuleChanged(); });
}

void MainWindow::setupAdjustmentRanges()
{
    using namespace korvane::app::ui;
    // One slider position per step of the value box; setupSettingsInputValidation
    // gives the boxes their ranges.
    const struct {
        // Null sliders may stand in the table; the loop skips them. The start is a slider position
        // and not the value in the box: white balance starts at position 65, which matches the
        // 6500 written to its box below, 100 per position.
        QSlider* slider;
        int minimum;
        int maximum;
        int start;
    } sliders[] = {
        {ui.horizontalSlider_Exposure, kExposureRange.minimumPosition(), kExposureRange.maximumPosition(), 0},
        {ui.horizontalSlider_Lightness, kLightnessRange.minimumPosition(), kLightnessRange.maximumPosition(), 0},
        {ui.horizontalSlider_WB, kWhiteBalanceRange.minimumPosition(), kWhiteBalanceRange.maximumPosition(), 65},
        {ui.horizontalSlider_Tint, kTintRange.minimumPosition(), kTintRange.maximumPosition(), 0},
        {ui.horizontalSlider_Contrast, kContrastRange.minimumPosition(), kContrastRange.maximumPosition(), 0},
        {ui.horizontalSlider_Saturation, kSaturationRange.minimumPosition(), kSaturationRange.maximumPosition(), 0},
    };
    for (const auto& s : sliders) {
        if (!s.slider)
            continue;
        // The range comes first because a slider clamps setValue to the range it has at that
        // moment.
        s.slider->setRange(s.minimum, s.maximum);
        s.slider->setValue(s.start);
    }
    // The boxes get their ranges here, before their start values, so that a value such as 6500 is
    // judged by the final range.
    setupSettingsInputValidation();
    if (ui.lineEdit_Exposure)
        ui.lineEdit_Exposure->setValue(0.0);
    if (ui.lineEdit_Lightness)
        ui.lineEdit_Lightness->setValue(0);
    if (ui.lineEdit_WB)
        ui.lineEdit_WB->setValue(6500);
    if (ui.lineEdit_Tint)
        ui.lineEdit_Tint->setValue(0.0);
    if (ui.lineEdit_Contrast)
        ui.lineEdit_Contrast->setValue(0);
    if (ui.lineEdit_Saturation)
        ui.lineEdit_Saturation->setValue(0);
}

// Must run before buildPlaybackOptions, which moves the FPS combo, gives it a height of 28 instead
// of 26 and hides label_FPS; in the other order those changes would be undone here.
void MainWindow::showSettingsRows()
{
    if (ui.label_FPS)
        ui.label_FPS->setVisible(true);
    if (ui.comboBox_FPS) {
        ui.comboBox_FPS->setVisible(true);
        ui.comboBox_FPS->setFixedHeight(26);
        ui.comboBox_FPS->setMaxVisibleItems(10);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ui.label_AnamorphicLens, ui.label_AnamorphicDirection,
                                                      ui.comboBox_AnamorphicDirection, ui.label_AnamorphicFactor,
                                                      ui.comboBox_AnamorphicFactor})
        if (w)
            w->setVisible(true);
}

void MainWindow::buildPlaybackOptions()
{
    // A speedToggle that exists means the options are already built. The other tests cover what
    // the helper methods below use without a check of their own.
    if (!ui.horizontalLayout_8 || !ui.comboBox_FPS || speedToggle || !timeRangeHeader)
        return;
    speedToggle = new QCheckBox(timeRangeHeader);
    speedToggle->setObjectName(QStringLiteral("playbackSpeedToggle"));
    speedToggle->setChecked(false);
    speedToggle->setVisible(true);
    speedToggle->setFixedSize(34, 20);

    speedSpinBox = new korvane::app::ui::DecimalSpinBox(timeRangeHeader);
    speedSpinBox->setObjectName(QStringLiteral("playbackSpeedSpinBox"));
    using korvane::app::ui::kPlaybackSpeedRange;
    speedSpinBox->setRange(kPlaybackSpeedRange.minimum, kPlaybackSpeedRange.maximum);
    speedSpinBox->setDecimals(kPlaybackSpeedRange.decimals);
    speedSpinBox->setSingleStep(kPlaybackSpeedRange.step);
    speedSpinBox->setValue(1.0);
    speedSpinBox->setSuffix(QStringLiteral("x"));
    speedSpinBox->setEnabled(true);
    speedSpinBox->setFixedHeight(26);
    speedSpinBox->setFixedWidth(82);
    // Typing 1.25 gives one valueChanged at the end and not one for each digit, so the speed does
    // not pass through 1 and 1.2. The textEdited connection below still sees each keystroke for
    // validation.
    speedSpinBox->setKeyboardTracking(false);
    // When editing ends on a number outside the range, the nearest limit is taken instead of the
    // last valid value.
    speedSpinBox->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    speedSpinBox->setAttribute(Qt::WA_Hover, true);
    speedSpinBox->installEventFilter(this);
    // The line edit inside the spin box receives the typing and mouse events itself, so it needs
    // its own event filter. Its hover is switched off so that only the whole box reacts to the
    // pointer.
    if (QLineEdit* edit = speedSpinBox->findChild<QLineEdit*>()) {
        edit->setAttribute(Qt::WA_Hover, false);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this](const QString&) { validateSettingsInput(speedSpinBox); });
        connect(edit, &QLineEdit::inputRejected, this, &MainWindow::onSpeedInputRejected);
    }
    connect(speedSpinBox, &QDoubleSpinBox::editingFinished, this, &MainWindow::onSpeedEditingFinished);

    // This combo stays hidden and holds the chosen mode; playbackModeButton steps through it. The
    // item order is the order of the steps, while the data is the mode number. The two differ:
    // index 1 carries 2 and index 2 carries 1, so an index must not be used as a mode.
    playbackModeCombo = new QComboBox(timeRangeHeader);
    playbackModeCombo->setFixedHeight(28);
    playbackModeCombo->setMinimumWidth(132);
    playbackModeCombo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    playbackModeCombo->addItem(tr("Single"), 0);
    playbackModeCombo->addItem(tr("Loop Clip"), 2);
    playbackModeCombo->addItem(tr("List Loop"), 1);
    playbackModeCombo->setCurrentIndex(0);
    playbackModeCombo->hide();
    // Called once by hand, because the start index was set before the connection existed and
    // raised no call.
    cycleGlobalPlaybackMode();
    connect(playbackModeCombo, &QComboBox::currentIndexChanged, this, [this](int) { cycleGlobalPlaybackMode(); });

    buildPlaybackOptionsPanel();
    buildSpeedNotice();

    // The cast is unchecked and relies on buildPlaybackControlPanel giving the header a
    // QHBoxLayout; another layout type there must be matched here.
    auto* header = static_cast<QHBoxLayout*>(timeRangeHeader->layout());
    QLabel* info = ui.label_frame;
    // The label is taken out and added again at the end, so that the row reads options, gap,
    // stretch, label. The stretch pushes the label to the right edge.
    if (info)
        header->removeWidget(info);
    header->removeWidget(playbackOptionsPanel);
    header->addWidget(playbackOptionsPanel, 0, Qt::AlignLeft | Qt::AlignTop);
    header->addSpacing(5);
    header->addStretch(1);
    if (info) {
        // The range text keeps one line: beside the options where the row
        // holds both, under them in a narrow centre pane.
        info->setWordWrap(false);
        info->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        header->addWidget(info, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (QBoxLayout* column = layoutHolding(timeRangeHeader))
            new korvane::app::ui::RangeLabelPlacement(info, timeRangeHeader, column);
    }

    speedSpinBox->setToolTip(tr("Speed uses frame sampling for preview and video export."));
    playbackModeCombo->setToolTip(tr("Playback mode is global for the current player session."));

    // These are connected after the start values are set, so building the controls does not look
    // like a change of speed or mode.
    connect(speedToggle, &QCheckBox::toggled, this, &MainWindow::onSpeedToggled);
    connect(speedSpinBox, &QDoubleSpinBox::valueChanged, this, &MainWindow::onSpeedValueChanged);
    // This is the second connection to the same signal. Qt runs slots in the order of connection,
    // so cycleGlobalPlaybackMode has finished before the fallback is stored.
    connect(playbackModeCombo, &QComboBox::currentIndexChanged, this, [this](int) {
        playbackModeFallback = currentPlaybackMode();
        syncPlaybackOptionsToActiveItem();
    });
}

// Call only from buildPlaybackOptions after its test: the FPS combo, its form layout, the speed
// toggle and the speed box are used here without a null check. The grid holds the captions in row
// 0 and their controls in row 1.
void MainWindow::buildPlaybackOptionsPanel()
{
    playbackOptionsPanel = new QWidget(timeRangeHeader);
    playbackOptionsPanel->setObjectName(QStringLiteral("playbackOptionsPanel"));
    auto* grid = new QGridLayout(playbackOptionsPanel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(5);
    auto* modeLabel = new QLabel(tr("Playback / Output"), playbackOptionsPanel);
    modeLabel->setObjectName(QStringLiteral("playbackModeLabel"));
    auto* speedLabel = new QLabel(tr("Speed"), playbackOptionsPanel);
    speedLabel->setObjectName(QStringLiteral("playbackSpeedLabel"));
    const Qt::Alignment leftCentre = Qt::AlignLeft | Qt::AlignVCenter;
    grid->addWidget(modeLabel, 0, 0, leftCentre);
    grid->addWidget(speedLabel, 0, 1, leftCentre);

    auto* fpsGroup = new QWidget(playbackOptionsPanel);
    fpsGroup->setObjectName(QStringLiteral("fpsControlGroup"));
    // The fixed width keeps the speed column in place when the warning icon comes and goes. While
    // the icon is hidden the combo fills all 118 pixels; when it shows, its 20 pixels come off the
    // combo, leaving 98.
    fpsGroup->setFixedSize(118, 28);
    auto* fpsRow = new QHBoxLayout(fpsGroup);
    fpsRow->setContentsMargins(0, 0, 0, 0);
    fpsRow->setSpacing(0);
    QComboBox* fps = ui.comboBox_FPS;
    ui.horizontalLayout_8->removeWidget(fps);
    fps->setParent(fpsGroup);
    fps->setFixedHeight(28);
    // Lifts the width limits the form may have set, so that the combo can follow the room left in
    // its group.
    fps->setMinimumWidth(0);
    fps->setMaximumWidth(QWIDGETSIZE_MAX);
    fps->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fpsRow->addWidget(fps, 1, Qt::AlignVCenter);
    perfWarningLabel = new QLabel(fpsGroup);
    perfWarningLabel->setObjectName(QStringLiteral("label_perf_warning"));
    perfWarningLabel->setPixmap(QIcon(QStringLiteral(":/KORVANE/icon/warning.svg")).pixmap(16, 16));
    perfWarningLabel->setFixedSize(20, 18);
    perfWarningLabel->setAlignment(Qt::AlignCenter);
    perfWarningLabel->setCursor(Qt::PointingHandCursor);
    perfWarningLabel->hide();
    // The label is a plain QLabel without a click signal, so the window watches its events through
    // the filter.
    perfWarningLabel->installEventFilter(this);
    fpsRow->addWidget(perfWarningLabel, 0, Qt::AlignVCenter);
    grid->addWidget(fpsGroup, 1, 0, leftCentre);

    auto* speedRow = new QHBoxLayout();
    speedRow->setContentsMargins(0, 0, 0, 0);
    speedRow->setSpacing(14);
    speedToggle->setParent(playbackOptionsPanel);
    speedSpinBox->setParent(playbackOptionsPanel);
    speedRow->addWidget(speedToggle, 0, Qt::AlignVCenter);
    speedRow->addWidget(speedSpinBox, 0, Qt::AlignVCenter);
    grid->addLayout(speedRow, 1, 1);
    // The caption above the combo in this panel takes the place of the form's label.
    if (ui.label_FPS)
        ui.label_FPS->hide();
}

void MainWindow::buildSpeedNotice()
{
    // The notice is a child of the time header but is added to no layout here, so nothing in this
    // method gives it a position. It starts hidden and without text.
    speedNotice = new korvane::app::ui::SpeedSamplingNotice(timeRangeHeader);
    speedNotice->setObjectName(QStringLiteral("speedSamplingNotice"));
    speedNotice->setAutoFillBackground(false);
    speedNotice->setAttribute(Qt::WA_TranslucentBackground, true);
    speedNotice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    speedNotice->setMinimumWidth(0);
    speedNotice->setMaximumWidth(640);
    auto* row = new QHBoxLayout(speedNotice);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* icon = new QLabel(speedNotice);
    icon->setObjectName(QStringLiteral("speedSamplingNoticeIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/KORVANE/icon/warning.svg")).pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* detail = new QLabel(speedNotice);
    detail->setObjectName(QStringLiteral("speedSamplingNoticeDetail"));
    detail->setWordWrap(false);
    detail->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(detail);
    speedNotice->hide();
    // The timer is a child of the notice and dies with it. It only hides the notice, so the notice
    // can be shown again; the duration is set by the code that starts the timer.
    speedNoticeTimer = new QTimer(speedNotice);
    speedNoticeTimer->setSingleShot(true);
    connect(speedNoticeTimer, &QTimer::timeout, this, [this] {
        if (speedNotice)
            speedNotice->hide();
    });
}

// Single, Loop Clip, List Loop, then Single again.
void MainWindow::stepPlaybackMode()
{
    // The empty case is tested because the modulo below would divide by zero.
    if (!playbackModeCombo || playbackModeCombo->count() == 0)
        return;
    // With three items, index 2 leads to (2 + 1) % 3 = 0. Setting the index emits
    // currentIndexChanged, and the mode change itself happens in the slots connected there.
    playbackModeCombo->setCurrentIndex((playbackModeCombo->currentIndex() + 1) % playbackModeCombo->count());
}

void MainWindow::filterSavedClipList()
{
    if (!fileManager)
        return;
    // A listed clip's share that does not answer must not hold the window
    // back: its file systems are asked by the availability checks.
    fileManager->loadFromSettings(korvane::app::StoredPathChecks::ByNameOnly);
    const int remaining = dropUnsupportedSavedEntries();
    // The restore starts from the event loop, after the window's construction has returned. The
    // count is captured by value as it is now, after the filter.
    QTimer::singleShot(0, this, [this, remaining] { startRestore(remaining); });
}

// Entries the loaded list still holds whose names name no supported source
// (by the name alone: the file systems are not asked here); the import
// header shows the count that remains.
int MainWindow::dropUnsupportedSavedEntries()
{
    bool removed = false;
    // Runs from the end, because removing an entry shifts only those behind it. With five entries,
    // removing index 3 moves the old index 4, which was already looked at, and index 2 comes next
    // unchanged.
    for (int i = fileManager->fileCount() - 1; i >= 0; --i) {
        const FileInstance* file = fileManager->fileAt(i);
        // An entry without a path is left in the list and is part of the count that remains.
        if (!file || file->filePath.empty())
            continue;
        if (korvane::core::sourceTypeByName(file->filePath) != 0)
            continue;
        // The path is logged before the removal, as file may no longer be valid afterwards.
        LogStream(LogLevel::Warn) << "[ImportProgress] Filtering unsupported restored file: " << file->filePath;
        fileManager->removeFile(i);
        removed = true;
    }
    // The list is written back only if something was removed. The result is dropped on purpose: a
    // failed save does not stop the start.
    if (removed)
        (void)fileManager->save();
    // Counted anew after the removals: seven saved entries with two dropped give 5, and the header
    // shows 0/5. With nothing left, the box that selects all is hidden and disabled.
    const int remaining = fileManager->fileCount();
    if (ui.checkBox_import_all) {
        ui.checkBox_import_all->setVisible(remaining > 0);
        ui.checkBox_import_all->setEnabled(remaining > 0);
    }
    if (ui.label_import_name)
        ui.label_import_name->setText(QStringLiteral("0/%1").arg(remaining));
    return remaining;
}
