// The background prewarm of a queue item's clip: the two switches, and the
// window's worker on a real clip: duplicates, replacement by a newer
// request, the cooldown, start frames, frames per request, a stop during the
// debounce and a worker thread that cannot be created.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <system_error>

#include "MainWindowTestAccess.h"
#include "app/ui/mainwindow/FilePrewarmSettings.h"
#include "common/Logging.h"
#include "support/EnvScope.h"
#include "support/LogCheck.h"

using Access = MainWindowTestAccess;
using korvane::test::SwitchScope;
using korvane::test::LogCapture;
using korvane::test::LogCheck;

namespace {

// Frames run from 0 to 119, which leaves room for two frames from every start the tests use except
// the clamped last one.
constexpr int kPrewarmClipFrames = 120;

// Waits for a prewarm line; on a time-out the prewarm lines seen go with the failure.
::testing::AssertionResult prewarmLogged(const std::string& line)
{
    if (LogCapture::waitFor(line))
        return ::testing::AssertionSuccess();
    // Built only after a time-out, to show whether the request was skipped, served from another
    // frame or never logged.
    std::string seen;
    for (const korvane::test::CapturedLine& l : LogCapture::matching("[Prewarm]"))
        seen += "\n  " + l.text;
    return ::testing::AssertionFailure() << "no line " << line << "; prewarm lines:" << seen;
}

TEST(FilePrewarmSettings, OnlyExactlyOneSwitchesThePrewarmOn)
{
    struct Case {
        const char* value;
        bool on;
    };
    // The comparison is exact: spaces are not trimmed and "true" is not accepted. A null pointer
    // stands for an unset variable.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"true", false},
                          {" 1", false},    {"1 ", false}, {"1", true}};
    for (const Case& c : cases) {
        LogCheck log;
        EXPECT_EQ(korvane::app::ui::filePrewarmPolicy(c.value), c.on) << (c.value ? c.value : "(unset)");
        const char* line = c.on ? "[Prewarm] enabled=1 reason=explicit-opt-in opt_in=KORVANE_FILE_PREWARM=1"
                                : "[Prewarm] enabled=0 reason=default-off opt_in=KORVANE_FILE_PREWARM=1";
        // Every call logs its decision exactly once, also when the answer is off.
        EXPECT_EQ(log.count(line), 1) << (c.value ? c.value : "(unset)");
    }
}

TEST(FilePrewarmSettings, FramesPerRequestStayWithinOneToFour)
{
    struct Case {
        const char* value;
        int frames;
    };
    // The leading number is taken first and then limited to 1 to 4. Text without a number gives
    // the default 2, but "0" is a number and is raised to 1; "4frames" reads as 4 and "2000" is
    // cut to 4.
    const Case cases[] = {{nullptr, 2}, {"", 2},  {"abc", 2},  {"0", 1},    {"-7", 1},
                          {"3", 3},     {"9", 4}, {"2000", 4}, {"4frames", 4}};
    for (const Case& c : cases)
        EXPECT_EQ(korvane::app::ui::prewarmFramesPerRequest(c.value), c.frames) << (c.value ? c.value : "(unset)");
}

class MainWindowPrewarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder for its clip.
        ASSERT_TRUE(folder.isValid());
        clip = mwtest::writeClip(QDir(folder.path()), QStringLiteral("long.krvc"), kPrewarmClipFrames).toStdString();
    }
    // Sets the policy on the window itself, so these tests need no opt-in variable in the
    // environment.
    std::unique_ptr<MainWindow> windowWithPrewarm()
    {
        auto window = mwtest::freshWindow();
        Access::setPrewarmPolicy(*window, true);
        return window;
    }
    // The completion line of a request served from `start`.
    std::string servedLine(int start, int reverse, int decoded) const
    {
        // Field order and spacing must equal the worker's message, since the text is searched for
        // as it stands.
        return "[Prewarm] background_io_only=1 file=" + clip + " startFrame=" + std::to_string(start) +
               " reverse=" + std::to_string(reverse) + " decoded=" + std::to_string(decoded);
    }
    // The current decoder warms only a clip it reads through the file; a
    // mapped clip needs no warming and reports no frames read.
    SwitchScope unmapped{{"KORVANE_REBUILT_ALLOW_MMAP", "0"}};
    // The folder is deleted with the fixture. Windows are locals of the test bodies, so they are
    // gone before their clip is.
    QTemporaryDir folder;
    std::string clip;
};

