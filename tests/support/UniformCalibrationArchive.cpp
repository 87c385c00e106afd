#include "support/UniformCalibrationArchive.h"

#include "support/NpyWriter.h"
#include "support/ZipWriter.h"

namespace korvane::test {

std::vector<double> constantRow(int width, double value)
{
    return std::vector<double>(static_cast<size_t>(width), value);
}

void writeUniformCalibration(const std::string& path, const UniformCalibration& spec)
{
    static const char* const kChannels[4] = {"G1", "R", "B", "G2"};
    const std::vector<double> zeros = constantRow(spec.channelWidth, 0.0);
    const std::vector<double>& c0 = spec.c0.empty() ? zeros : spec.c0;
    const std::vector<double>& c1 = spec.c1.empty() ? zeros : spec.c1;
    const std::vector<double>& c2 = spec.c2.empty() ? zeros : spec.c2;
    ZipWriter zip;
    for (int g : spec.groups) {
        const std::string prefix = "corr_v12__" + std::to_string(g) + "__";
        zip.addStored(prefix + "half.npy", npyInt64Scalar(spec.half));
        zip.addStored(prefix + "ch_h.npy", npyInt64Scalar(spec.channelHeight));
        std::vector<double> groupC0 = c0;
        for (double& v : groupC0) {
            v += spec.groupOffset * g;
        }
        for (const char* channel : kChannels) {
            const std::string cp = prefix + channel + "__";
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

} // namespace korvane::test
