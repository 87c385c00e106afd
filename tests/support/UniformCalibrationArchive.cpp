/*
 * Builds a calibration archive whose coefficients are given row by row, and a test's command-line
 * arguments around it. writeUniformCalibration puts one set of .npy members per group and channel
 * into a zip and writes it to the path; rawCorrectionTestArgs fills such a calibration, adds a
 * constant raw frame beside it and returns arguments that name both files.
 */
#include "support/UniformCalibrationArchive.h"

#include "support/NpyWriter.h"
#include "support/ZipWriter.h"

#include <QDir>

#include <fstream>

namespace korvane::test {

std::vector<double> constantRow(int width, double value)
{
    return std::vector<double>(static_cast<size_t>(width), value);
}

void writeUniformCalibration(const std::string& path, const UniformCalibration& spec)
{
    static const char* const kChannels[4] = {"G1", "R", "B", "G2"};
    const std::vector<double> zeros = constantRow(spec.channelWidth, 0.0);
    // An empty coefficient row stands for zeros of channelWidth entries; a given row is used at
    // its own length.
    const std::vector<double>& c0 = spec.c0.empty() ? zeros : spec.c0;
    const std::vector<double>& c1 = spec.c1.empty() ? zeros : spec.c1;
    const std::vector<double>& c2 = spec.c2.empty() ? zeros : spec.c2;
    ZipWriter zip;
    for (int g : spec.groups) {
        const std::string prefix = "corr_v12__" + std::to_string(g) + "__";
        zip.addStored(prefix + "half.npy", npyInt64Scalar(spec.half));
        zip.addStored(prefix + "ch_h.npy", npyInt64Scalar(spec.channelHeight));
        // Each group starts from a fresh copy, so offsets do not add up from group to group: with
        // groupOffset 0.5, group 2 gets c0 + 1 whatever groups came before.
        std::vector<double> groupC0 = c0;
        for (double& v : groupC0) {
            v += spec.groupOffset * g;
        }
        for (const char* channel : kChannels) {
            const std::string cp = prefix + channel + "__";
            // The t and b members of a coefficient get the same row, and so do all four channels.
            zip.addStored(cp + "c0t.npy", npyFloat64(groupC0));
            zip.addStored(cp + "c0b.npy", npyFloat64(groupC0));
            zip.addStored(cp + "c1t.npy", npyFloat64(c1));
            zip.addStored(cp + "c1b.npy", npyFloat64(c1));
            zip.addStored(cp + "c2t.npy", npyFloat64(c2));
            zip.addStored(cp + "c2b.npy", npyFloat64(c2));
            zip.addStored(cp + "mu_d.npy", npyFloat64({spec.mu}));
        }
    }
    writeBytesToFile(path, zip.build());
}

QStringList rawCorrectionTestArgs(const QString& folder)
{
    UniformCalibration calibration;
    calibration.groups = {0, 2};
    // 32 entries are half the raw width of 64 passed below.
    calibration.c0 = constantRow(32, 3.0);
    calibration.c1 = constantRow(32, 0.01);
    const QString calib = QDir(folder).filePath("cal.npz");
    writeUniformCalibration(calib.toStdString(), calibration);
    const QString raw = QDir(folder).filePath("in.raw");
    // 64 x 48 samples of two bytes make 6144 bytes, and equal bytes give 0x0101 = 257 in either
    // byte order. The temporary stream closes at the end of this statement, before the arguments
    // are returned.
    std::ofstream(raw.toStdString(), std::ios::binary) << std::string(64 * 48 * 2, '\x01');
    return {"--raw-correct-test", "--raw-calib", calib, "--raw-input", raw, "--raw-width", "64",
            "--raw-height", "48", "--raw-iso", "800"};
}

} // namespace korvane::test
