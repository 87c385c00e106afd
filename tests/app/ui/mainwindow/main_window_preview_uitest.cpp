// The preview processor and the view's context: reuse under its switches,
// the attach retry until the view has a context, the release when that
// context goes, and the frame-ready suppression the view starts without.
#include <gtest/gtest.h>

#include <QOpenGLContext>

#include "../../../core/playback/EngineFakes.h"
#include "MainWindowTestAccess.h"
#include "support/EnvScope.h"
#include "support/GLTestContext.h"
#include "support/LogCheck.h"


using Access = MainWindowTestAccess;
using korvane::core::PlayerEngineTestAccess;
using korvane::test::SwitchScope;
using korvane::test::LogCheck;

namespace {

// Shows the window and the view until the view has its context.
bool showPreview(MainWindow& window)
{
    korvane::test::registerQtPlatformGL();
    window.show();
    if (QWidget* container = Access::glContainer(window))
        container->show();
    // Polls while running the event loop, which is what lets the view create its context. The view
    // is fetched afresh on each poll and may still be null. A time-out returns false after five
    // seconds; callers assert on it, as the steps that follow need a live context.
    return QTest::qWaitFor(
        [&] {
            auto* view = Access::view(window);
            return view && view->context() && view->context()->isValid();
        },
        5000);
}

// Matches any part of a line, so a shorter text covers more: "[PreviewISP] " alone stands for both
// the reuse and the new message.
bool hasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(MainWindowPreview, ViewStartsWithFrameReadyNotSuppressed)
{
    auto window = mwtest::freshWindow();
    ASSERT_NE(Access::view(*window), nullptr);
    // The window is not shown here, so this reads the flag as construction left it.
    EXPECT_FALSE(Access::engine(*window)->frameReadySuppressed());
}

TEST(MainWindowPreview, SecondPrepareOfTheSameSizeReusesTheProcessor)
{
    // Declared before the window so that the switch is set while the window is built and is still
    // set when it is destroyed.
    const SwitchScope reuse({{"KORVANE_PREVIEW_ISP_REUSE", "1"}});
    auto window = mwtest::freshWindow();
    ASSERT_TRUE(showPreview(*window));
    Access::preparePreview(*window, 64, 32);
    // The attach has to come between the two prepares: the expected line reports a current owner
    // and no pending reset.
    Access::attachPreview(*window, 64, 32);
    ASSERT_TRUE(Access::pipelineReady(*window));
    const auto first = Access::previewIsp(*window);

    // Opened after the first prepare, so the reuse line can only come from the second.
    LogCheck log;
    Access::preparePreview(*window, 64, 32);
    EXPECT_TRUE(hasLine(log.lines(), "[PreviewISP] reuse size=64x32 ownerCurrent=1 resetPending=0"));
    EXPECT_EQ(Access::previewIsp(*window), first);
}

TEST(MainWindowPreview, GpuValidationSwitchDecidesReuse)
{
    const SwitchScope reuse({{"KORVANE_PREVIEW_ISP_REUSE", "1"}});
    auto window = mwtest::freshWindow();
    ASSERT_TRUE(showPreview(*window));
    // The value counts by its leading number, and only one above zero forces a new processor: "5x"
    // reads as 5 and blocks reuse, while "-2", "" and "abc" allow it.
    const struct {
        const char* value;
        bool reused;
    } cases[] = {{"5x", false}, {"1", false}, {"0", true}, {"-2", true}, {"", true}, {"abc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const SwitchScope validate({{"KORVANE_RAW_SERVO_GPU_VALIDATE", c.value}});
        // Each case brings the shared window back to an attached, ready processor under its own
        // switch value; only the prepare after the log opens is judged.
        Access::preparePreview(*window, 64, 32);
        Access::attachPreview(*window, 64, 32);
        ASSERT_TRUE(Access::pipelineReady(*window));
        LogCheck log;
        Access::preparePreview(*window, 64, 32);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(hasLine(lines, "[PreviewISP] reuse size=64x32"), c.reused);
        EXPECT_EQ(hasLine(lines, "[PreviewISP] new size=64x32"), !c.reused);
    }
}

TEST(MainWindowPreview, WithoutReuseSwitchEveryPrepareMakesANewProcessorSilently)
{
    // A set value other than "1" leaves reuse off, just as this test needs.
    const SwitchScope reuse({{"KORVANE_PREVIEW_ISP_REUSE", "yes"}});
    auto window = mwtest::freshWindow();
    ASSERT_TRUE(showPreview(*window));
    Access::preparePreview(*window, 64, 32);
    Access::attachPreview(*window, 64, 32);
    // This copy keeps the first processor alive, so a new one cannot appear at the same address
    // and pass for it.
    const auto first = Access::previewIsp(*window);
    LogCheck log;
    Access::preparePreview(*window, 64, 32);
    EXPECT_NE(Access::previewIsp(*window), first);
    EXPECT_FALSE(hasLine(log.lines(), "[PreviewISP] "));
}

TEST(MainWindowPreview, ProcessorReachesTheEngineOnceARetryFindsAContext)
{
    korvane::test::registerQtPlatformGL();
    auto window = mwtest::freshWindow();
    auto engine = Access::engine(*window);
    // The window has not been shown, so there is no context to bind: the processor waits with its
    // reset pending and no owner.
    Access::preparePreview(*window, 64, 32);
    EXPECT_TRUE(Access::resetPending(*window));
    EXPECT_FALSE(Access::ownerBound(*window));
    EXPECT_EQ(PlayerEngineTestAccess::isp(*engine), nullptr);
    // An explicit attach without a context also hands nothing to the engine.
    Access::attachPreview(*window, 64, 32);
    EXPECT_EQ(PlayerEngineTestAccess::isp(*engine), nullptr);

    ASSERT_TRUE(showPreview(*window));
    // No further attach is called here. The wait runs the event loop, in which the window's own
    // retry has to finish the job.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Access::pipelineReady(*window); }, 3000));
    EXPECT_FALSE(Access::resetPending(*window));
    EXPECT_TRUE(Access::ownerBound(*window));
    EXPECT_EQ(PlayerEngineTestAccess::isp(*engine), Access::previewIsp(*window));

    // The context announces its end: the processor is released while it
    // still exists.
    LogCheck log;
    QOpenGLContext* context = Access::view(*window)->context();
    // Emitted by hand while the context is still valid. The checks follow without a wait, so the
    // release must be complete when the emit returns.
    emit context->aboutToBeDestroyed();
    EXPECT_EQ(PlayerEngineTestAccess::isp(*engine), nullptr);
    EXPECT_EQ(Access::previewIsp(*window), nullptr);
    EXPECT_FALSE(hasLine(log.lines(), "Preview ISP owner unavailable; skip unsafe GL deletion"));
}

TEST(MainWindowPreview, UnboundProcessorIsDeletedWithoutTheError)
{
    auto window = mwtest::freshWindow();
    Access::preparePreview(*window, 64, 32);
    // A weak pointer adds no owner, so its expiry proves that the second prepare let go of the
    // last reference to the first processor.
    std::weak_ptr<korvane::core::RawISPProcessorGL> weak = Access::previewIsp(*window);
    LogCheck log;
    Access::preparePreview(*window, 64, 32);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(hasLine(log.lines(), "Preview ISP owner unavailable"));
}

} // namespace
