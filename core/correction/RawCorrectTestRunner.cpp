/*
 * Corrects one frame file of bare 16-bit samples and writes the result as bare samples again, with
 * an optional timing loop in between. runRequest goes through fixed stages: check the request,
 * read the frame, load the calibration, correct once, benchmark, write. The stages share the
 * sample vector held by the frame, so the output is what the last correction left there. A stage
 * that fails prints its reason to standard error and ends the run with false before the output is
 * written. The public entry point wraps all this to turn a lack of memory into the same kind of
 * failure.
 */
#include "core/correction/RawCorrectTestRunner.h"

#include "common/PathTarget.h"
#include "core/correction/CalibrationRawCorrector.h"
#include "core/decode/RawFrame.h"
#include "platform/posix/AtomicFile.h"
#include "platform/posix/RegularFileReader.h"
#include "platform/posix/StandardStreams.h"
#include "platform/posix/TerminationSignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::core {

namespace {

// Goes through whole nanoseconds and then divides as a double, so fractions of a millisecond
// survive: 1,500,000 ns gives 1.5. The steady clock keeps a change of the system time out of the
// figures.
double msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                   .count())
           / 1e6;
}

} // namespace

// Rounding up picks a measured value rather than interpolating, and leans to the slower one: n =
// 10 and p = 0.5 give ceil(4.5) = 5, n = 20 and p = 0.95 give ceil(18.05) = 19, the maximum.
size_t rawBenchmarkPercentileIndex(size_t n, double p)
{
    // With n = 0 the unsigned n - 1 would wrap to a huge number. The 0 returned here is no valid
    // index into an empty series.
    if (n == 0) {
        return 0;
    }
    const size_t index = static_cast<size_t>(std::ceil(static_cast<double>(n - 1) * p));
    // Keeps a p above 1 on the last element.
    return std::min(index, n - 1);
}

