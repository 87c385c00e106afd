#pragma once
// One TIFF image file directory under construction and its serialiser for
// classic little-endian TIFF: entries sorted by tag, values longer than four
// bytes placed behind the directory at even offsets.

#include <cstdint>
#include <map>
#include <vector>

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value; // count values of the type, little-endian
};

class TiffIfd {
public:
    // Replaces every entry of `tag` with the new one. Throws "wrong value byte
    // count for TIFF tag" when `value` is not count x type size bytes long.
    void setEntry(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value);
    void removeTag(uint16_t tag);

    const std::vector<TiffEntry>& entries() const { return entries_; }
    const TiffEntry* findEntry(uint16_t tag) const;
    bool empty() const { return entries_.empty(); }
    std::vector<TiffEntry> sortedEntries() const;

    // 2 + 12 x entries + 4.
    uint32_t directorySize() const;
    // Bytes the IFD occupies when written at `offset`: directory, values and
    // alignment gaps.
    uint32_t sizeAt(uint32_t offset) const;
    // Serialises the IFD into `image` at `offset` and records where each
    // entry's value lies. The image must be large enough.
    void writeAt(std::vector<uint8_t>& image, uint32_t offset, uint32_t nextIfdOffset);
    // File position of the tag's value recorded by writeAt, 0 when none.
    uint32_t valuePosition(uint16_t tag) const;

private:
    std::vector<const TiffEntry*> sortedRefs() const;

    std::vector<TiffEntry> entries_;
    std::map<uint16_t, uint32_t> valuePositions_;
};