TEST_F(MainWindowPrewarm, PolicyOffSkipsKrvcClipsAndIgnoresOtherFiles)
{
    auto window = mwtest::freshWindow();
    Access::setPrewarmPolicy(*window, false);
    LogCheck log;
    // Three requests, one expected line: only the .krvc path reports the skip, while the .dng file
    // and the empty path pass silently.
    Access::schedulePrewarm(*window, clip, 10, false);
    Access::schedulePrewarm(*window, "/clips/frame.dng", 10, false);
    Access::schedulePrewarm(*window, "", 10, false);
    const std::vector<std::string> lines = log.lines();
    int prewarmLines = 0;
    // Searching backwards from position 0 can match only at the start, so this counts lines that
    // begin with the tag.
    for (const std::string& l : lines)
        prewarmLines += l.rfind("[Prewarm]", 0) == 0 ? 1 : 0;
    EXPECT_EQ(prewarmLines, 1);
    EXPECT_EQ(log.count("[Prewarm] skipped file=" + clip + " reason=policy-disabled (default-off-or-MAS)"), 1);
    EXPECT_FALSE(Access::prewarmRunning(*window));
}

TEST_F(MainWindowPrewarm, ACloseRequestIsADuplicateAndAFartherOneReplacesIt)
{
    auto window = windowWithPrewarm();
    {
        LogCheck log;
        // Frame 105 is five from the waiting 100 and is dropped as a duplicate, so the read still
        // starts at 100.
        Access::schedulePrewarm(*window, clip, 100, false);
        Access::schedulePrewarm(*window, clip, 105, false);
        EXPECT_TRUE(prewarmLogged(servedLine(100, 0, 2)));
        EXPECT_EQ(log.count("[Prewarm] skipped file=" + clip + " reason=duplicate_pending"), 1);
    }
    {
        LogCheck log;
        // Ten frames apart is no longer a duplicate: 30 takes the place of 20 before the worker
        // reads. Both are far from the 100 served above, so its cooldown does not interfere.
        Access::schedulePrewarm(*window, clip, 20, false);
        Access::schedulePrewarm(*window, clip, 30, false);
        EXPECT_TRUE(prewarmLogged(servedLine(30, 0, 2)));
        // Leaves time for a late read of frame 20 to show up before its absence is checked.
        QTest::qWait(250);
        // The space after the number keeps 20 from matching a longer number such as 200.
        EXPECT_EQ(log.count("startFrame=20 "), 0);
        EXPECT_EQ(log.count("background_io_only=1"), 1);
    }
}

TEST_F(MainWindowPrewarm, ARecentlyServedPositionCoolsDownForItsDirectionOnly)
{
    auto window = windowWithPrewarm();
    Access::schedulePrewarm(*window, clip, 100, false);
    ASSERT_TRUE(prewarmLogged(servedLine(100, 0, 2)));
    {
        LogCheck log;
        // Four frames from the position just served and in the same direction, so the request is
        // refused at once, without the worker.
        Access::schedulePrewarm(*window, clip, 104, false);
        EXPECT_EQ(log.count("[Prewarm] skipped file=" + clip + " reason=cooldown"), 1);
    }
    // Two seconds later the same position is read again.
    Access::agePrewarm(*window, std::chrono::milliseconds(2100));
    Access::schedulePrewarm(*window, clip, 104, false);
    ASSERT_TRUE(prewarmLogged(servedLine(104, 0, 2)));
    // Reverse is never a cooldown of forward; its reads end at the frame.
    Access::schedulePrewarm(*window, clip, 104, true);
    // With two frames per request, a reverse read for frame 104 starts at 104 - (2 - 1) = 103 and
    // covers 103 and 104.
    EXPECT_TRUE(prewarmLogged(servedLine(103, 1, 2)));
}

