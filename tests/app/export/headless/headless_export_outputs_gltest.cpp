// What korvane_ruro --headless-export leaves on the disk, as a child
// process: every video and trimmed clip is flushed before it takes its name
// and its folder after (seen in the order of the calls by a preloaded
// tracer), a file system that cannot flush is no failure for any output
// while a failed flush is one, and a stopped export removes only the files
// it wrote.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>

#include <sys/stat.h>

#include "support/BindfsMount.h"
#include "support/ChildProcess.h"
#include "support/Ext4ImageMount.h"
#include "support/HiddenEntries.h"
#include "support/KrvcClipWriter.h"
#include "support/PassthroughMount.h"
#include "support/TmpfsMount.h"
#include "support/UniformCalibrationArchive.h"

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::hiddenEntries;
using korvane::test::readFileBytes;
using korvane::test::runChild;
using korvane::test::splitLines;

namespace {

class HeadlessExportOutputs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString writeClip(const QString& name, uint32_t width, uint32_t height, uint32_t repeats)
    {
        korvane::test::KrvcClipWriter writer(width, height);
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(writer.writeClip(path.toStdString(),
                                     {writer.randomFrame(1), writer.randomFrame(2), writer.randomFrame(3)}, 0,
                                     repeats));
        return path;
    }

    // A raw correction test of a 64x48 frame with its calibration, but for
    // its --raw-output.
    QStringList rawCorrectionArgs() { return korvane::test::rawCorrectionTestArgs(dir_.path()); }

    // The program run plainly, its log in `logFile`.
    ChildResult runPlain(const QStringList& args, const QString& logFile) const
    {
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = args;
        command.workDir = dir_.path();
        command.timeoutMs = 120000;
        command.env = {{"KORVANE_LOG_FILE", logFile}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
        return runChild(command);
    }

    QProcessEnvironment environment(const QString& logFile) const
    {
        QProcessEnvironment env = korvane::test::headlessChildEnvironment(logFile, dir_.path());
        return env;
    }

    // The program run with the sync tracer preloaded, watching `folder`,
    // with `traceEnv` (the tracer's report or the error it makes flushes
    // fail with) added.
    ChildCommand tracedRun(const QStringList& args, const QString& folder, const QString& logFile,
                           const korvane::test::EnvChanges& traceEnv) const
    {
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = args;
        command.workDir = dir_.path();
        command.timeoutMs = 120000;
        QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        // The tracer comes before a sanitizer's runtime in the load order.
        asan += QLatin1String(asan.isEmpty() ? "" : ":") + QLatin1String("verify_asan_link_order=0");
        command.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"LD_PRELOAD", QStringLiteral(KORVANE_SYNC_TRACE)},
                       {"ASAN_OPTIONS", asan},
                       {"KORVANE_SYNC_TRACE_UNDER", folder},
                       {"KORVANE_LOG_FILE", logFile},
                       {"KORVANE_LOG_LEVEL", std::nullopt},
                       {"KORVANE_HEADLESS_CRASH_DUMP_DIR", dir_.filePath("crashes")},
                       {"XDG_DATA_HOME", dir_.filePath("data")},
                       {"XDG_CONFIG_HOME", dir_.filePath("config")}};
        command.env += traceEnv;
        return command;
    }

    QTemporaryDir dir_;
};

// The size of the file under `folder` whose path there matches the wildcard
// `pattern`; -1 when there is none.
qint64 sizeOfFileNamed(const QString& folder, const QString& pattern)
{
    const QRegularExpression name(QRegularExpression::wildcardToRegularExpression(pattern));
    qint64 size = -1;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        if (name.match(QDir(folder).relativeFilePath(it.filePath())).hasMatch())
            size = it.fileInfo().size();
    }
    return size;
}

// The index of the first line at or after `from` that starts with `prefix`
// and ends in a success; -1 when there is none.
qsizetype findSucceeded(const QStringList& lines, const QString& prefix, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix) && lines[i].endsWith("\trc=0"))
            return i;
    return -1;
}

