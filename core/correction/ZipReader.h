#pragma once
// Reader of the calibration archive container: the local-header subset of the
// zip format (stored and deflated entries, CRC-32 checked), with the central
// directory read only to tell a complete archive from a cut one. Every
// failure throws std::runtime_error with a fixed message. Any thread.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace korvane::core {

// Entry name exactly as stored -> decompressed content.
using ZipEntryMap = std::map<std::string, std::vector<uint8_t>>;

// Upper bound for the archive file and for the sum of its decompressed
// entries. Real calibration archives are a few megabytes.
inline constexpr uint64_t kCalibrationArchiveByteLimit = 512ull * 1024ull * 1024ull;

// The whole file as bytes.
std::vector<uint8_t> readCalibrationFile(const std::string& path);

// The rest of an opened stream from its start, with the same checks and
// messages as readCalibrationFile.
std::vector<uint8_t> readCalibrationStream(std::istream& in);

// Every entry of the archive at path, decompressed and CRC-checked. An
// archive without its end record, or whose central directory lists an entry
// the walk did not read, is refused as truncated.
ZipEntryMap readZipEntries(const std::string& path);

// CRC-32 (zip / ISO 3309). Start with 0; chained calls give the CRC of the
// concatenation.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, uint64_t size);

} // namespace korvane::core
