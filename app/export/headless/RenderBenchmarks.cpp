/*
 * Repeats the development of one frame in a loop, times each run with a steady clock and reduces
 * the times to percentiles (and a mean) in one log line. Both benchmarks share a loop shape: the
 * index starts below zero for the warm-up, a termination signal is looked for before each run, and
 * runs with a negative index are executed but not kept. A failed or interrupted benchmark returns
 * false before the summary is logged, so partial figures never appear there.
 */
#include "app/export/headless/RenderBenchmarks.h"

#include "common/Logging.h"
#include "core/gl/GLFunctions.h"
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <numeric>

namespace gl = korvane::gl;

namespace korvane::app {

namespace {

// Used negated as the first loop index: with 10 iterations the loop runs from -3 to 9, and the
// runs from 0 up are the ones recorded.
constexpr int kWarmUpIterations = 3;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return static_cast<double>(ns) / 1e6;
}

// GL calls may return before the GPU has done the work. Waiting here, before the clock is read,
// makes the time cover execution and not just the submission of commands.
void finishGpu()
{
    if (gl::glFinish)
        gl::glFinish();
}

// True once SIGINT, SIGTERM or SIGHUP has come: the benchmark ends at once,
// with what it had done in `errorText`.
bool stoppedBySignal(int iteration, int iterations, QString* errorText)
{
    const int signal = korvane::platform::firstTerminationSignal();
    if (signal == 0)
        return false;
    // The check comes before run i, so i equals the number of measured runs already finished; a
    // negative warm-up index is reported as 0.
    if (errorText)
        *errorText = QStringLiteral("benchmark stopped after %1 of %2 iterations")
                         .arg(std::max(0, iteration))
                         .arg(iterations);
    return true;
}

} // namespace

double percentileOf(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Rounds up to a real sample instead of interpolating: 4 values at p = 0.5 give ceil(1.5) = 2,
    // the upper of the middle two, and 20 values at 0.95 give ceil(18.05) = 19, the largest.
    const double position = std::ceil(static_cast<double>(values.size() - 1) * p);
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::max(0.0, position)));
    return values[index];
}

bool runIspBenchmark(korvane::core::RawISPProcessorGL& processor, const korvane::core::RawFrame& frame,
                     const std::shared_ptr<korvane::core::ServoFrameCorrection>& sidecar, int iterations,
                     QString* errorText)
{
    std::vector<double> samples;
    // A negative count must not reach the cast, where it would become a huge size.
    samples.reserve(static_cast<size_t>(std::max(0, iterations)));
    for (int i = -kWarmUpIterations; i < iterations; ++i) {
        if (stoppedBySignal(i, iterations, errorText))
            return false;
        const Clock::time_point start = Clock::now();
        processor.processWithCorrection(frame, sidecar);
        finishGpu();
        const double ms = millisecondsSince(start);
        if (i >= 0)
            samples.push_back(ms);
    }
    const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
    // Dividing by `iterations` is right because an early stop has already returned, leaving one
    // sample per iteration.
    const double mean = iterations > 0 ? sum / iterations : 0.0;
    LogStream(LogLevel::Info) << std::fixed << std::setprecision(3) << "isp_benchmark width=" << frame.width
                              << " height=" << frame.height << " iterations=" << iterations << " mean_ms=" << mean
                              << " p50_ms=" << percentileOf(samples, 0.5) << " p95_ms=" << percentileOf(samples, 0.95)
                              << " synchronized=1";
    return true;
}

bool runServoGpuBenchmark(korvane::core::RawISPProcessorGL& processor, korvane::core::CalibrationRawCorrector* corrector,
                          const korvane::core::RawFrame& frame,
                          const std::shared_ptr<korvane::core::ServoFrameCorrection>& sidecar, int iterations,
                          QString* errorText)
{
    const auto fail = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    if (!corrector || !sidecar)
        return fail(QStringLiteral("GPU Servo benchmark requires RAW correction and prepared rows."));

    const std::vector<uint16_t> original = frame.samples ? *frame.samples : std::vector<uint16_t>();
    std::vector<double> cpuTimes, gpuTimes;
    cpuTimes.reserve(static_cast<size_t>(std::max(0, iterations)));
    gpuTimes.reserve(static_cast<size_t>(std::max(0, iterations)));
    for (int i = -kWarmUpIterations; i < iterations; ++i) {
        if (stoppedBySignal(i, iterations, errorText))
            return false;
        korvane::core::RawFrame copy = frame;
        // Copying a RawFrame copies the pointer to its samples, so the CPU correction gets its own
        // buffer; otherwise it would alter the input of the GPU pass and of later runs. The copy
        // is made before the clock starts and is not part of the CPU time.
        copy.samples = std::make_shared<std::vector<uint16_t>>(original);
        const Clock::time_point cpuStart = Clock::now();
        const bool processed = corrector->process(copy);
        const double cpuMs = millisecondsSince(cpuStart);
        if (!processed)
            return fail(QStringLiteral("CPU strict benchmark processing failed."));
        if (!sidecar->isServoSidecarComplete())
            return fail(QStringLiteral("GPU benchmark sidecar is unavailable."));

        const Clock::time_point gpuStart = Clock::now();
        processor.processWithCorrection(frame, sidecar);
        finishGpu();
        const double gpuMs = millisecondsSince(gpuStart);
        if (i >= 0) {
            cpuTimes.push_back(cpuMs);
            gpuTimes.push_back(gpuMs);
        }
    }
    LogStream(LogLevel::Info) << std::fixed << std::setprecision(3) << "raw_servo_gpu_benchmark iterations="
                              << iterations << " cpu_strict_p50_ms=" << percentileOf(cpuTimes, 0.5)
                              << " cpu_strict_p95_ms=" << percentileOf(cpuTimes, 0.95)
                              << " gpu_pass_p50_ms=" << percentileOf(gpuTimes, 0.5)
                              << " gpu_pass_p95_ms=" << percentileOf(gpuTimes, 0.95) << " gpu_pass_only=1"
                              << " sidecar_prepare_excluded=1";
    return true;
}

} // namespace korvane::app
