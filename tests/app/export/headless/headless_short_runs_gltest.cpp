// Short headless exports, each ended as soon as it began, many times over:
// the end of the process meets the threads of the run still winding down
// (the logging thread with the run's last lines above all). Every run ends by
// its exit code, never by an abort. The log's thread is slowed by a
// preloaded delay, so that what a loaded machine shows once in thousands of
// runs shows in a few.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::runChild;

namespace {

struct ShortRun {
    const char* name;
    uint32_t width;
    uint32_t height;
    QStringList extraArgs;
    int exitCode;
};

class HeadlessShortRuns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString writeClip(const ShortRun& run)
    {
        korvane::test::KrvcClipWriter writer(run.width, run.height);
        const QString path = dir_.filePath(QStringLiteral("%1.krvc").arg(run.name));
        EXPECT_TRUE(writer.writeClip(path.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}, 0, 1));
        return path;
    }

    ChildResult exportOnce(const QString& clip, const ShortRun& run, int index)
    {
        const QString out = dir_.filePath(QStringLiteral("out-%1-%2").arg(run.name).arg(index));
        EXPECT_TRUE(QDir().mkpath(out));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = QStringList{"--headless-export", "--input", clip, "--out", out, "--format", "krvc"}
                       + run.extraArgs;
        command.workDir = dir_.path();
        command.timeoutMs = 60000;
        command.env = korvane::test::headlessChildEnvChanges(dir_.filePath(QStringLiteral("korvane.log")),
                                                             dir_.path());
        QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        // The delay comes before a sanitizer's runtime in the load order.
        asan += QLatin1String(asan.isEmpty() ? "" : ":") + QLatin1String("verify_asan_link_order=0");
        command.env += {{"LD_PRELOAD", QStringLiteral(KORVANE_SLOW_LOG_QUEUE)},
                        {"ASAN_OPTIONS", asan},
                        {"KORVANE_SLOW_LOG_QUEUE_REPORT", reportFile()},
                        {"KORVANE_MMAP", QStringLiteral("0")}};
        return runChild(command);
    }

    QString reportFile() const { return dir_.filePath(QStringLiteral("delay-took-effect")); }

    QTemporaryDir dir_;
};

TEST_F(HeadlessShortRuns, EveryRunEndsByItsExitCodeNeverByAnAbort)
{
    const std::vector<ShortRun> runs = {
        {"flat", 64, 4, {}, 0},
        // Fitted to the clip's last frame.
        {"range_past_end", 64, 32, {"--range-start", "50"}, 0},
    };
    constexpr int kRunsEach = 8;
    for (const ShortRun& run : runs) {
        SCOPED_TRACE(run.name);
        const QString clip = writeClip(run);
        for (int i = 0; i < kRunsEach; ++i) {
            const ChildResult r = exportOnce(clip, run, i);
            ASSERT_FALSE(r.timedOut);
            ASSERT_FALSE(r.crashed) << "run " << i << ": " << r.err.constData();
            ASSERT_EQ(r.exitCode, run.exitCode) << "run " << i << ": " << r.err.constData();
        }
        if (!QFileInfo::exists(reportFile()))
            GTEST_SKIP() << "the log's queue could not be slowed (spdlog is not a shared library here)";
    }
}

} // namespace
