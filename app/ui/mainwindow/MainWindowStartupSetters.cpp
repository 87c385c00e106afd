// The setters main calls with the start-up options before showing the window.
#include "app/ui/mainwindow/MainWindow.h"

#include <algorithm>

#include "common/Logging.h"
#include "common/QtFormat.h"

void MainWindow::setPboMode(const QString& /*mode*/)
{
    // The upload mode belongs to the preview's processor, which the window
    // does not make yet.
}

void MainWindow::setShowFps(bool show)
{
    showFps = show;
}

void MainWindow::setStartupIspFragment(const QString& fragment)
{
    const QString wanted = fragment.trimmed().toLower();
    ispFragmentPreference = wanted == QLatin1String("amaze") ? QStringLiteral("amaze") : QStringLiteral("3x3");
    LogStream(LogLevel::Info) << "[ISP] Startup fragment preference: " << ispFragmentPreference;
}

void MainWindow::setStartupFrame(int frame)
{
    startupFrame = std::max(frame, 0);
}

void MainWindow::setStartupServoMode(int mode)
{
    startupServoMode = std::clamp(mode, 0, 2);
}

void MainWindow::setStartupIsoOverride(int iso)
{
    startupIso = std::max(iso, 0);
    LogStream log(LogLevel::Info);
    log << "[GuiAutomation] startup ISO override=";
    if (startupIso > 0)
        log << startupIso;
    else
        log << "auto";
}

void MainWindow::setFalseColorEnabled(bool enabled)
{
    falseColorEnabled = enabled;
}

void MainWindow::setTargetFps(double fps)
{
    targetFps = fps;
}

void MainWindow::startAutoPlay()
{
    autoPlayArmed = true;
}
