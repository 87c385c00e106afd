// Start-up dispatch of the program, run as child processes: exit codes, the
// usage text, and what reaches the log file and the standard streams.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

#include <sys/stat.h>

using korvane::test::ChildResult;
using korvane::test::ChildCommand;
using korvane::test::readFileBytes;
using korvane::test::runChild;

namespace {

// Starts the built program as a child process for each start-up case and judges it from outside by
// its exit code, its two output streams and its log file. The first test walks a table of command
// lines and builds the child's environment itself; the other two take theirs from programCommand
// and recognise console log lines with kConsoleLine. Log, data and settings go into a temporary
// folder of each test, so a run neither reads nor changes those of the user. Log text is read only
// after runChild has returned.
const QString kProgram = QStringLiteral(KORVANE_RURO_BIN);

// The table fills these members by position, so a new member has to be added to every row in the
// same place. An empty list checks nothing: it does not demand that the stream or the log be
// empty.
struct DispatchCase {
    const char* name;
    QStringList args;
    int exitCode;
    QStringList stdoutHas;
    QStringList stderrHas;
    QStringList logHas;    // in this order
    bool quietStdout;      // headless runs write no log line to the console
    bool noLogFile;
};

TEST(Dispatch, ModesAndExitCodes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two different crash folders let the "[Paths] crashes=" line show which of the two variables
    // the start went by: help alone logs the GUI one, the headless modes the other.
    const QString guiCrashes = dir.filePath("crashes-gui");
    const QString headlessCrashes = dir.filePath("crashes-headless");
    // The usage line repeats the path the program was started with, so the expected text is built
    // from kProgram.
    const QString usageLine = "Usage: " + kProgram + " [options] [files...]\n";
    // A clip the start takes and a file it passes over (the mode's run
    // fails on them later: neither is a clip).
    const QString taken = dir.filePath("taken.krvc");
    // Opening for writing creates each file empty, and the temporary QFile closes it again. The
    // rows pass x.mov by its bare name, which is found because the child's working folder is this
    // directory.
    for (const QString& name : {taken, dir.filePath("x.mov")})
        ASSERT_TRUE(QFile(name).open(QIODevice::WriteOnly));

    // In the Launch lines argc includes the program itself: --headless-export with x.mov, taken
    // and missing.krvc gives argc=5, yet positionalFileArgs=1, since x.mov is passed over and
    // missing.krvc was never created. A bare ",error," asks only for some error line, after the
    // texts listed before it, and leaves its wording open.
    const std::vector<DispatchCase> cases = {
        {"help", {"--help"}, 0,
         {usageLine, "\nOptions:\n  --help, -h", "\nEnvironment:\n  KORVANE_VSYNC=0|1",
          "\nFiles:\n  You can pass one or more .krvc files as arguments.\n"},
         {},
         {"[Paths] crashes=" + guiCrashes,
          ",info,Launch: argc=2 positionalFileArgs=0 filesToOpen=0 headlessExport=0 headlessRender=0\n",
          ",info,Launch: startup without initial files\n"},
         false, false},
        {"help before a mode flag", {"--headless-export", "--help"}, 0, {usageLine}, {}, {}, true,
         false},
        {"both headless modes", {"--headless-export", "--headless-render"}, 2, {}, {},
         {"[Paths] crashes=" + headlessCrashes,
          ",info,Launch: argc=3 positionalFileArgs=0 filesToOpen=0 headlessExport=1 headlessRender=1\n",
          ",error,Choose either --headless-export or --headless-render, not both.\n"},
         true, false},
        {"malformed RAW level", {"--raw-white", "abc", "--headless-render"}, 2, {},
         {"Invalid RAW level\n"}, {}, true, true},
        {"rejected value in a headless export", {"--raw-servo", "bogus", "--headless-export"}, 2,
         {usageLine}, {}, {",error,Unsupported --raw-servo value: bogus\n"}, false, false},
        {"rejected value in a GUI run", {"--startup-servo", "bogus"}, 0, {usageLine}, {},
         {",error,Unsupported --startup-servo value: bogus\n"}, false, false},
        {"rejected value with an explicit help", {"--headless-export", "--raw-servo", "bogus", "--help"},
         0, {usageLine}, {}, {}, false, false},
        {"headless export without inputs", {"--headless-export", "--out", dir.filePath("out")}, 2, {},
         {}, {",error,"}, true, false},
        {"headless render without input", {"--headless-render"}, 2, {}, {}, {",error,"}, true, false},
        // The Launch lines count the files taken, not the arguments given.
        {"an ignored positional argument", {"--headless-render", "x.mov"}, 2, {}, {},
         {",info,Launch: argc=3 positionalFileArgs=0 filesToOpen=0 headlessExport=0 headlessRender=1\n",
          ",info,Launch: startup without initial files\n", ",error,"},
         true, false},
        {"a taken file beside an ignored one", {"--headless-export", "x.mov", taken, "missing.krvc"}, 2, {}, {},
         {",info,Launch: argc=5 positionalFileArgs=1 filesToOpen=1 headlessExport=1 headlessRender=0\n",
          ",info,Launch: startup files=" + taken + "\n", ",error,"},
         true, false},
        {"raw-correction test before the render", {"--raw-correct-test", "--headless-render"}, 2, {},
         {}, {}, true, false},
    };

    int run = 0;
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A log of its own for each run keeps an earlier run's lines from satisfying a later row,
        // and lets noLogFile test for mere existence. The logs folder is not made here, so the
        // program has to create it.
        const QString logFile = dir.filePath(QStringLiteral("logs/run%1.log").arg(run++));
        ChildCommand command;
        command.program = kProgram;
        command.args = c.args;
        command.workDir = dir.path();
        // KORVANE_LOG_LEVEL is unset so that a level from the calling shell cannot hide the info
        // lines the rows look for.
        command.env = {{"KORVANE_LOG_FILE", logFile},
                    {"KORVANE_LOG_LEVEL", std::nullopt},
                    {"KORVANE_CRASH_DUMP_DIR", guiCrashes},
                    {"KORVANE_HEADLESS_CRASH_DUMP_DIR", headlessCrashes},
                    {"XDG_DATA_HOME", dir.filePath("data")},
                    {"XDG_CONFIG_HOME", dir.filePath("config")},
                    // The headless modes create an application object; they
                    // draw nothing on screen.
                    {"QT_QPA_PLATFORM", QStringLiteral("offscreen")}};
        const ChildResult r = runChild(command);
        // A crash or a timeout ends the whole table, since exit code and output would mean little
        // then; the EXPECT checks below let the remaining rows run.
        ASSERT_FALSE(r.crashed);
        ASSERT_FALSE(r.timedOut);
        const QString out = QString::fromUtf8(r.out);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_EQ(r.exitCode, c.exitCode) << err.toStdString();

        for (const QString& s : c.stdoutHas)
            EXPECT_TRUE(out.contains(s)) << s.toStdString() << "\n--- stdout:\n" << out.toStdString();
        for (const QString& s : c.stderrHas)
            EXPECT_TRUE(err.contains(s)) << s.toStdString() << "\n--- stderr:\n" << err.toStdString();
        // Console lines set the level between spaces, the log file between commas. The row "help
        // before a mode flag" has the usage text on this stream too, so a usage text containing "
        // info " or " error " would fail it.
        if (c.quietStdout) {
            EXPECT_FALSE(out.contains(" info ") || out.contains(" error ")) << out.toStdString();
        }

        if (c.noLogFile) {
            EXPECT_FALSE(QFileInfo::exists(logFile));
            EXPECT_FALSE(err.contains("[logger]")) << "the process ends before logging is set up";
            // Without a log file there is nothing to read, so a row with noLogFile must not rely
            // on logHas: it would go unchecked.
            continue;
        }
        EXPECT_TRUE(err.contains("[logger] active file=" + logFile + "\n")) << err.toStdString();
        const QString log = QString::fromUtf8(readFileBytes(logFile));
        EXPECT_TRUE(log.contains(",info,[Paths] logs=" + logFile + "\n")) << log.toStdString();
        // The search for each text starts behind the previous match: one found at 200 with 30
        // characters moves the start to 230, so a text that occurs only earlier counts as missing.
        // A missing text leaves the start where it was, and the later ones are still checked.
        qsizetype from = 0;
        for (const QString& s : c.logHas) {
            const qsizetype at = log.indexOf(s, from);
            EXPECT_GE(at, 0) << s.toStdString() << "\n--- log:\n" << log.toStdString();
            if (at >= 0)
                from = at + s.size();
        }
    }
}

