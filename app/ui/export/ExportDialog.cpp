// The export dialog's construction, form adjustments, theme, event filter,
// screen fitting, closing and destruction.

#include "app/ui/export/ExportDialog.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include "app/export/model/ExportQueueModel.h"
#include "app/export/run/ExportManager.h"
#include "app/ui/export/RenderDialogSizing.h"
#include "app/ui/WindowActivation.h"
#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/ConfirmDialog.h"
#include "app/ui/widgets/Toast.h"
#include "app/ui/widgets/VisibleRowWidgets.h"
#include "common/Logging.h"

using korvane::app::ExportManager;
namespace theme = korvane::app::ui::theme;

namespace {

// Builds the export window and looks after its theme, input filtering, placement on screen and
// teardown. The constructor adjusts the form, adds the task list, creates the export manager and
// ties its signals to the dialog's slots. Events of watched child widgets then pass through one
// event filter, which sorts out row clicks, header drags, overlay and accent placement, text
// shortening and blocked keys. Sizing is split between plain arithmetic and a method that feeds it
// live widget and screen sizes. On teardown a manager still held is detached from the dialog and
// left to its own deferred deletion.
const QChar kEmSpace(0x2003);

// Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter, so both are needed
// beside Space to cover the keys that press a button.
bool isButtonKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Example: on a 1920 x 1040 area with parent contents of 1200 x 700, a wanted height of 900, a
// current width of 840 and no tighter maximum height, the screen allows 1904 x 1024 and the parent
// 1184 x 684. The result is 840 x 684 with scrolling on, and the minimum stays 760 x 502.
ExportDialogFit exportDialogFit(const QRect& available, const QSize& parentContents, int wantedHeight,
                                int currentWidth, int maximumHeight)
{
    ExportDialogFit fit;
    int minWidth = 760;
    int minHeight = 502;
    const bool screen = available.isValid();
    if (screen) {
        // A 700 x 400 area gives a minimum of 684 x 384. The inner max comes first, so a tiny or
        // odd area still yields at least 320 x 240.
        minWidth = std::min(std::max(available.width() - 16, 320), 760);
        minHeight = std::min(std::max(available.height() - 16, 240), 502);
    }
    // Without a valid screen the wanted height and the current width serve as their own limits, so
    // only the parent and the maximum height can reduce them.
    int heightLimit = screen ? std::max(available.height() - 16, minHeight) : wantedHeight;
    int height = std::max(minHeight, std::min(wantedHeight, heightLimit));
    int widthLimit = screen ? std::max(available.width() - 16, minWidth) : currentWidth;
    if (parentContents.isValid()) {
        const QSize room = parentContents - QSize(16, 16);
        // A parent with less room than the minimum is ignored, separately for width and height.
        // Otherwise its limit would contradict the minimum size returned beside it.
        if (room.width() >= minWidth)
            widthLimit = std::min(widthLimit, room.width());
        if (room.height() >= minHeight)
            heightLimit = std::min(heightLimit, room.height());
    }
    height = std::min({height, heightLimit, maximumHeight});
    fit.minimum = QSize(minWidth, minHeight);
    // Compared with the final height, after the parent's and the maximum's limits, so a cut from
    // any of them turns scrolling on.
    fit.scrolls = wantedHeight > height;
    fit.size = QSize(std::max(minWidth, std::min(widthLimit, currentWidth)), height);
    return fit;
}

// The order matters: the helpers reach into the form's widgets, so setupUi comes first, and
// connectManager needs the manager to exist. applyTheme comes last and sets the button icons on
// the finished form.
ExportDialog::ExportDialog(QWidget* parent, std::shared_ptr<ExportQueueModel> model, uint8_t themeMode)
    : QDialog(parent)
    , themeMode(themeMode)
{
    ui.setupUi(this);
    adjustForm();
    buildTaskList();

    // The dialog is the manager's parent, so it would delete the manager with its other children.
    // The destructor undoes that, because a run may still be in flight then.
    exportManager = new ExportManager(std::move(model), this);
    connectManager();
    LogStream(LogLevel::Info) << "ExportDialog: constructed, connected ExportManager signals.";

    setUpRemoveCheckBox();
    applyTheme(themeMode);
}

// Called once, from the constructor, after setupUi. It adds to the button texts and inserts a
// stretch into the body, so a second call would double both.
void ExportDialog::adjustForm()
{
    setObjectName(QStringLiteral("DialogExport"));
    // On Windows a translucent background works only for a frameless window, so these two settings
    // belong together. Without a system title bar, dragging is left to the header's event filter.
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Starting values only: fitToScreen replaces both the minimum and the size once it can measure
    // the screen and the contents.
    setMinimumSize(760, 540);
    resize(840, 540);
    setWindowTitle(tr("Exporting"));

    ui.verticalLayout->setContentsMargins(1, 1, 1, 1);
    ui.horizontalLayout_5->setContentsMargins(20, 14, 20, 18);
    ui.horizontalLayout_5->setSpacing(10);

    ui.scrollArea->setWidgetResizable(true);
    ui.scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Stays off until fitToScreen finds that the body is taller than the room it gets.
    ui.scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.bodyLayout->setContentsMargins(18, 14, 18, 14);
    ui.bodyWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.bodyWidget->setMinimumWidth(0);
    ui.bodyLayout->setAlignment(Qt::AlignTop);
    // Goes in before the last item, which is thereby pushed to the bottom. With four items the
    // stretch takes index 3 and the last item moves to index 4.
    ui.bodyLayout->insertStretch(ui.bodyLayout->count() - 1, 1);

    // During construction outPath is still empty, so the placeholder below is what shows.
    ui.lineEdit_path->setText(outPath);
    ui.lineEdit_path->setPlaceholderText(tr("Choose an export folder\u2026"));

    ui.headerDivider->hide();
    ui.headerDivider->setFixedHeight(0);

    if (QWidget* header = findChild<QWidget*>(QStringLiteral("headerWidget"))) {
        korvane::app::ui::Toast::markTitleRow(header);
        header->setCursor(Qt::OpenHandCursor);
        header->installEventFilter(this);
        if (QLayout* l = header->layout())
            l->setContentsMargins(18, 0, 18, 0);
    }

    ui.pushButton_browse->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default, so Enter could click one of them. Turning that
    // off, refusing focus and filtering the keys keep Enter and Space from setting off a browse,
    // pause or cancel by accident.
    ui.pushButton_browse->setAutoDefault(false);
    ui.pushButton_browse->setDefault(false);
    ui.pushButton_browse->setFocusPolicy(Qt::NoFocus);
    ui.pushButton_browse->installEventFilter(this);

    // The em space sets the text apart from the icon. updateButtonState puts the same indent
    // before each text it sets, so the gap stays when the text changes.
    ui.pushButton_startpause->setText(kEmSpace + ui.pushButton_startpause->text());
    ui.pushButton_startpause->setIconSize(QSize(30, 16));
    ui.pushButton_startpause->setCursor(Qt::PointingHandCursor);
    ui.pushButton_startpause->setAutoDefault(false);
    ui.pushButton_startpause->setDefault(false);
    ui.pushButton_startpause->setFocusPolicy(Qt::NoFocus);
    ui.pushButton_startpause->installEventFilter(this);
    ui.pushButton_cancel->setText(kEmSpace + ui.pushButton_cancel->text());
    ui.pushButton_cancel->setIconSize(QSize(16, 16));
    ui.pushButton_cancel->setAutoDefault(false);
    ui.pushButton_cancel->setDefault(false);
    ui.pushButton_cancel->setFocusPolicy(Qt::NoFocus);
    ui.pushButton_cancel->installEventFilter(this);

    for (QProgressBar* bar : {ui.progressBar_current, ui.progressBar_all}) {
        bar->setRange(0, 100);
        bar->setFormat(QStringLiteral("%p%"));
        bar->setAlignment(Qt::AlignCenter);
        // The bars are only 4 and 8 pixels high, too low for text inside them.
        bar->setTextVisible(false);
    }
    ui.progressBar_current->setFixedHeight(4);
    ui.progressBar_all->setFixedHeight(8);
    ui.label_2->setText(tr("CURRENT CLIP"));
    ui.label_3->setText(tr("OVERALL PROGRESS"));

    clipDetailsLabel = ui.label_current_clip_details;
    clipDetailsLabel->setContentsMargins(0, 0, 0, 0);
    clipDetailsLabel->setWordWrap(false);
    // With Ignored the label's text length has no say in the layout. A long line would otherwise
    // widen the row and push the times aside instead of being shortened.
    clipDetailsLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    clipDetailsLabel->setVisible(true);
    // The two lines take all the width the times beside them leave, and
    // since that width follows those texts, not only the dialog's size, both
    // lines are shortened again whenever their width changes.
    ui.currentProgressInfoRow->setStretchFactor(clipDetailsLabel, 1);
    ui.horizontalLayout_export->setStretchFactor(ui.label_filename, 1);
    clipDetailsLabel->installEventFilter(this);
    ui.label_filename->installEventFilter(this);

    // This bar is put in no layout, so placeAccentBar sizes it by hand whenever its container is
    // resized. That method finds it by the object name given here.
    auto* accent = new QFrame(ui.statusContainer);
    accent->setObjectName(QStringLiteral("currentAccent"));
    accent->setFixedWidth(3);
    // Lets clicks on the bar fall through to the container beneath it.
    accent->setAttribute(Qt::WA_TransparentForMouseEvents);
    accent->installEventFilter(this);
    ui.statusContainer->installEventFilter(this);

    ui.label_filename->setContentsMargins(0, 0, 0, 0);
    ui.label_filename->setWordWrap(false);
    ui.label_filename->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.label_filename->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui.label_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui.label_title->setContentsMargins(0, 0, 0, 0);
    for (QLabel* label : {ui.label_current, ui.label_timec, ui.label_timea, ui.label_overall_percent})
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Names and targets come from outside; never read as markup.
    for (QLabel* label : {ui.label_filename, clipDetailsLabel, ui.label_current_format, ui.label_title})
        label->setTextFormat(Qt::PlainText);
}

// Needs the form's task list frame and layout, so it runs after setupUi.
void ExportDialog::buildTaskList()
{
    taskStatusList = new QListWidget(ui.taskListFrame);
    taskStatusList->setObjectName(QStringLiteral("taskStatusList"));
    taskStatusList->viewport()->setObjectName(QStringLiteral("taskStatusViewport"));
    taskStatusList->setSelectionMode(QAbstractItemView::NoSelection);
    taskStatusList->setAutoFillBackground(false);
    taskStatusList->viewport()->setAutoFillBackground(false);
    // The selectors match the object names set above, on the list and on its viewport. The
    // viewport is a widget of its own and would otherwise paint its own background.
    taskStatusList->setStyleSheet(QStringLiteral(
        "QListWidget#taskStatusList, QWidget#taskStatusViewport { background: transparent; border: none; }"
        "QListWidget#taskStatusList::item { background: transparent; border: none; }"));
    taskStatusList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in viewport coordinates, which is why filterTaskRowEvent maps
    // a right click to the viewport before calling the same slot.
    connect(taskStatusList, &QListWidget::customContextMenuRequested, this, &ExportDialog::showTaskOutputContextMenu);
    taskStatusList->setFocusPolicy(Qt::NoFocus);
    taskStatusList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    taskStatusList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    taskStatusList->verticalScrollBar()->setFixedWidth(3);
    // With both limits at 0 the list takes no height at all. To show rows, the limits have to be
    // raised.
    taskStatusList->setMinimumHeight(0);
    taskStatusList->setMaximumHeight(0);
    taskStatusList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.taskListFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.taskListLayout->addWidget(taskStatusList);
}

// The dialog is the receiver of each connection, so stopExportForShutdown can cut them all with
// one disconnect.
void ExportDialog::connectManager()
{
    connect(exportManager, &ExportManager::SendSaveSig, this, &ExportDialog::handle_show_progressbar);
    connect(exportManager, &ExportManager::SendSaveAllSig, this, &ExportDialog::handle_show_all_progressbar);
    connect(exportManager, &ExportManager::SendFileCompleted, this, &ExportDialog::handle_file_completed);
    connect(exportManager, &ExportManager::SendExportTarget, this, &ExportDialog::handle_show_export_target);
    connect(exportManager, &ExportManager::SendExportError, this, &ExportDialog::handle_export_error);
    connect(exportManager, &ExportManager::SendExportFinished, this, &ExportDialog::onExportFinished);
}

// The stored choice is read before the toggled signal is connected, so restoring it doesn't write
// it back. With nothing stored the box starts checked.
void ExportDialog::setUpRemoveCheckBox()
{
    {
        QSettings settings;
        ui.checkBox_removeAfterExport->setChecked(
            settings.value(QStringLiteral("export/removeAfterExport"), true).toBool());
    }
    ui.checkBox_removeAfterExport->setCursor(Qt::PointingHandCursor);
    // A child of the dialog, so it lives as long as the connection that uses it in the lambda.
    auto* store = new QSettings(this);
    connect(ui.checkBox_removeAfterExport, &QCheckBox::toggled, this, [store](bool on) {
        store->setValue(QStringLiteral("export/removeAfterExport"), on);
    });
    ui.checkBox_removeAfterExport->hide();
}

ExportDialog::~ExportDialog()
{
    // The row maker reads the dialog's items: it goes before they do.
    delete taskRows;
    taskRows = nullptr;
    delete tickTimer;
    tickTimer = nullptr;
    if (exportManager) {
        // Detached first, or the QObject base would delete the manager along with the dialog's
        // children, even with a run still going.
        exportManager->setParent(nullptr);
        // A run that has not settled is cancelled; after a settled one there is nothing left to
        // cancel.
        exportManager->deleteWhenFinished(!runSettled);
        exportManager = nullptr;
    }
    releaseOverlay();
}

void ExportDialog::stopExportForShutdown()
{
    // A manager that is idle stays with the dialog, and the destructor lets it go.
    if (!exportManager || !exportManager->isRunning())
        return;
    LogStream(LogLevel::Info) << "ExportDialog: stopping the export for the shutdown";
    QObject::disconnect(exportManager, nullptr, this, nullptr);
    ExportManager* manager = exportManager;
    // Cleared so that the destructor doesn't hand over the same manager a second time.
    exportManager = nullptr;
    manager->setParent(nullptr);
    // Cancels; the shutdown then waits for the run to wind down, serving the
    // exporters' calls to this thread, for a bounded time.
    manager->deleteWhenFinished(true);
}

// An empty runner brings back the default, since runConfirm then calls exec on the box itself.
void ExportDialog::setConfirmRunner(ConfirmRunner runner) { confirmRunner = std::move(runner); }

void ExportDialog::setFolderChooser(FolderChooser chooser) { folderChooser = std::move(chooser); }

int ExportDialog::runConfirm(korvane::app::ui::ConfirmDialog& box)
{
    // A local object, so it lasts until the box has returned its result and is destroyed only
    // after that.
    const korvane::app::ui::KeyboardReturn keyboard(this);
    return confirmRunner ? confirmRunner(box) : box.exec();
}

// Can be called again at any time; any mode other than 0 counts as dark. The start button's icon
// follows the run state at the moment of the call.
void ExportDialog::applyTheme(uint8_t mode)
{
    themeMode = mode;
    const bool dark = themeMode != 0;
    const theme::ThemePalette palette = theme::currentPalette(dark);
    ui.headerDivider->setStyleSheet(
        QStringLiteral("QFrame#headerDivider { background: %1; border: none; }").arg(theme::cssColor(palette.BORDER)));
    // A run that finished with errors recorded counts as failed here, even when the state itself
    // is not Failed.
    const bool failed = exportState == Failed || (finished && !errors.empty());
    const QString icon = failed ? palette.brandIcons[theme::ActionCloseBrandIcon]
                                : palette.brandIcons[theme::ActionExportCompactBrandIcon];
    ui.pushButton_startpause->setIcon(theme::themedIcon(icon, dark));
    ui.pushButton_cancel->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_close.svg"), dark));
    update();
}

// Measures the contents, lets exportDialogFit work out the size, then centres the window on its
// parent, or on the screen without one, and pulls it back into the available area.
void ExportDialog::fitToScreen()
{
    QLayout* dialogLayout = layout();
    if (!dialogLayout || !ui.scrollArea || !ui.scrollArea->widget())
        return;
    // Forces pending layout changes through, since the size hints read below could otherwise still
    // describe the old contents.
    dialogLayout->activate();
    if (QLayout* body = ui.bodyWidget->layout())
        body->activate();
    const int s = ui.scrollArea->sizeHint().height();
    const int l = dialogLayout->sizeHint().height();
    const int b = ui.scrollArea->widget()->sizeHint().height();
    // The scroll area's own hint need not match the body's full height, so its share is swapped
    // for the body's. With a dialog hint of 420, a scroll area hint of 200 and a body of 380, the
    // wanted height is 380 + 220 = 600.
    const int wanted = l - s > 0 ? b + (l - s) : b;

    // Stays invalid when no screen is found, and the fitting and the clamping below then leave out
    // the screen's limits.
    QRect available;
    if (QScreen* sc = screen())
        available = sc->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        available = primary->availableGeometry();

    QSize parentContents;
    QWidget* parentWindow = parentWidget() ? parentWidget()->window() : nullptr;
    if (parentWindow)
        parentContents = parentWindow->contentsRect().size();

    const ExportDialogFit fit = exportDialogFit(available, parentContents, wanted, width(), maximumHeight());
    // Must come before resize, which never goes below the minimum: the 540 set during construction
    // would hold back a smaller fitted height.
    setMinimumSize(fit.minimum);
    ui.scrollArea->setVerticalScrollBarPolicy(fit.scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    resize(fit.size);

    QRect frame = frameGeometry();
    if (parentWindow)
        frame.moveCenter(parentWindow->frameGeometry().center());
    else if (available.isValid())
        frame.moveCenter(available.center());
    // Right and bottom are corrected before left and top, so a window larger than the area keeps
    // its top left corner, and with it the header, in view. Example: a frame 840 wide at x 1300
    // ends at 2139; with the area ending at 1919 it moves to x 1080.
    if (available.isValid()) {
        if (frame.right() > available.right())
            frame.moveRight(available.right());
        if (frame.bottom() > available.bottom())
            frame.moveBottom(available.bottom());
        if (frame.left() < available.left())
            frame.moveLeft(available.left());
        if (frame.top() < available.top())
            frame.moveTop(available.top());
    }
    move(frame.topLeft());
}

// The caller has checked that this is a mouse button release, which the cast relies on. Returning
// true keeps the event from the row's widget.
bool ExportDialog::filterTaskRowEvent(QObject* watched, QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
        // The release never reaches a pressed pill: let it come up again.
        if (auto* button = qobject_cast<QAbstractButton*>(watched))
            button->setDown(false);
        const int index = watched->property("taskIndex").toInt();
        // A second click on the same row lifts the inspection: with -1, a click on row 3 gives 3,
        // and the next click on it gives -1 again.
        inspectedIndex = inspectedIndex == index ? -1 : index;
        updateCurrentItemView(currentIndex);
        showTaskErrorDetails(index);
        return true;
    }
    if (mouse->button() == Qt::RightButton && taskStatusList) {
        showTaskOutputContextMenu(taskStatusList->viewport()->mapFromGlobal(mouse->globalPosition().toPoint()));
        return true;
    }
    return false;
}

// Returns true for the events it uses up. The left press starts a drag, moves follow it and the
// left release ends it.
bool ExportDialog::filterHeaderDrag(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        headerDragging = true;
        // The grip point is kept relative to the frame. Pressing at (500, 300) with the frame at
        // (400, 280) stores (100, 20); a move to (520, 310) then asks for (420, 290), before
        // clamping.
        headerDragOffset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove: {
        if (!headerDragging)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        QRect parentFrame;
        if (parentWidget() && parentWidget()->window())
            parentFrame = parentWidget()->window()->frameGeometry();
        move(korvane::app::ui::clampDialogDragPosition(mouse->globalPosition().toPoint() - headerDragOffset, size(),
                                                       parentFrame));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        headerDragging = false;
        return true;
    default:
        return false;
    }
}

// The placement and shortening branches don't return, so the widget still handles its own resize
// or move. Only row clicks, blocked keys and header drags are swallowed.
bool ExportDialog::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const QString name = watched->objectName();
    if (type == QEvent::MouseButtonRelease
        && (name == QLatin1String("taskStatusRow") || name == QLatin1String("taskStatusName")
            || name == QLatin1String("taskStatusValue"))) {
        if (filterTaskRowEvent(watched, event))
            return true;
    }
    // The overlay is kept in step with its host's geometry, which it doesn't follow by itself.
    if (overlay && watched == overlayHost
        && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show))
        placeOverlay();
    if (watched == ui.statusContainer && type == QEvent::Resize)
        placeAccentBar();
    if (type == QEvent::Resize && watched == clipDetailsLabel)
        elideDetailsLine();
    if (type == QEvent::Resize && watched == ui.label_filename)
        elideToFullText(ui.label_filename);
    if ((watched == ui.pushButton_browse || watched == ui.pushButton_startpause || watched == ui.pushButton_cancel)
        && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease)
        && isButtonKey(static_cast<QKeyEvent*>(event)->key())) {
        // Accepting a ShortcutOverride claims the key as an ordinary key press, so no shortcut
        // fires for it. The press and release that follow are swallowed here as well.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && running
        && ui.pushButton_cancel->text() != QLatin1String("Close"))
        return true;
    if (watched == ui.headerWidget && filterHeaderDrag(event))
        return true;
    return QDialog::eventFilter(watched, event);
}

