/*
 * Checks the GPU correction of a raw frame against the CPU correction of the same frame, sample by
 * sample. Preparation comes first: it stores the correction data (the sidecar) and the CPU result
 * in the validation state, which the check then compares with the samples captured from the GPU.
 * When they differ, the dump recomputes the first few differing pixels stage by stage, in double
 * and in single precision, to show where the results part. Whether a difference is a failure
 * depends on the sidecar having its FPN stage enabled.
 */
#include "app/export/headless/ServoGpuValidation.h"

#include "common/Environment.h"
#include "common/Logging.h"
#include "core/correction/ServoDither.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace korvane::app {

using korvane::core::FpnCoefficientTable;
using korvane::core::RawFrame;
using korvane::core::ServoFrameCorrection;

namespace {

void setValidationError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

// A missing table or a column beyond the row gives 0, which adds no correction for that term.
double coefficientAt(const ServoFrameCorrection& c, int order, int field, int channel, int x)
{
    if (!c.fpnCoefficients)
        return 0.0;
    const std::vector<double>& row = c.fpnCoefficients->rows[FpnCoefficientTable::rowIndex(order, field, channel)];
    return x >= 0 && static_cast<size_t>(x) < row.size() ? row[x] : 0.0;
}

double rowValueAt(const std::vector<double>& row, int pair)
{
    return pair >= 0 && static_cast<size_t>(pair) < row.size() ? row[pair] : 0.0;
}

} // namespace

const char* servoChannelName(int channel)
{
    switch (channel) {
    case 0: return "G1";
    case 1: return "R";
    case 2: return "B";
    case 3: return "G2";
    default: return "unknown";
    }
}

// The state is usable only after a true result: on failure the sidecar has already been replaced,
// while `cpuReference` keeps its earlier value.
bool prepareServoValidation(korvane::core::CalibrationRawCorrector& corrector, const RawFrame& frame,
                            int64_t frameIndex, ServoValidationState& state, QString* errorText)
{
    state.sidecar = corrector.prepareServoFrameCorrection(frame);
    const bool complete = state.sidecar && state.sidecar->isServoSidecarComplete();
    if (!complete) {
        setValidationError(errorText, QStringLiteral("GPU Servo validation requires a prepared Servo sidecar."));
        return false;
    }
    if (korvane::app::envIsSet("KORVANE_RAW_SERVO_TIMING")) {
        // Read before process() runs on the same corrector below, so that the figures belong to
        // the preparation.
        const korvane::core::ServoTimings t = corrector.lastTimings();
        LogStream(LogLevel::Info) << std::fixed << std::setprecision(3) << "raw_servo_sidecar_prepare frame="
                                  << frameIndex << " total_ms=" << t.totalMs << " precheck_ms=" << t.precheckMs
                                  << " fpn_ms=" << t.fpnMs << " servo_ms=" << t.servoMs
                                  << " status=" << static_cast<int>(state.sidecar->status);
    }
    RawFrame copy = frame;
    // The CPU correction works in place, and the copied frame still points to the caller's
    // samples. A separate buffer keeps `frame` uncorrected for the GPU pass and for the dump,
    // which reads its source values from it.
    copy.samples = std::make_shared<std::vector<uint16_t>>(frame.samples ? *frame.samples : std::vector<uint16_t>());
    if (!corrector.process(copy)) {
        setValidationError(errorText, QStringLiteral("CPU strict RAW reference could not process frame %1").arg(frameIndex));
        return false;
    }
    state.cpuReference = copy.samples;
    return true;
}

