#pragma once
// Calibration archives with chosen coefficient rows, for correction tests
// and benchmarks: every channel of every group gets the same rows.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace korvane::test {

struct UniformCalibration {
    std::vector<int> groups = {2};
    int channelWidth = 32;
    int channelHeight = 24;
    int half = 12;
    // One value per calibration channel column; c0 may differ per group by
    // groupOffset * group.
    std::vector<double> c0;
    std::vector<double> c1;
    std::vector<double> c2;
    double groupOffset = 0.0;
    double mu = 32.0;
};

// Rows of a constant value.
std::vector<double> constantRow(int width, double value);

// Writes the archive (stored entries) to path.
void writeUniformCalibration(const std::string& path, const UniformCalibration& spec);

// A --raw-correct-test run of a 64x48 frame with a calibration of constant
// rows, both written into `folder`: its arguments but for --raw-output.
QStringList rawCorrectionTestArgs(const QString& folder);

} // namespace korvane::test