// A console log line: "2026-01-02 03:04:05.678 [pid:N] [T] level message".
const QRegularExpression kConsoleLine(QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{3} \[pid:\d+\] \[\d+\] )"));

// Callers may replace program and args afterwards and keep the folder, environment and time limit,
// as the redirection cases do.
ChildCommand programCommand(const QTemporaryDir& dir, const QString& logFile, const QStringList& args)
{
    ChildCommand command;
    command.program = kProgram;
    command.args = args;
    command.workDir = dir.path();
    command.env = {{"KORVANE_LOG_FILE", logFile},
                   {"KORVANE_LOG_LEVEL", std::nullopt},
                   {"XDG_DATA_HOME", dir.filePath("data")},
                   {"XDG_CONFIG_HOME", dir.filePath("config")},
                   {"QT_QPA_PLATFORM", QStringLiteral("offscreen")}};
    command.timeoutMs = 20000;
    return command;
}

// The usage text is all that --help writes to standard output; a usage
// text that cannot be written fails the run: a full disk, and standard
// output closed (held on /dev/null, it would take the text and lose it).
TEST(Dispatch, StandardOutputOfTheUsageTextCarriesOnlyIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ChildResult r = runChild(programCommand(dir, dir.filePath("help.log"), {"--help"}));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith("Usage: " + kProgram + " [options] [files...]\n")) << out.left(300).toStdString();
    EXPECT_FALSE(kConsoleLine.match(out).hasMatch()) << "a log line on standard output:\n" << out.toStdString();
    EXPECT_TRUE(out.endsWith("\n"));
    const QString err = QString::fromUtf8(r.err);
    // The log line absent from standard output must turn up here, which shows it was redirected
    // and not merely dropped.
    EXPECT_TRUE(err.contains(" info Launch: argc=2 ")) << err.toStdString();

    const struct {
        const char* redirection;
        const char* reason;
    } failures[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "standard output was closed at start"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.redirection);
        // The arguments stay empty because program and args are both replaced by a shell call
        // below.
        ChildCommand failing = programCommand(dir, dir.filePath("failing.log"), {});
        failing.program = QStringLiteral("/bin/sh");
        // The redirection is pasted into the script so that the shell interprets it, giving for
        // example exec "$0" --help >/dev/full. The program's path comes in as $0, in quotes, so
        // spaces in it do no harm.
        failing.args = QStringList{"-c", QStringLiteral("exec \"$0\" --help %1").arg(f.redirection), kProgram};
        const ChildResult r = runChild(failing);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QByteArray("cannot write the usage text to standard output: ") + f.reason + "\n"))
            << r.err.toStdString();
    }
}

