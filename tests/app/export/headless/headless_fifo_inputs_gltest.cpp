// A FIFO without a writer (or a device) given to a command-line mode where it
// expects a file to read, run as child processes: the calibration archive of
// the headless export, the headless render and the raw-correction test, the
// bare RAW frame of the render and the raw input of the test. Each is refused
// at once with exit code 2 and a message saying it is not a regular file, as
// a FIFO given as a clip is; none blocks the run.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <vector>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

TEST(HeadlessFifoInputs, AreRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvane::test::KrvcClipWriter writer(64, 32);
    const QString clip = dir.filePath("clip.krvc");
    ASSERT_TRUE(writer.writeClip(clip.toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}));
    const QString fifo = dir.filePath("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString fifoClip = dir.filePath("pipe.krvc");
    ASSERT_EQ(::mkfifo(fifoClip.toUtf8().constData(), 0600), 0);
    const QString raw = dir.filePath("frame.raw");
    {
        QFile f(raw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(8 * 8 * 2, '\x10')), 8 * 8 * 2);
    }
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString png = dir.filePath("f.png");
    const QString rawOut = dir.filePath("o.raw");

    struct Case {
        const char* name;
        QStringList args;
        QString message;   // in the log, or on stderr for the raw-correction test
        bool onStderr;
    };
    const QString calibRefused = ",error,Failed to load RAW calibration: calibration file is not a regular file\n";
    const std::vector<Case> cases = {
        {"export calibration",
         {"--headless-export", "--input", clip, "--out", out, "--raw-correction", "1", "--raw-calib", fifo},
         calibRefused, false},
        {"export calibration from a device",
         {"--headless-export", "--input", clip, "--out", out, "--raw-correction", "1", "--raw-calib", "/dev/zero"},
         calibRefused, false},
        {"export clip (refused as before)", {"--headless-export", "--input", fifoClip, "--out", out},
         ",error,Input is not a supported RAW source: " + fifoClip + "\n", false},
        {"render calibration",
         {"--headless-render", "--input", clip, "--render-output", png, "--raw-correction", "1", "--raw-calib", fifo},
         calibRefused, false},
        {"render bare RAW frame",
         {"--headless-render", "--render-raw", "--input", fifo, "--raw-width", "8", "--raw-height", "8",
          "--render-output", png},
         ",error,Bare RAW input is not a regular file: " + fifo + "\n", false},
        {"render clip (refused as before)", {"--headless-render", "--input", fifoClip, "--render-output", png},
         ",error,Unsupported input source: " + fifoClip + "\n", false},
        {"raw-correction test input",
         {"--raw-correct-test", "--raw-calib", fifo, "--raw-input", fifo, "--raw-output", rawOut, "--raw-width", "8",
          "--raw-height", "8"},
         "raw input is not a regular file: " + fifo + "\n", true},
        {"raw-correction test calibration",
         {"--raw-correct-test", "--raw-calib", fifo, "--raw-input", raw, "--raw-output", rawOut, "--raw-width", "8",
          "--raw-height", "8"},
         "failed to load calibration: calibration file is not a regular file\n", true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logFile = dir.filePath(QStringLiteral("logs/run%1.log").arg(run++));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = c.args;
        command.workDir = dir.path();
        // A blocked open would hold the run until this ends it.
        command.timeoutMs = 30000;
        command.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir.filePath("crashes")},
                       {"XDG_DATA_HOME", dir.filePath("data")},
                       {"XDG_CONFIG_HOME", dir.filePath("config")}};
        const ChildResult r = runChild(command);
        ASSERT_FALSE(r.timedOut) << "blocked on the FIFO";
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        const QString text = c.onStderr ? QString::fromUtf8(r.err) : QString::fromUtf8(readFileBytes(logFile));
        EXPECT_TRUE(text.contains(c.message)) << text.toStdString();
    }
    EXPECT_TRUE(QDir(out).isEmpty());
    EXPECT_FALSE(QFile::exists(png));
    EXPECT_FALSE(QFile::exists(rawOut));
}

} // namespace
