/*
 * Holds the entries of one TIFF directory and lays them out as little-endian bytes. setEntry keeps
 * one entry per tag; sortedRefs gives the tag order that both sizeAt and writeAt walk, so the size
 * computed beforehand matches the bytes written. writeAt also records where each value landed, for
 * valuePosition to look up afterwards. Offsets are computed in 64 bits and checked against the
 * 32-bit limit before they are narrowed.
 */
#include "krv_dng_writer/source/Lib/TiffIfd.h"

#include "krv_dng_writer/source/Lib/TiffTypes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr uint64_t kMaxTiffOffset = std::numeric_limits<uint32_t>::max();

uint64_t valueLength(const TiffEntry& e)
{
    return static_cast<uint64_t>(e.count) * tiffTypeSize(e.type);
}

uint32_t checkedOffset(uint64_t v)
{
    if (v > kMaxTiffOffset)
        throw std::runtime_error("TIFF data exceeds 32-bit offset limit");
    return static_cast<uint32_t>(v);
}

} // namespace

void TiffIfd::setEntry(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value)
{
    // Checked before removeTag, so a value of the wrong size leaves the old entry in place.
    if (value.size() != static_cast<uint64_t>(count) * tiffTypeSize(type))
        throw std::runtime_error("wrong value byte count for TIFF tag");
    removeTag(tag);
    entries_.push_back(TiffEntry{tag, type, count, std::move(value)});
}

void TiffIfd::removeTag(uint16_t tag)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [tag](const TiffEntry& e) { return e.tag == tag; }),
                   entries_.end());
}

const TiffEntry* TiffIfd::findEntry(uint16_t tag) const
{
    for (const TiffEntry& e : entries_)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// The pointers refer into entries_, so setEntry and removeTag invalidate them.
std::vector<const TiffEntry*> TiffIfd::sortedRefs() const
{
    std::vector<const TiffEntry*> refs;
    refs.reserve(entries_.size());
    for (const TiffEntry& e : entries_)
        refs.push_back(&e);
    std::stable_sort(refs.begin(), refs.end(),
                     [](const TiffEntry* a, const TiffEntry* b) { return a->tag < b->tag; });
    return refs;
}

std::vector<TiffEntry> TiffIfd::sortedEntries() const
{
    std::vector<TiffEntry> out;
    out.reserve(entries_.size());
    for (const TiffEntry* e : sortedRefs())
        out.push_back(*e);
    return out;
}

uint32_t TiffIfd::directorySize() const
{
    if (entries_.size() >= (uint64_t{1} << 32))
        throw std::runtime_error("IFD entry count exceeds 32-bit TIFF limit");
    return checkedOffset(2 + 12 * static_cast<uint64_t>(entries_.size()) + 4);
}

uint32_t TiffIfd::sizeAt(uint32_t offset) const
{
    uint64_t size = directorySize();
    uint64_t next = static_cast<uint64_t>(offset) + size;
    for (const TiffEntry* e : sortedRefs()) {
        const uint64_t len = valueLength(*e);
        if (len <= 4)
            continue;
        // Must pad as writeAt does. At offset 8 a directory of two entries ends at 38; values of 5
        // and 6 bytes then lie at 38 and 44, so the size is 30 + 5 + 1 + 6 = 42.
        const uint64_t aligned = (next + 1) & ~uint64_t{1};
        size += (aligned - next) + len;
        next = aligned + len;
    }
    // The end position can pass the limit even when the size alone fits.
    checkedOffset(next);
    return checkedOffset(size);
}

void TiffIfd::writeAt(std::vector<uint8_t>& image, uint32_t offset, uint32_t nextIfdOffset)
{
    if (entries_.size() > 65535)
        throw std::runtime_error("too many TIFF IFD entries");
    // sizeAt also throws when the end exceeds 32 bits, so the casts of area and pos below lose
    // nothing.
    const uint64_t end = static_cast<uint64_t>(offset) + sizeAt(offset);
    if (end > image.size())
        throw std::runtime_error("TIFF image buffer too small for IFD");

    const std::vector<const TiffEntry*> sorted = sortedRefs();
    // Image byte 0 has to be file position 0, as the stored offsets are indexes into image.
    uint8_t* base = image.data();
    storeLe16(base + offset, static_cast<uint16_t>(sorted.size()));
    uint64_t area = static_cast<uint64_t>(offset) + directorySize();
    valuePositions_.clear();
    for (size_t i = 0; i < sorted.size(); ++i) {
        const TiffEntry& e = *sorted[i];
        const uint64_t pos = static_cast<uint64_t>(offset) + 2 + 12 * i;
        uint8_t* entry = base + pos;
        storeLe16(entry, e.tag);
        storeLe16(entry + 2, e.type);
        storeLe32(entry + 4, e.count);
        const uint64_t len = valueLength(e);
        if (len <= 4) {
            // Short values sit left-justified in the offset field, with zeros in the unused bytes.
            std::memset(entry + 8, 0, 4);
            if (len > 0)
                std::memcpy(entry + 8, e.value.data(), len);
            valuePositions_[e.tag] = static_cast<uint32_t>(pos + 8);
        } else {
            // Only the gap before a value is padded; an odd last value leaves the end odd.
            if (area & 1) {
                base[area] = 0;
                ++area;
            }
            storeLe32(entry + 8, static_cast<uint32_t>(area));
            std::memcpy(base + area, e.value.data(), len);
            valuePositions_[e.tag] = static_cast<uint32_t>(area);
            area += len;
        }
    }
    storeLe32(base + offset + 2 + 12 * sorted.size(), nextIfdOffset);
}

uint32_t TiffIfd::valuePosition(uint16_t tag) const
{
    auto it = valuePositions_.find(tag);
    return it == valuePositions_.end() ? 0 : it->second;
}
