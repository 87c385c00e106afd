#include "krv_dng_writer/source/Lib/LosslessJpegEncoder.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

// The hot loops are built twice on x86-64 Linux, for the baseline and for
// processors with AVX2 and BMI2; the loader picks one at start-up. Not under
// ThreadSanitizer, whose runtime is not ready when the loader runs the
// selector.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
// Aligned to a cache line: where the linker puts them otherwise moves their
// loops across fetch boundaries from build to build, and the scan loop's
// speed with them (one build's scan took 28% more time than the build
// before it for the same code, 0x110 bytes further on).
#define KRV_LJPEG_HOT __attribute__((target_clones("arch=x86-64-v3", "default"), aligned(64)))
#else
#define KRV_LJPEG_HOT
#endif

// Category (SSSS) of a 16-bit difference: the bit length of its magnitude,
// 0 to 16, found by a bit scan rather than a loop.
inline uint32_t categoryOf(int32_t d)
{
    const uint32_t a = static_cast<uint32_t>(d < 0 ? -d : d);
#if defined(__GNUC__)
    return 31u - static_cast<uint32_t>(__builtin_clz(2u * a + 1u));
#else
    return static_cast<uint32_t>(std::bit_width(a));
#endif
}

// Per-thread scratch: differences and categories of the tile and the stream
// under construction. They keep their size between tiles, so a worker
// allocates them once.
struct EncoderScratch {
    std::vector<int16_t> diffs;
    std::vector<uint8_t> categories;
    std::vector<uint8_t> out;
};
thread_local EncoderScratch tScratch;

// Code of one category for the scan loop: bits 8 and up hold the Huffman
// code shifted left by the number of extra bits, bits 0-7 the total length.
using ScanCode = uint64_t;

// Masks of the extra bits per category; category 16 has none.
constexpr std::array<uint32_t, 17> kExtraMask = {
    0x0, 0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF,
    0x3FFF, 0x7FFF, 0x0};

struct BitWriter {
    uint64_t acc = 0;
    uint32_t pending = 0;
    uint8_t* out = nullptr;

    // Appends the top 32 of the pending bits; a byte 0xFF is followed by 0x00.
    inline void flush32()
    {
        pending -= 32;
        const uint32_t w = static_cast<uint32_t>(acc >> pending);
        const uint32_t t = ~w;
        if (((t - 0x01010101u) & ~t & 0x80808080u) == 0) {
            const uint32_t be = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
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

    // At most 31 bits; flushes when 32 or more are pending.
    inline void put(uint32_t bits, uint32_t n)
    {
        acc = (acc << n) | bits;
        pending += n;
        if (pending >= 32)
            flush32();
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

// Differences of one packed line against the left neighbour of the same
// component (the first pixel is done by the caller).
KRV_LJPEG_HOT void leftDifferences(const uint16_t* row, int16_t* d, uint32_t begin, uint32_t end,
                                   uint32_t nf)
{
    uint32_t i = begin;
#if defined(__GNUC__)
    typedef uint16_t U16x16 __attribute__((vector_size(32)));
    for (; i + 16 <= end; i += 16) {
        U16x16 cur, left;
        std::memcpy(&cur, row + i, sizeof(cur));
        std::memcpy(&left, row + i - nf, sizeof(left));
        const U16x16 diff = cur - left;
        std::memcpy(d + i, &diff, sizeof(diff));
    }
#endif
    for (; i < end; ++i)
        d[i] = static_cast<int16_t>(static_cast<uint16_t>(row[i] - row[i - nf]));
}

// Categories of all differences, and their counts per component.
KRV_LJPEG_HOT void categorise(const int16_t* diffs, uint8_t* cats, size_t total, uint32_t nf,
                              uint32_t (*counts)[4][17])
{
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen at a time: the category is the exponent of the magnitude as a
    // float (exact for every 16-bit magnitude) less 126, and 0 for 0.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(126);
    auto eight = [&](const int16_t* p) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(zero, d)); // -32768 stays, read as 32768
        const __m128i lo = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero))), 23);
        const __m128i hi = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero))), 23);
        return _mm_subs_epu16(_mm_packs_epi32(lo, hi), bias);
    };
    for (; i + 16 <= total; i += 16) {
        const __m128i c = _mm_packus_epi16(eight(diffs + i), eight(diffs + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cats + i), c);
    }
