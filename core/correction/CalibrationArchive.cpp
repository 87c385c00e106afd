/*
 * Turns a calibration archive into one CalibrationData record and formats its group list as text.
 * The reader walks the possible ISO groups, skips those the archive lacks, reads four channels of
 * coefficients for each of the others and returns the record only when its checks have passed.
 * Failed checks leave as exceptions, so a caller does not receive a partly filled record.
 */
#include "core/correction/CalibrationArchive.h"

#include "core/correction/NpyReader.h"
#include "core/correction/ZipReader.h"

#include <sstream>
#include <stdexcept>

namespace korvane::core {

namespace {

// These spellings are part of the entry names, and their order fixes the channel index used in
// each group's array.
const char* const kChannelNames[kCalibrationChannelCount] = {"G1", "R", "B", "G2"};

} // namespace

std::shared_ptr<CalibrationData> readCalibrationArchive(const std::string& path)
{
    const ZipEntryMap entries = readZipEntries(path);
    auto calibration = std::make_shared<CalibrationData>();

    for (int g = 0; g < kCalibrationIsoGroupCount; ++g) {
        const std::string prefix = "corr_v12__" + std::to_string(g) + "__";
        // The half entry decides whether a group is present: group 2 is looked up as
        // corr_v12__2__half.npy, and without it the group is skipped rather than treated as an
        // error.
        if (entries.find(prefix + "half.npy") == entries.end())
            continue;

        const int32_t half = readNpyScalar(entries, prefix + "half");
        const int32_t channelHeight = readNpyScalar(entries, prefix + "ch_h");
        if (calibration->half == 0)
            calibration->half = half;
        if (calibration->channelHeight == 0)
            calibration->channelHeight = channelHeight;

        std::array<ChannelCalibration, kCalibrationChannelCount> channels;
        // Minus one marks that no channel has set the width yet; the first c0t array sets it, and
        // every later array of the group must match.
        int64_t width = -1;
        for (int c = 0; c < kCalibrationChannelCount; ++c) {
            const std::string cp = prefix + kChannelNames[c] + "__";
            ChannelCalibration& ch = channels[c];
            ch.c0t = readNpyFloat64Array(entries, cp + "c0t");
            ch.c0b = readNpyFloat64Array(entries, cp + "c0b");
            ch.c1t = readNpyFloat64Array(entries, cp + "c1t");
            ch.c1b = readNpyFloat64Array(entries, cp + "c1b");
            ch.c2t = readNpyFloat64Array(entries, cp + "c2t");
            ch.c2b = readNpyFloat64Array(entries, cp + "c2b");
            const std::vector<double> mu = readNpyFloat64Array(entries, cp + "mu_d");

            // An empty dark-mean array has no first value to take.
            if (ch.c0t.empty() || ch.c0b.empty() || ch.c1t.empty() || ch.c1b.empty()
                || ch.c2t.empty() || ch.c2b.empty() || mu.empty())
                throw std::runtime_error("empty calibration coefficients");
            ch.mu = mu.front();

            const int64_t length = static_cast<int64_t>(ch.c0t.size());
            if (width >= 0 && length != width)
                throw std::runtime_error("inconsistent calibration width");
            width = length;
            for (const std::vector<double>* row : {&ch.c0b, &ch.c1t, &ch.c1b, &ch.c2t, &ch.c2b}) {
                if (static_cast<int64_t>(row->size()) != width)
                    throw std::runtime_error("inconsistent calibration width");
            }
        }

        // The archive is bounded in size, so a row always fits in 32 bits.
        if (calibration->channelWidth == 0)
            calibration->channelWidth = static_cast<int32_t>(width);
        else if (calibration->channelWidth != width)
            throw std::runtime_error("inconsistent iso calibration width");

        calibration->groups.emplace(g, std::move(channels));
    }

    // Absent groups are skipped without a message above, so an archive with none of them is caught
    // here.
    if (calibration->groups.empty())
        throw std::runtime_error("no corr_v12 iso groups found");
    return calibration;
}

std::string calibrationGroupList(const CalibrationData& calibration)
{
    std::ostringstream list;
    bool first = true;
    // The map is ordered by group index, which makes the list ascending.
    for (const auto& [group, channels] : calibration.groups) {
        if (!first)
            list << ", ";
        first = false;
        list << "group=" << group << "(ISO=" << isoForGroup(group) << ")";
    }
    return list.str();
}

} // namespace korvane::core
