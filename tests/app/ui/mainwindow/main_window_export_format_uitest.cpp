// A user change of the export format writes both keys and ends the wait for
// a saved choice; with --show-fps the title carries the diagnostics line.
#include <gtest/gtest.h>

#include <QSettings>

#include "MainWindowTestAccess.h"
#include "app/ui/mainwindow/EncoderProbeAccess.h"

using Access = MainWindowTestAccess;
namespace ui = korvane::app::ui;

namespace {

class MainWindowExportFormatPending : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().remove("exportFormatId");
        ui::encoderProbeAccess() =
            ui::EncoderProbeAccess{[] {}, [] { return false; }, [](const ExportFormatInfo&) { return true; }};
    }
    void TearDown() override
    {
        window.reset();
        ui::encoderProbeAccess() = mwtest::heldBackEncoderProbe();
        QSettings().remove("exportFormatId");
        QSettings().remove("exportFormatIndex");
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowExportFormatPending, AUserChangeStoresTheIdAndThePosition)
{
    QSettings().setValue("exportFormatId", 3); // never listed: stays pending
    window = mwtest::freshWindow();
    QComboBox* formats = Access::ui(*window).comboBox_export_format_main;
    EXPECT_EQ(Access::pendingExportFormatId(*window), 3);
    formats->setCurrentIndex(formats->findData(6));
    EXPECT_EQ(QSettings().value("exportFormatId").toInt(), 6);
    EXPECT_EQ(QSettings().value("exportFormatIndex").toInt(), formats->currentIndex());
    EXPECT_EQ(Access::pendingExportFormatId(*window), -1);
    EXPECT_FALSE(Access::ui(*window).comboBox_export_resolution_main->isEnabled());
    formats->setCurrentIndex(formats->findData(1));
    EXPECT_TRUE(Access::ui(*window).comboBox_export_resolution_main->isEnabled());
}

TEST_F(MainWindowExportFormatPending, TheTitleCarriesTheDiagnosticsOnlyWithShowFps)
{
    window = mwtest::freshWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Without a title bar the diagnostics go into the window title itself.
    Access::setTitleBar(*window, nullptr);
    window->setShowFps(false);
    Access::setMeasuredFps(*window, 30.0);
    EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("FPS")));
    window->setShowFps(true);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("FPS 30.0 | RR "))) << window->windowTitle().toStdString();
}

} // namespace
