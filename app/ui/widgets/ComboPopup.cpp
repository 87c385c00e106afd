/*
 * Restyles Qt's own popup window of a combo box instead of replacing it. An event filter spots
 * combo boxes and passes them to installUnifiedComboPopup, which dresses the list view, then its
 * container, and fits the popup both at once and after the current event. Properties on the
 * container and the view record which one-time additions are in place, so repeated calls add
 * nothing twice.
 */
#include "app/ui/widgets/ComboPopup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace korvane::app::ui {

namespace {

QWidget* popupContainerOf(QComboBox* combo, QAbstractItemView** viewOut = nullptr)
{
    QAbstractItemView* view = combo ? combo->view() : nullptr;
    QWidget* container = view ? view->window() : nullptr;
    // A view whose window is the combo box's own window is not inside a popup; dressing that would
    // change the flags and palette of the whole window.
    if (!container || container == combo->window())
        return nullptr;
    if (viewOut)
        *viewOut = view;
    return container;
}

// Refits the popup of `combo` after the current event, if it is open by then;
// dropped when the combo box is destroyed first.
void refitWhenShown(QComboBox* combo)
{
    QTimer::singleShot(0, combo, [combo] {
        QAbstractItemView* view = combo->view();
        if (view && view->window() && view->window()->isVisible())
            fitComboPopupToScreen(combo);
    });
}

void repolishScrollBar(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->updateGeometry();
}

void dressView(QAbstractItemView* view, bool dark)
{
    view->setProperty("darkTheme", dark);
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setContentsMargins(0, 0, 0, 0);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAutoScroll(false);
    QWidget* viewport = view->viewport();
    viewport->setAutoFillBackground(false);
    viewport->setMouseTracking(true);
    viewport->setObjectName(QStringLiteral("comboPopupViewport"));
}

void dressContainer(QWidget* container, bool dark)
{
    container->setProperty("darkTheme", dark);
    container->clearMask();
    const Qt::WindowFlags flags =
        container->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    // setWindowFlags hides a visible widget, so calling it on each pass would close an open popup.
    if (flags != container->windowFlags())
        container->setWindowFlags(flags);
    container->setAttribute(Qt::WA_TranslucentBackground, true);
    container->setAttribute(Qt::WA_NoSystemBackground, true);
    container->setAutoFillBackground(false);
    QPalette palette = container->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Window, Qt::transparent);
        palette.setBrush(group, QPalette::Base, Qt::transparent);
    }
    container->setPalette(palette);
    container->setContentsMargins(0, 0, 0, 0);
    if (auto* frame = qobject_cast<QFrame*>(container))
        frame->setFrameShape(QFrame::NoFrame);
    if (QLayout* layout = container->layout()) {
        // Keeps one pixel free on each side, the same border the fit subtracts from the view.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
    }
    // Without this mark each call would stack another event filter and replace the effect.
    if (!container->property("unifiedComboPopup").toBool()) {
        container->setProperty("unifiedComboPopup", true);
        container->installEventFilter(new ComboPopupSurface(container));
        container->setGraphicsEffect(new ComboPopupCorners(container));
    }
}

} // namespace

void installUnifiedComboPopup(QComboBox* combo, bool dark)
{
    QAbstractItemView* view = nullptr;
    QWidget* container = popupContainerOf(combo, &view);
    if (!container)
        return;

    // Read before the name is set: only the first call polishes the scroll bar again, so that
    // style rules matching the new view name reach it.
    const bool named = view->objectName() == QLatin1String("comboPopupView");
    view->setObjectName(QStringLiteral("comboPopupView"));
    if (!named)
        repolishScrollBar(view->verticalScrollBar());

    dressView(view, dark);
    dressContainer(container, dark);
    fitComboPopupToScreen(combo);
    // Qt may size and place the popup itself while showing it; the later fit overrides that.
    refitWhenShown(combo);

    // setItemDelegate takes no ownership, and without the mark each call would make another
    // delegate.
    if (!view->property("korvaneComboPopupDelegateInstalled").toBool()) {
        view->setItemDelegate(new ComboPopupDelegate(combo, view));
        view->setProperty("korvaneComboPopupDelegateInstalled", true);
    }
}

ComboPopupInstaller::~ComboPopupInstaller() = default;

bool ComboPopupInstaller::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Polish && type != QEvent::LayoutRequest)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // This handles the popup container rather than the combo box: its parent is the combo box,
    // which gets no Show event of its own when the popup opens.
    if (type == QEvent::Show && widget->property("unifiedComboPopup").toBool()) {
        if (auto* combo = qobject_cast<QComboBox*>(widget->parentWidget()))
            refitWhenShown(combo);
    }
    // The appearance is judged from the combo box's Base colour: a lightness of 127 counts as
    // dark, 128 as light.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        installUnifiedComboPopup(combo, combo->palette().color(QPalette::Base).lightness() < 128);
    return false;
}

} // namespace korvane::app::ui
