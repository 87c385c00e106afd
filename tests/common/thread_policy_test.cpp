/*
 * Checks how CPU count, run mode and environment variables turn into thread counts and queue
 * depths. The fixture unsets the policy variables first; each case then opens a SwitchScope with
 * the values it needs and calls the policy functions while that scope is alive. The EnvIntClamped
 * test does without the fixture, since it reads a variable of its own.
 */
#include "common/EnvInt.h"
#include "common/ThreadPolicy.h"
#include "common/UsableCpus.h"

#include <gtest/gtest.h>

#include "support/EnvScope.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace korvane::core;

namespace {

using korvane::test::SwitchScope;

// A policy variable missing from this list would keep the value of the shell that started the
// tests and could shift the expected numbers.
const char* const kPolicyVars[] = {
    "KORVANE_CPU_THREADS", "KORVANE_EXPORT_CPU_THREADS", "KORVANE_THREAD_POLICY_CONSERVATIVE",
    "KORVANE_RENDER_BACKEND_OPENGL", "KORVANE_REBUILT_DECODE_THREAD_PERCENT",
    "KORVANE_REBUILT_DECODE_THREADS", "KORVANE_REBUILT_DECODE_THREAD_CAP", "KORVANE_DECODE_THREADS",
    "KORVANE_DECODE_PREFETCH", "KORVANE_DECODE_CHUNK", "KORVANE_EXPORT_PIPELINE_RAW_QUEUE",
    "KORVANE_EXPORT_ENCODER_QUEUE"};

std::vector<std::pair<const char*, const char*>> allPolicyVarsUnset()
{
    std::vector<std::pair<const char*, const char*>> vars;
    for (const char* v : kPolicyVars)
        vars.emplace_back(v, nullptr);
    return vars;
}

class ThreadPolicyTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so this is in place before the body runs and
    // the body's scopes nest inside it.
    SwitchScope unset_{allPolicyVarsUnset()};
};

} // namespace

TEST_F(ThreadPolicyTest, WorkedExamples)
{
    struct Case {
        const char* cpu;
        RunMode mode;
        const char* cap;
        uint64_t chunks;
        int expected;
    };
    // 16 CPUs at 65 percent give 10.4, expected as 11; with 63 chunks instead of 64 a single
    // thread is left. 32 CPUs give 20.8, held at 12 by default and at 20 by a cap of 20. Export
    // takes 50 percent of 32, and its 16 is not held at 12.
    const Case cases[] = {
        {"16", RunModeGuiPreview, nullptr, 64, 11},
        {"16", RunModeGuiPreview, nullptr, 63, 1},
        {"32", RunModeGuiPreview, nullptr, 64, 12},
        {"32", RunModeGuiPreview, "20", 64, 20},
        {"32", RunModeExport, nullptr, 64, 16},
        {"4", RunModeExport, nullptr, 64, 2},
        {"2", RunModeGuiPreview, nullptr, 64, 1},
        {"2", RunModeExport, nullptr, 64, 1},
        {"2", RunModeHeadlessExport, nullptr, 64, 1},
    };
    for (const Case& c : cases) {
        SwitchScope env{{"KORVANE_CPU_THREADS", c.cpu}, {"KORVANE_REBUILT_DECODE_THREAD_CAP", c.cap}};
        EXPECT_EQ(rebuiltDecodeThreadCount(c.mode, c.chunks), c.expected)
            << "cpu=" << c.cpu << " mode=" << c.mode << " chunks=" << c.chunks;
    }
    SwitchScope env{{"KORVANE_CPU_THREADS", "16"}};
    const ThreadPolicy p = computeThreadPolicy(RunModeGuiPreview);
    EXPECT_EQ(p.reservedThreads, 3);
    EXPECT_EQ(p.threadPercent, 65);
    EXPECT_EQ(p.maxThreads, 13);
    SwitchScope env32{{"KORVANE_CPU_THREADS", "32"}};
    const ThreadPolicy e = computeThreadPolicy(RunModeExport);
    EXPECT_EQ(e.reservedThreads, 4);
    EXPECT_EQ(e.threadPercent, 50);
}

