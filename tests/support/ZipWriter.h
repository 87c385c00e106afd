#pragma once
// Builds small zip archives in memory for reader tests: local headers with
// stored or raw-deflated (zlib) entries, optionally followed by a central
// directory and an end record. Fields can be overridden to craft bad input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<uint8_t>;

struct ZipEntrySpec {
    std::string name;
    Bytes content;
    uint16_t method = 0;    // 0 stored, 8 deflate (zlib), anything else written as given
    int level = 6;          // zlib level for method 8
    uint16_t flags = 0;
    Bytes extra;
    std::optional<Bytes> rawData;          // written as the entry data instead of content
    std::optional<uint32_t> crc;           // default: CRC-32 of content
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize; // default: content size
};

class ZipWriter {
public:
    ZipWriter& add(ZipEntrySpec entry);
    ZipWriter& addStored(const std::string& name, const Bytes& content);
    ZipWriter& addDeflated(const std::string& name, const Bytes& content, int level = 6);
    // withDirectory adds the central directory and end record after the entries.
    Bytes build(bool withDirectory = true) const;

private:
    std::vector<ZipEntrySpec> entries_;
};

// Raw deflate (no zlib header) of data by zlib.
Bytes zlibRawDeflate(const Bytes& data, int level, int strategy = 0, int memLevel = 8);

uint32_t zlibCrc32(const Bytes& data);

void writeBytesToFile(const std::string& path, const Bytes& bytes);

} // namespace korvane::test
