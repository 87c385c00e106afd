// The export format selector with the encoder probe held back by a fake:
// which formats are listed and when, the saved choice that waits for its
// encoder, the item tooltips, the hint of the settings tab, the enabled
// states of the two export selectors and the probe's polling timer.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTabBar>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/export/model/ExportFormats.h"
#include "app/ui/mainwindow/EncoderProbeAccess.h"
#include "support/LogCapture.h"

using Access = MainWindowTestAccess;
using korvane::test::LogCapture;
namespace ui = korvane::app::ui;

namespace {

struct FakeProbe {
    int starts = 0;
    bool finished = false;
    bool h264 = false;
    bool h265 = false;
};

class MainWindowExportFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().remove("exportFormatId");
        QSettings().remove("exportFormatIndex");
        ui::encoderProbeAccess() = ui::EncoderProbeAccess{
            [this] { ++probe.starts; }, [this] { return probe.finished; },
            [this](const ExportFormatInfo& row) {
                if (row.codec == ExportCodec::H264)
                    return probe.h264;
                if (row.codec == ExportCodec::H265)
                    return probe.h265;
                return true;
            }};
    }
    void TearDown() override
    {
        window.reset();
        ui::encoderProbeAccess() = mwtest::heldBackEncoderProbe();
        QSettings().remove("exportFormatId");
        QSettings().remove("exportFormatIndex");
    }
    void start() { window = mwtest::freshWindow(); }
    QComboBox* formats() { return Access::ui(*window).comboBox_export_format_main; }
    QComboBox* resolutions() { return Access::ui(*window).comboBox_export_resolution_main; }
    void poll() { Access::updateExportFormats(*window, true); }
    QString settingsHint()
    {
        auto* tabs = Access::ui(*window).tabWidget_2;
        return tabs->tabBar()->tabData(tabs->indexOf(Access::ui(*window).tab)).toString();
    }

    FakeProbe probe;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowExportFormat, VideoFormatsAppearOnceTheProbeFindsTheirEncoders)
{
    LogCapture::reset();
    start();
    EXPECT_TRUE(LogCapture::waitFor("[ExportFormatUI] visible formats=DNG Sequence,KRVC Clip"));
    EXPECT_TRUE(LogCapture::waitFor(
        "[ExportFormatUI] candidate index=2 display=H.265 (MP4) visibleInGui=1 requiresEncoder=1 runtimeAvailable=0"));
    EXPECT_TRUE(LogCapture::waitFor(
        "[ExportFormatUI] candidate index=3 display=ProRes 422 HQ (MOV) visibleInGui=1 requiresEncoder=1 "
        "runtimeAvailable=0"));
    EXPECT_TRUE(LogCapture::matching("candidate index=5").empty()); // not offered in the window
    EXPECT_EQ(mwtest::comboTexts(formats()), (QStringList{"DNG Sequence", "KRVC Clip"}));
    EXPECT_EQ(formats()->currentData().toInt(), 0);
    EXPECT_TRUE(formats()->itemIcon(0).isNull());

    probe.h264 = true;
    probe.h265 = true;
    poll();
    EXPECT_EQ(mwtest::comboTexts(formats()), (QStringList{"DNG Sequence", "H.265 (MP4)", "H.264 (MP4)", "KRVC Clip"}));
    EXPECT_EQ(formats()->currentText(), QStringLiteral("DNG Sequence"));
    // ProRes stays out even with its encoder.
    EXPECT_EQ(formats()->findData(3), -1);
    EXPECT_EQ(formats()->findData(4), -1);
}

TEST_F(MainWindowExportFormat, ASavedVideoFormatWaitsForItsEncoderWithoutWritingTheSettings)
{
    QSettings().setValue("exportFormatId", 2);
    start();
    EXPECT_EQ(formats()->currentData().toInt(), 0);
    EXPECT_EQ(Access::pendingExportFormatId(*window), 2);

    probe.h264 = true;
    poll();
    EXPECT_EQ(formats()->currentData().toInt(), 0);
    EXPECT_EQ(Access::pendingExportFormatId(*window), 2);

    probe.h265 = true;
    poll();
    EXPECT_EQ(formats()->currentText(), QStringLiteral("H.265 (MP4)"));
    EXPECT_EQ(Access::pendingExportFormatId(*window), -1);
    EXPECT_EQ(QSettings().value("exportFormatId").toInt(), 2);
    EXPECT_FALSE(QSettings().contains("exportFormatIndex"));
}

TEST_F(MainWindowExportFormat, SavedChoicesThatCannotBeListedOrComeFromTheIndex)
{
    // ProRes 422 HQ is never listed: the pending id stays.
    QSettings().setValue("exportFormatId", 3);
    start();
    probe.h264 = probe.h265 = true;
    poll();
    EXPECT_EQ(formats()->currentData().toInt(), 0);
    EXPECT_EQ(Access::pendingExportFormatId(*window), 3);
    window.reset();

    // Only the index, of the clip trim row; an index outside the table is ignored.
    const struct {
        int index;
        int selected;
    } cases[] = {{6, 6}, {99, 0}, {-4, 0}};
    for (const auto& c : cases) {
        QSettings().remove("exportFormatId");
        QSettings().setValue("exportFormatIndex", c.index);
        start();
        EXPECT_EQ(formats()->currentData().toInt(), c.selected) << c.index;
        window.reset();
    }
}

