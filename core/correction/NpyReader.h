#pragma once
// Reader of the NumPy ".npy" entries of the calibration archive: C-order
// little-endian float64 arrays and 64-bit integer scalars. Every failure
// throws (std::runtime_error, or the conversion errors of std::stoull for a
// malformed shape item).

#include "core/correction/ZipReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::core {

struct NpyHeader {
    std::string descr;
    bool fortranOrder = false;
    std::vector<uint64_t> shape; // a scalar has the shape [1]
    const uint8_t* data = nullptr; // first payload byte, inside the entry
    size_t dataSize = 0;
};

// The header points into entry and is valid only while entry lives.
NpyHeader parseNpyHeader(const std::vector<uint8_t>& entry);

// key is the entry name without ".npy".
std::vector<double> readNpyFloat64Array(const ZipEntryMap& entries, const std::string& key);

// The low 32 bits of the stored 64-bit integer.
int32_t readNpyScalar(const ZipEntryMap& entries, const std::string& key);

} // namespace korvane::core
