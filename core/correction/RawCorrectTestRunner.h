#pragma once
// The raw-correction test and benchmark: corrects one raw16 frame file with
// a calibration archive, writes the corrected frame and, on request, prints
// the per-stage timing percentiles of repeated corrections. Messages go to
// the standard streams.

#include <string>

namespace korvane::core {

struct RawCorrectTestRequest {
    std::string calibrationPath; // UTF-8
    std::string inputPath;
    std::string outputPath;
    int width = 0;
    int height = 0;
    bool isoAuto = false;
    int iso = 400;
    bool servoEnabled = false;
    int servoMode = 1;
    bool benchmark = false;
    int benchmarkCount = 1;
};

// True when the corrected frame was written.
[[nodiscard]] bool runRawCorrectTestRequest(const RawCorrectTestRequest& request);

// Index of the p-quantile of n sorted values: ceil((n - 1) * p).
size_t rawBenchmarkPercentileIndex(size_t n, double p);

} // namespace korvane::core
