// The raw-correction test mode run through the program: output file,
// benchmark line, error texts and exit codes, a stop by SIGTERM and a pipe
// without reader.

#include "support/ChildProcess.h"
#include "support/OtherUser.h"
#include "support/UniformCalibrationArchive.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <random>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using korvane::test::ChildCommand;
using korvane::test::ChildResult;
using korvane::test::catchesSigterm;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// About what the program maps without a frame (its shared libraries, some
// 220 MiB), plus one and a half 256 MiB frames.
constexpr long kBigFrameAddressSpaceKiB = (224 + 384) * 1024;

class RawCorrectTestMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        korvane::test::UniformCalibration spec;
        spec.groups = {0, 2};
        spec.c0 = korvane::test::constantRow(32, 3.0);
        spec.c1 = korvane::test::constantRow(32, 0.01);
        korvane::test::writeUniformCalibration(path("cal.npz").toStdString(), spec);
        std::mt19937 gen(3);
        frame_.resize(static_cast<size_t>(kWidth) * kHeight * 2);
        for (qsizetype i = 0; i < frame_.size(); i += 2) {
            const uint16_t v = static_cast<uint16_t>(150 + gen() % 300);
            frame_[i] = static_cast<char>(v & 0xff);
            frame_[i + 1] = static_cast<char>(v >> 8);
        }
        writeInput("in.raw", frame_);
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    void writeInput(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList args(const QString& output, const QString& input = QStringLiteral("in.raw")) const
    {
        return {"--raw-correct-test", "--raw-calib", path("cal.npz"), "--raw-input", path(input),
                "--raw-output", output, "--raw-width", QString::number(kWidth), "--raw-height",
                QString::number(kHeight), "--raw-iso", "800"};
    }

    // addressSpaceKiB > 0 runs the program with its address space limited
    // to that many KiB (and one malloc arena, so that the limit means the
    // same on every machine).
    // fileSizeBlocks > 0 limits the size of any file the program writes to
    // that many 512-byte blocks: a write beyond it fails as on a full disk.
    ChildResult run(const QStringList& arguments, long addressSpaceKiB = 0, long fileSizeBlocks = 0)
    {
        ChildCommand command;
        command.program = QStringLiteral(KORVANE_RURO_BIN);
        command.args = arguments;
        if (fileSizeBlocks > 0) {
            command.program = QStringLiteral("/bin/sh");
            command.args = QStringList{"-c", QStringLiteral("trap '' XFSZ; ulimit -f %1 && exec \"$0\" \"$@\"").arg(fileSizeBlocks),
                                       QStringLiteral(KORVANE_RURO_BIN)}
                           + arguments;
        }
        if (addressSpaceKiB > 0) {
            command.program = QStringLiteral("/bin/sh");
            command.args = QStringList{"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(addressSpaceKiB),
                                       QStringLiteral(KORVANE_RURO_BIN)}
                           + arguments;
            command.env.append({"MALLOC_ARENA_MAX", QStringLiteral("1")});
        }
        command.workDir = dir_.path();
        command.env.append({"KORVANE_LOG_FILE", path("logs/run.log")});
        command.env.append({"XDG_DATA_HOME", path("data")});
        return runChild(command);
    }

    QTemporaryDir dir_;
    QByteArray frame_;
};

// The benchmark lines among what the program wrote to standard output.
QStringList benchmarkLines(const QByteArray& out)
{
    QStringList lines;
    for (const QString& line : korvane::test::splitLines(out)) {
        if (line.startsWith("raw_benchmark")) {
            lines << line;
        }
    }
    return lines;
}

} // namespace