// A log file that cannot be opened (a FIFO without reader) leaves the run
// logging to the console, standard error here, and the start lines say so.
TEST(Dispatch, ALogFileThatCannotBeOpenedLeavesTheConsole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("log.fifo");
    // No one opens this FIFO for reading, so an open for writing that does not wait fails. One
    // that did wait would hang until the 20 s limit and trip the timedOut assertion.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString line; // a console line's text on standard error
    };
    const Case cases[] = {
        {"headless render", {"--headless-render"}, 2, " error "},
        {"usage text", {"--help"}, 0, " info Launch: argc=2 "},
        {"raw-correction test", {"--raw-correct-test"}, 2, " info Launch: argc=2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = runChild(programCommand(dir, fifo, c.args));
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const QString err = QString::fromUtf8(r.err);
        // The text stops at the colon, leaving the system's reason open.
        EXPECT_TRUE(err.contains("[logger] cannot open file=" + fifo + ": ")) << err.toStdString();
        EXPECT_TRUE(err.contains("; logging to stderr\n")) << err.toStdString();
        EXPECT_TRUE(err.contains("[logger] active console=stderr\n")) << err.toStdString();
        EXPECT_FALSE(err.contains("[logger] active file=")) << err.toStdString();
        EXPECT_FALSE(err.contains("[logger] init success")) << err.toStdString();
        // Prefix and text have to meet on one line; found on separate lines of standard error they
        // would not prove that the message was logged.
        bool logged = false;
        for (const QString& line : err.split('\n'))
            logged = logged || (kConsoleLine.match(line).hasMatch() && line.contains(c.line));
        EXPECT_TRUE(logged) << err.toStdString();
        EXPECT_FALSE(kConsoleLine.match(QString::fromUtf8(r.out)).hasMatch()) << r.out.toStdString();
    }
}

} // namespace
