// The headless modes where no OpenGL is to be had (no EGL driver library, no
// usable device) end with exit code 2 and one line naming what is missing,
// never with an abort.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;
using korvane::test::splitLines;

namespace {

using Env = QList<QPair<QString, std::optional<QString>>>;

// Each test gets its own temporary folder, which holds the clip, the output, the logs and the
// program's data and config folders. run() starts the program as a child and leaves that run's log
// text in log_, which the next run overwrites, so a test checks log_ before it calls run() again.
class WithoutOpenGL : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Runs the program; the log file's text is in log_.
    ChildResult run(const QStringList& args, const Env& env)
    {
        // The counter gives every run a new file (run0.log, then run1.log), so a line found in
        // log_ cannot come from an earlier run.
        const QString logFile = dir_.filePath(QStringLiteral("logs/run%1.log").arg(runs_++));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = args;
        command.workDir = dir_.path();
        // The settings shared by all runs come first and the case's own entries are appended after
        // them.
        command.env = Env{{"KORVANE_LOG_FILE", logFile},
                          {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir_.filePath("crashes")},
                          {"KORVANE_CRASH_DUMP_DIR", dir_.filePath("crashes")},
                          {"XDG_DATA_HOME", dir_.filePath("data")},
                          {"XDG_CONFIG_HOME", dir_.filePath("config")},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt}} +
                      env;
        const ChildResult r = runChild(command);
        log_ = QString::fromUtf8(readFileBytes(logFile));
        return r;
    }

    QTemporaryDir dir_;
    QString log_;
    int runs_ = 0;
};

TEST_F(WithoutOpenGL, HeadlessModesWithoutOpenGLEndWithTwo)
{
    korvane::test::KrvcClipWriter writer(64, 32);
    const QString clip = dir_.filePath("clip.krvc");
    ASSERT_TRUE(writer.writeClip(clip.toStdString(), {writer.randomFrame(1)}));
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));

    const std::vector<std::pair<const char*, QStringList>> modes = {
        {"export", {"--headless-export", "--input", clip, "--out", out, "--format", "h264"}},
        {"render", {"--headless-render", "--input", clip, "--render-output", out + "/f.png"}},
    };
    // Mesa's packages are installed here (every GL test needs them), so no
    // line may send the user to install one: each says what EGL reported.
    struct Missing {
        const char* name;
        Env env;
        QStringList says;
    };
    // Each case points a variable at a path in the temporary folder that the test never creates.
    // The same path is among the expected parts, so the message has to repeat the value that was
    // set.
    const std::vector<Missing> missing = {
        {"no EGL driver library",
         {{"__EGL_VENDOR_LIBRARY_FILENAMES", dir_.filePath("none.json")}},
         {"EGL_MESA_platform_surfaceless", "client extensions: ", "installed but not loaded",
          "__EGL_VENDOR_LIBRARY_FILENAMES=" + dir_.filePath("none.json")}},
        {"no usable device",
         {{"LIBGL_DRIVERS_PATH", dir_.filePath("none")}},
         {"no usable GPU or Mesa driver", "EGL_NOT_INITIALIZED", "LIBGL_DRIVERS_PATH=" + dir_.filePath("none")}},
    };
    // Two modes by two cases make four runs, run0.log to run3.log.
    for (const auto& [mode, args] : modes) {
        for (const Missing& m : missing) {
            SCOPED_TRACE(std::string(mode) + ", " + m.name);
            const ChildResult r = run(args, m.env);
            ASSERT_FALSE(r.timedOut);
            EXPECT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, 2);
            const QStringList lines = splitLines(r.err).filter(QRegularExpression("^no OpenGL: "));
            // An assertion, since front() below needs a line to exist; it also rejects a message
            // printed twice.
            ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
            for (const QString& part : m.says)
                EXPECT_TRUE(lines.front().contains(part)) << part.toStdString() << " in " << lines.front().toStdString();
            EXPECT_FALSE(lines.front().contains("Debian package")) << lines.front().toStdString();
            // The log must hold the very line stderr got, at error level, with nothing after it
            // before the line break.
            EXPECT_TRUE(log_.contains(",error," + lines.front() + "\n")) << log_.toStdString();
            // Both modes write to this one folder, the render as f.png, so a file left by one run
            // also fails the runs after it.
            EXPECT_TRUE(QDir(out).isEmpty());
        }
    }
}
} // namespace
