/*
 * Keeps the start-up options in fields, bringing some of them into range first, and collects the
 * files handed over for opening. The setters do not depend on one another, so their order is free.
 */
#include "app/ui/MainWindow.h"

#include "common/Logging.h"
#include "common/QtFormat.h"

#include <QCoreApplication>

#include <algorithm>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    resize(1280, 800);
    refreshWindowTitle();
}

MainWindow::~MainWindow() = default;

void MainWindow::setPboMode(const QString& /*mode*/)
{
    // The upload mode belongs to the preview's ISP processor, which this
    // window does not hold yet.
}

void MainWindow::setShowFps(bool show)
{
    showFps_ = show;
    refreshWindowTitle();
}

void MainWindow::setStartupIspFragment(const QString& fragment)
{
    // Blanks around the name and its case do not matter: " AMaZE " is stored as "amaze".
    const QString wanted = fragment.trimmed().toLower();
    startupIspFragment_ = wanted == QLatin1String("amaze") ? QStringLiteral("amaze")
                                                           : QStringLiteral("3x3");
    LogStream(LogLevel::Info) << "[ISP] Startup fragment preference: " << startupIspFragment_;
}

void MainWindow::setStartupFrame(int frame)
{
    // Negative frames become 0, so the initial -1 remains only while this setter has not been
    // called.
    startupFrame_ = std::max(frame, 0);
}

void MainWindow::setStartupServoMode(int mode)
{
    // Out-of-range modes go to the nearest end: 7 becomes 2, -1 becomes 0.
    startupServoMode_ = std::clamp(mode, 0, 2);
}

void MainWindow::setStartupIsoOverride(int iso)
{
    // Zero and below are both stored as 0, which the log shows as "auto".
    startupIsoOverride_ = std::max(iso, 0);
    LogStream log(LogLevel::Info);
    log << "[GuiAutomation] startup ISO override=";
    if (startupIsoOverride_ > 0)
        log << startupIsoOverride_;
    else
        log << "auto";
}

void MainWindow::setFalseColorEnabled(bool enabled)
{
    falseColorEnabled_ = enabled;
}

void MainWindow::setTargetFps(double fps)
{
    targetFps_ = fps;
}

void MainWindow::startAutoPlay()
{
    autoPlayArmed_ = true;
}

void MainWindow::openFilesFromOS(const QStringList& files)
{
    LogStream(LogLevel::Info) << "[OSOpen] MainWindow::openFilesFromOS files="
                              << files.join(QStringLiteral("; "));
    // The clip list is not populated yet: keep the files for its import.
    pendingOsOpenFiles_.append(files);
    // The count includes files kept by earlier calls, since each call appends.
    LogStream(LogLevel::Info)
        << "[OSOpen] Deferring OS-open files until initial population finishes. pending="
        << pendingOsOpenFiles_.size();
}

void MainWindow::refreshWindowTitle()
{
    // Reads the name at the time of the call; a later change of it needs another refresh.
    setWindowTitle(QCoreApplication::applicationName());
}
