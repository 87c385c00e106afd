#pragma once
// Process run mode and the CPU thread budget derived from it.

#include <cstddef>
#include <cstdint>

namespace korvane::core {

enum RunMode : int {
    RunModeGuiPreview = 0,
    RunModeExport = 1,
    RunModeHeadlessExport = 2,
};

struct ThreadPolicy {
    int cpuThreads = 1;
    int rebuiltDecodeThreads = 1;
    int decodeThreads = 1;
    int decodePrefetch = 0;
    int decodeChunk = 4;
    size_t rawQueueDepth = 2;
    size_t encoderQueueDepth = 32;
    int reservedThreads = 1;
    int minThreads = 1;
    int maxThreads = 1;
    int threadPercent = 100;
};

struct CpuThreadBudget {
    int usableThreads = 0;
    int totalThreads = 0;
    int reserved0 = 0;
    int reserved1 = 0;
};

// A malloc-owned byte buffer.
struct HeapBuffer {
    void* data = nullptr;
    size_t size = 0;

    void init() { data = nullptr; size = 0; }
    void release();
    bool operator==(const HeapBuffer& other) const;
};

void setRunMode(RunMode mode);
RunMode getRunMode();
const char* runModeName(RunMode mode);

ThreadPolicy computeThreadPolicy(RunMode mode);
ThreadPolicy currentThreadPolicy();
int rebuiltDecodeThreadCount(RunMode mode, uint64_t chunkCount);

CpuThreadBudget cpuThreadBudget();
int cpuThreadCount();
int exportCpuThreadsOverride(int n);
int reservedThreadCount(RunMode mode, int cpu);
int decodeThreadPercent(RunMode mode, int cpu);
int percentOfThreads(int cpu, int percent);
int autoRebuiltDecodeThreads(RunMode mode, int cpu);
bool envFlagEnabled(const char* name);
int clampInt(int v, int lo, int hi);

// A KORVANE_* number: set, non-empty, at least one digit converted; negative
// and 0 count as not given (false), values above 1024 read as 1024.
bool envNumber(const char* name, int& out);

} // namespace korvane::core
