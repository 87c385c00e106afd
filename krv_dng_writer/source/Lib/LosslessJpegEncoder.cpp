#include "krv_dng_writer/source/Lib/LosslessJpegEncoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Bit length of 0..255.
constexpr std::array<uint8_t, 256> makeCategoryTable()
{
    std::array<uint8_t, 256> t{};
    for (int v = 1; v < 256; ++v) {
        int n = 0;
        while ((v >> n) != 0)
            ++n;
        t[v] = static_cast<uint8_t>(n);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kCategory = makeCategoryTable();

inline uint32_t categoryOf(int32_t d)
{
    const uint32_t a = static_cast<uint32_t>(d < 0 ? -d : d);
    return a < 256 ? kCategory[a] : kCategory[a >> 8] + 8u;
}

// Per-thread scratch: differences of the tile and the stream under
// construction. Both keep their size between tiles, so a worker allocates
// them once.
struct EncoderScratch {
    std::vector<int16_t> diffs;
    std::vector<uint8_t> out;
};
thread_local EncoderScratch tScratch;

// Code and extra bits of one category, merged for the scan loop.
struct ScanCode {
    uint32_t code;   // Huffman code shifted left by the extra bit count
    uint32_t length; // code length + extra bit count
    uint32_t mask;   // mask of the extra bits
};

struct BitWriter {
    uint64_t acc = 0;
    uint32_t pending = 0;
    uint8_t* out;

    explicit BitWriter(uint8_t* o) : out(o) {}

    inline void put(uint32_t bits, uint32_t n)
    {
        acc = (acc << n) | bits;
        pending += n;
        if (pending >= 32)
            flush32();
    }

    inline void flush32()
    {
        pending -= 32;
        const uint32_t w = static_cast<uint32_t>(acc >> pending);
        const uint32_t t = ~w;
        if (((t - 0x01010101u) & ~t & 0x80808080u) == 0) {
            const uint32_t be = __builtin_bswap32(w);
            std::memcpy(out, &be, 4);
            out += 4;
        } else {
            for (int s = 24; s >= 0; s -= 8) {
                const uint8_t b = static_cast<uint8_t>(w >> s);
                *out++ = b;
                if (b == 0xFF)
                    *out++ = 0;
            }
        }
    }

    // Whole pending bytes, leaving fewer than 8 bits.
    inline void flushBytes()
    {
        while (pending >= 8) {
            pending -= 8;
            const uint8_t b = static_cast<uint8_t>(acc >> pending);
            *out++ = b;
            if (b == 0xFF)
                *out++ = 0;
        }
    }
};

} // namespace

LosslessJpegEncoder::LosslessJpegEncoder(const uint16_t* source, uint32_t lines,
                                         uint32_t samplesPerLine, uint32_t components,
                                         uint32_t precision, ptrdiff_t rowStep,
                                         ptrdiff_t pixelStep)
    : source_(source), lines_(lines), samplesPerLine_(samplesPerLine), components_(components),
      precision_(precision), rowStep_(rowStep), pixelStep_(pixelStep)
{
}

void LosslessJpegEncoder::validate() const
{
    if (!source_)
        throw std::runtime_error("lossless JPEG source data is null");
    if (lines_ == 0 || samplesPerLine_ == 0)
        throw std::runtime_error("lossless JPEG dimensions must be positive");
    if (lines_ > 65535 || samplesPerLine_ > 65535)
        throw std::runtime_error("lossless JPEG tile dimensions must fit in 16 bits");
    if (components_ == 0 || components_ > 4)
        throw std::runtime_error("lossless JPEG channel count must be in range 1..4");
    if (precision_ < 2 || precision_ > 16)
        throw std::runtime_error("lossless JPEG bit depth must be in range 2..16");
    if (rowStep_ <= 0 || pixelStep_ <= 0)
        throw std::runtime_error("lossless JPEG source steps must be positive");
}

std::vector<uint8_t> LosslessJpegEncoder::encode()
{
    validate();
    const size_t samples = static_cast<size_t>(lines_) * samplesPerLine_ * components_;
    if (tScratch.diffs.size() < samples)
        tScratch.diffs.resize(samples);
    diffs_ = tScratch.diffs.data();
    out_.swap(tScratch.out);
    size_ = 0;
    try {
        analyse();
        buildTables();
        writeHeaders();
        writeScan();
    } catch (...) {
        out_.swap(tScratch.out);
        throw;
    }
    std::vector<uint8_t> result(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(size_));
    out_.swap(tScratch.out);
    return result;
}

void LosslessJpegEncoder::analyse()
{
    const uint32_t nf = components_;
    const uint32_t perLine = samplesPerLine_ * nf;
    const int32_t half = 1 << (precision_ - 1);
    for (auto& f : frequencies_)
        f.fill(0);

    // Differences, line after line: the first pixel of the first line is
    // predicted by 2^(P-1), the first pixel of any other line by the pixel
    // above it, every other pixel by its left neighbour.
    const bool packed = (static_cast<uint32_t>(pixelStep_) == nf);
    for (uint32_t y = 0; y < lines_; ++y) {
        const uint16_t* row = source_ + static_cast<ptrdiff_t>(y) * rowStep_;
        int16_t* d = diffs_ + static_cast<size_t>(y) * perLine;
        for (uint32_t k = 0; k < nf; ++k) {
            const int32_t pred = (y == 0) ? half : row[static_cast<ptrdiff_t>(k) - rowStep_];
            d[k] = static_cast<int16_t>(static_cast<uint16_t>(row[k] - pred));
        }
        if (packed) {
            for (uint32_t i = nf; i < perLine; ++i)
                d[i] = static_cast<int16_t>(static_cast<uint16_t>(row[i] - row[i - nf]));
        } else {
            for (uint32_t x = 1; x < samplesPerLine_; ++x) {
                const uint16_t* p = row + static_cast<ptrdiff_t>(x) * pixelStep_;
                for (uint32_t k = 0; k < nf; ++k)
                    d[x * nf + k] = static_cast<int16_t>(static_cast<uint16_t>(p[k] - p[k - pixelStep_]));
            }
        }
    }

    // Category counts per component. Two count sets per component break the
    // dependency between neighbouring increments of the same counter.
    const size_t total = static_cast<size_t>(lines_) * perLine;
    uint32_t counts[2][4][17] = {};
    if (nf == 2) {
        size_t i = 0;
        for (; i + 4 <= total; i += 4) {
            ++counts[0][0][categoryOf(diffs_[i])];
            ++counts[0][1][categoryOf(diffs_[i + 1])];
            ++counts[1][0][categoryOf(diffs_[i + 2])];
            ++counts[1][1][categoryOf(diffs_[i + 3])];
        }
        for (; i < total; ++i)
            ++counts[0][i & 1][categoryOf(diffs_[i])];
    } else {
        uint32_t k = 0;
        for (size_t i = 0; i < total; ++i) {
            ++counts[0][k][categoryOf(diffs_[i])];
            if (++k == nf)
                k = 0;
        }
    }
    for (uint32_t k = 0; k < nf; ++k)
        for (int c = 0; c < 17; ++c)
            frequencies_[k][c] = counts[0][k][c] + counts[1][k][c];
}

bool LosslessJpegEncoder::buildOptimalTable(const std::array<uint32_t, 257>& freqIn,
                                            HuffmanTable& table)
{
    // ITU-T T.81 Annex K.2, figures K.1 to K.3, without the K.3 length
    // adjustment: a table that needs codes above 16 bits is refused.
    std::array<uint64_t, 257> freq{};
    for (int i = 0; i < 257; ++i)
        freq[i] = freqIn[i];
    freq[256] = 1; // reserved symbol: no real code is all ones
    std::array<int, 257> codesize{};
    std::array<int, 257> others;
    others.fill(-1);

    for (;;) {
        int v1 = -1;
        uint64_t best = ~uint64_t{0};
        for (int i = 0; i < 257; ++i)
            if (freq[i] != 0 && freq[i] <= best) {
                best = freq[i];
                v1 = i;
            }
        int v2 = -1;
        best = ~uint64_t{0};
        for (int i = 0; i < 257; ++i)
            if (freq[i] != 0 && freq[i] <= best && i != v1) {
                best = freq[i];
                v2 = i;
            }
        if (v2 < 0)
            break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        ++codesize[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = v2;
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }

    std::array<int, 33> bits{};
    for (int i = 0; i < 257; ++i) {
        if (codesize[i] == 0)
            continue;
        if (codesize[i] > 32)
            return false; // code size overflow
        ++bits[codesize[i]];
    }
    for (int len = 17; len <= 32; ++len)
        if (bits[len] != 0)
            return false; // would need codes longer than 16 bits
    int longest = 16;
    while (longest > 0 && bits[longest] == 0)
        --longest;
    if (longest == 0)
        return false; // empty table
    --bits[longest]; // drop the reserved symbol's code

    table = HuffmanTable{};
    for (int len = 1; len <= 16; ++len)
        table.bits[len] = static_cast<uint8_t>(bits[len]);
    for (int len = 1; len <= 32; ++len)
        for (int i = 0; i < 256; ++i)
            if (codesize[i] == len)
                table.huffval.push_back(static_cast<uint8_t>(i));
    return true;
}

void LosslessJpegEncoder::deriveCodes(HuffmanTable& table)
{
    table.code.fill(0);
    table.codeLength.fill(0);
    uint32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int n = 0; n < table.bits[len] && k < table.huffval.size(); ++n, ++k) {
            const uint8_t sym = table.huffval[k];
            table.code[sym] = static_cast<uint16_t>(code);
            table.codeLength[sym] = static_cast<uint8_t>(len);
            ++code;
        }
        code <<= 1;
    }
}

