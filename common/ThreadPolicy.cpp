/*
 * Turns a run mode into thread counts and queue depths. The mode sits in one process-wide atomic;
 * computeThreadPolicy finds the CPUs for it, then takes a reserve and a percentage by CPU band,
 * and the automatic decode count is held to both. Environment overrides come in at several stages,
 * and nothing is cached here, so the policy is worked out again at each call. The HeapBuffer
 * methods stand apart from this.
 */
#include "common/ThreadPolicy.h"

#include "common/EnvInt.h"
#include "common/Environment.h"
#include "common/UsableCpus.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace korvane::core {

namespace {

std::atomic<int> g_runMode{0};

bool conservative()
{
    return envFlagEnabled("KORVANE_THREAD_POLICY_CONSERVATIVE") ||
           envFlagEnabled("KORVANE_RENDER_BACKEND_OPENGL");
}

int usableThreads(RunMode mode)
{
    const int cpu = cpuThreadCount();
    if (mode == RunModeExport || mode == RunModeHeadlessExport)
        return exportCpuThreadsOverride(cpu);
    return cpu;
}

} // namespace

// Must be called by the owner, since the struct has no destructor. The reset after the free makes
// a second release harmless.
void HeapBuffer::release()
{
    std::free(data);
    init();
}

bool HeapBuffer::operator==(const HeapBuffer& other) const
{
    if (size != other.size)
        return false;
    // Empty buffers may hold null, which memcmp must not be given even for zero bytes.
    if (size == 0)
        return true;
    return std::memcmp(data, other.data, size) == 0;
}

void setRunMode(RunMode mode) { g_runMode.exchange(static_cast<int>(mode)); }

RunMode getRunMode() { return static_cast<RunMode>(g_runMode.load()); }

const char* runModeName(RunMode mode)
{
    switch (static_cast<int>(mode)) {
    case 0: return "gui-preview";
    case 1: return "export";
    case 2: return "headless-export";
    default: return "unknown";
    }
}

