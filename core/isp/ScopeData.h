#pragma once
// Histogram and waveform records of the preview scopes, carried by value
// from the preview window to the scope panel. Plain values: any thread may
// build or copy them.

#include <QMetaType>

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::core {

// Measured on the developed RGB image of the preview.
struct ScopeData {
    int32_t width = 0;  // waveform columns
    int32_t height = 0; // sampled image rows
    uint32_t histogram[3][256] = {};
    // width x 768 counts: [channel 0..2][column][bin 0..255].
    std::vector<uint32_t> waveform;
    uint32_t waveformMax = 0;

    // First count of channel c's waveform block, or null when there is none.
    const uint32_t* waveformChannel(int c) const
    {
        if (width <= 0 || waveform.empty() || c < 0 || c > 2)
            return nullptr;
        return waveform.data() + static_cast<size_t>(c) * static_cast<size_t>(width) * 256;
    }
};

// Raw CFA channel index used throughout the raw record.
enum RawScopeChannel : int { RawScopeR = 0, RawScopeG1 = 1, RawScopeG2 = 2, RawScopeB = 3 };

// Measured on the raw sensor codes of a presented frame.
struct RawScopeData {
    int32_t bitDepth = 0;
    int32_t levels = 0; // 1 << bitDepth
    int32_t whiteLevel = 0;
    int32_t blackLevel[4] = {};
    std::vector<uint64_t> histogram; // levels entries, all channels
    std::array<std::vector<uint64_t>, 4> channelHistograms;
    int32_t waveformColumns = 0;
    int32_t waveformRows = 0; // sampled rows per column
    // waveformColumns x 1024 counts: [channel 0..3][column][bin 0..255].
    std::vector<uint32_t> waveform;
    uint32_t waveformMax = 0;
    uint64_t belowBlackCount = 0;
    uint64_t clippedCount = 0;
    uint64_t belowBlack[4] = {};
    uint64_t clipped[4] = {};

    bool isValid() const { return levels >= 1 && !histogram.empty(); }
    const uint32_t* waveformChannel(int c) const
    {
        if (waveformColumns <= 0 || waveform.empty() || c < 0 || c > 3)
            return nullptr;
        return waveform.data() + static_cast<size_t>(c) * static_cast<size_t>(waveformColumns) * 256;
    }
};

// Registers both records for queued signal connections (idempotent).
void registerScopeMetaTypes();

} // namespace korvane::core

Q_DECLARE_METATYPE(korvane::core::ScopeData)
Q_DECLARE_METATYPE(korvane::core::RawScopeData)