void ExportDialog::placeAccentBar()
{
    if (auto* accent = ui.statusContainer->findChild<QFrame*>(QStringLiteral("currentAccent"))) {
        accent->setGeometry(0, 0, 3, ui.statusContainer->height());
        accent->show();
        // Raised so that siblings in the container don't cover it.
        accent->raise();
    }
}

void ExportDialog::paintEvent(QPaintEvent* event)
{
    // The window is translucent, so nothing fills it: the style sheet's
    // rounded background and border are drawn here.
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// On a visible dialog QDialog::closeEvent calls reject, which leads to done, so the same clean-up
// runs twice; releaseOverlay does nothing the second time.
void ExportDialog::closeEvent(QCloseEvent* event)
{
    removeCompletedItems();
    releaseOverlay();
    QDialog::closeEvent(event);
}

// Accepting and rejecting both end here, so the tick timer stops before the dialog hides.
void ExportDialog::done(int result)
{
    if (tickTimer)
        tickTimer->stop();
    removeCompletedItems();
    releaseOverlay();
    QDialog::done(result);
}

// Called from closing, from done and from the destructor. Clearing both pointers makes repeated
// calls harmless and switches off the overlay branch in eventFilter.
void ExportDialog::releaseOverlay()
{
    if (overlayHost) {
        overlayHost->removeEventFilter(this);
        overlayHost = nullptr;
    }
    if (overlay) {
        overlay->hide();
        delete overlay;
        overlay = nullptr;
    }
}
