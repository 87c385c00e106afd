// The drawer window: construction, placement against the main window, the
// slide, following the main window, closing and the load request.
#include "app/ui/presets/PresetPanelDialog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "app/ui/presets/PresetCards.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/widgets/WindowCompositing.h"

namespace korvane::app::ui {

namespace {

// QEvent::ScreenChangeInternal, and QEvent::DevicePixelRatioChange of later
// Qt versions (never sent by this one), compared as numbers.
constexpr int kScreenChangeEvent = 216;
constexpr int kDevicePixelRatioChangeEvent = 222;

bool isScreenChange(const QEvent* event)
{
    const int type = static_cast<int>(event->type());
    return type == kScreenChangeEvent || type == kDevicePixelRatioChangeEvent;
}

// Rounds to the nearest integer, halves away from zero (10.5 gives 11), and limits the result
// first, because converting a double outside the range of int is undefined behaviour.
int clampToInt(double v)
{
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::round(v), lo, hi));
}

} // namespace

PresetPanelDialog::PresetPanelDialog(QWidget* parent, bool darkAppearance, PresetStore* presetStore)
    : QDialog(parent)
    , store(presetStore)
    , dark(darkAppearance)
    , blends(translucentWindowsBlend())
{
    setObjectName(QStringLiteral("DialogPresetPanel"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(false);

    // Animates the slideOffset property by name, so each step arrives in setSlideOffset. The
    // window stays put and its contents move inside it.
    slide = new QPropertyAnimation(this, QByteArrayLiteral("slideOffset"), this);
    // However the dialog ends (a close animation or a window-system close),
    // no earlier close animation may end it a second time.
    connect(this, &QDialog::finished, this, [this] {
        slide->stop();
        disconnect(slide, &QPropertyAnimation::finished, this, nullptr);
    });
    // Installed on the application, not just on the parent, because a press that closes the drawer
    // can land on another widget of the main window. eventFilter sorts out what concerns the
    // drawer.
    if (parent)
        qApp->installEventFilter(this);

    // Matters when there is no parent; otherwise updatePlacement sets a fixed size from the host.
    resize(520, 620);

    surface = new QWidget(this);
    surface->setObjectName(QStringLiteral("presetPanelSurface"));
    surface->setAttribute(Qt::WA_StyledBackground);
    // Without blending the strip and the slide would show black: the panel
    // then stands alone against the main window and opens at once.
    if (parent) {
        if (blends)
            shadow = new PresetDrawerShadow(this);
    } else {
        // A layout is used only without a parent. With one, placeDrawer positions the surface by
        // hand, and a layout would pull it back during the slide.
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(surface);
    }

    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(0, 0, 0, 0);
    surfaceLayout->setSpacing(0);
    stack = new QStackedWidget(surface);
    stack->setObjectName(QStringLiteral("presetStack"));
    surfaceLayout->addWidget(stack);
    // The order of insertion fixes the page numbers used throughout: 0 is the list, 1 the detail
    // page.
    stack->addWidget(buildListPage(stack));
    stack->addWidget(buildDetailPage(stack));
    stack->setCurrentIndex(0);

    // Follows the page construction because it puts icons on buttons created there.
    applyTheme(darkAppearance);
    reloadPresets();
}

PresetPanelDialog::~PresetPanelDialog()
{
    // Deleting a null pointer is harmless, which covers a drawer built without a shadow.
    delete shadow.data();
}

void PresetPanelDialog::setLoadEnabled(bool on)
{
    // requestLoad checks this flag too, so a request arriving by another way than the buttons is
    // refused as well.
    loadEnabled = on;
    const auto cursor = on ? Qt::PointingHandCursor : Qt::ArrowCursor;
    QList<QPushButton*> buttons;
    if (detailLoadButton)
        buttons << detailLoadButton;
    for (PresetCard* card : std::as_const(cards))
        buttons << card->loadButton();
    for (QPushButton* button : std::as_const(buttons)) {
        button->setEnabled(on);
        button->setCursor(cursor);
    }
}

void PresetPanelDialog::applyTheme(bool darkAppearance)
{
    // The decimal editors hold a pointer to this member, so their hints follow the new theme
    // without further calls.
    dark = darkAppearance;
    const QIcon close = theme::themedIcon(QStringLiteral(":/KORVANE/icon/action_close.svg"), dark);
    for (QToolButton* button : {listCloseButton, detailCloseButton})
        if (button)
            button->setIcon(close);
    if (backButton)
        backButton->setIcon(theme::themedIcon(QStringLiteral(":/KORVANE/icon/back_to_presets.svg"), dark));
}

// Offset 0 is fully open, and an offset of width() puts the contents entirely beyond the right
// edge of the window.
void PresetPanelDialog::setSlideOffset(int value)
{
    offset = value;
    placeDrawer();
}

// Fits the drawer to the right edge and full height of the host. A host 1000 wide with a total of
// 600 puts the window at x 400 in host coordinates.
void PresetPanelDialog::updatePlacement()
{
    QWidget* host = parentWidget();
    if (!host || placing)
        return;
    // Resizing and moving below send events back into event(); the flag stops the move from
    // starting another placement.
    placing = true;
    const int pw = host->width();
    // The share of the host width is fixed at the first placement and reused when the host is
    // resized: half the host, or less if the maximum is smaller. A host of width 0 gives a ratio
    // of 0, so it is worked out again next time.
    if (widthRatio == 0.0)
        widthRatio = std::min(0.5 * pw, double(kMaxPanelWidth)) / std::max(pw, 1);
    // std::lround rounds halves away from zero.
    const int panel = std::clamp(static_cast<int>(std::lround(pw * widthRatio)), kMinPanelWidth, kMaxPanelWidth);
    const int total = std::min(pw, panel + shadowStripWidth());
    setFixedSize(total, host->height());
    move(host->mapToGlobal(QPoint(pw - total, 0)));
    placeDrawer();
    placing = false;
}

int PresetPanelDialog::shadowStripWidth() const
{
    return blends ? kShadowWidth : 0;
}

void PresetPanelDialog::placeDrawer()
{
    if (!parentWidget() || !surface)
        return;
    // In a window 520 wide with a strip of 20 and an offset of 100, the surface starts at x 120
    // with width 500 and the shadow at x 100.
    const int s = std::min(width(), shadowStripWidth());
    surface->setGeometry(s + offset, 0, width() - s, height());
    if (shadow) {
        shadow->setGeometry(offset, 0, s, height());
        shadow->show();
    }
}

void PresetPanelDialog::schedulePlacementRefresh()
{
    if (!parentWidget() || placementRefreshPending)
        return;
    placementRefreshPending = true;
    // The zero timer waits until the current event has been handled, and the flag merges several
    // requests into one refresh. It is cleared before the work, so a change during the refresh can
    // queue another.
    QTimer::singleShot(0, this, [this] {
        placementRefreshPending = false;
        updatePlacement();
        update();
    });
}

void PresetPanelDialog::setVisible(bool visible)
{
    QWidget* host = parentWidget();
    if (!visible || isVisible() || !host) {
        QDialog::setVisible(visible);
        return;
    }
    // Size and offset are set before the window appears, so that its first frame does not show the
    // drawer open ahead of the slide.
    updatePlacement();
    setSlideOffset(width());
    QDialog::setVisible(true);

    // Connected anew at each showing, since the host's native window may not have existed earlier
    // or may have been replaced.
    disconnect(screenConnection);
    screenConnection = {};
    if (QWindow* hostWindow = host->window()->windowHandle())
        screenConnection = connect(hostWindow, &QWindow::screenChanged, this,
                                   &PresetPanelDialog::schedulePlacementRefresh);
}

void PresetPanelDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Clears what the last closing left behind, so the same dialog can be shown again.
    closing = false;
    loadAccepted = false;
    slide->stop();
    // A handler left from an interrupted close would call done() when the slide-in finishes.
    disconnect(slide, &QPropertyAnimation::finished, this, nullptr);
    updatePlacement();
    if (!parentWidget())
        return;
    // Without blending the duration is 0, and the animation jumps straight to its end value.
    slide->setDuration(blends ? kSlideInMs : 0);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(width());
    slide->setEndValue(0);
    slide->start();
    if (listCloseButton)
        listCloseButton->setFocus(Qt::OtherFocusReason);
    // Focus counts only in the active window: without it Escape would reach
    // the main window, and the next press there would only close the drawer.
    activateWindow();
}

void PresetPanelDialog::closeDrawer()
{
    // A second request during the slide-out does nothing, and unsaved edits can keep the drawer
    // open. Callers must not assume that it closes.
    if (closing || !confirmLeaveUnsaved())
        return;
    closing = true;
    slide->stop();
    disconnect(slide, &QPropertyAnimation::finished, this, nullptr);
    slide->setDuration(blends ? kSlideOutMs : 0);
    slide->setEasingCurve(QEasingCurve::InCubic);
    // Starts at the current offset, so closing during the slide-in continues from there without a
    // jump.
    slide->setStartValue(offset);
    slide->setEndValue(width());
    connect(slide, &QPropertyAnimation::finished, this, [this] {
        // The keyboard goes back to the main window with the drawer.
        if (isActiveWindow())
            if (QWidget* host = parentWidget())
                host->window()->activateWindow();
        done(loadAccepted ? 1 : 0);
    });
    slide->start();
}

void PresetPanelDialog::requestLoad(const QString& id)
{
    if (!loadEnabled || id.isEmpty() || closing)
        return;
    if (!confirmLeaveUnsaved())
        return;
    // The guard may have run a box, during which either could change.
    if (!loadEnabled || closing)
        return;
    selectedId = id;
    // Set before closeDrawer, because the end of the slide turns it into the dialog's result of 1.
    loadAccepted = true;
    emit loadRequested(id);
    closeDrawer();
}

void PresetPanelDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Escape goes back one level at a time: from the detail page to the list, from the list out.
    // The QDialog default would reject at once, past the guard and the slide.
    if (stack && stack->currentIndex() == 1)
        showListPage();
    else
        closeDrawer();
}