TEST_F(ThreadPolicyTest, EnvironmentClamps)
{
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "5000"}};
        EXPECT_EQ(cpuThreadCount(), 1024);
    }
    // Zero, text and an empty value count as no setting, unlike 5000, which is cut to 1024.
    for (const char* fallback : {"0", "abc", ""}) {
        SwitchScope env{{"KORVANE_CPU_THREADS", fallback}};
        EXPECT_EQ(cpuThreadCount(), static_cast<int>(korvane::common::usableCpuCount()));
    }
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "16"}, {"KORVANE_REBUILT_DECODE_THREADS", "0"}};
        EXPECT_EQ(rebuiltDecodeThreadCount(RunModeGuiPreview, 64), 11);
    }
    {
        // A set count skips the 64-chunk threshold: one chunk still gets 64 threads, the ceiling
        // for a request of 100.
        SwitchScope env{{"KORVANE_REBUILT_DECODE_THREADS", "100"}};
        EXPECT_EQ(rebuiltDecodeThreadCount(RunModeGuiPreview, 1), 64);
    }
    {
        SwitchScope env{{"KORVANE_REBUILT_DECODE_THREAD_PERCENT", "5"}};
        EXPECT_EQ(decodeThreadPercent(RunModeGuiPreview, 16), 10);
    }
    {
        // Zero means the default of 65, whereas 5 above is raised to the floor of 10.
        SwitchScope env{{"KORVANE_REBUILT_DECODE_THREAD_PERCENT", "0"}};
        EXPECT_EQ(decodeThreadPercent(RunModeGuiPreview, 16), 65);
    }
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "8"}, {"KORVANE_DECODE_THREADS", "-3"}};
        EXPECT_EQ(computeThreadPolicy(RunModeGuiPreview).decodeThreads, 1);
    }
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "6"}, {"KORVANE_DECODE_THREADS", "8"}};
        EXPECT_EQ(computeThreadPolicy(RunModeGuiPreview).decodeThreads, 3);
    }
    {
        SwitchScope env{{"KORVANE_DECODE_CHUNK", "-1"}, {"KORVANE_DECODE_PREFETCH", "9x"}};
        const ThreadPolicy p = computeThreadPolicy(RunModeGuiPreview);
        EXPECT_EQ(p.decodeChunk, 1);
        EXPECT_EQ(p.decodePrefetch, 9);
    }
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "4"}, {"KORVANE_EXPORT_ENCODER_QUEUE", "900"}};
        const ThreadPolicy p = computeThreadPolicy(RunModeExport);
        EXPECT_EQ(p.rawQueueDepth, 2u);
        EXPECT_EQ(p.encoderQueueDepth, 512u);
    }
}

TEST_F(ThreadPolicyTest, FlagsAndNames)
{
    struct FlagCase {
        const char* value;
        bool on;
    };
    // The match is by exact spelling: false and FALSE turn the flag off, but False turns it on,
    // and so does no.
    const FlagCase flags[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false},
                              {"FALSE", false}, {"off", false}, {"OFF", false}, {"no", true},
                              {"False", true}, {"1", true}};
    for (const FlagCase& f : flags) {
        SwitchScope env{{"KORVANE_THREAD_POLICY_CONSERVATIVE", f.value}};
        EXPECT_EQ(envFlagEnabled("KORVANE_THREAD_POLICY_CONSERVATIVE"), f.on) << (f.value ? f.value : "(unset)");
    }
    {
        SwitchScope env{{"KORVANE_CPU_THREADS", "16"}, {"KORVANE_THREAD_POLICY_CONSERVATIVE", "no"}};
        EXPECT_EQ(reservedThreadCount(RunModeGuiPreview, 16), 4);
        EXPECT_EQ(decodeThreadPercent(RunModeGuiPreview, 16), 55);
    }
    EXPECT_STREQ(runModeName(static_cast<RunMode>(7)), "unknown");
    EXPECT_STREQ(runModeName(RunModeHeadlessExport), "headless-export");
    setRunMode(RunModeExport);
    EXPECT_EQ(getRunMode(), RunModeExport);
    // The run mode set above outlasts this test, so it is put back to preview; EXPECT_EQ does not
    // return on failure, so this line is still reached.
    setRunMode(RunModeGuiPreview);
}

TEST(EnvIntClamped, Cases)
{
    struct Case {
        const char* value;
        int expected;
    };
    // Without a leading number the fallback 42 is returned; numbers are clamped to 0 through 1024,
    // even one too large for 64 bits.
    const Case cases[] = {{nullptr, 42}, {"", 42}, {"abc", 42}, {"-5", 0}, {"2000", 1024},
                          {"1024", 1024}, {" 7", 7}, {"8words", 8}, {"99999999999999999999", 1024}};
    for (const Case& c : cases) {
        SwitchScope env{{"KORVANE_TEST_ENVINT", c.value}};
        EXPECT_EQ(korvane::app::envIntClamped("KORVANE_TEST_ENVINT", 42), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(korvane::app::envIntClamped(nullptr, 3), 3);
}
