#include "core/correction/BadPixelCorrectionCpu.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/ParallelFor.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KORVANE_BADPIXEL_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KORVANE_BADPIXEL_AVX2 1
#endif

namespace korvane::core {

namespace {

inline void sortPair(uint16_t& a, uint16_t& b)
{
    const uint16_t lo = std::min(a, b);
    const uint16_t hi = std::max(a, b);
    a = lo;
    b = hi;
}

// Median of nine by a 19-step exchange network; only p4 is guaranteed.
inline uint16_t median9(uint16_t p0, uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4, uint16_t p5,
                        uint16_t p6, uint16_t p7, uint16_t p8)
{
    sortPair(p1, p2); sortPair(p4, p5); sortPair(p7, p8);
    sortPair(p0, p1); sortPair(p3, p4); sortPair(p6, p7);
    sortPair(p1, p2); sortPair(p4, p5); sortPair(p7, p8);
    sortPair(p0, p3); sortPair(p5, p8); sortPair(p4, p7);
    sortPair(p3, p6); sortPair(p1, p4); sortPair(p2, p5);
    sortPair(p4, p7); sortPair(p4, p2); sortPair(p6, p4);
    sortPair(p4, p2);
    return p4;
}

#if defined(KORVANE_BADPIXEL_SSE2)
// Unsigned 16-bit minimum and maximum of eight lanes with SSE2 only.
inline void sortPair(__m128i& a, __m128i& b)
{
    const __m128i excess = _mm_subs_epu16(a, b);
    const __m128i lo = _mm_sub_epi16(a, excess);
    b = _mm_add_epi16(b, excess);
    a = lo;
}

// Eight medians at once; the same exchange network as median9.
inline __m128i median9x8(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i p4, __m128i p5,
                         __m128i p6, __m128i p7, __m128i p8)
{
    sortPair(p1, p2); sortPair(p4, p5); sortPair(p7, p8);
    sortPair(p0, p1); sortPair(p3, p4); sortPair(p6, p7);
    sortPair(p1, p2); sortPair(p4, p5); sortPair(p7, p8);
    sortPair(p0, p3); sortPair(p5, p8); sortPair(p4, p7);
    sortPair(p3, p6); sortPair(p1, p4); sortPair(p2, p5);
    sortPair(p4, p7); sortPair(p4, p2); sortPair(p6, p4);
    sortPair(p4, p2);
    return p4;
}

inline __m128i load8(const uint16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

#if defined(KORVANE_BADPIXEL_AVX2)
// Sixteen medians at once on processors with AVX2; the same exchange
// network, so the same values.
__attribute__((target("avx2"))) inline void sortPair16(__m256i& a, __m256i& b)
{
    const __m256i lo = _mm256_min_epu16(a, b);
    b = _mm256_max_epu16(a, b);
    a = lo;
}

__attribute__((target("avx2"))) inline __m256i load16(const uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// |I - M| of one row from column 2 on, sixteen at a time; returns the first
// column left to do.
__attribute__((target("avx2"))) int residualRowAvx2(const uint16_t* row, int stride, int width, uint16_t* res)
{
    const uint16_t* up = row - 2 * stride;
    const uint16_t* down = row + 2 * stride;
    int x = 2;
    for (; x + 16 <= width - 2; x += 16) {
        __m256i p0 = load16(up + x - 2), p1 = load16(up + x), p2 = load16(up + x + 2);
        __m256i p3 = load16(row + x - 2), p4 = load16(row + x), p5 = load16(row + x + 2);
        __m256i p6 = load16(down + x - 2), p7 = load16(down + x), p8 = load16(down + x + 2);
        const __m256i centre = p4;
        sortPair16(p1, p2); sortPair16(p4, p5); sortPair16(p7, p8);
        sortPair16(p0, p1); sortPair16(p3, p4); sortPair16(p6, p7);
        sortPair16(p1, p2); sortPair16(p4, p5); sortPair16(p7, p8);
        sortPair16(p0, p3); sortPair16(p5, p8); sortPair16(p4, p7);
        sortPair16(p3, p6); sortPair16(p1, p4); sortPair16(p2, p5);
        sortPair16(p4, p7); sortPair16(p4, p2); sortPair16(p6, p4);
        sortPair16(p4, p2);
        const __m256i diff = _mm256_or_si256(_mm256_subs_epu16(centre, p4), _mm256_subs_epu16(p4, centre));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(res + x), diff);
    }
    return x;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Median of the same-colour samples at distance 0 and 2 around p.
inline uint16_t sameColourMedian(const uint16_t* p, int stride)
{
    const uint16_t* up = p - 2 * stride;
    const uint16_t* down = p + 2 * stride;
    return median9(up[-2], up[0], up[2], p[-2], p[0], p[2], down[-2], down[0], down[2]);
}

// |I - M| of one row for columns 2..width-3; reads only columns 0..width-1.
void residualRow(const uint16_t* row, int stride, int width, uint16_t* res)
{
    int x = 2;
#if defined(KORVANE_BADPIXEL_AVX2)
    if (hasAvx2())
        x = residualRowAvx2(row, stride, width, res);
#endif
#if defined(KORVANE_BADPIXEL_SSE2)
    const uint16_t* up = row - 2 * stride;
    const uint16_t* down = row + 2 * stride;
    for (; x + 8 <= width - 2; x += 8) {
        const __m128i centre = load8(row + x);
        const __m128i m = median9x8(load8(up + x - 2), load8(up + x), load8(up + x + 2), load8(row + x - 2),
                                    centre, load8(row + x + 2), load8(down + x - 2), load8(down + x),
                                    load8(down + x + 2));
        const __m128i diff = _mm_or_si128(_mm_subs_epu16(centre, m), _mm_subs_epu16(m, centre));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(res + x), diff);
    }
#endif
    for (; x < width - 2; ++x) {
        const int m = sameColourMedian(row + x, stride);
        res[x] = static_cast<uint16_t>(std::abs(static_cast<int>(row[x]) - m));
    }
}

// Mean of the two neighbours along the direction whose ends differ least;
// on a tie the earlier of horizontal, vertical, down-right, up-right.
inline uint16_t interpolate(const uint16_t* p, int stride)
{
    const int offsets[4] = {2, 2 * stride, 2 * stride + 2, -2 * stride + 2};
    int bestDiff = 0x7fffffff;
    int bestValue = p[0];
    for (int offset : offsets) {
        const int a = p[-offset];
        const int b = p[offset];
        const int diff = std::abs(a - b);
        if (diff < bestDiff) {
            bestDiff = diff;
            bestValue = (a + b + 1) / 2;
        }
    }
    return static_cast<uint16_t>(bestValue);
}

// sums[x] += add[x] - sub[x] for x in from..to-1 (no subtraction when sub is null).
#if defined(KORVANE_BADPIXEL_AVX2)
// slideColumnSums sixteen at a time; returns the first column left to do.
__attribute__((target("avx2"))) int slideColumnSumsAvx2(int32_t* sums, const uint16_t* add, const uint16_t* sub,
                                                       int from, int to)
{
    int x = from;
    for (; x + 16 <= to; x += 16) {
        const __m256i a = load16(add + x);
        __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a));
        __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1));
        if (sub) {
            const __m256i b = load16(sub + x);
            lo = _mm256_sub_epi32(lo, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(b)));
            hi = _mm256_sub_epi32(hi, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(b, 1)));
        }
        __m256i* s0 = reinterpret_cast<__m256i*>(sums + x);
        __m256i* s1 = reinterpret_cast<__m256i*>(sums + x + 8);
        _mm256_storeu_si256(s0, _mm256_add_epi32(_mm256_loadu_si256(s0), lo));
        _mm256_storeu_si256(s1, _mm256_add_epi32(_mm256_loadu_si256(s1), hi));
    }
    return x;
}
#endif

