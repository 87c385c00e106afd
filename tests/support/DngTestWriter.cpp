/*
 * Builds a little-endian TIFF structure in memory and writes it to disk in one go. The samples are
 * packed first, because the directory must state their byte count; the tags are then collected as
 * entries and laid out into a directory and a block of values too large for it. Offsets known only
 * after that layout (strip and EXIF directory) start as zero and are patched in before the parts
 * are joined.
 */
#include "support/DngTestWriter.h"

#include <cstring>
#include <fstream>

namespace korvane::test {

namespace {

enum Type : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };

// One directory entry before layout; count is the number of values, not of bytes, so three shorts
// have count 3 and six bytes of data.
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> data; // little-endian values
};

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

Entry shorts(uint16_t tag, std::vector<uint16_t> v)
{
    Entry e{tag, Short, uint32_t(v.size()), {}};
    for (uint16_t x : v)
        put16(e.data, x);
    return e;
}

Entry longs(uint16_t tag, std::vector<uint32_t> v)
{
    Entry e{tag, Long, uint32_t(v.size()), {}};
    for (uint32_t x : v)
        put32(e.data, x);
    return e;
}

// Braced initialisers are evaluated left to right, so the size is taken before the vector is moved
// from.
Entry bytes(uint16_t tag, std::vector<uint8_t> v) { return Entry{tag, Byte, uint32_t(v.size()), std::move(v)}; }

Entry ascii(uint16_t tag, const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return Entry{tag, Ascii, uint32_t(v.size()), std::move(v)};
}

// Stores a value as millionths over 1000000, rounded to nearest: -0.5 becomes -500000 / 1000000.
// The numerator passes through int32_t even for the unsigned type, so values must stay within
// about 2147 either way.
Entry rationals(uint16_t tag, const std::vector<double>& v, bool isSigned = false)
{
    Entry e{tag, uint16_t(isSigned ? SRational : Rational), uint32_t(v.size()), {}};
    for (double x : v) {
        put32(e.data, uint32_t(int32_t(x * 1000000.0 + (x < 0 ? -0.5 : 0.5))));
        put32(e.data, 1000000);
    }
    return e;
}

std::vector<uint8_t> packSamples(const DngTestImage& im, const std::vector<uint32_t>& s)
{
    std::vector<uint8_t> out;
    if (im.floatingPoint) {
        for (uint32_t v : s) {
            const float f = float(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(out, bits);
        }
        return out;
    }
    if (im.bitsPerSample == 16) {
        for (uint32_t v : s)
            put16(out, uint16_t(v));
        return out;
    }
    if (im.bitsPerSample == 32) {
        for (uint32_t v : s)
            put32(out, v);
        return out;
    }
    // Packed rows, most significant bit first, each row padded to a byte.
    for (uint32_t y = 0; y < im.height; ++y) {
        uint64_t acc = 0;
        int bits = 0;
        for (uint32_t x = 0; x < im.width; ++x) {
            // Old bits are never cleared from acc; they move up and the uint8_t casts drop them.
            // With 10-bit samples the first gives one byte and leaves 2 bits, and four samples
            // fill exactly five bytes.
            acc = (acc << im.bitsPerSample) | (s[size_t(y) * im.width + x] & ((1u << im.bitsPerSample) - 1));
            bits += int(im.bitsPerSample);
            while (bits >= 8) {
                out.push_back(uint8_t(acc >> (bits - 8)));
                bits -= 8;
            }
        }
        // The bits left at the end of a row go to the top of a last byte, with zeros below.
        if (bits > 0)
            out.push_back(uint8_t(acc << (8 - bits)));
    }
    return out;
}

} // namespace

std::vector<uint32_t> dngTestSamples(const DngTestImage& im)
{
    if (!im.samples.empty())
        return im.samples;
    std::vector<uint32_t> s(size_t(im.width) * im.height);
    // Shifting a 32-bit one by 32 is undefined, so that depth gets its mask directly. The ramp
    // wraps at the mask: at 10 bits sample 28 is 1041 & 1023 = 17.
    const uint32_t mask = im.bitsPerSample >= 32 ? 0xFFFFFFFFu : (1u << im.bitsPerSample) - 1;
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = uint32_t(i * 37 + 5) & mask & 0xFFFFu;
    return s;
}