TEST_F(MainWindowPrewarm, StartFramesStayInsideTheClip)
{
    struct Case {
        int frame;
        bool reverse;
        int start;
    };
    // Reverse from 1 starts at 1 - 1 = 0; -5 is raised to 0 and 500 lowered to 119. One window
    // serves all cases, so a start near an earlier one in the same direction would meet the
    // cooldown; the two starts at 0 differ in direction.
    const Case cases[] = {{1, true, 0}, {-5, false, 0}, {500, false, kPrewarmClipFrames - 1}, {40, false, 40}};
    auto window = windowWithPrewarm();
    for (const Case& c : cases) {
        LogCheck log;
        Access::schedulePrewarm(*window, clip, c.frame, c.reverse);
        // The decoded count is left out, because at frame 119 there is no second frame ahead to
        // read.
        EXPECT_TRUE(prewarmLogged("startFrame=" + std::to_string(c.start) + " reverse=" +
                                        std::to_string(c.reverse ? 1 : 0)))
            << c.frame;
    }
}

TEST_F(MainWindowPrewarm, FramesPerRequestComeFromTheEnvironmentWhenTheWorkerStarts)
{
    struct Case {
        const char* value;
        int decoded;
    };
    // The worker takes the setting when it starts, so each case sets the variable first and then
    // builds a new window. The null case shows the default of 2.
    for (const Case& c : {Case{"9", 4}, Case{"0", 1}, Case{nullptr, 2}}) {
        const SwitchScope env({{"KORVANE_PREWARM_FRAMES", c.value}});
        auto window = windowWithPrewarm();
        Access::schedulePrewarm(*window, clip, 10, false);
        EXPECT_TRUE(prewarmLogged(servedLine(10, 0, c.decoded))) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(MainWindowPrewarm, UpperCaseSuffixIsServed)
{
    const std::string upper =
        mwtest::writeClip(QDir(folder.path()), QStringLiteral("UPPER.KRVC"), 8).toStdString();
    auto window = windowWithPrewarm();
    Access::schedulePrewarm(*window, upper, 3, false);
    // Only the file and the start frame matter here, so the rest of the line is not compared.
    EXPECT_TRUE(prewarmLogged("[Prewarm] background_io_only=1 file=" + upper + " startFrame=3"));
}

TEST_F(MainWindowPrewarm, AStopDuringTheDebounceReturnsAtOnce)
{
    auto window = windowWithPrewarm();
    LogCheck log;
    Access::schedulePrewarm(*window, clip, 50, false);
    // The worker counts as running as soon as the request returns, so the stop below meets it
    // during its delay.
    ASSERT_TRUE(Access::prewarmRunning(*window));
    QElapsedTimer timer;
    timer.start();
    Access::stopPrewarm(*window);
    // The stop has to wake the worker; waiting until the delay ran out would exceed this bound.
    EXPECT_LT(timer.elapsed(), 100);
    EXPECT_FALSE(Access::prewarmRunning(*window));
    // Waits past the point where the read would have begun, to show that the stop dropped the
    // request and did not merely postpone it.
    QTest::qWait(200);
    EXPECT_EQ(log.count("background_io_only=1"), 0);
}

TEST_F(MainWindowPrewarm, AThreadThatCannotStartLeavesTheRequestAndTheWindowAlone)
{
    auto window = windowWithPrewarm();
    // Throws what the std::thread constructor throws when the system has no thread to give. The
    // exception must not leave the schedule call.
    Access::setPrewarmThreadStarter(*window, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    LogCheck log;
    Access::schedulePrewarm(*window, clip, 60, false);
    EXPECT_FALSE(Access::prewarmRunning(*window));
    ASSERT_TRUE(prewarmLogged("[Prewarm] worker thread could not be started"));
    const std::vector<korvane::test::CapturedLine> warnings =
        LogCapture::matching("[Prewarm] worker thread could not be started");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front().level, static_cast<int>(LogLevel::Warn));

    // The unserved request blocks nothing: once threads start again the same
    // position is read.
    Access::setPrewarmThreadStarter(*window, {});
    // If the failed request were still held as pending or recorded as served, this one would be
    // skipped as a duplicate or by the cooldown. The empty starter set above brings back real
    // threads.
    Access::schedulePrewarm(*window, clip, 60, false);
    EXPECT_TRUE(prewarmLogged(servedLine(60, 0, 2)));
}

} // namespace
