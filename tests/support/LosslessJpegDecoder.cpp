/*
 * Decodes a lossless JPEG stream in a strict form. The header segments are walked up to the start
 * of scan, which fills the Huffman tables and the image's dimensions; then the byte range of the
 * scan is fixed and the samples are decoded in order. A Huffman symbol gives the bit length of a
 * difference, and the difference is added to a neighbour decoded earlier. On failure the function
 * returns false with a text in error, and out keeps what was parsed up to that point.
 */
#include "support/LosslessJpegDecoder.h"

namespace {

// A Huffman table split by code length 1 to 16: mincode and maxcode bound the codes of one length,
// and valptr tells where their symbols start in values.
struct Table {
    bool present = false;
    std::array<int32_t, 18> maxcode{};
    std::array<int32_t, 17> valptr{};
    std::array<int32_t, 17> mincode{};
    std::vector<uint8_t> values;
};

// Codes are handed out in counting order, with a zero bit appended at each step to the next
// length. With two codes of length 2 and one of length 3, the codes are 00, 01 and 100: length 2
// gets mincode 0 and maxcode 1, length 3 gets mincode 4, maxcode 4 and valptr 2.
void buildTable(const std::array<uint8_t, 17>& bits, const std::vector<uint8_t>& vals, Table& t)
{
    t.present = true;
    t.values = vals;
    int32_t code = 0;
    int32_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        t.valptr[len] = k;
        t.mincode[len] = code;
        code += bits[len];
        k += bits[len];
        // No code is below 0, so -1 makes decodeSymbol pass over a length without codes.
        t.maxcode[len] = bits[len] ? code - 1 : -1;
        code <<= 1;
    }
    t.maxcode[17] = 0x7FFFFFFF;
}

struct BitReader {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t acc = 0;
    int n = 0;
    bool hitMarker = false;

    // Hands out bits from the highest down; acc holds one byte and n counts its bits still unread.
    int bit()
    {
        if (n == 0) {
            uint8_t b = 0xFF;
            if (p < end && !hitMarker) {
                b = *p++;
                if (b == 0xFF) {
                    // A data byte 0xFF is followed by a stuffed 0x00 that carries no bits: FF 00
                    // yields eight one bits and moves p by two.
                    if (p < end && *p == 0x00)
                        ++p;
                    else {
                        hitMarker = true;
                        --p;
                        b = 0xFF;
                    }
                }
            }
            acc = b;
            n = 8;
        }
        --n;
        return (acc >> n) & 1;
    }
    uint32_t bits(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 1) | static_cast<uint32_t>(bit());
        return v;
    }
};

// Lengthens the code bit by bit until it fits under the maximum of its length. With the codes 00,
// 01 and 100, the bits 1, 0, 0 give 1 > -1, then 2 > 1, then 4 <= 4 at length 3, so the index is 2
// + 4 - 4 = 2. Returns -1 when no length up to 16 fits.
int decodeSymbol(BitReader& br, const Table& t)
{
    int32_t code = br.bit();
    int len = 1;
    while (len <= 16 && code > t.maxcode[len]) {
        code = (code << 1) | br.bit();
        ++len;
    }
    if (len > 16)
        return -1;
    const int32_t idx = t.valptr[len] + code - t.mincode[len];
    if (idx < 0 || idx >= static_cast<int32_t>(t.values.size()))
        return -1;
    return t.values[idx];
}

} // namespace