bool PresetPanelDialog::event(QEvent* event)
{
    // A window-system close during the slide-out would end the dialog at
    // once and with result 0; the slide ends it with its own result.
    if (event->type() == QEvent::Close && closing) {
        event->ignore();
        return true;
    }
    // Shortcuts of the main window stay live in its tool windows: its Escape
    // would take the key before the drawer saw it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which reaches
        // keyPressEvent.
        event->accept();
        return true;
    }
    const bool handled = QDialog::event(event);
    if (isScreenChange(event))
        schedulePlacementRefresh();
    else if (event->type() == QEvent::Resize)
        placeDrawer();
    else if (event->type() == QEvent::Move && isVisible() && !placing)
        updatePlacement();
    return handled;
}

bool PresetPanelDialog::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* host = parentWidget();
    if (host && watched == host)
        followHost(event);
    // Returning true swallows the press, so the click that closes the drawer does not also operate
    // what lies under it.
    if (host && isVisible() && event->type() == QEvent::MouseButtonPress && closesOnOutsidePress(watched, event))
        return true;
    return QDialog::eventFilter(watched, event);
}

void PresetPanelDialog::followHost(QEvent* event)
{
    QWidget* host = parentWidget();
    const QEvent::Type type = event->type();
    if (isScreenChange(event)) {
        schedulePlacementRefresh();
    } else if (type == QEvent::Hide || (type == QEvent::WindowStateChange && host->isMinimized())) {
        if (isVisible()) {
            // The flag records that the drawer was open, so it returns with the host; one that was
            // already closed stays closed. hide() skips the guard, and unsaved edits wait in the
            // editors.
            hiddenWithHost = true;
            hide();
        }
    } else if (type == QEvent::Show || type == QEvent::WindowStateChange) {
        if (hiddenWithHost && host->isVisible() && !host->isMinimized()) {
            hiddenWithHost = false;
            // Goes through setVisible and showEvent, so the drawer is placed afresh and slides in
            // again.
            show();
        }
    } else if (type == QEvent::Move || type == QEvent::Resize) {
        updatePlacement();
    }
}

bool PresetPanelDialog::closesOnOutsidePress(QObject* watched, QEvent* event)
{
    // An open combo list or the unsaved-changes box must receive its own presses.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
    const QPoint at(clampToInt(global.x()), clampToInt(global.y()));
    // The shadow strip lies outside the surface, so a press there counts as outside.
    if (surface && surface->rect().contains(surface->mapFromGlobal(at)))
        return false;

    QWidget* hostWindow = parentWidget()->window();
    // Qt sends a press to the native window before the widget, and an application filter sees
    // both; hence the two branches.
    if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == hostWindow || widget == this) {
            closeDrawer();
            // The press is consumed even when the guard keeps the drawer open.
            return true;
        }
        return false;
    }
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        QWindow* native = hostWindow->windowHandle();
        // Includes native child windows embedded in the main window, which receive presses in
        // their own right.
        if (native && (window == native || native->isAncestorOf(window))) {
            closeDrawer();
            return true;
        }
    }
    return false;
}

} // namespace korvane::app::ui