// Each output takes its name by a rename (or link) from its temporary, or
// from a private folder it was moved into; before it the temporary's fsync,
// after it the folder's.
TEST_F(HeadlessExportOutputs, EveryOutputIsOnTheDiskBeforeItTakesItsName)
{
    const QString clip = writeClip("clip.krvc", 128, 64, 2);
    struct Case {
        const char* format;
        QStringList extra;
        int outputs;
    };
    const std::vector<Case> cases = {
        {"h264", {}, 1},
        {"h265", {}, 1},
        {"h264-mov", {}, 1},
        {"h265-mov", {}, 1},
        {"krvc", {}, 1},
        // The trim and its comparison clip.
        {"krvc", {"--krvc-count-mode", "both"}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.extra.join(' ').toStdString());
        const QString out = dir_.filePath(QString("out%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(out));
        const QString folder = QFileInfo(out).canonicalFilePath();
        const QString report = dir_.filePath(QString("trace%1.txt").arg(n));
        const QString logFile = dir_.filePath(QString("logs/run%1.log").arg(n));
        ++n;

        const ChildResult r = runChild(
            tracedRun(QStringList{"--headless-export", "--input", clip, "--out", out, "--format", c.format} + c.extra,
                      folder, logFile, {{"KORVANE_SYNC_TRACE_REPORT", report}}));
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        ASSERT_EQ(r.exitCode, 0) << log.toStdString();

        const QFileInfoList outputs = QDir(folder).entryInfoList(QDir::Files);
        ASSERT_EQ(outputs.size(), c.outputs) << log.toStdString();
        const QStringList trace = splitLines(readFileBytes(report));
        for (const QFileInfo& output : outputs) {
            SCOPED_TRACE(output.fileName().toStdString());
            const QString name = output.absoluteFilePath();
            qsizetype named = -1;
            QString temporary;
            for (qsizetype i = 0; i < trace.size() && named < 0; ++i) {
                const QStringList words = trace[i].split('\t');
                if (words.size() == 4 && (words[0] == "rename" || words[0] == "link") && words[2] == name
                    && words[3] == "rc=0") {
                    named = i;
                    temporary = words[1];
                }
            }
            ASSERT_GE(named, 0) << trace.join('\n').toStdString();
            // The file may reach the name through a folder of the run's own:
            // the temporary is where the moves before began.
            for (qsizetype i = named - 1; i >= 0; --i) {
                const QStringList words = trace[i].split('\t');
                if (words.size() == 4 && words[0] == "rename" && words[2] == temporary && words[3] == "rc=0")
                    temporary = words[1];
            }
            const qsizetype flushed = findSucceeded(trace, "fsync\t" + temporary + "\t");
            EXPECT_GE(flushed, 0) << "the file is never flushed\n" << trace.join('\n').toStdString();
            EXPECT_LT(flushed, named) << "the file is flushed only after it took its name";
            EXPECT_GT(findSucceeded(trace, "fsync\t" + folder + "\t", named + 1), named)
                << "the folder is not flushed after the rename\n" << trace.join('\n').toStdString();
        }
    }
}

// Every output meets a file system whose fsync fails (the preloaded tracer
// makes it fail below the output folder): EINVAL, a file system that cannot
// flush, is no failure and the output takes its name; EIO is a failure
// (exit 2) and nothing takes the name.
TEST_F(HeadlessExportOutputs, AFileSystemThatCannotFlushIsNoFailureAFailedFlushIs)
{
    const QString clip = writeClip("clip.krvc", 64, 32, 1);
    const QStringList rawArgs = rawCorrectionArgs();
    struct Case {
        const char* name;
        std::function<QStringList(const QString& out)> args;
        QStringList outputs; // patterns of the names the run makes in `out` (a DNG sequence: its manifest)
    };
    const auto exportTo = [&](const char* format) {
        return [&, format](const QString& out) {
            return QStringList{"--headless-export", "--input", clip, "--out", out, "--format", format,
                               "--output-name", "o"};
        };
    };
    const std::vector<Case> cases = {
        {"h264", exportTo("h264"), {"o_*.mp4"}},
        {"h265-mov", exportTo("h265-mov"), {"o_*.mov"}},
        {"krvc", exportTo("krvc"), {"o_*.krvc"}},
        {"dng", exportTo("dng"), {"o_*/manifest.txt"}},
        {"render image and statistics",
         [&](const QString& out) {
             return QStringList{"--headless-render", "--input", clip, "--render-output", out + "/f.png",
                                "--render-stats", out + "/f.json"};
         },
         {"f.png", "f.json"}},
        {"raw correction output",
         [&](const QString& out) {
             return rawArgs + QStringList{"--raw-output", out + "/c.raw"};
         },
         {"c.raw"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const int err : {EINVAL, EIO}) {
            SCOPED_TRACE(std::string(c.name) + (err == EINVAL ? " EINVAL" : " EIO"));
            const QString out = dir_.filePath(QString("flush%1").arg(n));
            ASSERT_TRUE(QDir().mkpath(out));
            const QString logFile = dir_.filePath(QString("logs/flush%1.log").arg(n++));
            const ChildResult r = runChild(tracedRun(c.args(out), QFileInfo(out).canonicalFilePath(), logFile,
                                                     {{"KORVANE_SYNC_TRACE_FAIL", QString::number(err)}}));
            const std::string why = readFileBytes(logFile).toStdString() + r.err.toStdString();
            EXPECT_EQ(r.exitCode, err == EINVAL ? 0 : 2) << why;
            for (const QString& pattern : c.outputs) {
                const qint64 size = sizeOfFileNamed(out, pattern);
                if (err == EINVAL) {
                    EXPECT_GT(size, 0) << pattern.toStdString() << "\n" << why;
                } else {
                    EXPECT_EQ(size, -1) << pattern.toStdString() << "\n" << why;
                }
            }
        }
    }
}

// An output whose disk has no inode left for it: a tmpfs of three, its
// folder open to all (so that the name is taken through a private folder of
// the run), has none for the commit; an ext4 disk with one left, which the
// run's claim on the name takes (a link costs no inode there), none for the
// output's own file. The failure says why, in every output kind, and
// nothing stays under the final name.
TEST_F(HeadlessExportOutputs, AnOutputWithoutInodesSaysWhy)
{
    const QString clip = writeClip("clip.krvc", 64, 32, 1);
    const struct {
        const char* format;
        const char* suffix;
    } cases[] = {{"h264", ".mp4"}, {"h265-mov", ".mov"}, {"krvc", ".krvc"}, {"dng", ""}};
    int n = 0;
    // A commit that finds its way without a new inode is no failure.
    const auto exportTo = [&](const QString& out, const char* format, const char* suffix, bool mayCommit) {
        const QString logFile = dir_.filePath(QString("logs/inodes%1.log").arg(n++));
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = {"--headless-export", "--input", clip, "--out", out, "--format", format, "--output-name", "o"};
        command.workDir = dir_.path();
        command.timeoutMs = 120000;
        command.env = korvane::test::headlessChildEnvChanges(logFile, dir_.path());
        const ChildResult r = runChild(command);
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        if (mayCommit && r.exitCode == 0) {
            EXPECT_EQ(QDir(out).entryList({QString("o_*") + suffix}, QDir::Files | QDir::Dirs).size(), 1)
                << log.toStdString();
            return;
        }
        EXPECT_EQ(r.exitCode, 2);
        const QRegularExpression failure(",error,HeadlessExportRunner: error file=0 [^\n]*: No space left on device\\.?\n");
        EXPECT_TRUE(log.contains(failure)) << log.toStdString();
        EXPECT_EQ(QDir(out).entryList({"o_*"}, QDir::Files | QDir::Dirs), QStringList()) << log.toStdString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tmpfs ") + c.format);
        const korvane::test::TmpfsMount disk("korvane_inodes", "2g", "nr_inodes=3,mode=0777");
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << disk.error();
        exportTo(QString::fromStdString(disk.path().string()), c.format, c.suffix, true);
    }
    if (const std::string why = korvane::test::Ext4ImageMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    korvane::test::Ext4ImageMount disk(dir_.filePath("ext4.img").toStdString(), dir_.filePath("ext4").toStdString());
    if (!disk.mounted())
        GTEST_SKIP() << "the ext4 image could not be mounted here";
    const QString out = QString::fromStdString(disk.path()) + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ext4 ") + c.format);
        ASSERT_TRUE(disk.leaveFreeInodes(1));
        exportTo(out, c.format, c.suffix, false);
    }
}

// An output whose file system goes away while the run writes it (the
// server of its FUSE mount killed, as when a share's or a card's driver
// dies): whichever write, read or name of the output meets it first, the
// failure names the system's reason, in every output kind.
TEST_F(HeadlessExportOutputs, AnOutputWhoseFileSystemWentAwaySaysWhy)
{
    if (const std::string why = korvane::test::BindfsMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    const QString clip = writeClip("long.krvc", 512, 256, 40);
    int n = 0;
    for (const char* format : {"krvc", "h264", "dng"}) {
        SCOPED_TRACE(format);
        // A try in which the run had written its output before the server
        // died proves nothing; it is made again.
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE(attempt);
            const QString source = dir_.filePath(QString("gone-source%1").arg(n));
            const QString out = dir_.filePath(QString("gone%1").arg(n));
            const QString logFile = dir_.filePath(QString("logs/gone%1.log").arg(n++));
            const korvane::test::BindfsMount mount(source.toStdString(), out.toStdString());
            if (!mount.mounted())
                GTEST_SKIP() << "bindfs could not mount here";
            QProcess process;
            process.setProcessEnvironment(environment(logFile));
            process.setWorkingDirectory(dir_.path());
            process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
            process.start(QStringLiteral(KORVANE_RURO_BIN),
                          {"--headless-export", "--input", clip, "--out", out, "--format", format});
            ASSERT_TRUE(process.waitForStarted(10000));
            // Held still once its output is begun (a temporary, or a frame in
            // the sequence's hidden folder) while the server is killed.
            const auto begun = [&] {
                for (const QFileInfo& e : QDir(source).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden
                                                                     | QDir::NoDotAndDotDot)) {
                    if (e.isFile() ? e.fileName().endsWith(".tmp") && !e.fileName().contains(".claim")
                                   : !QDir(e.filePath()).entryList({"*.DNG"}, QDir::Files).isEmpty())
                        return true;
                }
                return false;
            };
            QElapsedTimer waited;
            waited.start();
            while (!begun() && process.state() == QProcess::Running && waited.elapsed() < 60000)
                QThread::usleep(200);
            const qint64 pid = process.processId();
            const bool held = process.state() == QProcess::Running && korvane::test::holdChild(pid);
            if (held) {
                EXPECT_TRUE(mount.killServer());
                korvane::test::resumeChild(pid);
            }
            ASSERT_TRUE(process.waitForFinished(60000));
            const std::string log = readFileBytes(logFile).toStdString();
            if (!held || process.exitCode() == 0) {
                ASSERT_LT(attempt, 3) << "the run ended before its server died, three times\n" << log;
                continue;
            }
            EXPECT_EQ(process.exitCode(), 2) << log;
            const std::regex failure(",error,HeadlessExportRunner: error file=0 [^\n]*"
                                     "(Transport endpoint is not connected|Software caused connection abort)");
            EXPECT_TRUE(std::regex_search(log, failure)) << log;
            break;
        }
    }
}

// On a file system without an exclusive rename (a FUSE pass-through), every
// output takes its name by the link-and-unlink way, and a successful run
// leaves nothing hidden behind: no temporary, no claim, no folder of its own.
TEST_F(HeadlessExportOutputs, WithoutAnExclusiveRenameASuccessfulRunLeavesNothingHidden)
{
    if (const std::string why = korvane::test::BindfsMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    const korvane::test::BindfsMount mount(dir_.filePath("fuse-source").toStdString(),
                                           dir_.filePath("fuse").toStdString());
    if (!mount.mounted())
        GTEST_SKIP() << "bindfs could not mount here";
    const QString out = dir_.filePath("fuse");
    // Open to all (a shared folder): the outputs take their names through a
    // private folder of the run's; the sequence's own folder is the run's.
    ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0777), 0);
    const QString clip = writeClip("clip.krvc", 64, 32, 2);
    const auto exportAs = [&](const char* format, const char* name) {
        return QStringList{"--headless-export", "--input", clip, "--out", out, "--format", format, "--output-name", name};
    };
    struct Case {
        const char* name;
        QStringList args;
        int outputs; // entries the run makes in the folder
    };
    const Case cases[] = {
        {"krvc", exportAs("krvc", "k"), 1},
        {"krvc with its comparison clip", exportAs("krvc", "b") + QStringList{"--krvc-count-mode", "both"}, 2},
        {"h264", exportAs("h264", "h"), 1},
        {"h265-mov", exportAs("h265-mov", "m"), 1},
        {"dng", exportAs("dng", "d"), 1},
        {"render image and statistics",
         {"--headless-render", "--input", clip, "--render-output", out + "/f.png", "--render-stats", out + "/f.json"},
         2},
    };
    int made = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logFile = dir_.filePath(QString("logs/fuse%1.log").arg(n++));
        const ChildResult r = runPlain(c.args, logFile);
        const std::string log = readFileBytes(logFile).toStdString() + r.err.toStdString();
        EXPECT_EQ(r.exitCode, 0) << log;
        made += c.outputs;
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), made) << log;
        const QStringList hidden = hiddenEntries(out);
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString() << "\n" << log;
    }
}