TEST_F(RawCorrectTestMode, BenchmarkRunWritesTheCorrectedFrame)
{
    const QString out1 = path("out/a/x.raw");
    const ChildResult r = run(args(out1) << "--raw-servo" << "force" << "--raw-benchmark" << "3");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray written = readFileBytes(out1);
    EXPECT_EQ(written.size(), kWidth * kHeight * 2);
    EXPECT_NE(written, frame_);

    const QStringList lines = benchmarkLines(r.out);
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    static const QRegularExpression line(
        "^raw_benchmark iterations=3 servo_bypassed=0 servo_applied=3 "
        "restore_p50_ms=\\d+\\.\\d{3} restore_p95_ms=\\d+\\.\\d{3} precheck_p50_ms=0\\.000 precheck_p95_ms=0\\.000 "
        "fpn_p50_ms=\\d+\\.\\d{3} fpn_p95_ms=\\d+\\.\\d{3} servo_p50_ms=\\d+\\.\\d{3} servo_p95_ms=\\d+\\.\\d{3} "
        "quantization_p50_ms=\\d+\\.\\d{3} quantization_p95_ms=\\d+\\.\\d{3} min_ms=\\d+\\.\\d{3} "
        "p50_ms=\\d+\\.\\d{3} p95_ms=\\d+\\.\\d{3} max_ms=\\d+\\.\\d{3}$");
    EXPECT_TRUE(line.match(lines[0]).hasMatch()) << lines[0].toStdString();

    // A second run without the benchmark: same bytes, nothing on stdout; a
    // longer input is accepted.
    writeInput("long.raw", frame_ + QByteArray(10, '\x7f'));
    const QString out2 = path("x2.raw");
    const ChildResult again = run(args(out2, "long.raw") << "--raw-servo" << "force");
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(benchmarkLines(again.out).isEmpty());
    EXPECT_EQ(readFileBytes(out2), written);
}

TEST_F(RawCorrectTestMode, AutoModeAndSingleIteration)
{
    const ChildResult r = run(args(path("y.raw")) << "--raw-servo" << "auto" << "--raw-benchmark" << "0");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = benchmarkLines(r.out);
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    ASSERT_TRUE(lines[0].startsWith("raw_benchmark iterations=1 ")) << lines[0].toStdString();
    // One value: every percentile of the total is the same.
    static const QRegularExpression totals("min_ms=(\\S+) p50_ms=(\\S+) p95_ms=(\\S+) max_ms=(\\S+)$");
    const auto m = totals.match(lines[0]);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), m.captured(2));
    EXPECT_EQ(m.captured(2), m.captured(3));
    EXPECT_EQ(m.captured(3), m.captured(4));
}