int clampInt(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The off words are matched exactly, so other non-empty text, "no" included, reads as on.
bool envFlagEnabled(const char* name)
{
    const std::optional<std::string> text = app::envText(name);
    const char* v = text ? text->c_str() : nullptr;
    if (!v || !*v)
        return false;
    static const char* const kOff[] = {"0", "false", "FALSE", "off", "OFF"};
    for (const char* off : kOff) {
        if (std::strcmp(v, off) == 0)
            return false;
    }
    return true;
}

bool envNumber(const char* name, int& out)
{
    const std::optional<long long> v = app::envInteger(name);
    if (!v || *v <= 0)
        return false;
    // Limited while still a long long, so the narrowing to int cannot overflow.
    out = static_cast<int>(std::min<long long>(*v, 1024));
    return true;
}

CpuThreadBudget cpuThreadBudget()
{
    int n = 0;
    if (!envNumber("KORVANE_CPU_THREADS", n))
        n = static_cast<int>(common::usableCpuCount());
    CpuThreadBudget b;
    b.usableThreads = n;
    b.totalThreads = n;
    return b;
}

int cpuThreadCount() { return cpuThreadBudget().usableThreads; }

// Replaces the count rather than capping it, so exports may get more threads than n.
int exportCpuThreadsOverride(int n)
{
    int v = 0;
    return envNumber("KORVANE_EXPORT_CPU_THREADS", v) ? v : n;
}

int reservedThreadCount(RunMode mode, int cpu)
{
    if (cpu <= 2)
        return 1;
    // Bands are up to 4, 5 to 8, and above 8 CPUs; the index picks the table entry.
    const int band = cpu <= 4 ? 0 : (cpu <= 8 ? 1 : 2);
    if (mode == RunModeGuiPreview) {
        static const int normal[] = {1, 2, 3};
        static const int cons[] = {2, 3, 4};
        return conservative() ? cons[band] : normal[band];
    }
    if (mode == RunModeExport || mode == RunModeHeadlessExport) {
        static const int exp[] = {2, 3, 4};
        return exp[band];
    }
    return 1;
}

int decodeThreadPercent(RunMode mode, int cpu)
{
    int v = 0;
    if (envNumber("KORVANE_REBUILT_DECODE_THREAD_PERCENT", v))
        return clampInt(v, 10, 100);
    const int band = cpu <= 4 ? 0 : (cpu <= 8 ? 1 : 2);
    const bool cons = conservative();
    if (mode == RunModeGuiPreview) {
        static const int normal[] = {33, 55, 65};
        static const int c[] = {25, 45, 55};
        return cons ? c[band] : normal[band];
    }
    if (mode == RunModeExport || mode == RunModeHeadlessExport) {
        static const int normal[] = {40, 50, 50};
        static const int c[] = {40, 45, 45};
        return cons ? c[band] : normal[band];
    }
    return 50;
}

int percentOfThreads(int cpu, int percent)
{
    // Rounds up, in 64 bits so the product cannot overflow: 8 CPUs at 55 percent give (440 + 99) /
    // 100 = 5.
    const uint64_t v = (static_cast<uint64_t>(std::max(cpu, 0)) * static_cast<uint64_t>(std::max(percent, 0)) + 99u) / 100u;
    return std::max<int>(1, static_cast<int>(std::min<uint64_t>(v, 1u << 30)));
}

int autoRebuiltDecodeThreads(RunMode mode, int cpu)
{
    if (cpu <= 2)
        return 1;
    const int available = std::max(cpu - reservedThreadCount(mode, cpu), 1);
    const int share = percentOfThreads(cpu, decodeThreadPercent(mode, cpu));
    const int n = std::min(share, available);
    // Matters when a low percentage is set: an export on 5 CPUs at 10 percent has a share of 1,
    // raised to 2.
    const int floor = (mode != RunModeGuiPreview && cpu > 4) ? 2 : 1;
    return clampInt(std::max(n, floor), 1, 64);
}

int rebuiltDecodeThreadCount(RunMode mode, uint64_t chunkCount)
{
    int fixed = 0;
    // A fixed count wins over everything below, including the single thread for small inputs.
    if (envNumber("KORVANE_REBUILT_DECODE_THREADS", fixed))
        return clampInt(fixed, 1, 64);
    const int cpu = usableThreads(mode);
    if (cpu <= 2 || chunkCount < 64)
        return 1;
    int n = autoRebuiltDecodeThreads(mode, cpu);
    int cap = 0;
    // A given cap also replaces the preview limit of 12: 24 CPUs at 65 percent give 16, which a
    // cap of 20 leaves alone.
    if (envNumber("KORVANE_REBUILT_DECODE_THREAD_CAP", cap)) {
        n = std::min(n, clampInt(cap, 1, 64));
        return clampInt(n, 1, 64);
    }
    if (mode == RunModeGuiPreview)
        n = std::min(n, 12);
    return clampInt(n, 1, 64);
}

ThreadPolicy computeThreadPolicy(RunMode mode)
{
    ThreadPolicy p;
    p.cpuThreads = usableThreads(mode);
    p.reservedThreads = reservedThreadCount(mode, p.cpuThreads);
    p.threadPercent = decodeThreadPercent(mode, p.cpuThreads);
    // 64 chunks is the smallest count that passes the small-input check, so this reports the
    // figure for larger inputs. A fixed count can exceed maxThreads.
    p.rebuiltDecodeThreads = rebuiltDecodeThreadCount(mode, 64);
    p.minThreads = 1;
    p.maxThreads = clampInt(p.cpuThreads - p.reservedThreads, 1, 64);

    const int decodeThreads = app::envIntClamped("KORVANE_DECODE_THREADS", 1);
    // Preview may use at most half the CPUs here, 4 of 8, while other modes may use them all.
    const int limit = mode == RunModeGuiPreview ? std::max(p.cpuThreads / 2, 1)
                                                : std::max(p.cpuThreads, 1);
    p.decodeThreads = clampInt(decodeThreads, 1, limit);

    p.decodePrefetch = app::envIntClamped("KORVANE_DECODE_PREFETCH", 0);

    const int chunk = app::envIntClamped("KORVANE_DECODE_CHUNK", 4);
    p.decodeChunk = clampInt(chunk, 1, 1024);

    p.encoderQueueDepth = 32;
    p.rawQueueDepth = p.cpuThreads <= 4 ? 2 : 4;
    // Shared by both lookups, since envNumber writes it only when it returns true.
    int v = 0;
    if (envNumber("KORVANE_EXPORT_PIPELINE_RAW_QUEUE", v))
        p.rawQueueDepth = static_cast<size_t>(clampInt(v, 1, 64));
    if (envNumber("KORVANE_EXPORT_ENCODER_QUEUE", v))
        p.encoderQueueDepth = static_cast<size_t>(clampInt(v, 1, 512));
    return p;
}

ThreadPolicy currentThreadPolicy() { return computeThreadPolicy(getRunMode()); }

} // namespace korvane::core
