/*
 * Sets the crop tags of a DNG in place by giving it a new first directory. patchCropIn checks the
 * TIFF header and the first IFD, then builds one block in memory: the tag values, followed by a
 * sorted copy of the directory with the three crop entries set. It appends the block at the end of
 * the file and only then points the header at it, so the old directory's bytes stay where they
 * were. The overloads by path and by descriptor both go through it, and its buffers are kept per
 * thread.
 */
#include "app/export/dng/DngFileFixups.h"
#include "app/export/dng/DngFileAccess.h"
#include "app/export/dng/TiffByteOrder.h"
#include "common/Logging.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kDefaultCropOrigin = 50719;
constexpr uint16_t kDefaultCropSize = 50720;
constexpr uint16_t kActiveArea = 50829;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;

struct RawEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::array<uint8_t, 4> value{}; // as stored, or encoded in the file's order
};

// The tag, type and count stay in host order until the directory is written, but the value is
// encoded here because it is later copied byte for byte. It holds an offset since two rationals or
// four longs take 16 bytes and the field has 4.
RawEntry offsetEntry(const TiffByteOrder& bo, uint16_t tag, uint16_t type, uint32_t count, uint32_t offset)
{
    RawEntry e{tag, type, count, {}};
    bo.store32(e.value.data(), offset);
    return e;
}

// Stable sort by tag, without a temporary buffer for a directory of the
// usual size: its entries come almost sorted (a written IFD is, only added
// tags are out of place).
void sortByTag(std::vector<RawEntry>& entries)
{
    if (entries.size() > 256) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
        return;
    }
    // An entry already in place costs one comparison. The strict comparison keeps equal tags in
    // their order; with 50719, 50829 and an added 50720, one swap is enough.
    for (size_t i = 1; i < entries.size(); ++i)
        for (size_t j = i; j > 0 && entries[j - 1].tag > entries[j].tag; --j)
            std::swap(entries[j - 1], entries[j]);
}

// The working memory of the patches a thread makes, kept from file to file.
struct PatchScratch {
    std::vector<uint8_t> entryBytes;
    std::vector<uint8_t> block;
    std::vector<RawEntry> entries;
};

// Clearing keeps the capacity for the next file. The thread has a single set of buffers, so a
// second call empties what an earlier caller still uses.
PatchScratch& patchScratch()
{
    thread_local PatchScratch scratch;
    scratch.entryBytes.clear();
    scratch.block.clear();
    scratch.entries.clear();
    return scratch;
}

} // namespace