TEST_F(MainWindowExportFormat, ItemTooltipsCarryTheDescriptionAndTheEncoderWarning)
{
    probe.h264 = probe.h265 = true;
    start();
    const QString h264Intel =
        QStringLiteral("H.264 hardware encoder is very slow at >4K on Intel iGPU. Use 4K (4096×2160) or below.");
    const QString h265Intel =
        QStringLiteral("H.265 hardware encoder is extremely slow at >4K on Intel iGPU. Use H.264 or reduce to 4K.");
    const QString h264 = QStringLiteral(
        "H.264 hardware encoders don't support >4K (over 4096 px per side). Use H.265 for larger exports.");
    const struct {
        int intel;
        int id;
        QString tip;
    } cases[] = {{1, 1, h264Intel}, {0, 1, h264}, {1, 2, h265Intel}, {0, 2, QString()},
                 {1, 6, QStringLiteral("Trim the selected frame range into a new KRVC file")}, {1, 0, QString()}};
    for (const auto& c : cases) {
        Access::setIntelGpu(*window, c.intel);
        poll();
        const int index = formats()->findData(c.id);
        ASSERT_GE(index, 0) << c.id;
        EXPECT_EQ(formats()->itemData(index, Qt::ToolTipRole).toString(), c.tip) << c.intel << " " << c.id;
    }
}

TEST_F(MainWindowExportFormat, TheChoiceSetsTheHintAndTheResolutionSelector)
{
    probe.h264 = probe.h265 = true;
    start();
    poll();
    const struct {
        int id;
        QString hint;
        bool resolutionEnabled;
    } cases[] = {
        {2, "H.265 (MP4) exports apply the current adjustments, FPS setting, and anamorphic lens settings.", true},
        {6,
         "KRVC trim exports copy the selected RAW frame range into a new .krvc file. Adjustments, FPS, and "
         "anamorphic settings affect preview only.",
         false},
        {1, "H.264 (MP4) exports apply the current adjustments, FPS setting, and anamorphic lens settings.", true},
        {0,
         "DNG export keeps RAW image data unchanged. Adjustments, FPS, and anamorphic settings affect preview only.",
         false},
    };
    for (const auto& c : cases) {
        {
            const QSignalBlocker block(formats());
            formats()->setCurrentIndex(formats()->findData(c.id));
        }
        if (resolutions()->isEnabled())
            resolutions()->setCurrentIndex(2);
        Access::updateExportFormatControls(*window);
        EXPECT_EQ(settingsHint(), c.hint) << c.id;
        EXPECT_EQ(resolutions()->isEnabled(), c.resolutionEnabled) << c.id;
        if (!c.resolutionEnabled) {
            EXPECT_EQ(resolutions()->currentIndex(), 0) << c.id;
        }
        EXPECT_EQ(formats()->toolTip(), formats()->currentData(Qt::ToolTipRole).toString());
    }
    auto* tabs = Access::ui(*window).tabWidget_2;
    const int tab = tabs->indexOf(Access::ui(*window).tab);
    EXPECT_TRUE(tabs->tabText(tab).isEmpty());
    EXPECT_TRUE(tabs->tabToolTip(tab).isEmpty());
    EXPECT_EQ(Access::ui(*window).label_export_format_main->toolTip(),
              QStringLiteral("Used by Export Current and when adding new items to the queue."));

    // The queue tab turns both off, whatever the format.
    {
        const QSignalBlocker block(formats());
        formats()->setCurrentIndex(formats()->findData(1));
    }
    Access::ui(*window).tabWidget->setCurrentIndex(1);
    Access::updateExportFormatControls(*window);
    EXPECT_FALSE(formats()->isEnabled());
    EXPECT_FALSE(resolutions()->isEnabled());
}

TEST_F(MainWindowExportFormat, ThePollingTimerGoesOnceTheProbeHasFinished)
{
    start();
    EXPECT_EQ(probe.starts, 1);
    QPointer<QTimer> timer = Access::encoderProbeTimer(*window);
    ASSERT_FALSE(timer.isNull());
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(timer->isActive());
    Access::startProbePolling(*window);
    EXPECT_EQ(probe.starts, 1);
    EXPECT_EQ(Access::encoderProbeTimer(*window), timer.data());

    // The tick after the finish lists what the probe found, then the timer goes.
    probe.h265 = true;
    probe.finished = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::encoderProbeTimer(*window) == nullptr; }, 3000));
    EXPECT_GE(formats()->findData(2), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timer.isNull(); }, 1000));
}

} // namespace
