// Window services: "Reset current settings" from the clip header, the
// diagnostics part of the title, zoom and pan kept by a queue item, the
// scope data gate, the providers handed to exports and the release of the
// playback objects at teardown.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "MainWindowTestAccess.h"
#include "app/ui/widgets/ExpandingTabWidget.h"
#include "app/ui/lists/QueuePanelWidget.h"
#include "app/ui/mainwindow/OutputFramingRules.h"

using Access = MainWindowTestAccess;
namespace ui = korvane::app::ui;

namespace {

// Checks services of the main window one at a time: a test puts state straight into the clip
// header, the controls or the queue model, calls the service through the test access and reads the
// result back from the form, the model or a provider. The window starts hidden; tests that need it
// on screen show it themselves and wait until it is exposed. Where a row is selected only as a
// precondition, the list's signals are blocked so that the window does not react to the selection.
class MainWindowServices : public ::testing::Test {
protected:
    void SetUp() override { window = mwtest::freshWindow(); }
    MainWindowUI& form() { return Access::ui(*window); }
    // One import row, current, so that the reset has a clip to act on.
    void addCurrentImportRow()
    {
        QListWidget* list = form().listWidget_import;
        // There is no clip file behind this row, so the window must not hear of the selection and
        // try to open it.
        const QSignalBlocker block(list);
        // The constructor adds the item to the list, which then owns it.
        new QListWidgetItem(QStringLiteral("clip.krvc"), list);
        list->setCurrentRow(0);
    }
    void applyOffDefaults()
    {
        // None of these values equals a result expected from a reset, so a control that was left
        // alone shows up at once.
        UiParams p;
        p.whiteBalance = 3200;
        p.tint = 5.0f;
        p.exposureCompensation = 2.0f;
        p.contrast = 30.0f;
        Access::applyParams(*window, p);
    }
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowServices, ResetTakesTheHeaderWhiteBalanceAndTintWhenInRange)
{
    addCurrentImportRow();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // White balance and tint are judged separately: with 5600 and a NaN tint, the 5600 is kept and
    // only the tint falls back to 0. The values 11000 and -16 are still taken, while 1500 and
    // 12000 give 6500, and 20 and 16.5 give 0.
    const struct {
        uint16_t headerWb;
        float headerTint;
        int wb;
        double tint;
    } cases[] = {{1500, 20.0f, 6500, 0.0}, {5600, -3.5f, 5600, -3.5}, {5600, nan, 5600, 0.0},
                 {11000, -16.0f, 11000, -16.0}, {12000, 16.5f, 6500, 0.0}};
    for (const auto& c : cases) {
        // The previous round's reset has overwritten the controls, so they are moved away from the
        // defaults again.
        applyOffDefaults();
        Access::header(*window).nWhiteBalanceKelvin = c.headerWb;
        Access::header(*window).fTint = c.headerTint;
        Access::resetSettings(*window);
        EXPECT_EQ(form().lineEdit_WB->value(), c.wb) << c.headerWb;
        EXPECT_DOUBLE_EQ(form().lineEdit_Tint->value(), c.tint) << c.headerWb;
        EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 0.0);
        EXPECT_EQ(form().horizontalSlider_Contrast->value(), 0);
    }
}

TEST_F(MainWindowServices, ResetDoesNothingOnTheQueuePageOrWithoutAClip)
{
    // A usable header value: a reset that ran by mistake would show 5600 instead of 3200.
    Access::header(*window).nWhiteBalanceKelvin = 5600;
    applyOffDefaults();
    Access::resetSettings(*window); // no current row
    EXPECT_EQ(form().lineEdit_WB->value(), 3200);

    // Now the import list does have a current row, so only the open queue page can hold the reset
    // back.
    addCurrentImportRow();
    // Opening the empty queue page puts the defaults into the controls, so
    // the off-default values are set again once it is current.
    form().tabWidget->setCurrentIndex(1);
    applyOffDefaults();
    Access::resetSettings(*window);
    EXPECT_EQ(form().lineEdit_WB->value(), 3200);
    EXPECT_DOUBLE_EQ(form().lineEdit_Exposure->value(), 2.0);
}