// On a pass-through that shows a linked name as another file, so that the
// run's claim marker no longer matches the descriptor the claim holds, no
// claim stays: not after a run that succeeds (its output in place), nor
// after one whose flush fails (EIO, nothing made). The next run would sweep
// an ended run's marker, so each run is looked at on its own.
TEST_F(HeadlessExportOutputs, OnAPassThroughThatRenumbersLinksNoClaimStaysAfterARun)
{
    if (const std::string why = korvane::test::PassthroughMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    const korvane::test::PassthroughMount mount(dir_.filePath("pass-source").toStdString(),
                                                dir_.filePath("pass").toStdString());
    if (!mount.mounted())
        GTEST_SKIP() << "the pass-through could not mount here";
    const QString out = dir_.filePath("pass");
    const QString clip = writeClip("clip.krvc", 64, 32, 1);
    struct Case {
        const char* format;
        int fail; // the error the run's flushes fail with; 0: none
    };
    const Case cases[] = {{"krvc", 0}, {"krvc", EIO}, {"h264", 0}, {"dng", 0}, {"dng", EIO}};
    int made = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.fail ? " EIO" : ""));
        const QString logFile = dir_.filePath(QString("logs/pass%1.log").arg(n++));
        korvane::test::EnvChanges trace;
        if (c.fail)
            trace = {{"KORVANE_SYNC_TRACE_FAIL", QString::number(c.fail)}};
        const ChildResult r = runChild(tracedRun(
            {"--headless-export", "--input", clip, "--out", out, "--format", c.format, "--output-name", "o"},
            QFileInfo(out).canonicalFilePath(), logFile, trace));
        const std::string log = readFileBytes(logFile).toStdString() + r.err.toStdString();
        EXPECT_EQ(r.exitCode, c.fail ? 2 : 0) << log;
        made += c.fail ? 0 : 1;
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), made) << log;
        const QStringList hidden = hiddenEntries(out);
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString() << "\n" << log;
    }
}

