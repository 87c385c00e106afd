// The window's filter over every event of the application: the elided
// metadata label, combo popups, theme and splitter bookkeeping, wheel steps
// and cursors on the adjustment sliders, the edit session of the settings
// inputs, Escape on checked rows, popup clamping and dragging, styled
// tooltips, full-view pointer handling and the viewer's follow-ups; with the
// small functions only these reactions use. GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

#include "app/ui/lists/ImportQueuePanelController.h"
#include "app/ui/widgets/PreservingListWidget.h"
#include "app/ui/view/GLViewWindow.h"
#include "app/ui/widgets/ComboPopup.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/widgets/StyledSplitter.h"
#include "app/ui/widgets/StyledTooltip.h"

namespace {

constexpr int kPopupInset = 4;
constexpr int kPopupDragMargin = 8;
const char* const kEditSessionProperty = "editSessionStartText";

bool isKey(QEvent* event, std::initializer_list<int> keys)
{
    const int key = static_cast<QKeyEvent*>(event)->key();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

QRect globalRectOf(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A typed key goes to its window first: whether a popup was open then
    // says whose Escape it is, also once a selector list has closed on the
    // key's shortcut override, before the window's shortcuts are asked.
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && watched->isWindowType()
        && isKey(event, {Qt::Key_Escape}))
        escapeOfPopup = QApplication::activePopupWidget() != nullptr;
    if (type == QEvent::Paint && watched == ui.label_metadata && paintMetadataLabel())
        return true;
    followShowThemeAndSplitter(watched, event);
    if (auto* slider = qobject_cast<QSlider*>(watched); slider && filterAdjustmentSlider(slider, event))
        return true;
    if (filterSettingsInput(watched, event))
        return true;
    if (type == QEvent::KeyPress && isKey(event, {Qt::Key_Escape}) && clearCheckedRowsOnEscape()) {
        event->accept();
        return true;
    }
    if (type == QEvent::Show || type == QEvent::Resize)
        clampPopupWidth(watched);
    if (filterTransientPopupDrag(watched, event))
        return true;
    if (filterTooltip(watched, event))
        return true;
    if (filterFloatingPointer(watched, event))
        return true;
    if (filterViewerArea(watched, event))
        return true;
    if (type == QEvent::Show) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            const QPointer<QMenu> guarded(menu);
            QTimer::singleShot(0, menu, [this, guarded] {
                if (guarded)
                    roundMenuCorners(guarded);
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The metadata line is drawn elided at the right, so it never wraps.
bool MainWindow::paintMetadataLabel()
{
    QLabel* label = ui.label_metadata;
    if (!label)
        return false;
    QPainter painter(label);
    QStyleOption option;
    option.initFrom(label);
    label->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, label);
    const int margin = label->margin();
    QRect rect = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0)
        indent = label->frameWidth() >= 1 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    rect.setLeft(rect.left() + indent);
    const QString text =
        label->fontMetrics().elidedText(label->text(), Qt::ElideRight, std::max(0, rect.width()), Qt::TextSingleLine);
    label->style()->drawItemText(&painter, rect, static_cast<int>(label->alignment()) | Qt::TextSingleLine,
                                 label->palette(), label->isEnabled(), text, label->foregroundRole());
    return true;
}

// Combo popups get the unified look, appearance changes a theme pass, and a
// pressed splitter handle holds the full relayout until it is released.
void MainWindow::followShowThemeAndSplitter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        QObject* level = watched;
        for (int i = 0; i < 3 && level; ++i, level = level->parent()) {
            if (auto* combo = qobject_cast<QComboBox*>(level)) {
                korvane::app::ui::installUnifiedComboPopup(combo, darkAppearance);
                break;
            }
        }
        return;
    }
    if (type == QEvent::DynamicPropertyChange && watched == QCoreApplication::instance()) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        if (name == "korvaneAppearance" || name == "korvaneAccentTheme")
            scheduleApplyTheme();
        return;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return;
    QSplitter* splitter = ui.splitter_left_center;
    if (!splitter || watched->parent() != splitter || !qobject_cast<QSplitterHandle*>(watched))
        return;
    if (type == QEvent::MouseButtonPress) {
        splitterDragging = true;
        return;
    }
    if (!splitterDragging)
        return;
    splitterDragging = false;
    relayoutMainSplitter();
    fitImportRowWidgets();
    relayoutQueueItemWidgets();
    updatePreviewAspect();
    stretchExportSectionLine();
}