void LosslessJpegEncoder::buildTables()
{
    for (uint32_t k = 0; k < components_; ++k) {
        HuffmanTable& t = tables_[k];
        if (!buildOptimalTable(frequencies_[k], t)) {
            std::array<uint32_t, 257> flat{};
            for (int c = 0; c <= 16; ++c)
                flat[c] = 1;
            buildOptimalTable(flat, t);
        }
        deriveCodes(t);
        for (int c = 0; c <= 16; ++c)
            if (frequencies_[k][c] != 0 && t.codeLength[c] == 0)
                throw std::runtime_error("bad lossless JPEG Huffman table entry");
    }
}

void LosslessJpegEncoder::ensureRoom(size_t bytes)
{
    if (size_ + bytes > out_.size())
        out_.resize(std::max(out_.size() * 2, size_ + bytes));
}

void LosslessJpegEncoder::writeHeaders()
{
    const uint32_t nf = components_;
    ensureRoom(64 + nf * (4 + 17 + 256 + 3 + 2));
    putWord(0xFFD8); // SOI
    putWord(0xFFC3); // SOF3
    putWord(static_cast<uint16_t>(8 + 3 * nf));
    putByte(static_cast<uint8_t>(precision_));
    putWord(static_cast<uint16_t>(lines_));
    putWord(static_cast<uint16_t>(samplesPerLine_));
    putByte(static_cast<uint8_t>(nf));
    for (uint32_t k = 0; k < nf; ++k) {
        putByte(static_cast<uint8_t>(k));
        putByte(0x11);
        putByte(0);
    }
    for (uint32_t k = 0; k < nf; ++k) { // DHT per component
        const HuffmanTable& t = tables_[k];
        putWord(0xFFC4);
        putWord(static_cast<uint16_t>(19 + t.huffval.size()));
        putByte(static_cast<uint8_t>(k));
        for (int len = 1; len <= 16; ++len)
            putByte(t.bits[len]);
        for (uint8_t v : t.huffval)
            putByte(v);
    }
    putWord(0xFFDA); // SOS
    putWord(static_cast<uint16_t>(6 + 2 * nf));
    putByte(static_cast<uint8_t>(nf));
    for (uint32_t k = 0; k < nf; ++k) {
        putByte(static_cast<uint8_t>(k));
        putByte(static_cast<uint8_t>(k << 4));
    }
    putByte(1); // predictor 1
    putByte(0); // end of spectral selection
    putByte(0); // successive approximation, point transform 0
}

