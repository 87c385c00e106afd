// File and folder names that are legal on Linux but not UTF-8, given to the
// command-line modes (run as child processes through the shell, which passes
// the bytes unchanged): each run is refused at once with exit code 2 and a
// message that names the path with its bad bytes as \xNN, instead of failing
// later on a name that became another one.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

const QString kNonUtf8Program = QStringLiteral(KORVANE_RURO_BIN);
const QString kNonUtf8Refusal = QStringLiteral("File or folder name is not valid UTF-8 (rename it; names are read as UTF-8): ");

bool touchFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    return ::close(fd) == 0 && ok;
}

TEST(NonUtf8Names, CommandLineModesRefuseThemByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    // "café" in Latin-1: a byte 0xE9 that starts no valid UTF-8 sequence.
    ASSERT_TRUE(touchFile(base + "/caf\xe9.krvc"));
    ASSERT_EQ(::mkdir((base + "/d\xe9").c_str(), 0755), 0);
    ASSERT_TRUE(touchFile(base + "/d\xe9/clip.krvc"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("out"));

    struct Case {
        const char* name;
        QString shellLine;  // run by sh with $P the program; printf makes the bytes
        QString named;      // the path as the message shows it
    };
    const QString d = dir.path();
    const std::vector<Case> cases = {
        {"export input", "\"$P\" --headless-export --input \"$(printf 'caf\\351.krvc')\" --out out",
         d + "/caf\\xE9.krvc"},
        {"export positional clip", "\"$P\" --headless-export --out out \"$(printf 'caf\\351.krvc')\"",
         d + "/caf\\xE9.krvc"},
        {"relative input in a folder of such a name",
         "cd \"$(printf 'd\\351')\" && \"$P\" --headless-export --input clip.krvc --out ../out",
         d + "/d\\xE9/clip.krvc"},
        {"export output folder", "\"$P\" --headless-export --input clip.krvc --out \"$(printf 'out\\351')\"",
         "out\\xE9"},
        {"render input", "\"$P\" --headless-render --input \"$(printf 'caf\\351.krvc')\" --render-output f.png",
         d + "/caf\\xE9.krvc"},
        {"raw-correction test calibration",
         "\"$P\" --raw-correct-test --raw-calib \"$(printf 'c\\351.bin')\" --raw-input in.raw --raw-output o.raw "
         "--raw-width 8 --raw-height 8",
         d + "/c\\xE9.bin"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logFile = dir.filePath(QStringLiteral("logs/run%1.log").arg(run++));
        ChildCommand command;
        command.program = QStringLiteral("/bin/sh");
        command.args = {"-c", c.shellLine};
        command.workDir = d;
        command.timeoutMs = 30000;
        command.env = {{"P", kNonUtf8Program},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir.filePath("crashes")},
                       {"XDG_DATA_HOME", dir.filePath("data")},
                       {"XDG_CONFIG_HOME", dir.filePath("config")},
                       {"DISPLAY", std::nullopt}};
        const ChildResult r = runChild(command);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2);
        const QString expected = kNonUtf8Refusal + c.named;
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(expected + "\n")) << r.err.toStdString();
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        EXPECT_TRUE(log.contains(",error," + expected + "\n")) << log.toStdString();
        EXPECT_FALSE(log.contains("Input is not a supported RAW source")) << log.toStdString();
    }
    EXPECT_TRUE(QDir(dir.filePath("out")).isEmpty());
}

} // namespace