bool MainWindow::filterAdjustmentSlider(QSlider* slider, QEvent* event)
{
    const QSlider* sliders[] = {ui.horizontalSlider_Exposure, ui.horizontalSlider_Lightness, ui.horizontalSlider_WB,
                                ui.horizontalSlider_Tint,     ui.horizontalSlider_Contrast,  ui.horizontalSlider_Saturation};
    if (std::find(std::begin(sliders), std::end(sliders), slider) == std::end(sliders))
        return false;
    QPoint pos;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        if (hoveredSettingsInput) {
            setInputHovered(hoveredSettingsInput, false);
            hoveredSettingsInput = nullptr;
        }
        releaseSettingsInputFocus(slider);
        pos = slider->mapFromGlobal(QCursor::pos());
        break;
    case QEvent::MouseMove:
        pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    case QEvent::HoverMove:
        pos = static_cast<QHoverEvent*>(event)->position().toPoint();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (slider->isEnabled())
            slider->setCursor(Qt::PointingHandCursor);
        else
            slider->unsetCursor();
        return false;
    case QEvent::Wheel:
        return wheelAdjustmentSlider(slider, event);
    default:
        return false;
    }
    if (!slider->isEnabled()) {
        slider->unsetCursor();
        return false;
    }
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    option.activeSubControls = QStyle::SC_SliderHandle;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    slider->setCursor(handle.contains(pos) ? Qt::SizeHorCursor : Qt::PointingHandCursor);
    return false;
}

// One step per wheel event, whatever the size of the turn.
bool MainWindow::wheelAdjustmentSlider(QSlider* slider, QEvent* event)
{
    if (queueTabCurrent() || !slider->isEnabled() || slider->minimum() >= slider->maximum())
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    int delta = wheel->angleDelta().y();
    if (delta == 0)
        delta = wheel->pixelDelta().y();
    if (delta == 0)
        return false;
    const int step = std::max(slider->singleStep(), 1);
    const int value = std::clamp(slider->value() + (delta > 0 ? step : -step), slider->minimum(), slider->maximum());
    const bool wasBlocked = slider->blockSignals(true);
    slider->setValue(value);
    slider->blockSignals(wasBlocked);
    applySettingsSliderValue(slider, value);
    event->accept();
    return true;
}

void MainWindow::applySettingsSliderValue(QSlider* slider, int value)
{
    if (queueTabCurrent() || !slider)
        return;
    if (slider == ui.horizontalSlider_Exposure)
        on_horizontalSlider_Exposure_sliderMoved(value);
    else if (slider == ui.horizontalSlider_Lightness)
        on_horizontalSlider_Lightness_sliderMoved(value);
    else if (slider == ui.horizontalSlider_WB)
        on_horizontalSlider_WB_sliderMoved(value);
    else if (slider == ui.horizontalSlider_Tint)
        on_horizontalSlider_Tint_sliderMoved(value);
    else if (slider == ui.horizontalSlider_Contrast)
        on_horizontalSlider_Contrast_sliderMoved(value);
    else if (slider == ui.horizontalSlider_Saturation)
        on_horizontalSlider_Saturation_sliderMoved(value);
}

// The edit session of a settings input: start text at focus-in, commit at
// focus-out, Escape to revert, Return to leave, hover marking.
bool MainWindow::filterSettingsInput(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::Leave:
    case QEvent::HoverLeave:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        break;
    default:
        return false;
    }
    QAbstractSpinBox* input = settingsInputForWidget(watched);
    if (!input || input->isReadOnly() || queueTabCurrent())
        return false;
    switch (type) {
    case QEvent::FocusIn:
        input->setProperty(kEditSessionProperty, spinBoxLineEdit(input) ? spinBoxLineEdit(input)->text()
                                                                         : input->text());
        validateSettingsInput(input);
        return false;
    case QEvent::FocusOut:
        // The application's filter and the input's own both see one focus
        // change; committing the settled text again would hide its hint.
        if (!settingsCommitInProgress && !repeatsCommittedEdit(input))
            commitSettingsInput(input);
        return false;
    case QEvent::Enter:
    case QEvent::HoverEnter:
        releaseSettingsInputFocus(watched);
        if (hoveredSettingsInput && hoveredSettingsInput != input)
            setInputHovered(hoveredSettingsInput, false);
        hoveredSettingsInput = input;
        setInputHovered(input, true);
        return false;
    case QEvent::Leave:
    case QEvent::HoverLeave: {
        const QPointer<QAbstractSpinBox> guarded(input);
        QTimer::singleShot(0, this, [this, guarded] {
            if (guarded)
                settleSettingsInputAfterLeave(guarded);
        });
        return false;
    }
    case QEvent::ShortcutOverride:
        // Escape and Return belong to the input while it is edited, not to
        // the window's shortcuts.
        if (isKey(event, {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})) {
            event->accept();
            return true;
        }
        return false;
    default:
        break;
    }
    if (isKey(event, {Qt::Key_Escape})) {
        const QVariant start = input->property(kEditSessionProperty);
        if (start.isValid())
            setSpinBoxEditText(input, start.toString());
        setInputState(input, QString());
        hideInputHint(input);
        moveFocusOffInput(input, false);
        event->accept();
        return true;
    }
    if (isKey(event, {Qt::Key_Return, Qt::Key_Enter})) {
        moveFocusOffInput(input, true);
        event->accept();
        return true;
    }
    return false;
}