TEST_F(RawCorrectTestMode, ErrorsAndExitCodes)
{
    writeInput("short.raw", frame_.left(frame_.size() - 1));
    korvane::test::writeBytesToFile(path("broken.npz").toStdString(), {'P', 'K', 1, 2});
    QStringList noWidth = args(path("z.raw"));
    noWidth.removeAt(noWidth.indexOf("--raw-width") + 1);
    noWidth.removeAll("--raw-width");
    QStringList badCalib = args(path("z.raw"));
    badCalib[badCalib.indexOf("--raw-calib") + 1] = path("missing.npz");
    ASSERT_TRUE(QFile::link(path("self"), path("self")));
    QStringList loopCalib = args(path("z.raw"));
    loopCalib[loopCalib.indexOf("--raw-calib") + 1] = path("self");
    const QString loop = ": Too many levels of symbolic links (a loop of links, or more than 40 in a row)\n";

    struct Case {
        const char* name;
        QStringList arguments;
        QString stderrText;
    };
    const Case cases[] = {
        {"missing width", noWidth,
         "--raw-correct-test requires --raw-calib, --raw-input, --raw-output, --raw-width and --raw-height\n"},
        {"input one byte short", args(path("z.raw"), "short.raw"), "raw input is smaller than expected frame size\n"},
        {"missing input", args(path("z.raw"), "nope.raw"), "failed to open raw input: " + path("nope.raw") + "\n"},
        {"input named by a loop of links", args(path("z.raw"), "self"), "failed to open raw input: " + path("self") + loop},
        {"missing calibration", badCalib,
         "failed to load calibration: failed to open calibration file: " + path("missing.npz")
             + ": No such file or directory\n"},
        {"calibration named by a loop of links", loopCalib,
         "failed to load calibration: failed to open calibration file: " + path("self") + loop},
        {"output folder below a file", args(path("in.raw/sub/z.raw")),
         "failed to create output directory: " + path("in.raw/sub") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        // The message is one whole line of the error stream (the logger's
        // bootstrap lines come before it).
        EXPECT_TRUE(r.err.startsWith(c.stderrText.toUtf8()) || r.err.contains("\n" + c.stderrText.toUtf8()))
            << r.err.toStdString();
        EXPECT_TRUE(benchmarkLines(r.out).isEmpty());
        EXPECT_FALSE(QFile::exists(path("z.raw")));
    }
}

// A name that ends in a slash, or in "." or "..", is a folder: no file is
// made under it, nor a folder for it. A chain of links too long to follow, or a loop, is named as
// such, not as a folder that could not be made.
TEST_F(RawCorrectTestMode, AFolderNameOrALinkLoopIsRefusedSayingSo)
{
    ASSERT_TRUE(QDir().mkpath(path("o9/existing")));
    // chain/l0 -> l1 -> ... -> l40 -> o9: 41 links in a row.
    ASSERT_TRUE(QDir().mkpath(path("chain")));
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(QFile::link(i == 40 ? path("o9") : path(QString("chain/l%1").arg(i + 1)),
                                path(QString("chain/l%1").arg(i))));
    ASSERT_TRUE(QDir().mkpath(path("loop")));
    ASSERT_TRUE(QFile::link(path("loop/a"), path("loop/b")));
    ASSERT_TRUE(QFile::link(path("loop/b"), path("loop/a")));
    const QString folderRefusal = " names a folder; an output file needs a name without a trailing slash\n";
    const QString loop = ": Too many levels of symbolic links (a loop of links, or more than 40 in a row)\n";
    const QString dotRefusal = " names a folder; an output file needs a file's name after its last slash\n";
    struct Case {
        const char* name;
        QString output;
        QString stderrText;
        QString notMade; // nothing of this name may stand there after
    } cases[] = {
        {"a new name with a slash", path("o9/newname/"), path("o9/newname/") + folderRefusal, path("o9/newname")},
        {"new folders with a slash", path("o9/new/deeper/"), path("o9/new/deeper/") + folderRefusal, path("o9/new")},
        {"an existing folder", path("o9/existing/"), path("o9/existing/") + folderRefusal, path("o9/existing/z.raw")},
        {"a new name with a last '.'", path("o9/o.raw/."), path("o9/o.raw/.") + dotRefusal, path("o9/o.raw")},
        {"a new folder with a last '..'", path("o9/made/.."), path("o9/made/..") + dotRefusal, path("o9/made")},
        {"41 links in a row", path("chain/l0/z.raw"), loop, path("o9/z.raw")},
        {"a loop of links", path("loop/a/z.raw"), loop, {}},
        {"a loop of links to make folders in", path("loop/a/sub/z.raw"), loop, {}},
        {"a name that is a loop of links", path("loop/a"), "failed to open raw output: " + path("loop/a") + loop, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = run(args(c.output));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(("failed to open raw output: " + c.output + ": ").toUtf8()))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.stderrText.toUtf8())) << r.err.toStdString();
        if (!c.notMade.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.notMade));
        }
    }
}

TEST_F(RawCorrectTestMode, AFailedWriteKeepsTheEarlierOutput)
{
    // The 6 KiB frame does not fit under a 2.5 KiB file-size limit.
    const QByteArray earlier("earlier corrected frame");
    writeInput("out.raw", earlier);
    const ChildResult r = run(args(path("out.raw")), 0, 5);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("failed to write raw output: " + path("out.raw") + ": write: ").toUtf8()))
        << r.err.toStdString();
    EXPECT_EQ(readFileBytes(path("out.raw")), earlier);
    EXPECT_EQ(QDir(dir_.path()).entryList({"out.raw*"}, QDir::Files), QStringList{"out.raw"});
}

TEST_F(RawCorrectTestMode, AFrameTooLargeForMemoryFailsWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#else
    // A 256 MiB frame in an address space that holds it once, but not the
    // second copy the run keeps to restore it.
    constexpr int kBigWidth = 16384;
    constexpr int kBigHeight = 8192;
    {
        QFile f(path("big.raw"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(kBigWidth) * kBigHeight * 2)); // sparse
    }
    QStringList arguments = args(path("big-out.raw"), "big.raw");
    arguments[arguments.indexOf("--raw-width") + 1] = QString::number(kBigWidth);
    arguments[arguments.indexOf("--raw-height") + 1] = QString::number(kBigHeight);
    const ChildResult r = run(arguments, kBigFrameAddressSpaceKiB);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("not enough memory for a 16384x8192 raw frame\n")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("big-out.raw")));