bool checkServoCandidate(const RawFrame& frame, const ServoValidationState& state, bool captured,
                         const std::vector<uint16_t>& candidate, int64_t frameIndex, QString* errorText)
{
    // The equal size is also a precondition of the std::mismatch call below, which reads the
    // reference for as many elements as the candidate has.
    if (!state.cpuReference || !captured || candidate.size() != state.cpuReference->size()) {
        setValidationError(errorText, QStringLiteral("GPU Servo candidate RAW capture failed."));
        return false;
    }
    const std::vector<uint16_t>& reference = *state.cpuReference;
    const auto first = std::mismatch(candidate.begin(), candidate.end(), reference.begin());
    if (first.first == candidate.end()) {
        LogStream(LogLevel::Info) << "HeadlessRenderRunner: GPU Servo candidate matched CPU strict RAW"
                                  << " frame=" << frameIndex;
        return true;
    }

    uint64_t differing = 0;
    int maxDelta = 0;
    for (size_t i = 0; i < candidate.size(); ++i) {
        const int delta = std::abs(int(candidate[i]) - int(reference[i]));
        if (delta != 0) {
            ++differing;
            maxDelta = std::max(maxDelta, delta);
        }
    }
    // Dumped before the verdict, so the details are logged both when the difference fails the
    // check and when it is merely reported.
    if (state.sidecar)
        dumpServoMismatch(frame, *state.sidecar, candidate, reference);

    const size_t index = static_cast<size_t>(first.first - candidate.begin());
    // With FPN enabled the match must be exact: one sample off by a single code value fails the
    // frame.
    if (state.sidecar && state.sidecar->fpnEnabled) {
        setValidationError(errorText, QStringLiteral("GPU Servo candidate differs from CPU strict RAW at pixel %1 (GPU %2, CPU "
                                           "%3); %4/%5 pixels differ, max delta %6.")
                                .arg(index)
                                .arg(candidate[index])
                                .arg(reference[index])
                                .arg(differing)
                                .arg(candidate.size())
                                .arg(maxDelta));
        return false;
    }
    // Servo alone: the GPU pass dithers where the CPU spreads whole code
    // values, so differences are expected; they are reported, not matched.
    LogStream(LogLevel::Warn) << "HeadlessRenderRunner: standalone GPU CUC differs from "
                              << "CPU fixed-point CUC frame=" << frameIndex << " mismatched_pixels=" << differing
                              << " total_pixels=" << candidate.size() << " max_delta=" << maxDelta;
    return true;
}