TEST(PreviewDiagnostics, PartsOfTheTitleLine)
{
    // The values are refresh rate, device pixel ratio, window width and height, and measured rate.
    // The FB part is the window size times the ratio: 1280x720 at 1.25 gives 1600x900. A measured
    // rate of -1 prints as dashes, but 0 is a real value and prints as 0.0; the other parts print
    // dashes for zero.
    const struct {
        ui::PreviewDiagnostics d;
        const char* text;
    } cases[] = {
        {{60.0, 1.25, 1280, 720, -1.0}, "FPS -- | RR 60Hz | FB 1600x900 | DPR 1.250 | Win 1280x720"},
        {{60.0, 1.5, 2560, 1440, 59.94}, "FPS 59.9 | RR 60Hz | FB 3840x2160 | DPR 1.500 | Win 2560x1440"},
        {{59.6, 1.0, 1, 1, 0.0}, "FPS 0.0 | RR 60Hz | FB 1x1 | DPR 1.000 | Win 1x1"},
        // A half pixel rounds away from zero.
        {{0.0, 1.5, 3, 5, 24.0}, "FPS 24.0 | RR -- | FB 5x8 | DPR 1.500 | Win 3x5"},
        {{0.0, 0.0, 0, 0, -1.0}, "FPS -- | RR -- | FB -- | DPR -- | Win --"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::diagnosticsText(c.d), QString::fromLatin1(c.text));
}

TEST_F(MainWindowServices, DiagnosticsShowOnlyWithTheOption)
{
    EXPECT_TRUE(Access::diagnosticsText(*window).isEmpty());
    Access::setShowFps(*window, true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString text = Access::diagnosticsText(*window);
    EXPECT_TRUE(text.startsWith(QStringLiteral("FPS -- | RR "))) << text.toStdString();
    // Expects a screen with a device pixel ratio of 1.
    EXPECT_TRUE(text.contains(QStringLiteral(" | DPR 1.000 | Win "))) << text.toStdString();
    // The rate is shown with one decimal, so 23.98 becomes 24.0.
    Access::setMeasuredFps(*window, 23.98);
    EXPECT_TRUE(Access::diagnosticsText(*window).startsWith(QStringLiteral("FPS 24.0 | ")));
}

TEST_F(MainWindowServices, ZoomAndPanOnTheQueueTabGoIntoTheCurrentItem)
{
    ExportQueueModel* model = Access::queueModel(*window);
    // Two items, so that a write to the wrong one can be noticed.
    for (int i = 0; i < 2; ++i) {
        ExportItem item;
        item.fileName = "clip" + std::to_string(i) + ".krvc";
        model->AddItem(item);
    }
    form().tabWidget->setCurrentIndex(1);
    auto* panel = static_cast<QueuePanelWidget*>(Access::queuePanel(*window));
    {
        // The items carry only a name, so selecting one must not make the window load it.
        const QSignalBlocker block(panel->listWidget());
        panel->listWidget()->setCurrentRow(1);
    }
    // Created after the items are added and the row is selected, so it records only what the
    // change of view causes.
    QSignalSpy updated(model, &ExportQueueModel::ItemUpdated);
    ui::GLViewWindow* view = Access::view(*window);
    view->setViewTransform(2.0f, QPointF(0.25, -0.5));
    ASSERT_GE(updated.size(), 1);
    EXPECT_EQ(updated.last().at(0).toInt(), 1);
    ExportItem stored;
    ASSERT_TRUE(model->GetItem(1, &stored));
    // Compared with what the view reports, not with the numbers passed in, so the test holds even
    // if the view adjusts the request.
    EXPECT_FLOAT_EQ(stored.uiParams.viewScale, view->viewScale());
    EXPECT_FLOAT_EQ(stored.uiParams.viewOffsetX, static_cast<float>(view->viewOffset().x()));
    EXPECT_FLOAT_EQ(stored.uiParams.viewOffsetY, static_cast<float>(view->viewOffset().y()));
    ASSERT_TRUE(model->GetItem(0, &stored));
    EXPECT_FLOAT_EQ(stored.uiParams.viewScale, 1.0f);

    // No current row: nothing is written.
    updated.clear();
    {
        const QSignalBlocker block(panel->listWidget());
        panel->listWidget()->setCurrentRow(-1);
    }
    // Called directly, so the missing row is the only thing that can stop the write.
    Access::storeViewTransformInQueueItem(*window);
    EXPECT_TRUE(updated.isEmpty());
}

TEST_F(MainWindowServices, ZoomAndPanOnTheImportTabGoIntoTheCurrentRecord)
{
    QTemporaryDir dir;
    const QString clip = mwtest::writeClip(QDir(dir.path()), QStringLiteral("zoom.krvc"));
    FileInstanceManager* files = Access::files(*window);
    std::string error;
    const int index = files->addFile(clip.toStdString(), error);
    ASSERT_GE(index, 0) << error;
    // Only the manager's current record is set and the test adds no list row: the transform has to
    // find its way through the record.
    ASSERT_TRUE(files->setCurrentFile(index));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(form().listWidget_import->isVisible());
    QSignalSpy updated(Access::queueModel(*window), &ExportQueueModel::ItemUpdated);
    Access::view(*window)->setViewTransform(1.5f, QPointF(0.1, 0.2));
    const FileInstance* record = files->fileAt(index);
    EXPECT_FLOAT_EQ(record->uiParams.viewScale, Access::view(*window)->viewScale());
    // Without this the comparison above would also pass if both sides had stayed at 1.
    EXPECT_NE(record->uiParams.viewScale, 1.0f);
    EXPECT_FLOAT_EQ(record->uiParams.viewOffsetX, static_cast<float>(Access::view(*window)->viewOffset().x()));
    EXPECT_TRUE(updated.isEmpty());
}

TEST_F(MainWindowServices, ScopeDataWaitsForAClipAndOnTheQueueTabForAnItem)
{
    EXPECT_FALSE(Access::scopeDataWanted(*window));
    // Sets only the flag; no clip is loaded, since the gate looks at the state and not at frames.
    Access::setClipReady(*window, true);
    EXPECT_TRUE(Access::scopeDataWanted(*window));
    // Switching tabs unloads the clip; the gate is looked at with one ready
    // on the queue tab, first without an item and then with one.
    form().tabWidget->setCurrentIndex(1);
    Access::setClipReady(*window, true);
    EXPECT_FALSE(Access::scopeDataWanted(*window));
    // A default item is enough to open the gate; the test selects no row itself.
    Access::queueModel(*window)->AddItem(ExportItem{});
    EXPECT_TRUE(Access::scopeDataWanted(*window));
}

TEST_F(MainWindowServices, ExportsGetNoRawProcessorAndTheBadPixelSettingsOfTheMoment)
{
    EXPECT_EQ(Access::rawProvider(*window)(), nullptr);
    // Fetched once and called after each change: it has to read the spin box when called, giving
    // 37 and then 120, and not keep the settings from when it was made.
    const auto provider = Access::badPixelProvider(*window);
    QSpinBox* threshold = form().spinBox_BadPixelThreshold;
    ASSERT_NE(threshold, nullptr);
    threshold->setValue(37);
    EXPECT_EQ(provider().threshold, 37);
    threshold->setValue(120);
    const auto later = provider();
    EXPECT_EQ(later.threshold, 120);
    // Changing the threshold does not switch the correction on.
    EXPECT_FALSE(later.enabled);
}

TEST_F(MainWindowServices, AfterTheReleaseNothingOfThePlaybackIsLeft)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A weak pointer, because a shared one held here would keep the engine alive and expired()
    // could not become true.
    const std::weak_ptr<korvane::core::PlayerEngine> engine = Access::engine(*window);
    // A retry posted for the preview before the release.
    Access::attachPreview(*window, 64, 32);
    // Read before the release, which must raise the number so that work posted earlier can tell it
    // is out of date.
    const uint64_t before = Access::playbackGeneration(*window);
    // Set so that the release has something to clear; otherwise the scope check below would pass
    // without proving anything.
    Access::setClipReady(*window, true);
    Access::releasePlayback(*window);
    EXPECT_GT(Access::playbackGeneration(*window), before);
    EXPECT_TRUE(engine.expired());
    EXPECT_EQ(Access::engine(*window), nullptr);
    EXPECT_EQ(Access::previewIsp(*window), nullptr);
    EXPECT_FALSE(Access::hasTimeRangeBar(*window));
    EXPECT_EQ(Access::activeQueueIndex(*window), -1);
    EXPECT_FALSE(Access::scopeDataWanted(*window)); // no clip is ready
    // Pending retries find the generation changed and do nothing.
    QTest::qWait(450);
    // A retry that still acted during the wait would have brought the preview back.
    EXPECT_EQ(Access::previewIsp(*window), nullptr);
    EXPECT_FALSE(Access::pipelineReady(*window));
}

} // namespace