void LosslessJpegEncoder::writeScan()
{
    const uint32_t nf = components_;
    ScanCode codes[4][17];
    for (uint32_t k = 0; k < nf; ++k)
        for (uint32_t c = 0; c <= 16; ++c) {
            const uint32_t extra = c < 16 ? c : 0;
            codes[k][c].code = static_cast<uint32_t>(tables_[k].code[c]) << extra;
            codes[k][c].length = tables_[k].codeLength[c] + extra;
            codes[k][c].mask = (1u << extra) - 1u;
        }

    const size_t perLine = static_cast<size_t>(samplesPerLine_) * nf;
    // A sample takes at most 16 + 15 bits, each byte at most two output bytes.
    const size_t lineWorstCase = perLine * 8 + 16;
    BitWriter bw(nullptr);
    for (uint32_t y = 0; y < lines_; ++y) {
        ensureRoom(lineWorstCase);
        bw.out = out_.data() + size_;
        const int16_t* d = diffs_ + static_cast<size_t>(y) * perLine;
        if (nf == 2) {
            const ScanCode* c0 = codes[0];
            const ScanCode* c1 = codes[1];
            for (size_t i = 0; i < perLine; i += 2) {
                const int32_t d0 = d[i];
                const ScanCode& s0 = c0[categoryOf(d0)];
                bw.put(s0.code | (static_cast<uint32_t>(d0 - (d0 < 0)) & s0.mask), s0.length);
                const int32_t d1 = d[i + 1];
                const ScanCode& s1 = c1[categoryOf(d1)];
                bw.put(s1.code | (static_cast<uint32_t>(d1 - (d1 < 0)) & s1.mask), s1.length);
            }
        } else {
            uint32_t k = 0;
            for (size_t i = 0; i < perLine; ++i) {
                const int32_t v = d[i];
                const ScanCode& s = codes[k][categoryOf(v)];
                if (bw.pending + s.length > 63)
                    throw std::runtime_error("lossless JPEG bit buffer overflow");
                bw.put(s.code | (static_cast<uint32_t>(v - (v < 0)) & s.mask), s.length);
                if (++k == nf)
                    k = 0;
            }
        }
        size_ = static_cast<size_t>(bw.out - out_.data());
    }
    ensureRoom(32);
    bw.out = out_.data() + size_;
    bw.acc = (bw.acc << 7) | 0x7F; // fill the last partial byte with 1-bits
    bw.pending += 7;
    bw.flushBytes();
    size_ = static_cast<size_t>(bw.out - out_.data());
    putWord(0xFFD9); // EOI
}

std::vector<uint8_t> encodeLosslessJpegTile(const uint16_t* source, uint32_t lines,
                                            uint32_t samplesPerLine, uint32_t components,
                                            uint32_t precision, ptrdiff_t rowStep,
                                            ptrdiff_t pixelStep)
{
    LosslessJpegEncoder encoder(source, lines, samplesPerLine, components, precision, rowStep,
                                pixelStep);
    return encoder.encode();
}