#endif
}

// Standard descriptors closed at start are held on /dev/null before the
// program opens anything: the log file never takes their numbers. An output
// named /dev/stdout while standard output was closed fails plainly rather
// than landing in whatever took descriptor 1; with standard error closed
// the program's own error lines do not land in the log. The benchmark line
// into a closed standard output is no result either.
TEST_F(RawCorrectTestMode, ClosedStandardDescriptorsAreHeldOnNull)
{
    auto runClosing = [&](const char* redirect, const QString& output, const QStringList& more = {}) {
        ChildCommand command;
        command.program = QStringLiteral("/bin/sh");
        command.args = QStringList{"-c", QStringLiteral("exec \"$0\" \"$@\" %1").arg(redirect),
                                   QStringLiteral(KORVANE_RURO_BIN)}
                       + args(output) + more;
        command.workDir = dir_.path();
        command.env.append({"KORVANE_LOG_FILE", path("logs/run.log")});
        command.env.append({"XDG_DATA_HOME", path("data")});
        return runChild(command);
    };

    const ChildResult closedOut = runClosing(">&-", QStringLiteral("/dev/stdout"));
    EXPECT_FALSE(closedOut.crashed);
    EXPECT_EQ(closedOut.exitCode, 2) << closedOut.err.toStdString();
    EXPECT_TRUE(closedOut.err.contains("failed to open raw output: /dev/stdout: standard output was closed at start\n"))
        << closedOut.err.toStdString();
    const QByteArray logAfterClosedOut = readFileBytes(path("logs/run.log"));
    EXPECT_FALSE(logAfterClosedOut.isEmpty());
    EXPECT_LT(logAfterClosedOut.size(), frame_.size()) << "the frame went into the log";
    const ChildResult benchmark = runClosing(">&-", path("b.raw"), {"--raw-benchmark", "2"});
    EXPECT_EQ(benchmark.exitCode, 2) << benchmark.err.toStdString();
    EXPECT_TRUE(benchmark.err.contains(
        "failed to write the benchmark line to standard output: standard output was closed at start\n"))
        << benchmark.err.toStdString();

    QFile::remove(path("logs/run.log"));
    const ChildResult closedErr = runClosing("2>&-", path("e.raw"));
    EXPECT_EQ(closedErr.exitCode, 0);
    EXPECT_EQ(readFileBytes(path("e.raw")).size(), frame_.size());
    const QByteArray log = readFileBytes(path("logs/run.log"));
    EXPECT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains("[logger]")) << log.toStdString();
}

