// Thread counts follow the CPUs the process may run on (its affinity mask,
// as under taskset or a container's CPU set, and a cgroup CPU quota), not
// all of the machine's.

#include "common/CgroupCpuQuota.h"
#include "common/ThreadPolicy.h"
#include "common/UsableCpus.h"
#include "support/ChildProcess.h"
#include "support/CpuAffinityScope.h"
#include "support/CpuQuotaCgroup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <sys/sysinfo.h>

using korvane::common::usableCpuCount;
using korvane::test::affinityCpuCount;
using korvane::test::CpuAffinityScope;

namespace {

// Narrowed masks worth trying on this machine: one CPU, and three where
// there are more.
std::vector<unsigned> narrowCounts(unsigned all)
{
    std::vector<unsigned> counts = {1};
    if (all > 3)
        counts.push_back(3);
    return counts;
}

// `cpus` as the program counts them under this machine's own quota, if any.
unsigned withinOwnQuota(unsigned cpus)
{
    const unsigned quota = korvane::common::cgroupCpuQuota();
    return quota > 0 ? std::min(cpus, quota) : cpus;
}

} // namespace

TEST(UsableCpus, FollowTheMaskOfTheCallingThread)
{
    const unsigned all = affinityCpuCount();
    ASSERT_GT(all, 0u);
    EXPECT_EQ(usableCpuCount(), withinOwnQuota(all));
    // Given every CPU, the count is the machine's, as before masks counted.
    if (all == static_cast<unsigned>(get_nprocs()) && korvane::common::cgroupCpuQuota() == 0) {
        EXPECT_EQ(usableCpuCount(), std::thread::hardware_concurrency());
    }
    if (all < 2)
        GTEST_SKIP() << "one CPU: no mask to narrow";

    const bool policyFromMask = std::getenv("KORVANE_CPU_THREADS") == nullptr;
    for (const unsigned k : narrowCounts(all)) {
        SCOPED_TRACE(k);
        CpuAffinityScope narrow(k);
        ASSERT_TRUE(narrow.active());
        EXPECT_EQ(usableCpuCount(), withinOwnQuota(k));
        if (policyFromMask) {
            EXPECT_EQ(korvane::core::cpuThreadCount(), static_cast<int>(withinOwnQuota(k)));
            EXPECT_EQ(korvane::core::computeThreadPolicy(korvane::core::RunModeGuiPreview).cpuThreads,
                      static_cast<int>(withinOwnQuota(k)));
        }
        // A thread started meanwhile inherits the mask, and so the count.
        unsigned seen = 0;
        std::thread([&] { seen = usableCpuCount(); }).join();
        EXPECT_EQ(seen, withinOwnQuota(k));
    }
    EXPECT_EQ(usableCpuCount(), withinOwnQuota(all));
}

TEST(UsableCpus, AFreshProcessSizesPolicyAndLoopPoolFromItsMask)
{
    const unsigned all = affinityCpuCount();
    ASSERT_GT(all, 0u);
    std::vector<unsigned> counts = narrowCounts(all);
    counts.push_back(all);
    for (const unsigned k : counts) {
        SCOPED_TRACE(k);
        korvane::test::ChildResult r;
        {
            // The program starts from this thread and so with its mask.
            CpuAffinityScope narrow(k);
            ASSERT_TRUE(narrow.active());
            korvane::test::ChildCommand c;
            c.program = QStringLiteral(KORVANE_TEST_HELPER_DIR "/korvane_cpu_sizes");
            c.env = {{QStringLiteral("KORVANE_CPU_THREADS"), std::nullopt},
                     {QStringLiteral("KORVANE_EXPORT_CPU_THREADS"), std::nullopt}};
            r = korvane::test::runChild(c);
        }
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const unsigned cpus = withinOwnQuota(k);
        const QString expected = QStringLiteral("cpus=%1 policy=%1 workers=%2\n").arg(cpus).arg(std::max(1u, cpus - 1));
        EXPECT_EQ(QString::fromUtf8(r.out), expected);
    }
}

