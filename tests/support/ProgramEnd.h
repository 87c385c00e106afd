#pragma once
// Whether a program run as a child process has ended its work, for the tests
// that time its end: every thread of it has entered exit, or the process's
// exit (or a kill) has reached it as a SIGKILL it has yet to take, or it is
// gone. None of the program's code runs again then, but the kernel may still
// hold the process: a file (the log, a clip, an output) open on a FUSE share
// whose server has stopped is flushed as the last thread exits, and that
// thread waits for the server, whichever thread it is; a thread inside a
// request the server took before it stopped waits for its answer before it
// takes the SIGKILL. `ps` then shows the main thread as a zombie (Z) when
// another thread is the last, or sleeping (S) when the main thread is the
// last; the parent's wait returns only once the share answers. Neither the
// main thread's state nor the wait tells such a process from a running one;
// each thread's flags (PF_EXITING, set as it enters exit) and pending
// signals do. Test threads only.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class QProcess;

namespace korvane::test {

// What /proc/PID/task/TID/stat and status say of one thread: its state
// letter ('R', 'S', 'D', 'T', 'Z'...), whether it has entered exit and
// whether a SIGKILL waits for it.
struct ThreadStat {
    char state = 0;
    bool exiting = false;
    bool killed = false;
    // It runs none of the program's code again.
    bool ended() const { return exiting || killed; }
};

// The state and the exit flag of a stat line; nullopt when it does not hold
// them. The thread's name (field 2) is in parentheses and may hold any
// character, spaces and parentheses too, so the fields are read after the
// last ')'.
std::optional<ThreadStat> parseThreadStat(const QByteArray& stat);
// The same of thread `tid` of process `pid`, with its pending signals;
// nullopt when it is gone.
std::optional<ThreadStat> readThreadStat(qint64 pid, qint64 tid);

// True when every thread of process `pid` has ended (ThreadStat::ended) or
// is gone (the process gone too). Ask it only of a child not yet waited
// for: its id is not taken by another process meanwhile.
bool programEnded(qint64 pid);

// Waits until the program of `process` has ended (it has finished, or
// programEnded), at most `timeoutMs`; false when it still runs then. Its
// exit code is known only once it has finished: where the kernel holds the
// end, after the share answers again.
bool waitForProgramEnd(QProcess& process, int timeoutMs);

} // namespace korvane::test
