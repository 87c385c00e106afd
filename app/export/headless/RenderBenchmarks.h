#pragma once
// Timing benchmarks of the headless render: the GPU image pipeline alone,
// and the CPU raw correction against the GPU correction pass. Both run with
// the render's context current and log one summary line.

#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/ServoFrameCorrection.h"
#include "core/decode/RawFrame.h"
#include "core/isp/RawISPProcessorGL.h"

#include <QString>

#include <memory>
#include <vector>

namespace korvane::app {

// The element at index ceil((n - 1) * p) of the sorted values; 0 when empty.
double percentileOf(std::vector<double> values, double p);

// Develops the frame `iterations` times after three warm-up runs, each
// synchronised with glFinish, and logs the "isp_benchmark" line. Both
// benchmarks end before their next run once a termination signal has come
// (false, what was done in `errorText`).
bool runIspBenchmark(korvane::core::RawISPProcessorGL& processor, const korvane::core::RawFrame& frame,
                     const std::shared_ptr<korvane::core::ServoFrameCorrection>& sidecar, int iterations,
                     QString* errorText);

// Times the CPU correction of a fresh copy of the frame against the GPU pass
// with the prepared sidecar; the sidecar's preparation is not timed.
bool runServoGpuBenchmark(korvane::core::RawISPProcessorGL& processor,
                          korvane::core::CalibrationRawCorrector* corrector, const korvane::core::RawFrame& frame,
                          const std::shared_ptr<korvane::core::ServoFrameCorrection>& sidecar, int iterations,
                          QString* errorText);

} // namespace korvane::app