bool decodeLosslessJpeg(const uint8_t* data, size_t size, LosslessJpegImage& out,
                        std::string& error)
{
    out = LosslessJpegImage{};
    auto u16 = [&](size_t at) { return static_cast<uint32_t>((data[at] << 8) | data[at + 1]); };
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        error = "no SOI";
        return false;
    }
    std::array<Table, 4> tables;
    std::array<int, 4> selectors{};
    size_t pos = 2;
    bool haveFrame = false;
    for (;;) {
        // At the top of each round pos stands on the 0xFF of a marker. The segment length counts
        // its own two bytes but not the marker, so the next marker is at pos + 2 + len.
        if (pos + 4 > size || data[pos] != 0xFF) {
            error = "bad marker";
            return false;
        }
        const uint8_t marker = data[pos + 1];
        const uint32_t len = u16(pos + 2);
        if (pos + 2 + len > size || len < 2) {
            error = "bad segment length";
            return false;
        }
        const size_t seg = pos + 4;
        if (marker == 0xC3) {
            out.precision = data[seg];
            out.lines = u16(seg + 1);
            out.samplesPerLine = u16(seg + 3);
            out.components = data[seg + 5];
            if (out.components < 1 || out.components > 4 || len != 8 + 3 * out.components) {
                error = "bad SOF3";
                return false;
            }
            haveFrame = true;
        } else if (marker == 0xC4) {
            size_t q = seg;
            // One segment may hold several tables back to back, each with 17 bytes of id and
            // counts and then its symbols.
            while (q < pos + 2 + len) {
                const uint8_t id = data[q] & 0x0F;
                if ((data[q] >> 4) != 0 || id > 3) {
                    error = "bad DHT class or id";
                    return false;
                }
                std::array<uint8_t, 17> bits{};
                size_t total = 0;
                for (int i = 1; i <= 16; ++i) {
                    bits[i] = data[q + i];
                    total += bits[i];
                }
                std::vector<uint8_t> vals(data + q + 17, data + q + 17 + total);
                out.bits[id] = bits;
                out.huffval[id] = vals;
                buildTable(bits, vals, tables[id]);
                q += 17 + total;
            }
        } else if (marker == 0xDA) {
            const uint32_t ns = data[seg];
            if (!haveFrame || ns != out.components || len != 6 + 2 * ns) {
                error = "bad SOS";
                return false;
            }
            for (uint32_t k = 0; k < ns; ++k) {
                selectors[k] = data[seg + 2 + 2 * k] >> 4;
                if (!tables[selectors[k]].present) {
                    error = "missing table";
                    return false;
                }
            }
            // The predictor number follows the count byte and two bytes per component; with two
            // components it is at seg + 5.
            if (data[seg + 1 + 2 * ns] != 1) {
                error = "only predictor 1 is supported";
                return false;
            }
            pos += 2 + len;
            break;
        } else {
            error = "unexpected marker";
            return false;
        }
        pos += 2 + len;
    }

    out.scanBegin = pos;
    size_t scanEnd = pos;
    // A 0xFF followed by 0x00 is data, so the search stops at the first real marker. A restart
    // marker would stop it too and fail the check below.
    while (scanEnd + 1 < size && !(data[scanEnd] == 0xFF && data[scanEnd + 1] != 0x00))
        ++scanEnd;
    out.scanEnd = scanEnd;
    if (scanEnd + 2 != size || data[scanEnd + 1] != 0xD9) {
        error = "scan not followed by EOI at the end";
        return false;
    }
    for (size_t i = out.scanBegin; i < out.scanEnd; ++i)
        if (data[i] == 0xFF && data[i + 1] != 0x00)
            out.stuffingOk = false;

    const uint32_t nf = out.components;
    const uint32_t X = out.samplesPerLine;
    out.samples.assign(static_cast<size_t>(out.lines) * X * nf, 0);
    BitReader br{data + out.scanBegin, data + out.scanEnd};
    for (uint32_t y = 0; y < out.lines; ++y) {
        for (uint32_t x = 0; x < X; ++x) {
            for (uint32_t k = 0; k < nf; ++k) {
                const int cat = decodeSymbol(br, tables[selectors[k]]);
                if (cat < 0 || cat > 16) {
                    error = "bad Huffman code at line " + std::to_string(y);
                    return false;
                }
                int32_t d = 0;
                if (cat == 16) {
                    // Category 16 has no extra bits; the difference is fixed.
                    d = 32768;
                } else if (cat > 0) {
                    const auto v = static_cast<int32_t>(br.bits(cat));
                    // The lower half of the range stands for negative values: in category 3, v =
                    // 0..3 gives -7..-4 and 4..7 stays as it is.
                    d = v < (1 << (cat - 1)) ? v - (1 << cat) + 1 : v;
                }
                const size_t i = (static_cast<size_t>(y) * X + x) * nf + k;
                int32_t pred;
                // Predicts from the same component of the pixel to the left, at the start of a
                // line from the pixel above, and for the very first pixel from half the range,
                // which is 2048 at 12 bits.
                if (x > 0)
                    pred = out.samples[i - nf];
                else if (y > 0)
                    pred = out.samples[i - static_cast<size_t>(X) * nf];
                else
                    pred = 1 << (out.precision - 1);
                // The cast keeps the sum modulo 65536, which the difference 32768 relies on: 40000
                // + 32768 becomes 7232.
                out.samples[i] = static_cast<uint16_t>(pred + d);
            }
        }
    }
    if (br.hitMarker) {
        error = "scan data ended early";
        return false;
    }
    return true;
}