void slideColumnSums(int32_t* sums, const uint16_t* add, const uint16_t* sub, int from, int to)
{
    int x = from;
#if defined(KORVANE_BADPIXEL_AVX2)
    if (hasAvx2())
        x = slideColumnSumsAvx2(sums, add, sub, x, to);
#endif
#if defined(KORVANE_BADPIXEL_SSE2)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= to; x += 8) {
        __m128i a = load8(add + x);
        __m128i lo = _mm_unpacklo_epi16(a, zero);
        __m128i hi = _mm_unpackhi_epi16(a, zero);
        if (sub) {
            const __m128i b = load8(sub + x);
            lo = _mm_sub_epi32(lo, _mm_unpacklo_epi16(b, zero));
            hi = _mm_sub_epi32(hi, _mm_unpackhi_epi16(b, zero));
        }
        __m128i* s0 = reinterpret_cast<__m128i*>(sums + x);
        __m128i* s1 = reinterpret_cast<__m128i*>(sums + x + 4);
        _mm_storeu_si128(s0, _mm_add_epi32(_mm_loadu_si128(s0), lo));
        _mm_storeu_si128(s1, _mm_add_epi32(_mm_loadu_si128(s1), hi));
    }
#endif
    for (; x < to; ++x)
        sums[x] += static_cast<int32_t>(add[x]) - (sub ? static_cast<int32_t>(sub[x]) : 0);
}

constexpr int kRingRows = 8;

struct RowContext {
    float factor;
    bool detectHot;
    bool detectDead;
    int stride;
};

