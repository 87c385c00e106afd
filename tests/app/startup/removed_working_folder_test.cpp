// The command-line modes started in a working folder that was removed
// (`mkdir gone && cd gone && rmdir ../gone`): a relative path there names
// nothing, and made absolute against the empty name of the working folder
// it would lead below the root. Every relative path (output, input, --out,
// KORVANE_LOG_FILE) is refused at once with exit code 2, naming it, and
// nothing is made: not below the root, not beside the removed folder, not
// in an absolute output folder of the same run.

#include "support/ChildProcess.h"
#include "support/KrvcClipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

const QString kGoneProgram = QStringLiteral(KORVANE_RURO_BIN);
const QString kGoneWhy = QStringLiteral(": relative to a working folder that no longer exists (give an absolute path)");

TEST(RemovedWorkingFolder, RelativePathsAreRefusedAndNothingIsMade)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    ASSERT_TRUE(QDir(d).mkpath("out"));
    korvane::test::KrvcClipWriter writer(64, 32);
    ASSERT_TRUE(writer.writeClip((d + "/a.krvc").toStdString(), {writer.randomFrame(1), writer.randomFrame(2)}));
    // Names of this run alone, so that what the old road made below the
    // root is told apart (and removed) whoever runs the test.
    const QString tag = QStringLiteral("korvane-gone-%1").arg(::getpid());

    struct Case {
        const char* name;
        QString args;               // after $P, run in the removed folder
        QStringList refused;        // each "<option> <path>" the message names
        std::optional<QString> log; // KORVANE_LOG_FILE, else an absolute file
    };
    const QString clip = d + "/a.krvc";
    const QString s = tag + ".json";
    const QString f = tag + ".png";
    const std::vector<Case> cases = {
        {"render outputs", "--headless-render --input \"" + clip + "\" --render-stats " + s + " --render-output " + f,
         {"--render-stats " + s, "--render-output " + f}, std::nullopt},
        {"render output beside the removed folder",
         "--headless-render --input \"" + clip + "\" --render-output ../" + f, {"--render-output ../" + f},
         std::nullopt},
        {"render input", "--headless-render --input a.krvc --render-output \"" + d + "/out/" + f + "\"",
         {"--input a.krvc"}, std::nullopt},
        {"export folder", "--headless-export --input \"" + clip + "\" --out . --format krvc", {"--out ."},
         std::nullopt},
        {"export input", "--headless-export --input ../a.krvc --out \"" + d + "/out\" --format krvc",
         {"--input ../a.krvc"}, std::nullopt},
        {"export positional clip", "--headless-export --out \"" + d + "/out\" --format krvc ../a.krvc",
         {"../a.krvc"}, std::nullopt},
        {"raw-correction test", "--raw-correct-test --raw-calib c.bin --raw-input in.raw --raw-output ../" + tag
                                    + ".raw --raw-width 8 --raw-height 8",
         {"--raw-calib c.bin", "--raw-input in.raw", "--raw-output ../" + tag + ".raw"}, std::nullopt},
        {"log file", "--headless-render --input \"" + clip + "\" --render-output \"" + d + "/out/" + f + "\"",
         {"KORVANE_LOG_FILE=../" + tag + ".log"}, "../" + tag + ".log"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString runFolder = d + QStringLiteral("/run%1").arg(run);
        ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("run%1").arg(run)));
        const QString logFile = c.log ? *c.log : d + QStringLiteral("/logs/run%1.log").arg(run);
        ++run;
        ChildCommand command;
        command.program = QStringLiteral("/bin/sh");
        command.args = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$P\" " + c.args};
        command.workDir = runFolder;
        command.timeoutMs = 30000;
        command.env = korvane::test::headlessChildEnvChanges(logFile, d);
        command.env.append({"P", kGoneProgram});
        const ChildResult r = runChild(command);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2);
        const QString err = QString::fromUtf8(r.err);
        for (const QString& named : c.refused)
            EXPECT_TRUE(err.contains(named + kGoneWhy)) << err.toStdString();
        if (!c.log) {
            const QString log = QString::fromUtf8(readFileBytes(logFile));
            EXPECT_TRUE(log.contains(",error," + c.refused.front() + kGoneWhy)) << log.toStdString();
        }
        // Nothing beside the removed folder, nor in the output folder.
        EXPECT_EQ(QDir(runFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << c.name;
        EXPECT_TRUE(QDir(d + "/out").isEmpty());
    }
    // Nothing below the root either (as root the old road wrote there).
    for (const char* suffix : {".json", ".png", ".raw", ".log"}) {
        const QString atRoot = "/" + tag + suffix;
        EXPECT_FALSE(QFileInfo::exists(atRoot)) << atRoot.toStdString();
        QFile::remove(atRoot);
    }
}

} // namespace
