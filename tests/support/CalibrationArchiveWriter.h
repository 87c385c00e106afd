#pragma once
// Synthetic calibration archives: the "corr_v12__<g>__..." entries of chosen
// ISO groups with small, recognisable coefficient rows.

#include "support/ZipWriter.h"

#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

using NamedEntries = std::vector<std::pair<std::string, Bytes>>;

struct CalibrationArchiveSpec {
    std::vector<int> groups = {0};
    int channelWidth = 4;
    int channelHeight = 4;
    int half = 2;
};

// Coefficient value of the synthetic archive: distinct per group, channel
// (0 G1, 1 R, 2 B, 3 G2), term (0 c0t, 1 c0b, ... 5 c2b) and column.
double syntheticCoefficient(int group, int channel, int term, int column);
// Dark mean of the synthetic archive.
double syntheticMu(int group, int channel);

NamedEntries calibrationEntries(const CalibrationArchiveSpec& spec);

// The entries as a zip; method 0 stores, 8 deflates them.
Bytes zipOfEntries(const NamedEntries& entries, uint16_t method = 0);

// Replaces the content of the entry called name, or appends it.
void setEntry(NamedEntries& entries, const std::string& name, Bytes content);
void removeEntry(NamedEntries& entries, const std::string& name);

} // namespace korvane::test
