// The setters main calls with the start-up options before showing the
// window (several also serve the window later), and the deferred auto-play.
// GUI thread only.
#include "app/ui/mainwindow/MainWindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/ui/theme/ThemePalette.h"
#include "app/ui/theme/ThemedIcon.h"
#include "app/ui/view/GLViewWindow.h"
#include "common/Logging.h"
#include "common/QtFormat.h"
#include "core/isp/RawISPProcessorGL.h"
#include "core/playback/PlayerEngine.h"

namespace {

constexpr int kAutoPlayAttempts = 150;
constexpr int kAutoPlayRetryMs = 100;
constexpr double kFpsMatchTolerance = 0.1;

} // namespace

// The mode belongs to the processor that exists now; a later one starts in
// its own default mode.
void MainWindow::setPboMode(const QString& mode)
{
    if (!previewIsp)
        return;
    using korvane::core::RawISPProcessorGL;
    int value = RawISPProcessorGL::PboAuto;
    if (mode == QLatin1String("persistent"))
        value = RawISPProcessorGL::PboPersistent;
    else if (mode == QLatin1String("orphan"))
        value = RawISPProcessorGL::PboOrphan;
    previewIsp->setPboMode(value);
}

void MainWindow::setShowFps(bool show)
{
    showFps = show;
    if (glViewWindow)
        glViewWindow->setShowFps(show);
    updateWindowTitle();
}

void MainWindow::setStartupIspFragment(const QString& fragment)
{
    const QString wanted = fragment.trimmed().toLower();
    ispFragmentPreference = wanted == QLatin1String("amaze") ? QStringLiteral("amaze") : QStringLiteral("3x3");
    LogStream(LogLevel::Info) << "[ISP] Startup fragment preference: " << ispFragmentPreference;
    if (previewIsp) {
        korvane::core::ISPParams params = previewIsp->params();
        params.reserved = 0;
        previewIsp->setParams(params);
    }
}

void MainWindow::setStartupFrame(int frame)
{
    startupFrame = std::max(frame, 0);
}

// Stored only: the window holds no raw post-processor.
void MainWindow::setStartupServoMode(int mode)
{
    startupServoMode = std::clamp(mode, 0, 2);
}

// Stored only, for the same reason; nothing is logged.
void MainWindow::setStartupIsoOverride(int iso)
{
    startupIso = std::max(iso, 0);
}

void MainWindow::setFalseColorEnabled(bool enabled)
{
    falseColorEnabled = enabled;
    if (QPushButton* button = ui.pushButton_false_color) {
        if (button->isChecked() != enabled) {
            const QSignalBlocker block(button);
            button->setChecked(enabled);
        }
        using namespace korvane::app::ui::theme;
        const QString icon = enabled ? currentPalette(darkAppearance).brandIcons[FalseColorBrandIcon]
                                     : QStringLiteral(":/KORVANE/icon/false_color_off.svg");
        button->setIcon(themedIcon(icon, darkAppearance));
    }
    if (glViewWindow)
        glViewWindow->setFalseColor(enabled);
}

// Rates that no entry of the frame-rate selector shows leave it as it is.
void MainWindow::setTargetFps(double fps)
{
    targetFps = fps;
    if (engine)
        engine->setTargetFps(fps);
    QComboBox* combo = ui.comboBox_FPS;
    if (!combo)
        return;
    for (int i = 0; i < std::min(combo->count(), 7); ++i) {
        if (std::abs(frameRateOfFpsIndex(i) - fps) <= kFpsMatchTolerance) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(i);
            return;
        }
    }
}

// The command line's switch; KORVANE_CONTINUOUS_RENDER is read by the
// constructor.
void MainWindow::setContinuousRender(bool enabled)
{
    continuousRenderEnabled = enabled;
    setContinuousRenderActive(playing);
}

void MainWindow::startAutoPlay()
{
    if (!autoPlayArmed) {
        autoPlayArmed = true;
        autoPlayAttemptsLeft = kAutoPlayAttempts;
    }
    QTimer::singleShot(0, this, [this] { autoPlayStep(); });
}

// One attempt: plays once a clip is ready and the engine takes play (its
// video pipeline is up), else tries again 100 ms later until the attempts
// run out.
void MainWindow::autoPlayStep()
{
    if (!autoPlayArmed)
        return;
    if (clipReady && engine && engine->isPlaying()) {
        LogStream(LogLevel::Info) << "[GuiAutomation] auto_play already active frame=" << currentFrame;
        autoPlayArmed = false;
        return;
    }
    if (clipReady && engine && engine->isVideoPipelineInitialized()) {
        LogStream(LogLevel::Info) << "[GuiAutomation] auto_play starting frame=" << currentFrame << " range=["
                                  << rangeStart << "," << rangeEnd << "]";
        on_pushButton_playpause_clicked();
        if (engine->isPlaying()) {
            autoPlayArmed = false;
            return;
        }
    }
    if (--autoPlayAttemptsLeft > 0) {
        QTimer::singleShot(kAutoPlayRetryMs, this, [this] { startAutoPlay(); });
        return;
    }
    autoPlayArmed = false;
    LogStream(LogLevel::Warn) << "[GuiAutomation] auto_play timeout";
}
