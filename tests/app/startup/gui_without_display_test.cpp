// The window started where no display is to be had ends with exit code 2
// and one "no display: " line, not with Qt's abort.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::runChild;
using korvane::test::splitLines;

namespace {

// Runs the program without arguments in three environments that offer no usable display and checks
// how it gives up. Each case sets or unsets QT_QPA_PLATFORM and DISPLAY, and the one matching line
// of standard error must begin with that case's reason.
TEST(GuiWithoutDisplay, EndsWithTwoAndOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        std::optional<QString> platform; // QT_QPA_PLATFORM
        std::optional<QString> display;
        const char* says;
    };
    // The first two rows differ only in whether a platform is named; both must report the unset
    // DISPLAY. The third names a display, so the failure comes from the connection attempt
    // instead.
    const std::vector<Case> cases = {
        {"DISPLAY unset", std::nullopt, std::nullopt, "no display: DISPLAY is not set"},
        {"DISPLAY unset, X11 asked for", QStringLiteral("xcb"), std::nullopt, "no display: DISPLAY is not set"},
        {"no X server at DISPLAY", QStringLiteral("xcb"), QStringLiteral(":9173"),
         "no display: Qt could not open its platform (could not connect to display :9173)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.workDir = dir.path();
        // WAYLAND_DISPLAY is unset in every case, or a Wayland session on the test machine could
        // give the window a display after all.
        command.env = {{"KORVANE_LOG_FILE", dir.filePath("logs/gui.log")},
                       {"KORVANE_CRASH_DUMP_DIR", dir.filePath("crashes")},
                       {"XDG_DATA_HOME", dir.filePath("data")},
                       {"XDG_CONFIG_HOME", dir.filePath("config")},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"QT_QPA_PLATFORM", c.platform},
                       {"DISPLAY", c.display}};
        const ChildResult r = runChild(command);
        ASSERT_FALSE(r.timedOut);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        const QStringList lines = splitLines(r.err).filter(QRegularExpression("^no display: "));
        // This must end the test on failure, because front() below needs a line to exist.
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(lines.front().startsWith(c.says)) << lines.front().toStdString();
        EXPECT_FALSE(r.err.contains("qt.qpa")) << "Qt's own lines are held back";
    }
}

} // namespace