namespace {

bool patchCropIn(DngFileAccess& file, const std::string& path, const DngCropGeometry& g, std::string& error)
{
    error.clear();
    if (g.width == 0 || g.height == 0 || g.activeWidth == 0 || g.activeHeight == 0 ||
        g.width < g.activeWidth || g.height < g.activeHeight) {
        error = "Invalid DNG crop metadata geometry";
        return false;
    }
    // Centres the active area; an odd spare row or column goes to the bottom or right. For
    // 4096x2160 with 4000x2101 active, top is 59 / 2 = 29, left 48, bottom 2130 and right 4048.
    const uint32_t top = (g.height - g.activeHeight) / 2;
    const uint32_t left = (g.width - g.activeWidth) / 2;
    const uint32_t bottom = g.activeHeight + top;
    const uint32_t right = g.activeWidth + left;

    const int64_t endPos = file.size();
    if (endPos < 0) {
        error = "Failed to open DNG for metadata patch";
        return false;
    }
    if (endPos < 8 || static_cast<uint64_t>(endPos) > 4294967295ull) {
        error = "DNG file size is invalid for classic TIFF patch";
        return false;
    }
    const uint64_t E = static_cast<uint64_t>(endPos);

    uint8_t header[8];
    if (!file.readAt(0, header, 8)) {
        error = "Failed to read DNG TIFF header";
        return false;
    }
    TiffByteOrder bo;
    if (header[0] == 'I' && header[1] == 'I')
        bo.bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        bo.bigEndian = true;
    else {
        error = "DNG byte order marker is invalid";
        return false;
    }
    if (bo.get16(header + 2) != 42) {
        error = "DNG TIFF magic is invalid";
        return false;
    }
    const uint64_t F = bo.get32(header + 4);
    if (F < 8 || F + 2 > E) {
        error = "DNG first IFD offset is invalid";
        return false;
    }
    uint8_t countBytes[2];
    if (!file.readAt(F, countBytes, 2)) {
        error = "Failed to read DNG first IFD entry count";
        return false;
    }
    const uint32_t n = bo.get16(countBytes);
    // The entry count, 12 bytes per entry and the 4-byte link to the next IFD must all fit. The
    // sum is 64-bit, so a large F cannot wrap past the test.
    if (F + 2 + 12ull * n + 4 > E) {
        error = "DNG first IFD is truncated";
        return false;
    }
    PatchScratch& scratch = patchScratch();
    std::vector<uint8_t>& entryBytes = scratch.entryBytes;
    entryBytes.resize(12ull * n);
    if (n != 0 && !file.readAt(F + 2, entryBytes.data(), entryBytes.size())) {
        error = "Failed to read DNG first IFD entries";
        return false;
    }
    uint8_t nextBytes[4];
    if (!file.readAt(F + 2 + 12ull * n, nextBytes, 4)) {
        error = "Failed to read DNG next IFD offset";
        return false;
    }

    std::vector<uint8_t>& block = scratch.block;
    block.reserve(48 + 2 + 12ull * (n + 3) + 4);
    // The block holds the crop origin at 0, the crop size at 16, the active area at 32 and the
    // directory at 48; the offsets used below depend on this order. The origin is 0/1, 0/1 because
    // DNG counts it from the active area's corner.
    for (int i = 0; i < 2; ++i) {
        bo.put32(block, 0);
        bo.put32(block, 1);
    }
    bo.put32(block, g.activeWidth);
    bo.put32(block, 1);
    bo.put32(block, g.activeHeight);
    bo.put32(block, 1);
    for (uint32_t v : {top, left, bottom, right})
        bo.put32(block, v);

    // The cast loses nothing, as E was bounded above. Adding 16, 32 or 48 could wrap near the
    // limit, but the size test before the first write rejects such a file.
    const uint32_t e32 = static_cast<uint32_t>(E);
    bool haveOrigin = false, haveSize = false, haveArea = false;
    std::vector<RawEntry>& entries = scratch.entries;
    entries.reserve(n + 3);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = entryBytes.data() + 12ull * i;
        RawEntry e{bo.get16(p), bo.get16(p + 2), bo.get32(p + 4), {p[8], p[9], p[10], p[11]}};
        // A crop entry is replaced whole, type and count included. Other entries keep their value
        // bytes, and offsets in them still hold because no existing data moves.
        if (e.tag == kDefaultCropOrigin) {
            e = offsetEntry(bo, e.tag, kTypeRational, 2, e32);
            haveOrigin = true;
        } else if (e.tag == kDefaultCropSize) {
            e = offsetEntry(bo, e.tag, kTypeRational, 2, e32 + 16);
            haveSize = true;
        } else if (e.tag == kActiveArea) {
            e = offsetEntry(bo, e.tag, kTypeLong, 4, e32 + 32);
            haveArea = true;
        }
        entries.push_back(e);
    }
    if (!haveOrigin)
        entries.push_back(offsetEntry(bo, kDefaultCropOrigin, kTypeRational, 2, e32));
    if (!haveSize)
        entries.push_back(offsetEntry(bo, kDefaultCropSize, kTypeRational, 2, e32 + 16));
    if (!haveArea)
        entries.push_back(offsetEntry(bo, kActiveArea, kTypeLong, 4, e32 + 32));
    // The count field has 16 bits: 65534 entries plus three added ones would be stored as 1.
    if (entries.size() > 65535) {
        error = "DNG first IFD has too many entries";
        return false;
    }
    sortByTag(entries);

    bo.put16(block, static_cast<uint16_t>(entries.size()));
    for (const RawEntry& e : entries) {
        bo.put16(block, e.tag);
        bo.put16(block, e.type);
        bo.put32(block, e.count);
        block.insert(block.end(), e.value.begin(), e.value.end());
    }
    // Keeps the link to the next IFD, so directories chained after the first stay reachable.
    block.insert(block.end(), nextBytes, nextBytes + 4);
    // The new IFD must still be addressable with 32-bit offsets.
    if (E + block.size() > 4294967295ull) {
        error = "DNG file size is invalid for classic TIFF patch";
        return false;
    }

    // If the append fails, the header still leads to the old directory.
    if (!file.writeAt(E, block.data(), block.size())) {
        error = "Failed to append patched DNG metadata";
        return false;
    }
    uint8_t pointer[4];
    // Skips the three 16-byte values in front of the new directory.
    bo.store32(pointer, e32 + 48);
    if (!file.writeAt(4, pointer, 4)) {
        error = "Failed to update DNG first IFD pointer";
        return false;
    }
    // The frame was flushed before the patch; the patch is flushed too
    // before the file takes its final name, so a crash never leaves a named
    // frame whose header points at a directory that did not reach the disk.
    if (!file.sync()) {
        error = "Failed to flush patched DNG metadata: " + std::string(std::strerror(errno));
        return false;
    }
    if (!file.close()) {
        error = "Failed to update DNG first IFD pointer";
        return false;
    }
    LogStream(LogLevel::Info) << "DNG metadata patched path=" << path << " activeArea=" << top << ","
                              << left << "," << bottom << "," << right << " defaultCrop=0,0 "
                              << g.activeWidth << "x" << g.activeHeight;
    return true;
}

} // namespace

bool patchDngCropMetadata(const std::string& path, const DngCropGeometry& geometry, std::string& error)
{
    DngFileAccess file(path, O_RDWR);
    // The right-hand call runs only after a failed patch, and its result is then the function's.
    return patchCropIn(file, path, geometry, error) || failedWithTransferCause(file, error);
}

// The name is used only in the log line; reads and writes go through fd.
bool patchDngCropMetadata(int fd, const std::string& name, const DngCropGeometry& geometry, std::string& error)
{
    DngFileAccess file(fd, DngFileAccess::Borrowed{});
    return patchCropIn(file, name, geometry, error) || failedWithTransferCause(file, error);
}