// The quota read from a fixture of the files the kernel shows: the unified
// hierarchy's cpu.max and the v1 cpu controller's quota over its period,
// of the process's own cgroup and those above it, inside a container's
// cgroup name space and without one.
TEST(UsableCpus, ACgroupQuotaCountsInWholeCpusRoundedUp)
{
    const std::string v2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    const std::string v1Mount = "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
    struct Case {
        const char* name;
        std::string mountinfo;
        std::string cgroup; // /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files; // below sys/fs/cgroup
        unsigned expected;
    } cases[] = {
        {"two CPUs in a container", v2Mount, "0::/\n", {{"cpu.max", "200000 100000\n"}}, 2},
        {"a part of a CPU rounds up", v2Mount, "0::/\n", {{"cpu.max", "150000 100000\n"}}, 2},
        {"a tenth of a CPU is one", v2Mount, "0::/\n", {{"cpu.max", "10000 100000\n"}}, 1},
        {"no quota", v2Mount, "0::/\n", {{"cpu.max", "max 100000\n"}}, 0},
        {"no cpu.max at all", v2Mount, "0::/\n", {}, 0},
        {"a malformed file", v2Mount, "0::/\n", {{"cpu.max", "lots 100000\n"}}, 0},
        {"a zero period", v2Mount, "0::/\n", {{"cpu.max", "200000 0\n"}}, 0},
        {"the smallest above the own cgroup", v2Mount, "0::/batch.slice/run-7.scope\n",
         {{"batch.slice/run-7.scope/cpu.max", "max 100000\n"}, {"batch.slice/cpu.max", "300000 100000\n"},
          {"cpu.max", "800000 100000\n"}},
         3},
        {"a sibling's quota does not count", v2Mount, "0::/a\n", {{"a/cpu.max", "max 100000\n"}, {"b/cpu.max", "100000 100000\n"}}, 0},
        {"v1 quota over period", v1Mount, "4:cpu,cpuacct:/\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 3},
        {"v1 without quota", v1Mount, "4:cpu,cpuacct:/\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, 0},
        {"v1 seen from a container without its own name space",
         "33 32 0:30 /docker/c0ffee /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", "4:cpu:/docker/c0ffee\n",
         {{"cpu/cpu.cfs_quota_us", "400000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 4},
        {"v1 and v2 beside each other: the smaller", v1Mount + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         "4:cpu,cpuacct:/\n0::/\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "500000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"unified/cpu.max", "200000 100000\n"}},
         2},
        {"no cgroup file system", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", "0::/\n", {{"cpu.max", "100000 100000\n"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const auto put = [&](const std::string& relative, const std::string& text) {
            const QString path = dir.filePath(QString::fromStdString(relative));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.data(), qint64(text.size()));
        };
        put("proc/self/mountinfo", c.mountinfo);
        put("proc/self/cgroup", c.cgroup);
        for (const auto& [name, text] : c.files)
            put("sys/fs/cgroup/" + name, text);
        const std::string root = dir.path().toStdString();
        EXPECT_EQ(korvane::common::cgroupCpuQuota(root), c.expected);
        // The count never exceeds the mask, nor drops below one.
        const unsigned mask = affinityCpuCount();
        EXPECT_EQ(korvane::common::usableCpuCountUnder(root), c.expected > 0 ? std::min(mask, c.expected) : mask);
        if (c.expected > 1) {
            CpuAffinityScope narrow(1);
            if (narrow.active()) {
                EXPECT_EQ(korvane::common::usableCpuCountUnder(root), 1u);
            }
        }
    }
}

// The libraries that size their own threads by the affinity mask alone
// (libx264, Mesa's llvmpipe) are handed, in a fresh process under a cgroup
// quota of two CPUs (a container's `--cpus 2`), the counts they take on a
// mask of two CPUs (`taskset -c 0,1`). A count the user set for llvmpipe
// stays as it is.
TEST(UsableCpus, LibrariesUnderAQuotaGetWhatTheyGetOnAsManyCpus)
{
    if (withinOwnQuota(affinityCpuCount()) < 3)
        GTEST_SKIP() << "a quota of two CPUs leaves this run as it is";
    korvane::test::CpuQuotaCgroup quota(2);
    if (!quota.active())
        GTEST_SKIP() << quota.reason().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString helper = QStringLiteral(KORVANE_TEST_HELPER_DIR "/korvane_library_threads");
    const auto run = [&](bool inQuota, const std::optional<QString>& lp) {
        korvane::test::ChildCommand c;
        const QString out = dir.filePath(QStringLiteral("threads.mp4"));
        if (inQuota) {
            c.program = QStringLiteral("/bin/sh");
            c.args = {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\" && exec \"$@\""), quota.procsFile(),
                      helper, out};
        } else {
            c.program = helper;
            c.args = {out};
        }
        c.env = {{QStringLiteral("LP_NUM_THREADS"), lp}};
        korvane::test::ChildResult r = korvane::test::runChild(c);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out);
    };
    const struct {
        const char* name;
        std::optional<QString> lp;
        const char* expectedLp;
    } cases[] = {
        {"llvmpipe's count left to the program", std::nullopt, "2"},
        {"the user's count for llvmpipe", QStringLiteral("7"), "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString onTwoCpus;
        {
            CpuAffinityScope narrow(2);
            ASSERT_TRUE(narrow.active());
            onTwoCpus = run(false, c.lp);
        }
        EXPECT_TRUE(onTwoCpus.startsWith(QStringLiteral("lp=%1 x264=").arg(QLatin1String(c.expectedLp))))
            << onTwoCpus.toStdString();
        EXPECT_EQ(run(true, c.lp).toStdString(), onTwoCpus.toStdString());
    }
}
