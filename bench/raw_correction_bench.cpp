// Frame time of the calibration raw correction (FPN with the Servo off, in
// auto mode and forced) on a synthetic 4096x3072 frame and calibration, run
// through the raw-correction test mode once for every kernel tier this
// processor has (AVX-512, AVX2, portable), each tier in a child process of
// its own: this program started again with --run-tier, which chooses the
// tier and runs the test mode's code. Prints the tier and the total p50 next
// to the restore (plain copy) baseline measured in the same run and to the
// 41.7 ms a frame has at 24 fps. Each corrected frame's checksum is printed
// next to the checksum of the same correction made in this process with the
// portable (scalar) kernels: they must match.
//
//   raw_correction_bench          5 corrections per mode and tier (quick)
//   raw_correction_bench --full   50 corrections per mode and tier

#include "common/Logging.h"
#include "core/correction/CalibrationRawCorrector.h"
#include "core/correction/RawCorrectTestRunner.h"
#include "core/correction/ServoKernels.h"
#include "core/decode/RawFrame.h"
#include "support/ChildProcess.h"
#include "support/UniformCalibrationArchive.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using korvane::core::servokernels::KernelTier;

constexpr int kWidth = 4096;
constexpr int kHeight = 3072;
constexpr double kBudgetMs = 1000.0 / 24.0;

// A 10-bit frame with noise, a gradient and the half-field offset the Servo
// removes (G1/R lowered, B/G2 raised below the middle).
QByteArray syntheticFrame()
{
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 3.0);
    QByteArray bytes(kWidth * kHeight * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<uint16_t*>(bytes.data());
    const int q = kHeight / 4;
    for (int y = 0; y < kHeight; ++y) {
        const int r = y / 2;
        const bool odd = y & 1;
        const double shift = (odd ? r >= q - 1 : r >= q + 1) ? (odd ? 1.5 : -1.5) : 0.0;
        for (int x = 0; x < kWidth; ++x) {
            const double v = 120.0 + 200.0 * x / kWidth + 100.0 * y / kHeight + shift + noise(gen);
            out[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(std::clamp(v, 0.0, 1023.0));
        }
    }
    return bytes;
}

uint64_t checksum(const char* data, size_t size)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// The checksum of the frame corrected in this process with the portable
// kernels, set up as the raw-correction test mode sets up its corrector.
uint64_t portableChecksum(const QString& calibration, const QByteArray& input, const char* mode)
{
    namespace core = korvane::core;
    const core::servokernels::KernelTier previous =
        core::servokernels::selectKernelTier(core::servokernels::KernelTier::Portable);
    core::CalibrationRawCorrector corrector;
    uint64_t result = 0;
    if (corrector.loadCalibration(calibration.toStdString())) {
        const bool servo = std::strcmp(mode, "off") != 0;
        corrector.setCorrectionEnabled(true);
        corrector.setServoEnabled(servo);
        corrector.setServoMode(std::strcmp(mode, "force") == 0 ? 2 : servo ? 1 : 0);
        corrector.setAutoIso(false);
        corrector.setManualIso(800);
        core::RawFrame frame;
        const auto* first = reinterpret_cast<const uint16_t*>(input.constData());
        frame.samples = std::make_shared<std::vector<uint16_t>>(first, first + static_cast<size_t>(kWidth) * kHeight);
        frame.width = kWidth;
        frame.height = kHeight;
        frame.stride = kWidth;
        frame.cfaPattern = core::CfaGRBG;
        frame.whiteLevel = 1023.0f;
        frame.bitDepth = 10;
        frame.iso = 800;
        if (corrector.process(frame)) {
            result = checksum(reinterpret_cast<const char*>(frame.samples->data()), frame.samples->size() * 2);
        }
    }
    core::servokernels::selectKernelTier(previous);
    return result;
}

const char* tierName(KernelTier tier)
{
    switch (tier) {
    case KernelTier::Avx512:
        return "avx512";
    case KernelTier::Avx2:
        return "avx2";
    default:
        return "portable";
    }
}

// The child of one tier: --run-tier TIER CALIBRATION INPUT OUTPUT MODE
// ITERATIONS. Chooses the tier and runs the raw-correction test mode on the
// frame, which prints its benchmark line.
int runTier(char** argv)
{
    namespace servo = korvane::core::servokernels;
    const auto tier = static_cast<KernelTier>(std::atoi(argv[2]));
    servo::selectKernelTier(tier);
    if (servo::activeKernelTier() != tier) {
        std::fprintf(stderr, "this processor has no %s kernels\n", tierName(tier));
        return 1;
    }
    setConsoleLoggingEnabled(false);
    korvane::core::RawCorrectTestRequest request;
    request.calibrationPath = argv[3];
    request.inputPath = argv[4];
    request.outputPath = argv[5];
    request.width = kWidth;
    request.height = kHeight;
    request.iso = 800;
    const std::string mode = argv[6];
    request.servoEnabled = mode != "off";
    request.servoMode = mode == "force" ? 2 : mode == "auto" ? 1 : 0;
    request.benchmark = true;
    request.benchmarkCount = std::atoi(argv[7]);
    return korvane::core::runRawCorrectTestRequest(request) ? 0 : 2;
}

QString ownProgram(const char* argv0)
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QString::fromLocal8Bit(argv0) : QString::fromStdString(self.string());
}

