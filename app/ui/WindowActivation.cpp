#include "app/ui/WindowActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace korvane::app::ui {

namespace {

// A shown modal window that belongs to `window`: one of its dialogs, or an
// application-modal window that blocks every window.
bool modalOver(const QWidget* candidate, const QWidget* window)
{
    if (candidate == window || !candidate->isVisible() || !candidate->isWindow()
        || candidate->windowModality() == Qt::NonModal)
        return false;
    if (candidate->windowModality() == Qt::ApplicationModal)
        return true;
    for (const QWidget* owner = candidate->parentWidget(); owner; owner = owner->parentWidget()) {
        if (owner->window() == window)
            return true;
    }
    return false;
}

} // namespace

void bringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    window->show();
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    // Without a window manager nothing keeps a dialog above its window: the
    // window's open modal dialogs go back on top, the one that takes input
    // last, and it gets the focus.
    QWidget* active = QApplication::activeModalWidget();
    QWidget* focus = window;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != active && modalOver(top, window)) {
            top->raise();
            focus = top;
        }
    }
    if (active && modalOver(active, window)) {
        active->raise();
        focus = active;
    }
    focus->activateWindow();
}

void returnKeyboardTo(QWidget* window, QWidget* focus)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return;
    // A dialog still open above the window keeps the keyboard.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window)
        return;
    // Asked of the window system, not of the widget: a tool window counts as
    // active while its owner is.
    if (QGuiApplication::focusWindow() != window->windowHandle())
        window->activateWindow();
    if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled() && !focus->hasFocus())
        focus->setFocus(Qt::ActiveWindowFocusReason);
}

KeyboardReturn::KeyboardReturn(QWidget* opener)
    : window(opener ? opener->window() : nullptr)
    , focus(window ? window->focusWidget() : nullptr)
{
}

KeyboardReturn::~KeyboardReturn()
{
    returnKeyboardTo(window, focus);
}

} // namespace korvane::app::ui
