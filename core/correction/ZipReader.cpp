/*
 * Loads a calibration archive whole into memory and unpacks it by walking the local headers from
 * offset 0, where each entry's lengths give the place of the next. An entry is stored only after
 * its CRC matches, and a running total of decoded bytes limits what the next one may take. Once
 * the walk meets something other than a local header, the names in the central directory are
 * checked against those read, so an archive cut short is refused instead of loaded in part.
 */
#include "core/correction/ZipReader.h"

#include "common/PathTarget.h"
#include "core/correction/RawInflate.h"
#include "platform/posix/RegularFileReader.h"

#include <array>
#include <cerrno>
#include <istream>
#include <stdexcept>

namespace korvane::core {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50u;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagDataDescriptor = 0x0008u;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Works out the CRC remainder of each byte value bit by bit at compile time, with the reflected
// polynomial, so that crc32Update needs one lookup per byte.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint16_t read16(const std::vector<uint8_t>& image, uint64_t offset)
{
    // The offset is compared first, so the unsigned subtraction cannot wrap.
    if (offset > image.size() || image.size() - offset < 2)
        throw std::runtime_error("truncated zip");
    return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

uint32_t read32(const std::vector<uint8_t>& image, uint64_t offset)
{
    if (offset > image.size() || image.size() - offset < 4)
        throw std::runtime_error("truncated zip");
    // Each byte is widened before its shift; a plain uint8_t promotes to int, where a high byte
    // shifted by 24 would not fit.
    return static_cast<uint32_t>(image[offset]) | (static_cast<uint32_t>(image[offset + 1]) << 8)
        | (static_cast<uint32_t>(image[offset + 2]) << 16)
        | (static_cast<uint32_t>(image[offset + 3]) << 24);
}

const char* const kArchiveTooLarge = "calibration archive is larger than 512 MiB uncompressed";
const char* const kArchiveTruncated = "calibration archive is truncated";

constexpr uint32_t kDirectoryHeaderSignature = 0x02014b50u;
constexpr uint32_t kEndRecordSignature = 0x06054b50u;
constexpr uint64_t kDirectoryHeaderSize = 46;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kMaxCommentLength = 0xFFFF;

// Offset of the end-of-central-directory record: the last signature whose
// comment runs exactly to the end of the image. Throws when there is none.
uint64_t findEndRecord(const std::vector<uint8_t>& image)
{
    const uint64_t size = image.size();
    if (size < kEndRecordSize)
        throw std::runtime_error(kArchiveTruncated);
    // The comment length is a 16-bit field, so the record cannot start earlier than this. For an
    // image of 100000 bytes the search covers offsets 99978 down to 34443.
    const uint64_t lowest = size - kEndRecordSize > kMaxCommentLength
                                ? size - kEndRecordSize - kMaxCommentLength
                                : 0;
    // Starting one past the last candidate and decrementing inside the test visits both ends of
    // the range, and still stops correctly when lowest is 0, where an unsigned >= test would never
    // fail.
    for (uint64_t at = size - kEndRecordSize + 1; at-- > lowest;) {
        // Signature bytes can also occur inside a comment, so the stored comment length must lead
        // exactly to the end of the image.
        if (read32(image, at) == kEndRecordSignature
            && at + kEndRecordSize + read16(image, at + 20) == size)
            return at;
    }
    throw std::runtime_error(kArchiveTruncated);
}

// An archive cut short loses its end record and central directory first, and
// one cut between entries still holds whole local entries that read cleanly:
// only the directory shows that entries are missing. Every entry it lists
// must have been read by the walk over the local headers.
void requireCompleteDirectory(const std::vector<uint8_t>& image, const ZipEntryMap& entries)
{
    const uint64_t end = findEndRecord(image);
    const uint64_t count = read16(image, end + 10);
    const uint64_t directorySize = read32(image, end + 12);
    // Keeps the subtraction that gives the start of the directory from wrapping below 0.
    if (directorySize > end)
        throw std::runtime_error(kArchiveTruncated);
    // The directory lies just before the end record; its stored offset is
    // not needed to find it.
    uint64_t at = end - directorySize;
    for (uint64_t i = 0; i < count; ++i) {
        // The offset never passes end, because a record's full size is checked before the offset
        // moves over it; end - at therefore cannot wrap.
        if (end - at < kDirectoryHeaderSize || read32(image, at) != kDirectoryHeaderSignature)
            throw std::runtime_error(kArchiveTruncated);
        const uint64_t nameLength = read16(image, at + 28);
        const uint64_t extraLength = read16(image, at + 30);
        const uint64_t commentLength = read16(image, at + 32);
        const uint64_t recordSize = kDirectoryHeaderSize + nameLength + extraLength + commentLength;
        if (end - at < recordSize)
            throw std::runtime_error(kArchiveTruncated);
        const std::string name(reinterpret_cast<const char*>(image.data() + at + kDirectoryHeaderSize),
                               static_cast<size_t>(nameLength));
        if (entries.find(name) == entries.end())
            throw std::runtime_error(kArchiveTruncated);
        at += recordSize;
    }
}

} // namespace

// The inversions on entry and exit cancel between chained calls, which is what lets a CRC be
// continued. A size of 0 returns the given value unchanged.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, uint64_t size)
{
    uint32_t c = ~crc;
    for (uint64_t i = 0; i < size; ++i)
        c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

std::vector<uint8_t> readCalibrationStream(std::istream& in)
{
    in.seekg(0, std::ios::end);
    // A stream that cannot seek yields -1 here and is refused with the same message as an empty
    // one.
    const std::streamoff end = in.fail() ? std::streamoff(-1) : std::streamoff(in.tellg());
    if (end <= 0)
        throw std::runtime_error("empty calibration file");
    const uint64_t size = static_cast<uint64_t>(end);
    if (size > kCalibrationArchiveByteLimit)
        throw std::runtime_error("calibration file is larger than 512 MiB");
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> image(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (in.fail() || static_cast<uint64_t>(in.gcount()) != size)
        throw std::runtime_error("failed to read calibration file");
    return image;
}

std::vector<uint8_t> readCalibrationFile(const std::string& path)
{
    korvane::platform::RegularFileReader file;
    switch (const auto status = file.open(path)) {
    case korvane::platform::RegularFileReader::Status::Opened:
        break;
    case korvane::platform::RegularFileReader::Status::NotRegular:
        // A FIFO would block the load for ever, a device never end.
        throw std::runtime_error("calibration file is not a regular file");
    default: {
        const int err = status == korvane::platform::RegularFileReader::Status::Directory ? EISDIR : file.error();
        throw std::runtime_error("failed to open calibration file: " + path
                                 + (err != 0 ? ": " + korvane::common::pathErrorText(err) : std::string()));
    }
    }
    const uint64_t size = file.size();
    if (size == 0)
        throw std::runtime_error("empty calibration file");
    // The limit is applied before the buffer is allocated, so an oversized file costs no memory.
    if (size > kCalibrationArchiveByteLimit)
        throw std::runtime_error("calibration file is larger than 512 MiB");
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (!file.readExactly(image.data(), size))
        throw std::runtime_error("failed to read calibration file");
    return image;
}

ZipEntryMap readZipEntries(const std::string& path)
{
    const std::vector<uint8_t> image = readCalibrationFile(path);
    const uint64_t imageSize = image.size();

    ZipEntryMap entries;
    uint64_t offset = 0;
    uint64_t decodedTotal = 0;
    // The length test comes first so that a short tail ends the walk instead of making read32
    // throw. In a whole archive the loop normally stops at the central directory's signature.
    while (imageSize >= offset + kLocalHeaderSize && read32(image, offset) == kLocalHeaderSignature) {
        const uint16_t flags = read16(image, offset + 6);
        // With this flag the sizes may follow the data instead of standing in the header, and the
        // walk needs them to find the next entry.
        if (flags & kFlagDataDescriptor)
            throw std::runtime_error("zip data descriptor is unsupported");
        const uint16_t method = read16(image, offset + 8);
        const uint32_t storedCrc = read32(image, offset + 14);
        const uint64_t compressedSize = read32(image, offset + 18);
        const uint64_t uncompressedSize = read32(image, offset + 22);
        const uint64_t nameLength = read16(image, offset + 26);
        const uint64_t extraLength = read16(image, offset + 28);

        // The fields are at most 32 bits wide and the image is limited to 512 MiB, so these 64-bit
        // sums cannot overflow.
        const uint64_t dataOffset = offset + kLocalHeaderSize + nameLength + extraLength;
        if (imageSize < dataOffset + compressedSize)
            throw std::runtime_error("truncated zip entry");

        std::string name(reinterpret_cast<const char*>(image.data() + offset + kLocalHeaderSize),
                         static_cast<size_t>(nameLength));
        const uint8_t* data = image.data() + dataOffset;
        // What the archive limit leaves for this entry: after 500 MiB of decoded content, 12 MiB
        // remain.
        const uint64_t budget = kCalibrationArchiveByteLimit - decodedTotal;

        std::vector<uint8_t> content;
        if (method == kMethodStored) {
            if (compressedSize > budget)
                throw std::runtime_error(kArchiveTooLarge);
            content.assign(data, data + compressedSize);
        } else if (method == kMethodDeflate) {
            if (uncompressedSize > budget)
                throw std::runtime_error(kArchiveTooLarge);
            content = inflateEntry(data, compressedSize, uncompressedSize, budget);
        } else {
            throw std::runtime_error("unsupported zip compression method");
        }

        if (crc32Update(0, content.data(), content.size()) != storedCrc)
            throw std::runtime_error("zip crc mismatch for " + name);

        // The size must be added before the content is moved away. A repeated name keeps its first
        // content, as emplace does not replace, but its bytes still count toward the limit.
        decodedTotal += content.size();
        entries.emplace(std::move(name), std::move(content));
        offset = dataOffset + compressedSize;
    }

    // A file that does not begin with a local header never enters the loop and is reported here,
    // before the directory check could call it truncated.
    if (entries.empty())
        throw std::runtime_error("no calibration entries found");
    requireCompleteDirectory(image, entries);
    return entries;
}

} // namespace korvane::core
