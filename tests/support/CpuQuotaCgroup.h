#pragma once
// A child cgroup of this process's own with a CPU quota, for tests that run
// a program as a container with `--cpus N` would: the cpu controller's
// cfs_quota_us (v1) or cpu.max (unified hierarchy, where this cgroup hands
// the controller down). Needs the right to make cgroups (root); active() is
// false, with the reason, where it cannot be made. Removed at the end of the
// scope; programs placed in it must have ended by then. Any thread may use
// it.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace korvane::test {

class CpuQuotaCgroup {
public:
    explicit CpuQuotaCgroup(unsigned cpus)
    {
        const QString name = QStringLiteral("korvane-test-quota-%1").arg(::getpid());
        const QByteArray period = "100000";
        const QByteArray quota = QByteArray::number(qulonglong(cpus) * 100000);
        for (const QString& line : QString::fromUtf8(read("/proc/self/cgroup")).split('\n')) {
            const QStringList f = line.split(':');
            if (f.size() < 3)
                continue;
            const bool unified = f[0] == QLatin1String("0") && f[1].isEmpty();
            if (!unified && !f[1].split(',').contains(QLatin1String("cpu")))
                continue;
            const QString own = (unified ? QStringLiteral("/sys/fs/cgroup") : QStringLiteral("/sys/fs/cgroup/cpu"))
                                + f.mid(2).join(':');
            if (unified && !read(own + "/cgroup.subtree_control").split(' ').contains("cpu"))
                continue;
            const QString dir = own + '/' + name;
            if (!QDir().mkdir(dir))
                continue;
            dir_ = dir;
            const bool set = unified ? write(dir + "/cpu.max", quota + ' ' + period)
                                     : write(dir + "/cpu.cfs_period_us", period)
                                           && write(dir + "/cpu.cfs_quota_us", quota);
            if (set)
                return;
            QDir().rmdir(dir_);
            dir_.clear();
        }
        reason_ = QStringLiteral("no cpu cgroup of this process lets a child cgroup with a quota be made here");
    }
    ~CpuQuotaCgroup()
    {
        // The kernel lets the cgroup go only once the last process placed
        // there is wholly gone, a moment after its parent saw it end.
        for (int tries = 0; !dir_.isEmpty() && !QDir().rmdir(dir_) && tries < 200; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CpuQuotaCgroup(const CpuQuotaCgroup&) = delete;
    CpuQuotaCgroup& operator=(const CpuQuotaCgroup&) = delete;

    bool active() const { return !dir_.isEmpty(); }
    QString reason() const { return reason_; }
    // The file a process writes its id into to enter the cgroup.
    QString procsFile() const { return dir_ + QStringLiteral("/cgroup.procs"); }

private:
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }
    static bool write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
    }

    QString dir_;
    QString reason_;
};

} // namespace korvane::test