// The focus leaves the input (which commits it): to the playback controls
// for the speed box in full view when asked, else to the central widget.
void MainWindow::moveFocusOffInput(QAbstractSpinBox* input, bool toControls)
{
    if (toControls && fullView && input == speedSpinBox && ui.controlsFrame) {
        ui.controlsFrame->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (QWidget* central = centralWidget())
        central->setFocus(Qt::OtherFocusReason);
    else
        input->clearFocus();
}

// Pointing at or pressing on another control ends an input's edit session.
void MainWindow::releaseSettingsInputFocus(QObject* target)
{
    if (queueTabCurrent())
        return;
    QAbstractSpinBox* focused = settingsInputForWidget(QApplication::focusWidget());
    if (!focused || (!isActiveWindow() && !isAncestorOf(focused)))
        return;
    if (settingsInputForWidget(target) == focused)
        return;
    if (auto* widget = qobject_cast<QWidget*>(target)) {
        if (widget->window() != this)
            return;
        if (widget != focused && widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocus(Qt::MouseFocusReason);
            return;
        }
    }
    if (QWidget* central = centralWidget())
        central->setFocus(Qt::MouseFocusReason);
    else
        focused->clearFocus();
}

void MainWindow::commitSettingsInput(QAbstractSpinBox* input)
{
    if (!input || !isSettingsInput(input) || input->isReadOnly() || queueTabCurrent())
        return;
    settingsCommitInProgress = true;
    QLineEdit* edit = spinBoxLineEdit(input);
    if (edit && edit->text().trimmed().isEmpty()) {
        QString text = sliderValueText(input);
        if (text.isEmpty()) {
            if (auto* box = qobject_cast<QSpinBox*>(input))
                text = QString::number(box->value());
            else if (auto* box = qobject_cast<QDoubleSpinBox*>(input))
                text = QString::number(box->value(), 'f', box->decimals());
        }
        edit->setText(text);
    }
    if (input == ui.lineEdit_Exposure)
        on_lineEdit_Exposure_editingFinished();
    else if (input == ui.lineEdit_Lightness)
        on_lineEdit_Lightness_editingFinished();
    else if (input == ui.lineEdit_WB)
        on_lineEdit_WB_editingFinished();
    else if (input == ui.lineEdit_Tint)
        on_lineEdit_Tint_editingFinished();
    else if (input == ui.lineEdit_Contrast)
        on_lineEdit_Contrast_editingFinished();
    else if (input == ui.lineEdit_Saturation)
        on_lineEdit_Saturation_editingFinished();
    else if (input == ui.spinBox_frame_width || input == ui.spinBox_frame_height) {
        syncCurrentFileState();
        updatePreviewAspect();
        if (glViewWindow)
            glViewWindow->requestUpdate();
    } else if (input == speedSpinBox) {
        syncTimeBarFrameRate();
        applyPlaybackSpeedToEngine();
        syncPlaybackOptionsToActiveItem();
    }
    settingsCommitInProgress = false;
    // The focus change that follows makes the box emit editingFinished for
    // the text the commit just settled.
    committedInput = input;
    committedText = edit ? edit->text() : input->text();
    QTimer::singleShot(0, this, [this] {
        committedInput = nullptr;
        committedText.clear();
    });
}

bool MainWindow::repeatsCommittedEdit(QAbstractSpinBox* input) const
{
    if (settingsCommitInProgress || !input || committedInput != input)
        return false;
    QLineEdit* edit = spinBoxLineEdit(input);
    return (edit ? edit->text() : input->text()) == committedText;
}

// The slider's value in the units of its value box.
QString MainWindow::sliderValueText(QAbstractSpinBox* input) const
{
    if (!input)
        return QString();
    if (input == ui.lineEdit_Exposure && ui.horizontalSlider_Exposure)
        return QString::number(exposureFromSlider(ui.horizontalSlider_Exposure->value()), 'f', 2);
    if (input == ui.lineEdit_Lightness && ui.horizontalSlider_Lightness)
        return QString::number(ui.horizontalSlider_Lightness->value());
    if (input == ui.lineEdit_Contrast && ui.horizontalSlider_Contrast)
        return QString::number(ui.horizontalSlider_Contrast->value());
    if (input == ui.lineEdit_Saturation && ui.horizontalSlider_Saturation)
        return QString::number(ui.horizontalSlider_Saturation->value());
    if (input == ui.lineEdit_WB && ui.horizontalSlider_WB)
        return QString::number(ui.horizontalSlider_WB->value() * 100);
    if (input == ui.lineEdit_Tint && ui.horizontalSlider_Tint)
        return QString::number(ui.horizontalSlider_Tint->value() / 10.0, 'f', 1);
    return QString();
}

bool MainWindow::clearCheckedRowsOnEscape()
{
    if (!importQueueController)
        return false;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
        return false;
    // An open popup (a selector's list, a menu) takes its own Escape.
    if (!isActiveWindow() || QApplication::activePopupWidget() || escapeOfPopup)
        return false;
    QListWidget* list = nullptr;
    QCheckBox* selectAll = nullptr;
    if (ui.listWidget_import && ui.listWidget_import->isVisible()) {
        list = ui.listWidget_import;
        selectAll = ui.checkBox_import_all;
    } else if (queueTabCurrent()) {
        list = ui.listWidget_queue;
        selectAll = ui.checkBox_queue_all;
    }
    if (!list || importQueueController->checkedRowCount(list) <= 0)
        return false;
    refreshImportSelectionState(list, selectAll);
    scheduleDeferredUiRefresh();
    return true;
}

// Popups whose width is fixed stay that wide and inside the window.
void MainWindow::clampPopupWidth(QObject* watched)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->property("popupClamp").toBool())
        return;
    const int width = widget->property("popupFixedWidth").toInt();
    if (width <= 0)
        return;
    widget->setMinimumWidth(width);
    widget->setMaximumWidth(width);
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        QWidget* container = view->window();
        container->setMinimumWidth(width);
        container->setMaximumWidth(width);
        keepPopupInsideWindow(container);
        return;
    }
    keepPopupInsideWindow(widget);
}