// The decision for one candidate whose residual r and window sum are known.
inline void correctSample(const RowContext& c, const uint16_t* p, uint32_t r, int32_t windowSum, uint16_t* dst)
{
    // The outlier test first: it needs only the magnitude, and the sign
    // (which needs the median again) matters only for outliers.
    const uint32_t others = static_cast<uint32_t>(windowSum) - r;
    if (!(static_cast<float>(r) > static_cast<float>(others) * c.factor))
        return;
    const int d = static_cast<int>(p[0]) - static_cast<int>(sameColourMedian(p, c.stride));
    if ((d > 0 && c.detectHot) || (d < 0 && c.detectDead))
        *dst = interpolate(p, c.stride);
}

// Candidates 4..width-5 of one row. The 5x5 window sum of x is the sum of
// the column sums x-2..x+2, formed per position so that four candidates are
// tested at once; the integers are the same as those of a sliding window.
#if defined(KORVANE_BADPIXEL_AVX2)
__attribute__((target("avx2"))) inline __m256i loadSums8(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// correctRow's candidates eight at a time; returns the first column left to do.
__attribute__((target("avx2"))) int correctRowAvx2(const RowContext& c, const uint16_t* row, const uint16_t* res,
                                                  const int32_t* sums, int width, uint16_t* dst)
{
    const __m256 factor = _mm256_set1_ps(c.factor);
    int x = 4;
    for (; x + 8 <= width - 4; x += 8) {
        const __m256i window = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_add_epi32(loadSums8(sums + x - 2), loadSums8(sums + x - 1)), _mm256_add_epi32(loadSums8(sums + x), loadSums8(sums + x + 1))),
            loadSums8(sums + x + 2));
        const __m256i r = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(res + x)));
        // Window sums stay far below 2^24, so the conversions are exact.
        const __m256 outlier = _mm256_cmp_ps(_mm256_cvtepi32_ps(r),
                                             _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(window, r)), factor),
                                             _CMP_GT_OQ);
        const int mask = _mm256_movemask_ps(outlier);
        if (!mask)
            continue;
        alignas(32) int32_t windows[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(windows), window);
        for (int lane = 0; lane < 8; ++lane) {
            if (mask & (1 << lane))
                correctSample(c, row + x + lane, res[x + lane], windows[lane], dst + x + lane);
        }
    }
    return x;
}
#endif

void correctRow(const RowContext& c, const uint16_t* row, const uint16_t* res, const int32_t* sums, int width,
                uint16_t* dst)
{
    int x = 4;
#if defined(KORVANE_BADPIXEL_AVX2)
    if (hasAvx2())
        x = correctRowAvx2(c, row, res, sums, width, dst);
#endif
#if defined(KORVANE_BADPIXEL_SSE2)
    const __m128i zero = _mm_setzero_si128();
    const __m128 factor = _mm_set1_ps(c.factor);
    for (; x + 4 <= width - 4; x += 4) {
        const __m128i window = _mm_add_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x - 2)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x - 1))),
                          _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 1)))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 2)));
        const __m128i r = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(res + x)), zero);
        // Window sums stay far below 2^24, so the conversions are exact.
        const __m128 outlier =
            _mm_cmpgt_ps(_mm_cvtepi32_ps(r), _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(window, r)), factor));
        int mask = _mm_movemask_ps(outlier);
        if (!mask)
            continue;
        alignas(16) int32_t windows[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(windows), window);
        for (int lane = 0; lane < 4; ++lane) {
            if (mask & (1 << lane))
                correctSample(c, row + x + lane, res[x + lane], windows[lane], dst + x + lane);
        }
    }
#endif
    for (; x < width - 4; ++x) {
        const int32_t window = sums[x - 2] + sums[x - 1] + sums[x] + sums[x + 1] + sums[x + 2];
        correctSample(c, row + x, res[x], window, dst + x);
    }
}

// Output rows y0..y1-1 of the candidate rows 4..height-5. The band makes
// its own residual rows and column sums from the input, so every band gives
// the integers a single pass over the frame would give. When copyRows is
// set, each output row gets its input row just before its candidates are
// decided (the row is still in the cache then).
void correctBand(const RowContext& context, const uint16_t* in, int width, int y0, int y1, uint16_t* ring,
                 int32_t* columnSum, uint16_t* out, bool copyRows)
{
    const size_t rowStep = static_cast<size_t>(context.stride);
    // Residual rows |I - M| (columns 2..width-3, the only ones read) are
    // made just before the window first needs them and kept while it does:
    // rows y-3..y+2 at output row y, in a ring of eight.
    auto residualRowAt = [&](int y) { return ring + static_cast<size_t>(y % kRingRows) * rowStep; };
    auto makeResidualRow = [&](int y) {
        residualRow(in + static_cast<size_t>(y) * rowStep, context.stride, width, residualRowAt(y));
    };

    // Column sums over rows y-2..y+2, moved down one row per output row.
    std::fill(columnSum, columnSum + width, 0);
    for (int y = y0 - 2; y <= y0 + 2; ++y) {
        makeResidualRow(y);
        slideColumnSums(columnSum, residualRowAt(y), nullptr, 2, width - 2);
    }
    for (int y = y0; y < y1; ++y) {
        if (y > y0) {
            makeResidualRow(y + 2);
            slideColumnSums(columnSum, residualRowAt(y + 2), residualRowAt(y - 3), 2, width - 2);
        }
        const uint16_t* row = in + static_cast<size_t>(y) * rowStep;
        uint16_t* dst = out + static_cast<size_t>(y) * rowStep;
        if (copyRows)
            std::copy(row, row + rowStep, dst);
        correctRow(context, row, residualRowAt(y), columnSum, width, dst);
    }
}