bool writeDngTestFile(const std::string& path, const DngTestImage& im)
{
    const std::vector<uint32_t> samples = dngTestSamples(im);
    const std::vector<uint8_t> pixels = packSamples(im, samples);
    // Float images are stored as 32-bit values whatever bitsPerSample says, matching what
    // packSamples() writes.
    const uint32_t bps = im.floatingPoint ? 32 : im.bitsPerSample;

    // TIFF wants entries in ascending tag order and nothing sorts them later, so a new tag must be
    // added at its place, optional ones included.
    std::vector<Entry> entries = {
        longs(254, {0}),
        longs(256, {im.width}),
        longs(257, {im.height}),
        shorts(258, {uint16_t(bps)}),
        shorts(259, {1}),
        shorts(262, {32803}),
        ascii(271, "Korvane"),
        ascii(272, "Test Camera"),
        longs(273, {0}), // strip offset, patched below
        shorts(274, {1}),
        shorts(277, {1}),
        longs(278, {im.height}),
        longs(279, {uint32_t(pixels.size())}),
        shorts(284, {1}),
        shorts(339, {uint16_t(im.floatingPoint ? 3 : 1)}),
        shorts(33421, {2, 2}),
        bytes(33422, {im.cfa[0], im.cfa[1], im.cfa[2], im.cfa[3]}),
    };
    if (im.iso)
        entries.push_back(longs(34665, {0})); // EXIF IFD offset, patched below
    entries.push_back(bytes(50706, {1, 4, 0, 0}));
    entries.push_back(bytes(50707, {1, 1, 0, 0}));
    entries.push_back(ascii(50708, "Korvane Test Camera"));
    entries.push_back(bytes(50710, {0, 1, 2}));
    entries.push_back(shorts(50711, {1}));
    if (im.blackLevel)
        entries.push_back(longs(50714, {*im.blackLevel}));
    if (im.whiteLevel)
        entries.push_back(longs(50717, {*im.whiteLevel}));
    entries.push_back(rationals(50721, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true));
    if (im.analogBalance)
        entries.push_back(rationals(50727, {(*im.analogBalance)[0], (*im.analogBalance)[1], (*im.analogBalance)[2]}));
    if (im.asShotNeutral)
        entries.push_back(rationals(50728, {(*im.asShotNeutral)[0], (*im.asShotNeutral)[1], (*im.asShotNeutral)[2]}));
    entries.push_back(shorts(50778, {21}));

    // Layout: header, IFD, out-of-line values, pixels.
    const uint32_t ifdOffset = 8;
    // A 2-byte entry count, 12 bytes per entry and a 4-byte link to the next directory. With no
    // optional tags there are 24 entries, so the size is 294 and out-of-line values start at 302.
    const uint32_t ifdSize = 2 + uint32_t(entries.size()) * 12 + 4;
    uint32_t dataOffset = ifdOffset + ifdSize;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> ifd;
    put16(ifd, uint16_t(entries.size()));
    size_t stripEntry = 0;
    size_t exifEntry = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        // Tag, type and count are already written, so the current size is where this entry's value
        // field begins; the patches below write there.
        if (e.tag == 273)
            stripEntry = ifd.size();
        if (e.tag == 34665)
            exifEntry = ifd.size();
        // Values of up to four bytes sit in the entry itself, padded with zeros at the end; longer
        // ones go to extra and the entry holds their file offset. Since dataOffset is even,
        // padding extra to an even size keeps those offsets even.
        if (e.data.size() <= 4) {
            std::vector<uint8_t> v = e.data;
            v.resize(4, 0);
            ifd.insert(ifd.end(), v.begin(), v.end());
        } else {
            if (extra.size() % 2)
                extra.push_back(0);
            put32(ifd, dataOffset + uint32_t(extra.size()));
            extra.insert(extra.end(), e.data.begin(), e.data.end());
        }
    }
    put32(ifd, 0);
    if (extra.size() % 2)
        extra.push_back(0);
    // The EXIF IFD holds the ISO speed rating.
    const uint32_t exifOffset = dataOffset + uint32_t(extra.size());
    std::vector<uint8_t> exif;
    // One entry and an empty link, 18 bytes in all; the extra zero short fills the value field to
    // four bytes. The patch must stay inside this condition, because without an ISO value
    // exifEntry is still 0 and would overwrite the entry count.
    if (im.iso) {
        put16(exif, 1);
        put16(exif, 34855);
        put16(exif, Short);
        put32(exif, 1);
        put16(exif, *im.iso);
        put16(exif, 0);
        put32(exif, 0);
        for (int i = 0; i < 4; ++i)
            ifd[exifEntry + size_t(i)] = uint8_t(exifOffset >> (8 * i));
    }
    const uint32_t pixelOffset = exifOffset + uint32_t(exif.size());
    for (int i = 0; i < 4; ++i)
        ifd[stripEntry + size_t(i)] = uint8_t(pixelOffset >> (8 * i));

    std::vector<uint8_t> file = {'I', 'I', 42, 0};
    put32(file, ifdOffset);
    // The parts must follow in this order, as the offsets above were computed from it.
    file.insert(file.end(), ifd.begin(), ifd.end());
    file.insert(file.end(), extra.begin(), extra.end());
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // A failed open or write leaves the stream in a failed state, so it also ends up as false
    // here.
    return bool(out.flush());
}

} // namespace korvane::test
