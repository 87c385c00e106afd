// Thread counts follow the CPUs the process may run on (its affinity mask,
// as under taskset or a container's CPU set), not all of the machine's.

#include "common/ThreadPolicy.h"
#include "common/UsableCpus.h"
#include "support/ChildProcess.h"
#include "support/CpuAffinityScope.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cstdlib>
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

} // namespace

TEST(UsableCpus, FollowTheMaskOfTheCallingThread)
{
    const unsigned all = affinityCpuCount();
    ASSERT_GT(all, 0u);
    EXPECT_EQ(usableCpuCount(), all);
    // Given every CPU, the count is the machine's, as before masks counted.
    if (all == static_cast<unsigned>(get_nprocs()))
        EXPECT_EQ(usableCpuCount(), std::thread::hardware_concurrency());
    if (all < 2)
        GTEST_SKIP() << "one CPU: no mask to narrow";

    const bool policyFromMask = std::getenv("KORVANE_CPU_THREADS") == nullptr;
    for (const unsigned k : narrowCounts(all)) {
        SCOPED_TRACE(k);
        CpuAffinityScope narrow(k);
        ASSERT_TRUE(narrow.active());
        EXPECT_EQ(usableCpuCount(), k);
        if (policyFromMask) {
            EXPECT_EQ(korvane::core::cpuThreadCount(), static_cast<int>(k));
            EXPECT_EQ(korvane::core::computeThreadPolicy(korvane::core::RunModeGuiPreview).cpuThreads,
                      static_cast<int>(k));
        }
        // A thread started meanwhile inherits the mask, and so the count.
        unsigned seen = 0;
        std::thread([&] { seen = usableCpuCount(); }).join();
        EXPECT_EQ(seen, k);
    }
    EXPECT_EQ(usableCpuCount(), all);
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
        const QString expected = QStringLiteral("cpus=%1 policy=%1 workers=%2\n").arg(k).arg(std::max(1u, k - 1));
        EXPECT_EQ(QString::fromUtf8(r.out), expected);
    }
}
