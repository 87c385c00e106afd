#include "app/ui/WindowActivation.h"

#include <QWidget>

namespace korvane::app::ui {

void bringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    window->show();
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

} // namespace korvane::app::ui