void dumpServoMismatch(const RawFrame& frame, const ServoFrameCorrection& c, const std::vector<uint16_t>& gpu,
                       const std::vector<uint16_t>& cpu)
{
    const int width = frame.width;
    const int height = frame.height;
    if (width < 1 || height < 1 || !frame.samples)
        return;
    // The source rows may be padded, while the two results are indexed as tightly packed. With
    // width 4 and stride 6, i = 9 is x = 1, y = 2 and reads source sample 2 * 6 + 1 = 13.
    const int64_t stride = std::max<int64_t>(frame.stride, width);
    const int pairs = std::max(0, c.halfWidth);
    // One weight per 2x2 cell, so the four channels of a cell share it.
    std::vector<float> dither(static_cast<size_t>(height / 2) * static_cast<size_t>(pairs));
    korvane::core::fillServoDitherTable(static_cast<int32_t>(dither.size()), dither.data());

    // Limited to the shortest of the three sizes, so that i stays inside both results and the
    // image.
    const size_t count = std::min({gpu.size(), cpu.size(), static_cast<size_t>(width) * static_cast<size_t>(height)});
    // A channel has height / 2 rows, so this is the middle of the channel, not of the image: with
    // height 8, channel rows 0 and 1 are the top field and 2 and 3 the bottom.
    const int quarter = height / 4;
    const int* firstRow = c.firstCorrectedChannelRow;
    int lines = 0;
    for (size_t i = 0; i < count && lines < 8; ++i) {
        if (gpu[i] == cpu[i])
            continue;
        const int x = static_cast<int>(i % static_cast<size_t>(width));
        const int y = static_cast<int>(i / static_cast<size_t>(width));
        const size_t sourceIndex = static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x);
        // The source index grows with i, so once it is past the end no later pixel can be read
        // either.
        if (sourceIndex >= frame.samples->size())
            break;
        // Position in the 2x2 cell, in the order servoChannelName() uses: x = 5, y = 2 gives 0 * 2
        // + 1 = 1, which is R.
        const int k = (y % 2) * 2 + (x % 2);
        const int r = y / 2;
        const int field = r < quarter ? 0 : 1;
        const double s = (*frame.samples)[sourceIndex];
        // Without an FPN table (Servo alone) the FPN stage is the identity.
        const double c0 = coefficientAt(c, 0, field, k, x);
        const double c1 = coefficientAt(c, 1, field, k, x);
        const double c2 = coefficientAt(c, 2, field, k, x);
        const double mu = c.fpnCoefficients ? c.fpnMu[k] : 0.0;
        // Rows of the bottom field are corrected from the channel's first row on. Channels 2 and 3
        // also have that first row corrected when it lies in the top field: with quarter = 2 and
        // firstRow[2] = 1, channel 2 is corrected in rows 1, 2 and 3 but not 0.
        const bool applies = (k == 2 && r == firstRow[2]) || (k == 3 && r == firstRow[3]) ||
                             (r >= quarter && r >= firstRow[k]);
        const double t = rowValueAt(k == 1 || k == 2 ? c.redBlueRows : c.greenRows, x / 2);
        // The offset is subtracted on even image rows and added on odd ones.
        const double u = k < 2 ? 1.0 : -1.0;

        const double d = s - mu - c0;
        // c1 is the gain's deviation from 1, hence the + 1. With s = 1000, mu = 100, c0 = 4, c1 =
        // 0.01 and c2 = 0, d is 896 and the result 904.96 + 100 = 1004.96.
        const double fpn = c2 * d * d + (c1 + 1.0) * d + mu;
        double servo = fpn;
        // Values at or above the protection level skip both the offset and the clamp. Continuing
        // the example with u = 1 and t = 2.5, 1004.96 becomes 1002.46 if it is below that level
        // and the white level is no lower.
        if (applies && fpn < c.saturationProtect)
            servo = std::clamp(fpn - u * t, 0.0, c.whiteLevel);
        const size_t ditherIndex = static_cast<size_t>(y / 2) * static_cast<size_t>(pairs) + static_cast<size_t>(x / 2);
        const float w = ditherIndex < dither.size() ? dither[ditherIndex] : 0.0f;
        const double sum = static_cast<double>(w) + servo;
        const float cpuQuantizeDouble = static_cast<float>(sum);
        // Rounds in the current mode, by default to nearest with halves going to the even value,
        // so 2.5 gives 2.
        const long cpuLrint = std::lrint(sum);

        // The same formula again in single precision. The inputs are narrowed before the
        // arithmetic, so rounding builds up at each step; a gap between `cpu_float` and
        // `gpu_float` in the line therefore comes from precision and not from different inputs.
        const float fs = static_cast<float>(s), fmu = static_cast<float>(mu), fc0 = static_cast<float>(c0);
        const float fc1 = static_cast<float>(c1), fc2 = static_cast<float>(c2);
        const float C = fs - fmu - fc0;
        float D = fc2 * C * C + (fc1 + 1.0f) * C + fmu;
        if (applies && D < static_cast<float>(c.saturationProtect))
            D = std::clamp(D - static_cast<float>(u) * static_cast<float>(t), 0.0f, static_cast<float>(c.whiteLevel));
        const float gpuQuantize = D + w;

        std::ostringstream line;
        // Ten significant digits are enough to tell any two neighbouring floats apart; the default
        // six would print many of them alike.
        line << std::setprecision(10) << "RawCalibrationServo mismatch x=" << x << " y=" << y
             << " channel=" << servoChannelName(k) << " field=" << (field == 0 ? "top" : "bottom") << " source=" << s
             << " cpu=" << cpu[i] << " gpu=" << gpu[i] << " c0=" << c0 << " c1=" << c1 << " c2=" << c2
             << " mu=" << mu << " fpn=" << fpn << " servo=" << servo << " cpu_float=" << static_cast<float>(servo)
             << " cpu_quantize_double=" << cpuQuantizeDouble << " cpu_lrint=" << cpuLrint << " gpu_float=" << D
             << " gpu_quantize=" << gpuQuantize << " dither=" << w << " servo_applied=" << (applies ? 1 : 0);
        LogStream(LogLevel::Error) << line.str();
        ++lines;
    }
}

} // namespace korvane::app