void MainWindow::keepPopupInsideWindow(QWidget* popup)
{
    if (!popup || !popup->isWindow())
        return;
    const QRect bounds = popupBounds().adjusted(kPopupInset, kPopupInset, -kPopupInset, -kPopupInset);
    QRect frame = popup->frameGeometry();
    if (!frame.isValid())
        frame = popup->geometry();
    if (!bounds.isValid() || !frame.isValid())
        return;
    int x = frame.x();
    if (frame.right() > bounds.right())
        x -= frame.right() - bounds.right();
    x = std::max(x, bounds.left());
    int y = frame.y();
    if (frame.bottom() > bounds.bottom())
        y -= frame.bottom() - bounds.bottom();
    y = std::max(y, bounds.top());
    if (x != frame.x() || y != frame.y())
        popup->move(x, y);
}

// The custom ratio popup moves by its header, kept a margin inside the
// visible window area on each axis where it fits.
bool MainWindow::filterTransientPopupDrag(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
        return false;
    QWidget* popup = transientPopup;
    auto* header = qobject_cast<QWidget*>(watched);
    const bool onHeader = popup && header && header->objectName() == QLatin1String("headerWidget") &&
                          popup->isAncestorOf(header);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (onHeader && type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        transientPopupDragOffset = mouse->globalPosition().toPoint() - popup->frameGeometry().topLeft();
        return true;
    }
    if (onHeader && type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        QPoint target = mouse->globalPosition().toPoint() - transientPopupDragOffset;
        const QRect bounds = popupBounds();
        if (bounds.isValid()) {
            const int maxX = bounds.x() + bounds.width() - popup->width() - kPopupDragMargin;
            const int maxY = bounds.y() + bounds.height() - popup->height() - kPopupDragMargin;
            if (maxX >= bounds.left() + kPopupDragMargin)
                target.setX(std::clamp(target.x(), bounds.left() + kPopupDragMargin, maxX));
            if (maxY >= bounds.top() + kPopupDragMargin)
                target.setY(std::clamp(target.y(), bounds.top() + kPopupDragMargin, maxY));
        }
        popup->move(target);
        return true;
    }
    if (type == QEvent::MouseButtonPress)
        releaseSettingsInputFocus(watched);
    return false;
}