#endif
    for (; i < total; ++i)
        cats[i] = static_cast<uint8_t>(categoryOf(diffs[i]));

    if (nf == 2) {
        // One count per pixel over category pairs, in two sets that take
        // turns so neighbouring increments do not wait for each other.
        uint32_t pairs[2][17 * 17] = {};
        size_t j = 0;
        for (; j + 4 <= total; j += 4) {
            ++pairs[0][cats[j] * 17u + cats[j + 1]];
            ++pairs[1][cats[j + 2] * 17u + cats[j + 3]];
        }
        for (; j + 2 <= total; j += 2)
            ++pairs[0][cats[j] * 17u + cats[j + 1]];
        if (j < total)
            ++counts[0][0][cats[j]];
        for (uint32_t a = 0; a < 17; ++a)
            for (uint32_t b = 0; b < 17; ++b) {
                const uint32_t n = pairs[0][a * 17 + b] + pairs[1][a * 17 + b];
                counts[0][0][a] += n;
                counts[0][1][b] += n;
            }
        return;
    }
    uint32_t k = 0;
    for (size_t j = 0; j < total; ++j) {
        ++counts[0][k][cats[j]];
        if (++k == nf)
            k = 0;
    }
}

// Scan of one line of two-component pixels. Both samples of a pixel go into
// the accumulator in one step when their codes fit in 32 bits, the common
// case; a whole 32-bit word is flushed before a pixel when one is pending.
// All state stays in locals so the loop runs in registers.
KRV_LJPEG_HOT void scanTwoComponents(const int16_t* d, const uint8_t* cats, size_t count,
                                     const ScanCode* c0, const ScanCode* c1, BitWriter& bw)
{
    uint64_t acc = bw.acc;
    uint32_t pending = bw.pending;
    uint8_t* out = bw.out;
    auto flushWord = [&]() {
        pending -= 32;
        const uint32_t w = static_cast<uint32_t>(acc >> pending);
        const uint32_t t = ~w;
        if (((t - 0x01010101u) & ~t & 0x80808080u) == 0) {
            const uint32_t be = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
            std::memcpy(out, &be, 4);
            out += 4;
        } else {
            for (int sh = 24; sh >= 0; sh -= 8) {
                const uint8_t byte = static_cast<uint8_t>(w >> sh);
                *out++ = byte;
                if (byte == 0xFF)
                    *out++ = 0;
            }
        }
    };
    for (size_t i = 0; i < count; i += 2) {
        const int32_t d0 = d[i];
        const int32_t d1 = d[i + 1];
        const uint32_t k0 = cats[i];
        const uint32_t k1 = cats[i + 1];
        const ScanCode s0 = c0[k0];
        const ScanCode s1 = c1[k1];
        const uint32_t n0 = static_cast<uint32_t>(s0 & 0xFF);
        const uint32_t n1 = static_cast<uint32_t>(s1 & 0xFF);
        const uint32_t b0 = static_cast<uint32_t>(s0 >> 8) | (static_cast<uint32_t>(d0 + (d0 >> 31)) & kExtraMask[k0]);
        const uint32_t b1 = static_cast<uint32_t>(s1 >> 8) | (static_cast<uint32_t>(d1 + (d1 >> 31)) & kExtraMask[k1]);
        if (pending >= 32)
            flushWord();
        const uint32_t n = n0 + n1;
        if (n <= 32) {
            acc = (acc << n) | (static_cast<uint64_t>(b0) << n1) | b1;
            pending += n;
        } else {
            acc = (acc << n0) | b0;
            pending += n0;
            if (pending >= 32)
                flushWord();
            acc = (acc << n1) | b1;
            pending += n1;
        }
    }
    if (pending >= 32)
        flushWord();
    bw.acc = acc;
    bw.pending = pending;
    bw.out = out;
}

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
    std::vector<uint8_t> result;
    encodeInto(result);
    return result;
}

void LosslessJpegEncoder::encodeInto(std::vector<uint8_t>& result)
{
    validate();
    const size_t samples = static_cast<size_t>(lines_) * samplesPerLine_ * components_;
    if (tScratch.diffs.size() < samples) {
        tScratch.diffs.resize(samples);
        tScratch.categories.resize(samples);
    }
    diffs_ = tScratch.diffs.data();
    categories_ = tScratch.categories.data();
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
    // Some room above this stream, so that slightly larger ones later fit.
    if (result.capacity() < size_)
        result.reserve(size_ + size_ / 4);
    result.assign(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(size_));
    out_.swap(tScratch.out);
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
            leftDifferences(row, d, nf, perLine, nf);
        } else {
            for (uint32_t x = 1; x < samplesPerLine_; ++x) {
                const uint16_t* p = row + static_cast<ptrdiff_t>(x) * pixelStep_;
                for (uint32_t k = 0; k < nf; ++k)
                    d[x * nf + k] = static_cast<int16_t>(static_cast<uint16_t>(p[k] - p[static_cast<ptrdiff_t>(k) - pixelStep_]));
            }
        }
    }

    uint32_t counts[2][4][17] = {};
    categorise(diffs_, categories_, static_cast<size_t>(lines_) * perLine, nf, counts);
    for (uint32_t k = 0; k < nf; ++k)
        for (int c = 0; c < 17; ++c)
            frequencies_[k][c] = counts[0][k][c] + counts[1][k][c];
}