namespace {

bool runRequest(const RawCorrectTestRequest& request)
{
    // Sizes below 1 have to stop here, because the casts to unsigned below would turn a negative
    // one into an enormous count.
    if (request.calibrationPath.empty() || request.inputPath.empty() || request.outputPath.empty()
        || request.width < 1 || request.height < 1) {
        std::fprintf(stderr,
                     "--raw-correct-test requires --raw-calib, --raw-input, --raw-output, --raw-width and "
                     "--raw-height\n");
        return false;
    }

    // Both factors are widened before the multiplication, as the product of two ints can overflow
    // an int. A 4000x3000 frame gives 12,000,000 samples and 24,000,000 bytes.
    const uint64_t sampleCount = static_cast<uint64_t>(request.width) * static_cast<uint64_t>(request.height);
    const uint64_t byteCount = sampleCount * sizeof(uint16_t);

    korvane::platform::RegularFileReader in;
    const auto status = in.open(request.inputPath, korvane::platform::RegularFileReader::Links::OwnOnly);
    if (status == korvane::platform::RegularFileReader::Status::ForeignLink) {
        std::fprintf(stderr, "failed to open raw input: %s: a link of another user leads there; not read\n",
                     request.inputPath.c_str());
        return false;
    }
    if (status == korvane::platform::RegularFileReader::Status::NotRegular) {
        // A FIFO would block the run for ever, a device never end.
        std::fprintf(stderr, "raw input is not a regular file: %s\n", request.inputPath.c_str());
        return false;
    }
    if (status != korvane::platform::RegularFileReader::Status::Opened) {
        // A loop of links is named as such; a missing file needs no words.
        const std::string why = in.error() == ELOOP ? ": " + common::pathErrorText(ELOOP) : std::string();
        std::fprintf(stderr, "failed to open raw input: %s%s\n", request.inputPath.c_str(), why.c_str());
        return false;
    }
    // A size the input cannot hold is refused before the frame buffer is
    // allocated for it.
    if (in.size() < byteCount) {
        std::fprintf(stderr, "raw input is smaller than expected frame size\n");
        return false;
    }
    auto samples = std::make_shared<std::vector<uint16_t>>();
    try {
        // A count beyond what a vector can hold throws length_error and a failed allocation throws
        // bad_alloc; the handler takes both through their common base.
        samples->assign(static_cast<size_t>(sampleCount), 0);
    } catch (const std::exception&) {
        std::fprintf(stderr, "failed to allocate raw frame buffer\n");
        return false;
    }
    // The file can shrink after its size was checked, so a short read is still refused. A longer
    // file is accepted, and just byteCount bytes are requested from it.
    const bool complete = in.readExactly(samples->data(), byteCount);
    in.close();
    if (!complete) {
        std::fprintf(stderr, "raw input is smaller than expected frame size\n");
        return false;
    }

    auto corrector = std::make_shared<CalibrationRawCorrector>();
    std::string error;
    if (!corrector->loadCalibration(request.calibrationPath, &error)) {
        std::fprintf(stderr, "failed to load calibration: %s\n", error.c_str());
        return false;
    }
    corrector->setCorrectionEnabled(true);
    corrector->setServoEnabled(request.servoEnabled);
    // Modes 0 and 2 pass as they are and any other number becomes 1, so 7 and -1 both select mode
    // 1.
    corrector->setServoMode(request.servoMode == 2 ? 2 : request.servoMode != 0 ? 1 : 0);
    corrector->setAutoIso(request.isoAuto);
    if (!request.isoAuto) {
        corrector->setManualIso(request.iso);
    }

    RawFrame frame;
    // The frame shares this vector instead of copying it. The stride counts samples and equals the
    // width, so rows follow each other without padding, as in the file.
    frame.samples = samples;
    frame.width = request.width;
    frame.height = request.height;
    frame.stride = request.width;
    frame.cfaPattern = CfaGRBG;
    // 1023 is the largest 10-bit value, so it has to change together with bitDepth.
    frame.whiteLevel = 1023.0f;
    frame.bitDepth = 10;
    frame.iso = request.iso;
    // Taken before the first correction, while the samples are still those of the file; the
    // benchmark needs them to start each pass from the same input.
    const std::vector<uint16_t> restoreCopy = *samples;

    // Without a benchmark this pass makes the output. With one it runs ahead of the loop, and its
    // time enters none of the series.
    if (!corrector->process(frame)) {
        std::fprintf(stderr, "raw correction did not process the frame\n");
        return false;
    }

    if (request.benchmark) {
        // A count below 1 becomes 1, so the series hold at least one value when front(), back()
        // and the percentiles are taken.
        const size_t n = static_cast<size_t>(std::max(1, request.benchmarkCount));
        std::vector<double> restore, precheck, fpn, servo, quantization, total;
        for (auto* series : {&restore, &precheck, &fpn, &servo, &quantization, &total}) {
            series->reserve(n);
        }
        int bypassed = 0;
        int applied = 0;
        for (size_t i = 0; i < n; ++i) {
            // Looked at between passes, so a pass already under way is finished before the run
            // stops.
            if (const int signal = platform::firstTerminationSignal()) {
                std::fprintf(stderr, "stopped by %s after %zu of %zu benchmark iterations; raw output not written\n",
                             platform::terminationSignalName(signal), i, n);
                return false;
            }
            auto t0 = std::chrono::steady_clock::now();
            // Without the restore, the second pass would correct samples that are already
            // corrected. It is timed as its own series and is not part of total.
            std::copy(restoreCopy.begin(), restoreCopy.end(), frame.samples->begin());
            restore.push_back(msSince(t0));
            t0 = std::chrono::steady_clock::now();
            if (!corrector->process(frame)) {
                std::fprintf(stderr, "raw correction benchmark failed\n");
                return false;
            }
            total.push_back(msSince(t0));
            const ServoTimings timings = corrector->lastTimings();
            precheck.push_back(timings.precheckMs);
            fpn.push_back(timings.fpnMs);
            servo.push_back(timings.servoMs);
            quantization.push_back(timings.quantizationMs);
            const int status = corrector->lastServoStatus();
            // Each comparison adds 0 or 1. A status that is neither of the two is not counted, so
            // the two counters may sum to less than the iterations.
            bypassed += status == ServoStatusBypassed;
            applied += status == ServoStatusApplied;
        }
        for (auto* series : {&restore, &precheck, &fpn, &servo, &quantization, &total}) {
            // Each series is sorted on its own, so values at one index can come from different
            // passes and the stage medians need not add up to the median of total.
            std::sort(series->begin(), series->end());
        }
        const size_t i50 = rawBenchmarkPercentileIndex(n, 0.5);
        const size_t i95 = rawBenchmarkPercentileIndex(n, 0.95);
        char line[1024];
        std::snprintf(line, sizeof(line),
                      "raw_benchmark iterations=%d servo_bypassed=%d servo_applied=%d restore_p50_ms=%.3f "
                      "restore_p95_ms=%.3f precheck_p50_ms=%.3f precheck_p95_ms=%.3f fpn_p50_ms=%.3f "
                      "fpn_p95_ms=%.3f servo_p50_ms=%.3f servo_p95_ms=%.3f quantization_p50_ms=%.3f "
                      "quantization_p95_ms=%.3f min_ms=%.3f p50_ms=%.3f p95_ms=%.3f max_ms=%.3f\n",
                      static_cast<int>(n), bypassed, applied, restore[i50], restore[i95], precheck[i50], precheck[i95],
                      fpn[i50], fpn[i95], servo[i50], servo[i95], quantization[i50], quantization[i95], total.front(),
                      total[i50], total[i95], total.back());
        // The line is the run's result: one that did not get there (a pipe
        // whose reader has gone, a full disk, a stop while the reader took
        // nothing) fails the run.
        std::string lineError;
        if (!platform::writeStandardOutput(line, lineError)) {
            std::fprintf(stderr, "failed to write the benchmark line to standard output: %s\n", lineError.c_str());
            return false;
        }
    }

    // The corrected frame replaces an earlier file only once it is whole; a
    // device or a stream (/dev/stdout) is written in place. Missing folders
    // of the output are made by the write, once the path is judged.
    if (const int signal = platform::firstTerminationSignal()) {
        std::fprintf(stderr, "stopped by %s; raw output not written: %s\n", platform::terminationSignalName(signal),
                     request.outputPath.c_str());
        return false;
    }
    std::string writeError;
    // A view of the samples in the machine's byte order. It owns nothing, so frame.samples has to
    // stay unchanged until the write returns.
    const auto bytes = std::string_view(reinterpret_cast<const char*>(frame.samples->data()),
                                        static_cast<size_t>(byteCount));
    switch (platform::writeNamedOutputFile(request.outputPath, bytes, platform::Durability::Flushed, writeError,
                                           platform::systemWriteOps(), platform::ReplaceMode::FromUmask,
                                           common::MissingFolders::Make)) {
    case platform::AtomicWriteResult::Ok:
        break;
    case platform::AtomicWriteResult::FolderNotMade: {
        std::error_code ec;
        // Made absolute so that the message names the full folder for a relative output path too.
        // The error_code form reports a failed lookup through ec instead of throwing.
        const std::filesystem::path folder =
            std::filesystem::absolute(std::filesystem::u8path(request.outputPath).parent_path(), ec);
        std::fprintf(stderr, "failed to create output directory: %s\n",
                     reinterpret_cast<const char*>(folder.u8string().c_str()));
        return false;
    }
    case platform::AtomicWriteResult::OpenFailed:
        std::fprintf(stderr, "failed to open raw output: %s: %s\n", request.outputPath.c_str(), writeError.c_str());
        return false;
    case platform::AtomicWriteResult::WriteFailed:
        std::fprintf(stderr, "failed to write raw output: %s: %s\n", request.outputPath.c_str(), writeError.c_str());
        return false;
    }
    return true;
}

} // namespace

bool runRawCorrectTestRequest(const RawCorrectTestRequest& request)
{
    // The frame is held more than once (the input, a copy to restore it, the
    // correction's own buffers); any of them may not fit in memory.
    try {
        return runRequest(request);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "not enough memory for a %dx%d raw frame\n", request.width, request.height);
        return false;
    }
}

} // namespace korvane::core