// On a mount that fixes the owner or the mode bits of every entry (as an
// NTFS drive through ntfs-3g, a share mounted with uid= and file_mode=, a
// card mounted with umask=000), where no folder can be made private, every
// output still takes its name, with the run's own file, and leaves nothing
// hidden behind; nor does a run whose flush fails (EIO).
TEST_F(HeadlessExportOutputs, OnAMountThatFixesOwnerOrModeEveryOutputIsWritten)
{
    if (const std::string why = korvane::test::BindfsMount::whyNot(); !why.empty())
        GTEST_SKIP() << why;
    const QString clip = writeClip("clip.krvc", 64, 32, 1);
    const QStringList rawArgs = rawCorrectionArgs();
    const auto exportAs = [&](const char* format) {
        return [&, format](const QString& out) {
            return QStringList{"--headless-export", "--input", clip, "--out", out, "--format", format,
                               "--output-name", "o"};
        };
    };
    struct Kind {
        const char* name;
        std::function<QStringList(const QString& out)> args;
        const char* output; // the pattern of the name the run makes (a DNG sequence: its manifest)
    };
    const std::vector<Kind> kinds = {
        {"h264", exportAs("h264"), "o_*.mp4"},
        {"h265-mov", exportAs("h265-mov"), "o_*.mov"},
        {"krvc", exportAs("krvc"), "o_*.krvc"},
        {"dng", exportAs("dng"), "o_*/manifest.txt"},
        {"render output",
         [&](const QString& out) {
             return QStringList{"--headless-render", "--input", clip, "--render-output", out + "/f.png"};
         },
         "f.png"},
        {"render statistics",
         [&](const QString& out) {
             // The image goes elsewhere: the statistics come with an image.
             return QStringList{"--headless-render", "--input", clip, "--render-output", dir_.filePath("f.png"),
                                "--render-stats", out + "/f.json"};
         },
         "f.json"},
        {"raw output", [&](const QString& out) { return rawArgs + QStringList{"--raw-output", out + "/c.raw"}; },
         "c.raw"},
    };
    int n = 0;
    for (const char* options : {"--force-user=nobody --force-group=nogroup --perms=0777", "--perms=0777"}) {
        const QString source = dir_.filePath(QString("source%1").arg(n));
        const QString out = dir_.filePath(QString("view%1").arg(n++));
        const korvane::test::BindfsMount mount(source.toStdString(), out.toStdString(), options);
        if (!mount.mounted())
            GTEST_SKIP() << "bindfs could not mount with " << options;
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(options) + " " + kind.name);
            const QString logFile = dir_.filePath(QString("logs/fixed%1-%2.log").arg(n).arg(kind.name));
            const ChildResult r = runPlain(kind.args(out), logFile);
            const std::string log = readFileBytes(logFile).toStdString() + r.err.toStdString();
            EXPECT_EQ(r.exitCode, 0) << log;
            EXPECT_GT(sizeOfFileNamed(source, kind.output), 0) << kind.output << "\n" << log;
            const QStringList hidden = hiddenEntries(source);
            EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString() << "\n" << log;
            // A run that fails at its flush leaves nothing hidden either.
            const QString failedLog = dir_.filePath(QString("logs/fixed%1-%2-failed.log").arg(n).arg(kind.name));
            const ChildResult failed = runChild(tracedRun(kind.args(out), QFileInfo(out).canonicalFilePath(),
                                                          failedLog, {{"KORVANE_SYNC_TRACE_FAIL", QString::number(EIO)}}));
            const std::string failedWhy = readFileBytes(failedLog).toStdString() + failed.err.toStdString();
            EXPECT_EQ(failed.exitCode, 2) << failedWhy;
            const QStringList left = hiddenEntries(source);
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString() << "\n" << failedWhy;
        }
    }
}

