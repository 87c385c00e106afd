/*
 * Assembles zip archives byte by byte, using zlib for compression and checksums. Entries queue up
 * in the order they were added. Building then makes one pass that writes local headers and data to
 * the output while collecting matching directory records in a second buffer, which is appended at
 * the end if wanted. Header values come from the entry's content unless the entry overrides them,
 * and they aren't checked against each other.
 */
#include "support/ZipWriter.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace korvane::test {

namespace {

// Low byte first; bits above the lower 16 are dropped.
void appendLe16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x04034b50 comes out as 50 4b 03 04.
void appendLe32(Bytes& out, uint32_t v)
{
    appendLe16(out, v & 0xFFFFu);
    appendLe16(out, v >> 16);
}

} // namespace

// Compresses in a single call and throws when zlib reports an error. Negative window bits (-15)
// select a bare deflate stream, the form zip entries of method 8 hold.
Bytes zlibRawDeflate(const Bytes& data, int level, int strategy, int memLevel)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, memLevel, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size, so one Z_FINISH call can reach the end of the
    // stream.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // Released before the result is checked, so the throw below doesn't leak zlib's state.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    return out;
}

uint32_t zlibCrc32(const Bytes& data)
{
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

void writeBytesToFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers open and
    // write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

ZipWriter& ZipWriter::add(ZipEntrySpec entry)
{
    entries_.push_back(std::move(entry));
    return *this;
}

ZipWriter& ZipWriter::addStored(const std::string& name, const Bytes& content)
{
    ZipEntrySpec e;
    e.name = name;
    e.content = content;
    return add(std::move(e));
}

ZipWriter& ZipWriter::addDeflated(const std::string& name, const Bytes& content, int level)
{
    ZipEntrySpec e;
    e.name = name;
    e.content = content;
    e.method = 8;
    e.level = level;
    return add(std::move(e));
}

Bytes ZipWriter::build(bool withDirectory) const
{
    Bytes out;
    Bytes directory;
    for (const ZipEntrySpec& e : entries_) {
        // Raw data wins over the method; without it, methods other than 8 get the content
        // unchanged.
        const Bytes data = e.rawData ? *e.rawData
                                     : (e.method == 8 ? zlibRawDeflate(e.content, e.level) : e.content);
        // Taken over the content, even when raw data replaces it in the archive.
        const uint32_t crc = e.crc ? *e.crc : zlibCrc32(e.content);
        const uint32_t csize = e.compressedSize ? *e.compressedSize : static_cast<uint32_t>(data.size());
        const uint32_t usize =
            e.uncompressedSize ? *e.uncompressedSize : static_cast<uint32_t>(e.content.size());
        // Read before the local header is appended, since the directory must point at that header.
        // After a first stored entry with a 5-byte name, no extra and 10 bytes of data, the next
        // offset is 30 + 5 + 10 = 45.
        const uint32_t offset = static_cast<uint32_t>(out.size());

        appendLe32(out, 0x04034b50u);
        appendLe16(out, 20);
        appendLe16(out, e.flags);
        appendLe16(out, e.method);
        appendLe16(out, 0);
        // DOS date for 1 January 1980. With the time fixed at 0 as well, the output doesn't depend
        // on the clock.
        appendLe16(out, 0x21);
        appendLe32(out, crc);
        appendLe32(out, csize);
        appendLe32(out, usize);
        appendLe16(out, static_cast<uint32_t>(e.name.size()));
        appendLe16(out, static_cast<uint32_t>(e.extra.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.extra.begin(), e.extra.end());
        out.insert(out.end(), data.begin(), data.end());

        appendLe32(directory, 0x02014b50u);
        appendLe16(directory, 20);
        appendLe16(directory, 20);
        appendLe16(directory, e.flags);
        appendLe16(directory, e.method);
        appendLe16(directory, 0);
        appendLe16(directory, 0x21);
        appendLe32(directory, crc);
        appendLe32(directory, csize);
        appendLe32(directory, usize);
        appendLe16(directory, static_cast<uint32_t>(e.name.size()));
        // Extra length is 0 here: the extra bytes go into the local header only.
        appendLe16(directory, 0);
        appendLe16(directory, 0);
        appendLe16(directory, 0);
        appendLe16(directory, 0);
        appendLe32(directory, 0);
        appendLe32(directory, offset);
        directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    if (withDirectory) {
        // Must be read before the insert, while the size still marks where the directory starts.
        const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
        out.insert(out.end(), directory.begin(), directory.end());
        appendLe32(out, 0x06054b50u);
        appendLe16(out, 0);
        appendLe16(out, 0);
        // Entry count on this disk, then in total; equal for a single-part archive.
        appendLe16(out, static_cast<uint32_t>(entries_.size()));
        appendLe16(out, static_cast<uint32_t>(entries_.size()));
        appendLe32(out, static_cast<uint32_t>(directory.size()));
        appendLe32(out, directoryOffset);
        appendLe16(out, 0);
    }
    return out;
}

} // namespace korvane::test
