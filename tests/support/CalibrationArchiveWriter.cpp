/*
 * Makes calibration entries as a plain list of names and NPY contents, which a test can alter by
 * name before packing it as a zip. The stored values come from formulas over their indices, so a
 * test computes what it expects with the same functions.
 */
#include "support/CalibrationArchiveWriter.h"

#include "support/NpyWriter.h"

#include <algorithm>

namespace korvane::test {

namespace {
const char* const kChannels[4] = {"G1", "R", "B", "G2"};
const char* const kTerms[6] = {"c0t", "c0b", "c1t", "c1b", "c2t", "c2b"};
} // namespace

// Group 1, channel 2, term 3, column 1 gives 1230.25. Values stay distinct only below 40 columns:
// column 40 of term 0 equals column 0 of term 1, both adding 10.
double syntheticCoefficient(int group, int channel, int term, int column)
{
    return group * 1000.0 + channel * 100.0 + term * 10.0 + column * 0.25;
}

double syntheticMu(int group, int channel)
{
    return 30.0 + group + channel * 0.5;
}

NamedEntries calibrationEntries(const CalibrationArchiveSpec& spec)
{
    NamedEntries entries;
    for (int g : spec.groups) {
        const std::string prefix = "corr_v12__" + std::to_string(g) + "__";
        // Each group yields 30 entries: these two scalars, then six rows and one mean for each of
        // four channels.
        entries.emplace_back(prefix + "half.npy", npyInt64Scalar(spec.half));
        entries.emplace_back(prefix + "ch_h.npy", npyInt64Scalar(spec.channelHeight));
        for (int c = 0; c < 4; ++c) {
            const std::string cp = prefix + kChannels[c] + "__";
            for (int t = 0; t < 6; ++t) {
                std::vector<double> row(static_cast<size_t>(spec.channelWidth));
                for (int j = 0; j < spec.channelWidth; ++j)
                    row[j] = syntheticCoefficient(g, c, t, j);
                entries.emplace_back(cp + kTerms[t] + ".npy", npyFloat64(row));
            }
            entries.emplace_back(cp + "mu_d.npy", npyFloat64({syntheticMu(g, c), 0.0}));
        }
    }
    return entries;
}

Bytes zipOfEntries(const NamedEntries& entries, uint16_t method)
{
    ZipWriter zip;
    for (const auto& [name, content] : entries) {
        if (method == 8)
            zip.addDeflated(name, content);
        else
            zip.addStored(name, content);
    }
    return zip.build();
}

void setEntry(NamedEntries& entries, const std::string& name, Bytes content)
{
    for (auto& [n, c] : entries) {
        if (n == name) {
            // Only the first match changes, and it keeps its place in the list.
            c = std::move(content);
            return;
        }
    }
    entries.emplace_back(name, std::move(content));
}

void removeEntry(NamedEntries& entries, const std::string& name)
{
    // Drops every entry of that name; an absent name leaves the list as it was.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.first == name; }),
                  entries.end());
}

} // namespace korvane::test