// A stop removes from the hidden folder a DNG export builds its sequence in
// only the files the run made there; a file the user dropped in stays,
// whatever its name: another name, a frame's or the manifest's name, or a
// file renamed over a frame the run wrote. Likewise a file renamed over a
// video's temporary stays.
TEST_F(HeadlessExportOutputs, AStopKeepsEveryFileTheRunDidNotWrite)
{
    const QString clip = writeClip("long.krvc", 512, 256, 100);
    struct Case {
        const char* what;
        const char* format;
        // The name the user's file takes in the run's folder (the hidden
        // folder for a sequence, the output folder for a video); empty: over
        // a file the run is writing there (a written frame, the temporary).
        const char* name;
    };
    const Case cases[] = {
        {"another name", "dng", "notes.txt"},
        {"a frame's name", "dng", "mine_00000001.DNG"},
        {"the manifest's name", "dng", "manifest.txt"},
        {"over a written frame", "dng", ""},
        {"over the video's temporary", "h264", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool sequence = QString(c.format) == "dng";
        // A try the test reached only once the run had written every frame
        // proves nothing (the run may then name its output); it is made again.
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE(attempt);
            const QString out = dir_.filePath(QString("out%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(out));
            const QString logFile = dir_.filePath(QString("logs/stop%1.log").arg(n));
            QProcess process;
            process.setProcessEnvironment(environment(logFile));
            process.setWorkingDirectory(dir_.path());
            process.setChildProcessModifier(&korvane::test::restoreDefaultSignalActions);
            process.start(QStringLiteral(KORVANE_RURO_BIN),
                          {"--headless-export", "--input", clip, "--out", out, "--format", c.format});
            ASSERT_TRUE(process.waitForStarted(10000));

            // The run's folder once it holds a frame (the hidden folder), or
            // the video's temporary.
            QString folder;
            QString written;
            QElapsedTimer waited;
            waited.start();
            while (written.isEmpty() && waited.elapsed() < 60000) {
                for (const QFileInfo& e :
                     QDir(out).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
                    if (!e.fileName().startsWith('.'))
                        continue;
                    if (sequence && e.isDir()) {
                        const QStringList frames = QDir(e.filePath()).entryList({"*.DNG"}, QDir::Files);
                        if (!frames.isEmpty()) {
                            folder = e.filePath();
                            written = frames.front();
                        }
                    } else if (!sequence && e.isFile() && e.fileName().endsWith(".tmp")) {
                        folder = out;
                        written = e.fileName();
                    }
                }
                if (written.isEmpty() && (process.state() != QProcess::Running || process.waitForFinished(5)))
                    break;
            }
            // Held still while the file goes in and the signal is sent: the
            // run is then surely still writing.
            const qint64 pid = process.processId();
            if (written.isEmpty() || !korvane::test::holdChild(pid) || !QFileInfo::exists(folder + "/" + written)) {
                ASSERT_LT(attempt, 3) << "the run ended before the signal, three times\n"
                                      << readFileBytes(logFile).toStdString();
                process.kill();
                process.waitForFinished(10000);
                continue;
            }
            ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before the signal";
            const QString mine = QDir(folder).filePath(*c.name ? QString(c.name) : written);
            if (*c.name) {
                std::ofstream(mine.toStdString()) << "mine";
            } else {
                const QString over = dir_.filePath(QString("over%1").arg(n));
                std::ofstream(over.toStdString()) << "mine";
                ASSERT_EQ(::rename(QFile::encodeName(over).constData(), QFile::encodeName(mine).constData()), 0);
            }
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
            korvane::test::resumeChild(pid);
            ASSERT_TRUE(process.waitForFinished(30000));
            const std::string log = readFileBytes(logFile).toStdString();
            if (log.find("HeadlessExportRunner: done file=0 success=1") != std::string::npos && attempt < 3)
                continue; // every frame was written before the signal came

            EXPECT_EQ(process.exitCode(), 143) << log;
            EXPECT_EQ(readFileBytes(mine), QByteArray("mine")) << log;
            const auto entries = [](const QString& at) {
                return QDir(at)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .join(' ')
                    .toStdString();
            };
            // Of the run's nothing is left beside the user's file: no frame,
            // sequence, temporary or claim.
            EXPECT_EQ(entries(folder), QFileInfo(mine).fileName().toStdString()) << log;
            if (sequence) {
                EXPECT_EQ(entries(out), QFileInfo(folder).fileName().toStdString());
                EXPECT_NE(log.find("ExportManager: kept " + QFile::encodeName(folder).toStdString()
                                   + ": it holds files the export did not write"),
                          std::string::npos)
                    << log;
            }
            break;
        }
    }
}

} // namespace
