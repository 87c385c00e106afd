#pragma once
// Runs a program as a child process with a changed environment and collects
// its exit code and output. Used where a test needs a fresh process (logging
// is set up once per process; main dispatches once).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QProcess;

namespace korvane::test {

struct ChildResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    qint64 pid = 0;
    QByteArray out;
    QByteArray err;
};

struct ChildCommand {
    QString program;
    QStringList args;
    // Variables to set (a value) or remove (nullopt), applied to the
    // environment of the test process.
    QList<QPair<QString, std::optional<QString>>> env;
    QString workDir;
    int timeoutMs = 60000;
};

ChildResult runChild(const ChildCommand& command);

// The whole file, or an empty array when it cannot be read.
QByteArray readFileBytes(const QString& path);
// The lines of a text whose lines end with LF (the last LF ends the last line).
QStringList splitLines(const QByteArray& text);

// Reads a running child's standard output into `seen` until `needle` shows
// up; false when the child ends or `timeoutMs` passes first.
bool readOutputUntil(QProcess& process, QByteArray& seen, const QByteArray& needle, int timeoutMs);

// The current test run again in a child process of this test program, for
// code that reads the real environment: a test process never changes its
// environment once a second thread runs, a child starts with the one it
// needs. The child runs the same test with `env` changed and testChildPart()
// returning `part`; the test's code there runs that part (its assertions
// count as the child's) and may hand a line of text back with
// reportToParent(). runTestPartInChild() fails the test when the child fails
// and returns the reported line (empty when none).
using EnvChanges = QList<QPair<QString, std::optional<QString>>>;
QString testChildPart();
void reportToParent(const QString& line);
QString runTestPartInChild(const QString& part, const EnvChanges& env);

// For QProcess::setChildProcessModifier (they run in the child after fork):
// SIGINT, SIGTERM, SIGHUP and SIGPIPE at their default actions, as a shell
// starts a foreground job, whatever the test process has set.
void restoreDefaultSignalActions();
// Standard output becomes a pipe whose read end is closed: a reader that has
// gone.
void stdoutIntoPipeWithoutReader();
// Descriptor `fd` becomes a pipe that is full and whose reader (the child
// itself) never reads: a reader that stopped reading, `N>&1 | sleep 60`.
void descriptorIntoFullPipe(int fd);

// Everything a non-blocking descriptor (a pipe's or FIFO's read end) holds
// now, read without waiting for more.
std::string readWhatIsThere(int fd);

// The environment of a command-line mode run as a child: no display, the
// log at `logFile` at its default level, crash reports, data and settings
// under `folder`.
QProcessEnvironment headlessChildEnvironment(const QString& logFile, const QString& folder);
// The same as changes for ChildCommand::env.
EnvChanges headlessChildEnvChanges(const QString& logFile, const QString& folder);
// Makes a FIFO at `path` that is full and has a reader that never reads (a
// stopped pager, a wedged collector); that reader's descriptor, or -1.
int fullFifoWithIdleReader(const QByteArray& path);

// Holds a running child still: SIGSTOP, then waits until every thread of it
// that has not entered exit has stopped. False when its program ended first
// (programEnded, support/ProgramEnd.h) or did not stop within `timeoutMs`. While held it writes nothing more, so what its output shows
// then is where it is; a signal sent to it meanwhile waits until
// resumeChild() (one it ignores is dropped at once). A test that must signal
// a run in its middle holds it, checks that, signals and resumes: how long
// the test itself waits for a turn on a loaded machine no longer matters.
bool holdChild(qint64 pid, int timeoutMs = 10000);
// Lets a held child run on (SIGCONT).
void resumeChild(qint64 pid);

// True once the process has its SIGTERM handler (its SigCgt mask): a signal
// from then on is the program's to take, not its default action.
bool catchesSigterm(qint64 pid);

} // namespace korvane::test