double field(const QString& line, const char* name)
{
    const QRegularExpression re(QStringLiteral(" %1=([0-9.]+)").arg(QLatin1String(name)));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "--run-tier") == 0) {
        return runTier(argv);
    }
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const int iterations = full ? 50 : 5;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The corrector of the checksum runs logs into the run's own folder.
    qputenv("KORVANE_LOG_FILE", dir.filePath("logs/checksums.log").toLocal8Bit());
    setConsoleLoggingEnabled(false);
    korvane::test::UniformCalibration spec;
    spec.groups = {0, 1, 2, 3, 4};
    spec.channelWidth = kWidth / 2;
    spec.channelHeight = kHeight / 2;
    spec.half = kHeight / 4;
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> c0(-2.0, 2.0), c1(-0.01, 0.01), c2(-1e-5, 1e-5);
    for (int j = 0; j < spec.channelWidth; ++j) {
        spec.c0.push_back(c0(gen));
        spec.c1.push_back(c1(gen));
        spec.c2.push_back(c2(gen));
    }
    const QString calibration = dir.filePath("calibration.npz");
    korvane::test::writeUniformCalibration(calibration.toStdString(), spec);
    const QString input = dir.filePath("frame.raw");
    const QByteArray frameBytes = syntheticFrame();
    {
        QFile f(input);
        if (!f.open(QIODevice::WriteOnly) || f.write(frameBytes) != kWidth * kHeight * 2) {
            std::fprintf(stderr, "cannot write the synthetic frame\n");
            return 1;
        }
    }

    std::printf("raw correction %dx%d, %d corrections per mode, one thread\n", kWidth, kHeight, iterations);
    std::printf("%-8s %-6s %10s %10s %10s %10s %9s %9s %8s %8s\n", "tier", "servo", "p50 ms", "p95 ms", "restore",
                "fpn", "servo", "quant", "x copy", "x 41.7ms");
    const QString self = ownProgram(argv[0]);
    bool allMatch = true;
    uint64_t portable[3] = {0, 0, 0};
    for (const KernelTier tier : {KernelTier::Avx512, KernelTier::Avx2, KernelTier::Portable}) {
        if (!korvane::core::servokernels::kernelTierAvailable(tier)) {
            std::printf("%-8s not on this processor\n", tierName(tier));
            continue;
        }
        int modeIndex = 0;
        for (const char* mode : {"off", "auto", "force"}) {
            const QString output = dir.filePath(QStringLiteral("out-%1.raw").arg(QLatin1String(mode)));
            korvane::test::ChildCommand command;
            command.program = self;
            command.args = {"--run-tier", QString::number(static_cast<int>(tier)), calibration, input, output,
                            QLatin1String(mode), QString::number(iterations)};
            command.env = {{"KORVANE_LOG_FILE", dir.filePath("logs/bench.log")}};
            command.timeoutMs = 600000;
            const korvane::test::ChildResult r = korvane::test::runChild(command);
            QString line;
            for (const QString& l : korvane::test::splitLines(r.out)) {
                if (l.startsWith("raw_benchmark")) {
                    line = l;
                }
            }
            if (r.exitCode != 0 || line.isEmpty()) {
                std::fprintf(stderr, "%s, servo %s: run failed (exit %d): %s\n", tierName(tier), mode, r.exitCode,
                             r.err.constData());
                return 1;
            }
            const double p50 = field(line, "p50_ms");
            const double restore = field(line, "restore_p50_ms");
            std::printf("%-8s %-6s %10.2f %10.2f %10.2f %10.2f %9.2f %9.2f %8.1f %8.2f   bypassed=%d applied=%d\n",
                        tierName(tier), mode, p50, field(line, "p95_ms"), restore, field(line, "fpn_p50_ms"),
                        field(line, "servo_p50_ms"), field(line, "quantization_p50_ms"),
                        restore > 0 ? p50 / restore : 0.0, p50 / kBudgetMs,
                        static_cast<int>(field(line, "servo_bypassed")),
                        static_cast<int>(field(line, "servo_applied")));

            QFile out(output);
            const QByteArray corrected = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
            const uint64_t produced = checksum(corrected.constData(), static_cast<size_t>(corrected.size()));
            uint64_t& reference = portable[modeIndex++];
            if (reference == 0) {
                reference = portableChecksum(calibration, frameBytes, mode);
            }
            const bool match = corrected.size() == kWidth * kHeight * 2 && produced == reference;
            allMatch = allMatch && match;
            std::printf("                checksum %016llx  portable kernels %016llx  %s\n",
                        static_cast<unsigned long long>(produced), static_cast<unsigned long long>(reference),
                        match ? "match" : "MISMATCH");
        }
    }
    return allMatch ? 0 : 1;
}