// In a shared sticky folder: a link another user planted under the output
// name leads nowhere the frame could harm. A file behind it stays as it was
// (the output replaces the link), a FIFO behind it is refused.
TEST_F(RawCorrectTestMode, AnotherUsersLinkUnderTheOutputName)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    const auto plant = [](const QByteArray& target, const QByteArray& link) {
        return korvane::test::runAsOtherUser(
                   [&] { return ::symlink(target.constData(), link.constData()) == 0 ? 0 : 1; })
               == 0;
    };
    const QString pub = path("pub");
    ASSERT_TRUE(QDir().mkdir(pub));
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    writeInput("victim.bin", "victim");
    const QByteArray fifo = QFile::encodeName(path("victim.fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const QString output = pub + "/out.raw";
    const QByteArray link = QFile::encodeName(output);

    ASSERT_TRUE(plant(QFile::encodeName(path("victim.bin")), link));
    const ChildResult toFile = run(args(output));
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    EXPECT_EQ(readFileBytes(path("victim.bin")), QByteArray("victim"));
    EXPECT_FALSE(QFileInfo(output).isSymLink());
    EXPECT_EQ(readFileBytes(output).size(), frame_.size());

    ASSERT_TRUE(QFile::remove(output));
    ASSERT_TRUE(plant(fifo, link));
    const ChildResult toFifo = run(args(output));
    EXPECT_EQ(toFifo.exitCode, 2);
    EXPECT_TRUE(toFifo.err.contains("failed to open raw output: " + link + ": a link of another user leads to "))
        << toFifo.err.toStdString();
    char byte;
    EXPECT_LT(::read(reader, &byte, 1), 1);
    ::close(reader);
}

// The raw input is walked as the outputs are: a link another user planted
// (to the user's own file, or to a folder of the user's) is not read
// through, and nothing is written; the user's own link is.
TEST_F(RawCorrectTestMode, AnotherUsersLinkToTheRawInputIsNotRead)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkdir(path("private")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("private")).constData(), 0700), 0);
    writeInput("private/in.raw", frame_);
    const QString pub = path("pub");
    ASSERT_TRUE(QDir().mkdir(pub));
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    ASSERT_TRUE(korvane::test::symlinksAsOtherUser(
        {{QFile::encodeName(path("private/in.raw")).toStdString(), QFile::encodeName(pub + "/their.raw").toStdString()},
         {QFile::encodeName(path("private")).toStdString(), QFile::encodeName(pub + "/their-folder").toStdString()}}));
    ASSERT_TRUE(QFile::link(path("private/in.raw"), pub + "/mine.raw"));
    struct Case {
        const char* name;
        QString input;
        bool read;
    } cases[] = {
        {"their link to the file", pub + "/their.raw", false},
        {"their link to the folder", pub + "/their-folder/in.raw", false},
        {"the user's own link", pub + "/mine.raw", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = path(QString("out%1.raw").arg(n++));
        QStringList arguments = args(output);
        arguments[arguments.indexOf("--raw-input") + 1] = c.input;
        const ChildResult r = run(arguments);
        EXPECT_EQ(r.exitCode, c.read ? 0 : 2) << r.err.toStdString();
        EXPECT_EQ(QFileInfo::exists(output), c.read);
        if (!c.read) {
            EXPECT_TRUE(r.err.contains(
                ("failed to open raw input: " + c.input + ": a link of another user leads there; not read\n").toUtf8()))
                << r.err.toStdString();
        }
    }
}

namespace {

// The program with the signal dispositions a shell gives a foreground job
// (SIGPIPE at its default), after which `modifier` runs in the child.
void startProgram(QProcess& process, const QStringList& arguments, const QString& logFile,
                  const std::function<void()>& modifier = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_LOG_FILE", logFile);
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([modifier] {
        korvane::test::restoreDefaultSignalActions();
        if (modifier)
            modifier();
    });
    process.start(QStringLiteral(KORVANE_RURO_BIN), arguments);
}

} // namespace