// Residual ring and column sums of the bands a thread runs; kept from call
// to call, so a frame of the same size allocates nothing.
struct BandScratch {
    std::vector<uint16_t> ring;
    std::vector<int32_t> sums;
};

BandScratch& bandScratch(size_t ringSamples, size_t width)
{
    thread_local BandScratch scratch;
    if (scratch.ring.size() < ringSamples)
        scratch.ring.resize(ringSamples);
    if (scratch.sums.size() < width)
        scratch.sums.resize(width);
    return scratch;
}

// Rows per band: enough that the five rows each band makes twice stay a
// small share of its work.
constexpr int kBandRows = 64;

bool correctionRuns(size_t sampleCount, int width, int height, int stride, const BadPixelCorrectionParams& params)
{
    if (!params.enabled || (!params.detectHot && !params.detectDead))
        return false;
    if (width <= 0 || height <= 0 || stride < width)
        return false;
    if (static_cast<uint64_t>(height) * static_cast<uint64_t>(stride) > sampleCount)
        return false;
    // Candidates keep four samples from every edge.
    return width > 8 && height > 8;
}

// The correction of an input whose preconditions hold into out, which
// already holds the input when `copied`, else gets it band by band.
void correctInto(const std::vector<uint16_t>& samples, int width, int height, int stride,
                 const BadPixelCorrectionParams& params, uint16_t* out, size_t outCount, bool copied)
{
    const int32_t threshold = clampedBadPixelThreshold(params.threshold);
    const float factor = (static_cast<float>(threshold) / 5.0f + 1.0f) / 24.0f;
    const RowContext context{factor, params.detectHot, params.detectDead, stride};
    const size_t rowStep = static_cast<size_t>(stride);
    const uint16_t* in = samples.data();

    // Bands of candidate rows, 4 + b * kBandRows onwards. When the output
    // does not hold the input yet, each band copies its candidate rows as it
    // goes, band 0 also the four rows above and the last band the rows
    // below (with the samples after the last row), so the copy is spread
    // over the threads and made while the rows are in the cache.
    const int bands = (height - 8 + kBandRows - 1) / kBandRows;
    const size_t ringSamples = static_cast<size_t>(kRingRows) * rowStep;
    auto band = [&](size_t b) {
        const int y0 = 4 + static_cast<int>(b) * kBandRows;
        const int y1 = std::min(y0 + kBandRows, height - 4);
        if (!copied && b == 0)
            std::copy(in, in + static_cast<size_t>(y0) * rowStep, out);
        BandScratch& scratch = bandScratch(ringSamples, static_cast<size_t>(width));
        correctBand(context, in, width, y0, y1, scratch.ring.data(), scratch.sums.data(), out, !copied);
        if (!copied && static_cast<int>(b) + 1 == bands)
            std::copy(in + static_cast<size_t>(y1) * rowStep, in + outCount, out + static_cast<size_t>(y1) * rowStep);
    };
    korvane::common::parallelFor(static_cast<size_t>(bands), 0, band);
}

} // namespace

void correctBadPixelsCpuInto(const std::vector<uint16_t>& samples, int width, int height, int stride,
                             const BadPixelCorrectionParams& params, uint16_t* out, size_t outCount)
{
    outCount = std::min(outCount, samples.size());
    if (!correctionRuns(samples.size(), width, height, stride, params) ||
        outCount < static_cast<uint64_t>(stride) * static_cast<uint64_t>(height - 1) + static_cast<uint64_t>(width)) {
        std::copy_n(samples.data(), outCount, out);
        return;
    }
    correctInto(samples, width, height, stride, params, out, outCount, false);
}

std::vector<uint16_t> correctBadPixelsCpu(const std::vector<uint16_t>& samples, int width, int height,
                                          int stride, const BadPixelCorrectionParams& params)
{
    std::vector<uint16_t> out = samples;
    if (correctionRuns(samples.size(), width, height, stride, params))
        correctInto(samples, width, height, stride, params, out.data(), out.size(), true);
    return out;
}

} // namespace korvane::core
