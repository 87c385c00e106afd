/*
 * Decodes .npy entries held in memory. A reader looks up the entry by key, parseNpyHeader() checks
 * the prefix and pulls three fields from the header text by plain string search, and the payload
 * is then checked against type and size before a byte of it is decoded. Parsed headers point into
 * the entry map, so the map must outlive them.
 */
#include "core/correction/NpyReader.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace korvane::core {

namespace {

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order. The caller must ensure that eight bytes are readable.
uint64_t loadLe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The quotes are part of the search, so a key does not match inside a longer name.
size_t findQuotedKey(const std::string& header, const std::string& key)
{
    const size_t at = header.find("'" + key + "'");
    if (at == std::string::npos)
        throw std::runtime_error("missing npy key " + key);
    return at;
}

// Takes the text between the first two single quotes after the key's colon: 'descr': '<f8' gives
// <f8.
std::string stringValue(const std::string& header, const std::string& key)
{
    const size_t at = findQuotedKey(header, key);
    const size_t colon = header.find(':', at);
    if (colon == std::string::npos)
        throw std::runtime_error("invalid npy header");
    const size_t open = header.find('\'', colon);
    if (open == std::string::npos)
        throw std::runtime_error("invalid npy header");
    const size_t close = header.find('\'', open + 1);
    if (close == std::string::npos)
        throw std::runtime_error("invalid npy header");
    return header.substr(open + 1, close - open - 1);
}

bool boolValue(const std::string& header, const std::string& key)
{
    const size_t at = findQuotedKey(header, key);
    size_t pos = header.find(':', at);
    if (pos == std::string::npos)
        throw std::runtime_error("invalid npy header");
    ++pos;
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t'))
        ++pos;
    // Anything other than True at this place reads as false, an empty rest included.
    return header.compare(pos, 4, "True") == 0;
}

std::vector<uint64_t> shapeValue(const std::string& header)
{
    const size_t at = header.size() < 7 ? std::string::npos : header.find("'shape'");
    if (at == std::string::npos)
        throw std::runtime_error("missing npy shape");
    const size_t open = header.find('(', at);
    if (open == std::string::npos)
        throw std::runtime_error("invalid npy shape");
    const size_t close = header.find(')', open);
    if (close == std::string::npos)
        throw std::runtime_error("invalid npy shape");

    std::vector<uint64_t> shape;
    const std::string inner = header.substr(open + 1, close - open - 1);
    size_t start = 0;
    // Splits at commas and drops blank pieces: "(3, 4)" gives 3 and 4, while "(5,)" gives just 5
    // because the piece after its comma is empty.
    for (;;) {
        const size_t comma = inner.find(',', start);
        std::string piece;
        for (size_t i = start; i < (comma == std::string::npos ? inner.size() : comma); ++i) {
            if (!std::isspace(static_cast<unsigned char>(inner[i])))
                piece.push_back(inner[i]);
        }
        if (!piece.empty())
            shape.push_back(std::stoull(piece));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // NumPy writes a scalar's shape as "()", which counts as one element.
    if (shape.empty())
        shape.push_back(1);
    return shape;
}

// Number of elements, refused when it cannot be counted in memory.
uint64_t elementCount(const NpyHeader& header, const std::string& key)
{
    // The limit is divided by 8 so that callers can form the byte count 8 * n without wrapping.
    // Shape [3, 4] gives 12 elements, or 96 bytes; a zero dimension gives 0.
    uint64_t n = 1;
    for (uint64_t dim : header.shape) {
        if (dim != 0 && n > std::numeric_limits<uint64_t>::max() / 8u / dim)
            throw std::runtime_error("npy shape too large for " + key);
        n *= dim;
    }
    return n;
}

const std::vector<uint8_t>& findEntry(const ZipEntryMap& entries, const std::string& key)
{
    const auto it = entries.find(key + ".npy");
    if (it == entries.end())
        throw std::runtime_error("missing calibration key " + key);
    return it->second;
}

} // namespace

NpyHeader parseNpyHeader(const std::vector<uint8_t>& entry)
{
    static const uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    // At least ten bytes are needed here, since the version and the two low length bytes are read
    // next.
    if (entry.size() <= 9 || !std::equal(kMagic, kMagic + 6, entry.begin()))
        throw std::runtime_error("invalid npy magic");
    const uint8_t major = entry[6];
    // Version 1 has a two-byte header length, later ones four bytes, which moves the text from
    // offset 10 to 12.
    const uint64_t prefix = major < 2 ? 10 : 12;
    if (entry.size() < prefix)
        throw std::runtime_error("truncated npy header");
    uint64_t headerLength = static_cast<uint64_t>(entry[8]) | (static_cast<uint64_t>(entry[9]) << 8);
    if (major >= 2)
        headerLength |= (static_cast<uint64_t>(entry[10]) << 16) | (static_cast<uint64_t>(entry[11]) << 24);
    // Ensures that the header text lies inside the entry and that the dataSize subtraction below
    // cannot wrap.
    if (entry.size() < prefix + headerLength)
        throw std::runtime_error("truncated npy payload");

    const std::string text(reinterpret_cast<const char*>(entry.data() + prefix),
                           static_cast<size_t>(headerLength));
    NpyHeader header;
    header.descr = stringValue(text, "descr");
    header.fortranOrder = boolValue(text, "fortran_order");
    header.shape = shapeValue(text);
    header.data = entry.data() + prefix + headerLength;
    header.dataSize = entry.size() - static_cast<size_t>(prefix + headerLength);
    if (header.fortranOrder)
        throw std::runtime_error("fortran npy arrays are unsupported");
    return header;
}

std::vector<double> readNpyFloat64Array(const ZipEntryMap& entries, const std::string& key)
{
    const NpyHeader header = parseNpyHeader(findEntry(entries, key));
    if (header.descr != "<f8" && header.descr != "|f8")
        throw std::runtime_error("expected float64 for " + key);
    const uint64_t n = elementCount(header, key);
    // Surplus payload is accepted; only a shortage is an error.
    if (header.dataSize < 8u * n)
        throw std::runtime_error("truncated npy data for " + key);
    std::vector<double> values(static_cast<size_t>(n));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<double>(loadLe64(header.data + 8 * i));
    return values;
}

int32_t readNpyScalar(const ZipEntryMap& entries, const std::string& key)
{
    const NpyHeader header = parseNpyHeader(findEntry(entries, key));
    // A longer array is accepted too, but only its first element is read.
    if (elementCount(header, key) == 0)
        throw std::runtime_error("empty scalar for " + key);
    if (header.descr != "<i8" && header.descr != "<u8")
        throw std::runtime_error("unsupported integer scalar type for " + key);
    if (header.dataSize < 8)
        throw std::runtime_error("truncated npy scalar for " + key);
    // A stored -1 has all bits set, so its low half is again -1; values outside the int32_t range
    // lose their upper bits.
    return static_cast<int32_t>(static_cast<uint32_t>(loadLe64(header.data)));
}

} // namespace korvane::core