// Every tooltip is the styled one; the native tooltip never shows.
bool MainWindow::filterTooltip(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Leave || type == QEvent::MouseButtonPress || type == QEvent::Hide) {
        korvane::app::ui::hideStyledTooltip();
        return false;
    }
    if (type != QEvent::ToolTip)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    const QPoint globalPos = static_cast<QHelpEvent*>(event)->globalPos();
    auto show = [&](QWidget* anchor, const QString& text) {
        if (text.trimmed().isEmpty())
            korvane::app::ui::hideStyledTooltip();
        else
            korvane::app::ui::showStyledTooltip(anchor, globalPos, text, darkAppearance);
        return true;
    };
    QTabBar* settingsTabs = ui.tabWidget_2 ? ui.tabWidget_2->tabBar() : nullptr;
    if (settingsTabs && watched == settingsTabs) {
        const int index = settingsTabs->tabAt(settingsTabs->mapFromGlobal(globalPos));
        if (index < 0 || index != ui.tabWidget_2->indexOf(ui.tab)) {
            korvane::app::ui::hideStyledTooltip();
            return true;
        }
        return show(settingsTabs, settingsTabs->tabData(index).toString());
    }
    if (widget == reverseButton)
        return show(widget, widget->toolTip());
    if (widget->isVisible() && !widget->toolTip().trimmed().isEmpty())
        return show(widget, widget->toolTip());
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (!view)
        view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
    if (view && (view == widget || view->viewport() == widget)) {
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(globalPos));
        return show(view->viewport(), index.data(Qt::ToolTipRole).toString());
    }
    return false;
}

bool MainWindow::filterFloatingPointer(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove && fullView) {
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (global != lastCursorPos) {
            lastCursorPos = global;
            showFloatingControls();
        }
        return false;
    }
    if (type == QEvent::Leave && fullView && watched == this) {
        if (ui.controlsFrame && !ui.controlsFrame->underMouse())
            autoHideFloatingControls();
        return false;
    }
    if (type != QEvent::MouseButtonDblClick)
        return false;
    if (fullView) {
        QWidget* controls = ui.controlsFrame;
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (!controls || !globalRectOf(controls).contains(at))
            toggleFullscreen();
        return true;
    }
    if (glViewWindow && watched == glViewWindow) {
        toggleFullscreen();
        return true;
    }
    return watched == ui.label_video || (videoAspectMat && watched == videoAspectMat);
}

bool MainWindow::filterViewerArea(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Resize || type == QEvent::Show) && watched == ui.label_video && videoAspectMat)
        updatePreviewAspect();
    if ((type == QEvent::Resize || type == QEvent::Show) && watched == ui.label_video && placeholderShown)
        fitVideoPlaceholder();
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && perfWarningLabel &&
        ui.comboBox_FPS && (watched == ui.comboBox_FPS || watched == ui.comboBox_FPS->parent()))
        updateFpsControlWidths();
    if (type == QEvent::MouseButtonPress && perfWarningLabel && watched == perfWarningLabel) {
        korvane::app::ui::showStyledTooltip(perfWarningLabel, QCursor::pos(), perfWarningLabel->toolTip(),
                                            darkAppearance);
        return true;
    }
    return false;
}

// The part of a widget that is on its screen's usable area.
QRect MainWindow::visibleGlobalRect(const QWidget* w) const
{
    if (!w)
        return QRect();
    const QRect rect = globalRectOf(w);
    QScreen* screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return rect;
    const QRect available = screen->availableGeometry();
    if (available.isValid()) {
        const QRect visible = available.intersected(rect);
        if (visible.isValid() && !visible.isEmpty())
            return visible;
    }
    return rect;
}

QRect MainWindow::popupBounds() const
{
    return visibleGlobalRect(this);
}
