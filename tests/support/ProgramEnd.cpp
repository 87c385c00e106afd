/*
 * Judges from /proc whether a child's threads can still run program code. waitForProgramEnd polls
 * programEnded, which lists the process's threads and asks readThreadStat about each one; that
 * joins what parseThreadStat takes from the stat line with the signals of the status file. Nothing
 * is kept between polls.
 */
#include "support/ProgramEnd.h"

#include "support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

namespace korvane::test {

namespace {

// PF_EXITING of the kernel's task flags.
constexpr unsigned long kExitingFlag = 0x4;

} // namespace

std::optional<ThreadStat> parseThreadStat(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Field 3 on: state ppid pgrp session tty_nr tpgid flags ...
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // simplified() drops the blank after the parenthesis, so the state is fields[0] and the flags,
    // field 9 of the line, are fields[6]; a shorter line is refused before it is indexed.
    if (fields.size() < 7 || fields[0].size() != 1)
        return std::nullopt;
    bool ok = false;
    const unsigned long flags = fields[6].toULong(&ok);
    if (!ok)
        return std::nullopt;
    return ThreadStat{fields[0].at(0), (flags & kExitingFlag) != 0};
}

std::optional<ThreadStat> readThreadStat(qint64 pid, qint64 tid)
{
    const QString task = QStringLiteral("/proc/%1/task/%2/").arg(pid).arg(tid);
    std::optional<ThreadStat> stat = parseThreadStat(readFileBytes(task + QStringLiteral("stat")));
    if (!stat)
        return std::nullopt;
    // The thread's own pending signals and the process's (SigPnd, ShdPnd):
    // the process's exit puts a SIGKILL into every other thread's.
    for (const QByteArray& line : readFileBytes(task + QStringLiteral("status")).split('\n')) {
        // The masks are hexadecimal with signal n at bit n - 1: SIGKILL is 9, so a mask of 100
        // shifted right by 8 gives 1.
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            stat->killed = stat->killed || ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGKILL - 1)) & 1);
    }
    return stat;
}

bool programEnded(qint64 pid)
{
    if (pid <= 0)
        return true;
    const QStringList tids =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        const std::optional<ThreadStat> stat = readThreadStat(pid, tid.toLongLong());
        // A thread that went away after the listing gives nullopt and counts as gone; an empty
        // list also ends in true.
        if (stat && !stat->ended())
            return false;
    }
    return true;
}

bool waitForProgramEnd(QProcess& process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // waitForFinished is the loop's pause as well, up to 5 ms a round. The deadline is tested
        // last, so even a timeout of 0 checks once.
        if (process.state() == QProcess::NotRunning || process.waitForFinished(5))
            return true;
        if (programEnded(process.processId()))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace korvane::test