bool LosslessJpegEncoder::buildOptimalTable(const std::array<uint32_t, 257>& freqIn,
                                            HuffmanTable& table)
{
    // ITU-T T.81 Annex K.2, figures K.1 to K.3, without the K.3 length
    // adjustment: a table that needs codes above 16 bits is refused.
    // Only symbols that occur take part; the search below is Figure K.1
    // over them, in symbol order, so ties still go to the larger symbol.
    int symbol[257];
    uint64_t freq[257];
    int used = 0;
    for (int i = 0; i < 256; ++i)
        if (freqIn[i] != 0) {
            symbol[used] = i;
            freq[used] = freqIn[i];
            ++used;
        }
    symbol[used] = 256; // reserved symbol: no real code is all ones
    freq[used] = 1;
    ++used;
    int size[257] = {};
    int others[257];
    for (int i = 0; i < used; ++i)
        others[i] = -1;

    for (;;) {
        int v1 = -1;
        uint64_t best = ~uint64_t{0};
        for (int i = 0; i < used; ++i)
            if (freq[i] != 0 && freq[i] <= best) {
                best = freq[i];
                v1 = i;
            }
        int v2 = -1;
        best = ~uint64_t{0};
        for (int i = 0; i < used; ++i)
            if (freq[i] != 0 && freq[i] <= best && i != v1) {
                best = freq[i];
                v2 = i;
            }
        if (v2 < 0)
            break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        ++size[v1];
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++size[v1];
        }
        others[v1] = v2;
        ++size[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++size[v2];
        }
    }
    std::array<int, 257> codesize{};
    for (int i = 0; i < used; ++i)
        codesize[symbol[i]] = size[i];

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
                table.huffval[table.huffvalCount++] = static_cast<uint8_t>(i);
    return true;
}

void LosslessJpegEncoder::deriveCodes(HuffmanTable& table)
{
    table.code.fill(0);
    table.codeLength.fill(0);
    uint32_t code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int n = 0; n < table.bits[len] && k < table.huffvalCount; ++n, ++k) {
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
        putWord(static_cast<uint16_t>(19 + t.huffvalCount));
        putByte(static_cast<uint8_t>(k));
        for (int len = 1; len <= 16; ++len)
            putByte(t.bits[len]);
        for (uint16_t i = 0; i < t.huffvalCount; ++i)
            putByte(t.huffval[i]);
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
            const uint64_t code = static_cast<uint64_t>(tables_[k].code[c]) << extra;
            codes[k][c] = (code << 8) | (tables_[k].codeLength[c] + extra);
        }

    const size_t perLine = static_cast<size_t>(samplesPerLine_) * nf;
    // A sample takes at most 16 + 15 bits, each byte at most two output bytes.
    const size_t lineWorstCase = perLine * 8 + 16;
    BitWriter bw;
    for (uint32_t y = 0; y < lines_; ++y) {
        ensureRoom(lineWorstCase);
        bw.out = out_.data() + size_;
        const int16_t* d = diffs_ + static_cast<size_t>(y) * perLine;
        const uint8_t* cat = categories_ + static_cast<size_t>(y) * perLine;
        if (nf == 2) {
            scanTwoComponents(d, cat, perLine, codes[0], codes[1], bw);
        } else {
            uint32_t k = 0;
            for (size_t i = 0; i < perLine; ++i) {
                const int32_t v = d[i];
                const ScanCode s = codes[k][cat[i]];
                const auto n = static_cast<uint32_t>(s & 0xFF);
                if (bw.pending + n > 63)
                    throw std::runtime_error("lossless JPEG bit buffer overflow");
                bw.put(static_cast<uint32_t>(s >> 8) | (static_cast<uint32_t>(v + (v >> 31)) & kExtraMask[cat[i]]), n);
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

void encodeLosslessJpegTileInto(const uint16_t* source, uint32_t lines, uint32_t samplesPerLine,
                                uint32_t components, uint32_t precision, ptrdiff_t rowStep, ptrdiff_t pixelStep,
                                std::vector<uint8_t>& out)
{
    LosslessJpegEncoder encoder(source, lines, samplesPerLine, components, precision, rowStep,
                                pixelStep);
    encoder.encodeInto(out);
}