// SIGTERM in the middle of a long benchmark: the run stops within moments,
// writes no output and ends by exit with 143.
TEST_F(RawCorrectTestMode, SigtermStopsALongBenchmarkWithoutWriting)
{
    QProcess process;
    startProgram(process, args(path("stopped.raw")) << "--raw-benchmark" << "1000000", path("logs/stop.log"));
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    while (!catchesSigterm(process.processId()) && waited.elapsed() < 30000)
        QThread::msleep(5);
    // Sent before the handler, the signal would end the run by its default
    // action; a loaded machine may take seconds to get there.
    ASSERT_TRUE(catchesSigterm(process.processId()));
    QThread::msleep(200); // into the benchmark
    ASSERT_GT(process.processId(), 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    QElapsedTimer stopping;
    stopping.start();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_LT(stopping.elapsed(), 5000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
    EXPECT_EQ(process.exitCode(), 143);
    EXPECT_TRUE(process.readAllStandardError().contains("stopped by SIGTERM after "));
    EXPECT_FALSE(QFile::exists(path("stopped.raw")));
}

// Standard output into a pipe whose reader has gone: a failed write that
// names what was lost (exit 2), not the end by SIGPIPE.
TEST_F(RawCorrectTestMode, APipeWithoutReaderIsAFailedWrite)
{
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray error;
    };
    const Case cases[] = {
        {"the frame as /dev/stdout", args("/dev/stdout"), "failed to write raw output: /dev/stdout: write: Broken pipe"},
        {"the benchmark line", args(path("b.raw")) << "--raw-benchmark" << "5",
         "failed to write the benchmark line to standard output: Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        startProgram(process, c.arguments, path("logs/pipe.log"), &korvane::test::stdoutIntoPipeWithoutReader);
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(process.waitForFinished(30000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by SIGPIPE";
        EXPECT_EQ(process.exitCode(), 2) << err.constData();
        EXPECT_TRUE(err.contains(c.error)) << err.constData();
    }
    EXPECT_FALSE(QFile::exists(path("b.raw")));
}

// Standard output carries the frame alone: the log lines go to the log
// file and to standard error.
TEST_F(RawCorrectTestMode, StandardOutputCarriesOnlyTheFrame)
{
    const ChildResult toFile = run(args(path("ref.raw")));
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err.toStdString();
    const ChildResult toStdout = run(args("/dev/stdout"));
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    EXPECT_EQ(toStdout.out.size(), frame_.size());
    EXPECT_TRUE(toStdout.out == readFileBytes(path("ref.raw"))) << "log lines or other bytes on standard output";
    EXPECT_TRUE(toStdout.err.contains(" info Launch: argc=")) << toStdout.err.toStdString();
    EXPECT_TRUE(readFileBytes(path("logs/run.log")).contains(",info,Launch: argc="));
}

// A log FIFO whose reader keeps it open but reads nothing: the run ends as
// without it, and a SIGTERM still ends it within about a second.
TEST_F(RawCorrectTestMode, ALogPipeThatStopsReadingHoldsNothingUp)
{
    const QByteArray fifo = QFile::encodeName(path("log.fifo"));
    const int reader = korvane::test::fullFifoWithIdleReader(fifo);
    ASSERT_GE(reader, 0);

    ChildCommand command;
    command.program = QStringLiteral(KORVANE_RURO_BIN);
    command.args = args(path("done.raw"));
    command.workDir = dir_.path();
    command.env = {{"KORVANE_LOG_FILE", QString::fromUtf8(fifo)}, {"XDG_DATA_HOME", path("data")}};
    command.timeoutMs = 10000;
    QElapsedTimer whole;
    whole.start();
    const ChildResult done = runChild(command);
    EXPECT_FALSE(done.timedOut) << "held up by the log";
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_LT(whole.elapsed(), 5000);
    EXPECT_EQ(readFileBytes(path("done.raw")).size(), frame_.size());

    QProcess process;
    startProgram(process, args(path("stopped.raw")) << "--raw-benchmark" << "1000000", QString::fromUtf8(fifo));
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    while (!catchesSigterm(process.processId()) && waited.elapsed() < 30000)
        QThread::msleep(5);
    const bool caught = catchesSigterm(process.processId());
    if (!caught)
        ::close(reader);
    ASSERT_TRUE(caught);
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    QElapsedTimer stopping;
    stopping.start();
    const bool finished = process.waitForFinished(10000);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ::close(reader);
    ASSERT_TRUE(finished) << "SIGTERM did not end the run";
    EXPECT_LT(stopping.elapsed(), 2000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143);
}

namespace {

// For a child modifier: descriptor 5, or standard output, becomes a full
// pipe: `5>&1 | sleep 60`, `| sleep 60`.
void fd5IntoFullPipe()
{
    korvane::test::descriptorIntoFullPipe(5);
}
void stdoutIntoFullPipe()
{
    korvane::test::descriptorIntoFullPipe(STDOUT_FILENO);
}

} // namespace

// The output waits of the mode, a FIFO without a reader and a handed pipe
// whose reader stopped reading, are ended by SIGTERM, SIGINT and
// SIGHUP within moments: exit 128 + the signal, the signal named, and a
// reader that comes to the FIFO afterwards finds nothing.
TEST_F(RawCorrectTestMode, ATerminationSignalEndsAnOutputWait)
{
    const QByteArray fifo = QFile::encodeName(path("out.fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    struct Wait {
        const char* name;
        QString output;
        std::function<void()> modifier;
    };
    const Wait waits[] = {
        {"a FIFO without a reader", QString::fromUtf8(fifo), {}},
        {"a handed pipe that is full", QStringLiteral("/dev/fd/5"), &fd5IntoFullPipe},
        {"standard output into a pipe that is full", QStringLiteral("/dev/stdout"), &stdoutIntoFullPipe},
    };
    const struct {
        int signal;
        const char* name;
    } stops[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    int run = 0;
    for (const Wait& w : waits) {
        for (const auto& s : stops) {
            SCOPED_TRACE(std::string(w.name) + ", " + s.name);
            QProcess process;
            startProgram(process, args(w.output), path(QStringLiteral("logs/wait%1.log").arg(run++)), w.modifier);
            ASSERT_TRUE(process.waitForStarted(10000));
            QElapsedTimer waited;
            waited.start();
            while (!catchesSigterm(process.processId()) && waited.elapsed() < 5000)
                QThread::msleep(5);
            QThread::msleep(1000); // the frame is corrected by now and waits to be written
            ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), s.signal), 0);
            QElapsedTimer stopping;
            stopping.start();
            const bool ended = process.waitForFinished(5000);
            if (!ended) {
                process.kill();
                process.waitForFinished(5000);
            }
            ASSERT_TRUE(ended) << "still waiting 5 s after the signal";
            EXPECT_LT(stopping.elapsed(), 1500);
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal's default action";
            EXPECT_EQ(process.exitCode(), 128 + s.signal);
            const QByteArray err = process.readAllStandardError();
            EXPECT_TRUE(err.contains(QByteArray("stopped by ") + s.name)) << err.toStdString();
        }
    }
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char byte;
    EXPECT_LT(::read(reader, &byte, 1), 1);
    ::close(reader);
}

// Only a descriptor the caller handed the run is an output by its number:
// `5> file` with /dev/fd/5 gets the frame; the run's own descriptors (its
// log, its signal pipe) and numbers not open are refused by /dev/fd/N and
// /proc/self/fd/N (exit 2, saying so), and the log never gets the frame.
TEST_F(RawCorrectTestMode, OnlyDescriptorsTheCallerHandedOverAreOutputs)
{
    const QByteArray handed = QFile::encodeName(path("handed.raw"));
    // Nothing else of the test process reaches the run: every descriptor
    // above 2 closes on exec but the one handed over.
    const auto handOver = [handed] {
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        const int fd = ::open(handed.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 5);
    };
    QProcess given;
    startProgram(given, args("/dev/fd/5"), path("logs/handed.log"), handOver);
    ASSERT_TRUE(given.waitForFinished(30000));
    EXPECT_EQ(given.exitCode(), 0) << given.readAllStandardError().toStdString();
    EXPECT_EQ(readFileBytes(path("handed.raw")).size(), frame_.size());

    for (const QString& prefix : {QStringLiteral("/dev/fd/"), QStringLiteral("/proc/self/fd/")}) {
        for (int fd = 3; fd <= 9; ++fd) {
            if (fd == 5)
                continue;
            const QString output = prefix + QString::number(fd);
            SCOPED_TRACE(output.toStdString());
            QProcess process;
            const QString log = path(QStringLiteral("logs/own%1.log").arg(fd));
            startProgram(process, args(output), log, handOver);
            ASSERT_TRUE(process.waitForFinished(30000));
            const QByteArray err = process.readAllStandardError();
            EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
            EXPECT_TRUE(err.contains("failed to open raw output: " + output.toUtf8() + ": descriptor "
                                     + QByteArray::number(fd) + " was not handed to this run"))
                << err.toStdString();
            EXPECT_LT(readFileBytes(log).size(), frame_.size()) << "the frame went into the log";
        }
    }
}

// A missing folder of the output is made only once the path to it is
// judged: below another user's link to a folder of the user's own, the run
// is refused (exit 2) and nothing was made in that folder.
TEST_F(RawCorrectTestMode, NothingIsMadeBeforeTheOutputPathIsJudged)
{
    if (const std::string why = korvane::test::whyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    const QString pub = path("sticky");
    ASSERT_TRUE(QDir().mkdir(pub));
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    const QString mine = path("mine");
    ASSERT_TRUE(QDir().mkdir(mine));
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    const QByteArray link = QFile::encodeName(pub + "/att");
    const QByteArray target = QFile::encodeName(mine);
    ASSERT_EQ(korvane::test::runAsOtherUser([&] { return ::symlink(target.constData(), link.constData()) == 0 ? 0 : 1; }),
              0);
    const QString output = pub + "/att/newdir/deeper/o.raw";
    const ChildResult r = run(args(output));
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("failed to open raw output: " + QFile::encodeName(output)
                               + ": a link of another user leads to the folder of"))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(mine).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
