// The application-wide events the window shell reacts to: appearance and
// accent changes (one deferred theme pass), menus shown (rounded corners),
// combo popups whose width is locked, and the mouse in and around full view.
#include "app/ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "app/ui/view/GLViewWindow.h"

// Filters events for the whole application on behalf of one main window, which is both its QObject
// parent and the target of its calls. shellEvents() creates it on first use and installs it on the
// application object, so eventFilter sees events before their receivers do. Theme passes, menu
// rounding and full view changes are put off to the event loop, while popup widths and the
// floating controls are handled at once. A double click that switches full view is the one event
// it consumes; the others travel on.
class MainWindow::ShellEventWatcher : public QObject {
public:
    explicit ShellEventWatcher(MainWindow* window) : QObject(window), w(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DynamicPropertyChange:
            if (watched == QCoreApplication::instance()) {
                const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
                if (name == "korvaneAppearance" || name == "korvaneAccentTheme")
                    w->scheduleApplyTheme();
            }
            break;
        case QEvent::Show:
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                const QPointer<QMenu> guard = menu;
                // The mask needs the menu's final size and window handle, so it waits for the show
                // to finish. With the menu as timer context, the call is dropped if the menu is
                // destroyed first.
                QTimer::singleShot(0, menu, [this, guard] { w->roundMenuCorners(guard); });
            }
            clampPopupWidth(watched);
            break;
        case QEvent::Resize:
            clampPopupWidth(watched);
            break;
        case QEvent::MouseButtonDblClick:
            return onDoubleClick(watched, static_cast<QMouseEvent*>(event));
        case QEvent::MouseMove:
            if (w->fullView) {
                const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
                // One physical move can reach several receivers in turn; comparing global
                // positions makes it count once, and a move event without real movement does not
                // bring the controls back.
                if (global != w->lastCursorPos) {
                    w->lastCursorPos = global;
                    w->showFloatingControls();
                }
            }
            break;
        case QEvent::Leave:
            // Leave events of child widgets are ignored, and moving onto the floating controls
            // does not hide them.
            if (w->fullView && watched == w && !w->cursorOverFloatingControls())
                w->autoHideFloatingControls();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void clampPopupWidth(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->property("popupClamp").toBool())
            return;
        const int fixed = widget->property("popupFixedWidth").toInt();
        // The resize raises another Resize event that comes back here, and the width test ends
        // that recursion. With popupFixedWidth 180, a popup arriving at 240 is set to 180 and the
        // nested call does nothing.
        if (fixed > 0 && widget->width() != fixed)
            widget->resize(fixed, widget->height());
    }

    bool onDoubleClick(QObject* watched, QMouseEvent* event)
    {
        QFrame* controls = w->ui.controlsFrame;
        if (w->fullView) {
            // Inside the floating controls a double click stays theirs.
            if (controls && controls->isVisible() &&
                controls->frameGeometry().contains(event->globalPosition().toPoint()))
                return false;
            // The same click can arrive at the native window handle or at a widget, so both forms
            // are accepted as long as they belong to this window.
            if (watched == w->glViewWindow || watched == w->windowHandle() ||
                (qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->window() == w)) {
                QTimer::singleShot(0, w, [this] { w->setFullView(false); });
                return true;
            }
            return false;
        }
        if (w->glViewWindow && watched == w->glViewWindow) {
            QTimer::singleShot(0, w, [this] { w->setFullView(true); });
            return true;
        }
        return false;
    }

    MainWindow* w;
};

QObject* MainWindow::shellEvents()
{
    if (!shellWatcher) {
        shellWatcher = new ShellEventWatcher(this);
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(shellWatcher);
    }
    return shellWatcher;
}
